// The local media catalogue: folders the user added and the media found in
// them, filtered, searched and sorted, played with a playlist of their
// folder, with folder management and per-entry actions.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { useEvent } from "../../bridge/events";
import {
  type LocalCatalog,
  type LocalMediaEntry,
  type LocalScanProgress,
  type LocalSource,
  addLocalSource,
  getLocalCatalog,
  removeLocalEntry,
  removeLocalSources,
  scanLocalSource,
} from "../../bridge/local-bridge";
import { AppIcon } from "../../components/AppIcon";
import { BUTTON_ROLE } from "../../components/MediaCard";
import { placeMenu, useMenuDismiss } from "../../components/menu-placement";
import { formatClock, formatSize } from "../../media/format";
import type { MediaItem } from "../../media/media-model";
import type { RecentHistoryEntry } from "../../media/recent-history";
import { openDialog } from "../../shell/shell-commands";
import { errorMessage } from "../../shell/transport";
import { LocalFolderManager } from "./LocalFolderManager";
import { LocalPoster } from "./LocalPoster";
import {
  type LocalSort,
  SECTION_TITLES,
  SORTS,
  TYPE_FILTERS,
  type TypeFilter,
  entryPlaylist,
  isWatched,
  localErrorText,
  progressOf,
  recentByPath,
  scanDate,
  shownEntries,
  sourceOf,
  sourceStateText,
} from "./local-media-logic";

const MENU_WIDTH = 190;
const MENU_HEIGHT = 242;

export type ViewMode = "grid" | "list";

export interface LocalMediaPageProps {
  viewMode: ViewMode;
  onViewMode: (mode: ViewMode) => void;
  recent: RecentHistoryEntry[];
  onOpenFile: () => void;
  onPlayEntry: (entry: LocalMediaEntry, source: LocalSource, playlist: MediaItem[]) => void;
  onRevealPath: (path: string) => void;
  onSetFavorite: (entry: LocalMediaEntry, source: LocalSource, favorite: boolean) => void;
  onMarkWatched: (entry: LocalMediaEntry, source: LocalSource, watched: boolean) => void;
}

interface EntryMenu {
  entryId: string;
  left: number;
  top: number;
}

export function LocalMediaPage(props: LocalMediaPageProps) {
  const [catalog, setCatalog] = useState<LocalCatalog | null>(null);
  const [sourceFilter, setSourceFilter] = useState("all");
  const [typeFilter, setTypeFilter] = useState<TypeFilter>("all");
  const [sort, setSort] = useState<LocalSort>("recent");
  const [search, setSearch] = useState("");
  const [busy, setBusy] = useState("");
  const [error, setError] = useState("");
  const [progress, setProgress] = useState<LocalScanProgress | null>(null);
  const [managerOpen, setManagerOpen] = useState(false);
  const [managerSelection, setManagerSelection] = useState<Set<string>>(new Set());
  const [menu, setMenu] = useState<EntryMenu | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  const fail = (failure: unknown, fallback: string) => {
    if (alive.current) setError(localErrorText(errorMessage(failure, fallback)));
  };
  const show = (next: LocalCatalog) => {
    if (alive.current) setCatalog(next);
  };

  useEffect(() => {
    getLocalCatalog().then(show, (failure) => fail(failure, "本地媒体目录读取失败"));
  }, []);
  useEvent("local:scan-progress", (payload) => setProgress(payload));
  useMenuDismiss(menu !== null, menuRef, () => setMenu(null));

  const recent = useMemo(() => recentByPath(props.recent), [props.recent]);
  const sources = catalog?.sources ?? [];
  const filteredSource = sourceFilter === "all" ? undefined : sources.find((source) => source.id === sourceFilter);
  const shown = useMemo(
    () => (catalog ? shownEntries(catalog, recent, { sourceFilter, typeFilter, sort, search }) : []),
    [catalog, recent, sourceFilter, typeFilter, sort, search],
  );

  useEffect(() => {
    if (sourceFilter !== "all" && catalog && !catalog.sources.some((source) => source.id === sourceFilter)) {
      setSourceFilter("all");
    }
    if (catalog) {
      const ids = new Set(catalog.sources.map((source) => source.id));
      setManagerSelection((current) => {
        const kept = [...current].filter((id) => ids.has(id));
        return kept.length === current.size ? current : new Set(kept);
      });
    }
  }, [catalog]);

  const run = async (text: string, work: () => Promise<void>) => {
    setBusy(text);
    try {
      await work();
    } finally {
      if (alive.current) setBusy("");
    }
  };

  const scanOne = async (source: LocalSource): Promise<boolean> => {
    setBusy(`正在扫描 ${source.name}`);
    setError("");
    try {
      show(await scanLocalSource(source.id));
      return true;
    } catch (failure) {
      fail(failure, `扫描 ${source.name} 失败`);
      return false;
    }
  };

  const addFolder = async () => {
    let chosen: string | string[] | null;
    try {
      chosen = await openDialog({ directory: true, multiple: false });
    } catch (failure) {
      fail(failure, "本地媒体操作失败");
      return;
    }
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    await run("正在添加本地目录", async () => {
      try {
        const added = await addLocalSource(path);
        show(added);
        const source = added.sources.find((item) => item.root === path) ?? added.sources[added.sources.length - 1];
        if (!source) return;
        setSourceFilter("all");
        setBusy(`正在扫描 ${source.name}`);
        show(await scanLocalSource(source.id));
      } catch (failure) {
        fail(failure, "本地媒体操作失败");
      }
    });
  };

  const rescan = async (targets: LocalSource[]) => {
    try {
      for (const source of targets) if (!(await scanOne(source))) break;
    } finally {
      if (alive.current) setBusy("");
    }
  };

  const removeSources = async (ids: string[]) => {
    const removed = sources.filter((source) => ids.includes(source.id));
    if (removed.length === 0) return;
    const question =
      removed.length === 1
        ? `从本地媒体中移除“${removed[0]!.name}”？不会删除原文件。`
        : `从本地媒体中移除已选择的 ${removed.length} 个文件夹？不会删除原文件。`;
    if (!window.confirm(question)) return;
    await run("正在移除目录", async () => {
      try {
        const next = await removeLocalSources(ids);
        show(next);
        setManagerSelection((current) => new Set([...current].filter((id) => !ids.includes(id))));
        if (ids.includes(sourceFilter)) setSourceFilter("all");
        if (next.sources.length === 0) setManagerOpen(false);
      } catch (failure) {
        fail(failure, "本地媒体操作失败");
      }
    });
  };

  const removeEntry = async (entry: LocalMediaEntry) => {
    if (!window.confirm(`从本地媒体中移除“${entry.fileName}”？不会删除原文件。`)) return;
    setMenu(null);
    await run("正在移除媒体", async () => {
      try {
        show(await removeLocalEntry(entry.id));
      } catch (failure) {
        fail(failure, "本地媒体移除失败");
      }
    });
  };

  const copyPath = async (entry: LocalMediaEntry) => {
    try {
      if (!navigator.clipboard) throw new Error("no clipboard");
      await navigator.clipboard.writeText(entry.path);
    } catch {
      setError("文件路径复制失败，请检查系统剪贴板权限");
    }
  };

  const play = (entry: LocalMediaEntry) => {
    if (!catalog) return;
    props.onPlayEntry(entry, sourceOf(catalog, entry), entryPlaylist(entry, shown, catalog, recent));
  };

  const openMenu = (entry: LocalMediaEntry, event: MouseEvent) => {
    event.preventDefault();
    setMenu({ entryId: entry.id, ...placeMenu(event.clientX, event.clientY, MENU_WIDTH, MENU_HEIGHT) });
  };

  const headNote = filteredSource
    ? filteredSource.root
    : sources.length > 0
      ? `全部文件夹 · ${sources.length} 个目录`
      : "管理已添加的本地目录";
  const stateLine = (() => {
    if (busy) {
      const count = progress && filteredSource && progress.sourceId === filteredSource.id ? ` · 已找到 ${progress.scanned} 项` : "";
      return { busy: true, text: `${busy}${count}` };
    }
    if (filteredSource) return { busy: false, text: `${sourceStateText(filteredSource)} · ${scanDate(filteredSource)}` };
    return { busy: false, text: `${sources.length} 个目录 · ${catalog?.entries.length ?? 0} 项` };
  })();
  const menuEntry = menu && catalog ? catalog.entries.find((entry) => entry.id === menu.entryId) : undefined;

  return (
    <div class="content-page local-library-page">
      <header class="local-library-head page-head">
        <div class="page-head-text">
          <h1 class="page-title">本地媒体</h1>
          <p class="page-note">{sources.length > 0 ? `${headNote} · ${shown.length} 项` : headNote}</p>
        </div>
        <div class="page-actions">
          <button type="button" class="toolbar-button" onClick={props.onOpenFile}>
            <AppIcon name="file-play" />
            打开文件
          </button>
          <button type="button" class="toolbar-button is-primary" disabled={busy !== ""} onClick={() => void addFolder()}>
            <AppIcon name="folder" />
            添加文件夹
          </button>
        </div>
      </header>

      <div class="local-library-toolbar media-nav-shell">
        <select
          class="select-field"
          aria-label="选择本地来源"
          value={sourceFilter}
          onChange={(event) => setSourceFilter(event.currentTarget.value)}
        >
          <option value="all">{`全部文件夹 · ${catalog?.entries.length ?? 0} 项`}</option>
          {sources.map((source) => (
            <option key={source.id} value={source.id}>{`${source.name} · ${source.itemCount} 项`}</option>
          ))}
        </select>
        <button type="button" class="toolbar-button" disabled={sources.length === 0} onClick={() => setManagerOpen(true)}>
          <AppIcon name="sliders" />
          管理文件夹
          <span class="toolbar-count">{sources.length}</span>
        </button>
        <div class="segmented" role="tablist" aria-label="本地媒体筛选">
          {TYPE_FILTERS.map((filter) => (
            <button
              key={filter.value}
              type="button"
              role="tab"
              aria-selected={typeFilter === filter.value}
              class={typeFilter === filter.value ? "is-active" : ""}
              onClick={() => setTypeFilter(filter.value)}
            >
              {filter.label}
            </button>
          ))}
        </div>
        <label class="sort-field">
          <span>排序</span>
          <select
            class="select-field"
            aria-label="本地媒体排序"
            value={sort}
            onChange={(event) => setSort(event.currentTarget.value as LocalSort)}
          >
            {SORTS.map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </select>
        </label>
        <div class="view-switch">
          <button
            type="button"
            aria-label="列表视图"
            title="列表视图"
            class={props.viewMode === "list" ? "is-active" : ""}
            onClick={() => props.onViewMode("list")}
          >
            <AppIcon name="list" />
          </button>
          <button
            type="button"
            aria-label="网格视图"
            title="网格视图"
            class={props.viewMode === "grid" ? "is-active" : ""}
            onClick={() => props.onViewMode("grid")}
          >
            <AppIcon name="grid" />
          </button>
        </div>
      </div>

      <div class="local-library-subbar">
        <label class="search-field">
          <AppIcon name="search" size={16} />
          <input
            type="search"
            placeholder="搜索本地媒体"
            aria-label="搜索本地媒体"
            value={search}
            onInput={(event) => setSearch(event.currentTarget.value)}
          />
        </label>
        <div class={stateLine.busy ? "local-state is-busy" : "local-state"} role="status">
          {stateLine.busy ? <span class="pulse-dot" aria-hidden="true" /> : null}
          {stateLine.text}
        </div>
        <div class="local-subbar-actions">
          {filteredSource ? (
            <button type="button" class="toolbar-button danger" disabled={busy !== ""} onClick={() => void removeSources([filteredSource.id])}>
              移除目录
            </button>
          ) : null}
          <button
            type="button"
            class="toolbar-button"
            disabled={busy !== "" || sources.length === 0}
            onClick={() => void rescan(filteredSource ? [filteredSource] : sources)}
          >
            <AppIcon name="refresh" />
            重新扫描
          </button>
        </div>
      </div>

      {error ? (
        <div class="local-library-error" role="alert">
          <span>{error}</span>
          <button type="button" class="ghost-button" onClick={() => setError("")}>
            关闭
          </button>
        </div>
      ) : null}

      {catalog && sources.length === 0 ? (
        <div class="local-onboarding">
          <span class="local-onboarding-icon">
            <AppIcon name="drive" size={34} />
          </span>
          <h2>还没有本地媒体</h2>
          <p>打开单个文件立即播放，或添加一个文件夹建立本地媒体库。</p>
          <div class="local-onboarding-actions">
            <button type="button" class="secondary-button" onClick={props.onOpenFile}>
              打开文件
            </button>
            <button type="button" class="primary-button" disabled={busy !== ""} onClick={() => void addFolder()}>
              添加文件夹
            </button>
          </div>
        </div>
      ) : catalog ? (
        <section class="local-media-section">
          <div class="section-head">
            <h2 class="section-title">{SECTION_TITLES[typeFilter]}</h2>
            <span class="section-count">{`${shown.length} 项`}</span>
          </div>
          {shown.length === 0 && busy === "" && error === "" ? (
            <div class="empty-state">
              <strong>没有匹配的本地媒体</strong>
              <span>换一个关键词或调整筛选条件。</span>
            </div>
          ) : props.viewMode === "grid" ? (
            <div class="local-media-grid">
              {shown.map((entry) => (
                <LocalMediaCard
                  key={`${entry.sourceId}:${entry.id}`}
                  entry={entry}
                  source={sourceOf(catalog, entry)}
                  recent={recent.get(entry.path)}
                  onPlay={() => play(entry)}
                  onMenu={(event) => openMenu(entry, event)}
                />
              ))}
            </div>
          ) : (
            <div class="local-media-list">
              {shown.map((entry) => (
                <LocalMediaRow
                  key={`${entry.sourceId}:${entry.id}`}
                  entry={entry}
                  source={sourceOf(catalog, entry)}
                  recent={recent.get(entry.path)}
                  onPlay={() => play(entry)}
                  onMenu={(event) => openMenu(entry, event)}
                />
              ))}
            </div>
          )}
        </section>
      ) : null}

      {menu && menuEntry && catalog ? (
        <div
          ref={menuRef}
          class="local-media-menu recent-menu is-open"
          role="menu"
          aria-label={`${menuEntry.fileName} 更多操作`}
          style={{ left: `${menu.left}px`, top: `${menu.top}px` }}
        >
          {(() => {
            const source = sourceOf(catalog, menuEntry);
            const stored = recent.get(menuEntry.path);
            const watched = isWatched(stored);
            const act = (action: () => void) => () => {
              setMenu(null);
              action();
            };
            return (
              <>
                <button type="button" role="menuitem" onClick={act(() => play(menuEntry))}>
                  <AppIcon name="play" />
                  播放
                </button>
                <button
                  type="button"
                  role="menuitem"
                  onClick={act(() => props.onSetFavorite(menuEntry, source, stored?.favorite !== true))}
                >
                  <AppIcon name="star" />
                  {stored?.favorite === true ? "取消收藏" : "添加到收藏夹"}
                </button>
                <button type="button" role="menuitem" onClick={act(() => props.onMarkWatched(menuEntry, source, !watched))}>
                  <AppIcon name="eye" />
                  {watched ? "标记为未观看" : "标记为已观看"}
                </button>
                <button type="button" role="menuitem" onClick={act(() => props.onRevealPath(menuEntry.path))}>
                  <AppIcon name="folder" />
                  打开所在目录
                </button>
                <button type="button" role="menuitem" onClick={act(() => void copyPath(menuEntry))}>
                  <AppIcon name="copy" />
                  复制文件路径
                </button>
                <button type="button" role="menuitem" class="is-danger" onClick={() => void removeEntry(menuEntry)}>
                  <AppIcon name="trash" />
                  从本地媒体中移除
                </button>
              </>
            );
          })()}
        </div>
      ) : null}

      {managerOpen && catalog ? (
        <LocalFolderManager
          sources={sources}
          busy={busy !== ""}
          selection={managerSelection}
          onSelection={setManagerSelection}
          onRescan={(source) => void rescan([source])}
          onRemove={(ids) => void removeSources(ids)}
          onClose={() => {
            setManagerOpen(false);
            setManagerSelection(new Set());
          }}
        />
      ) : null}
    </div>
  );
}

interface EntryViewProps {
  entry: LocalMediaEntry;
  source: LocalSource;
  recent: RecentHistoryEntry | undefined;
  onPlay: () => void;
  onMenu: (event: MouseEvent) => void;
}

const kindOf = (entry: LocalMediaEntry) => (entry.mediaType === "audio" ? "音乐" : "视频");

function LocalMediaCard({ entry, source, recent, onPlay, onMenu }: EntryViewProps) {
  const watched = isWatched(recent);
  const progress = progressOf(recent);
  const line = watched
    ? "已观看"
    : (recent?.position ?? 0) !== 0
      ? `继续观看 ${formatClock(recent?.position)}`
      : `${formatSize(entry.size)} · ${source.name}`;
  return (
    <article
      class="local-media-card"
      {...BUTTON_ROLE}
      tabIndex={0}
      aria-label={entry.fileName}
      data-context-menu=""
      onClick={onPlay}
      onContextMenu={(event) => onMenu(event)}
      onKeyDown={(event) => {
        if (event.target !== event.currentTarget) return;
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          onPlay();
        }
      }}
    >
      <div class="local-card-visual">
        <LocalPoster path={entry.path} kind={kindOf(entry)} />
        {recent?.favorite === true ? <span class="local-card-favorite">收藏</span> : null}
        {progress > 0 ? (
          <div class="local-progress">
            <span style={{ width: `${progress * 100}%` }} />
          </div>
        ) : null}
      </div>
      <div class="media-card-body">
        <div class="media-card-title" title={entry.fileName}>
          {entry.fileName}
        </div>
        <div class="media-card-line">{line}</div>
      </div>
      <button
        type="button"
        class="local-card-more"
        aria-label={`${entry.fileName} 更多操作`}
        title="更多操作"
        onClick={(event) => {
          event.stopPropagation();
          onMenu(event);
        }}
      >
        <AppIcon name="more" />
      </button>
    </article>
  );
}

function LocalMediaRow({ entry, source, recent, onPlay, onMenu }: EntryViewProps) {
  const watched = isWatched(recent);
  const progress = progressOf(recent);
  const state = watched ? "已观看" : progress > 0 ? `已播放 ${Math.round(progress * 100)}%` : source.name;
  return (
    <div
      class="local-media-row"
      role="button"
      tabIndex={0}
      aria-label={entry.fileName}
      data-context-menu=""
      onClick={onPlay}
      onContextMenu={(event) => onMenu(event)}
      onKeyDown={(event) => {
        if (event.target !== event.currentTarget) return;
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          onPlay();
        }
      }}
    >
      <LocalPoster path={entry.path} kind={kindOf(entry)} />
      <div class="local-row-name">
        <strong title={entry.fileName}>{entry.fileName}</strong>
        <span title={entry.relativePath}>{entry.relativePath}</span>
      </div>
      <span class="local-row-kind">{kindOf(entry)}</span>
      <span class="local-row-size">{formatSize(entry.size)}</span>
      <span class="local-row-state">{state}</span>
      <button
        type="button"
        class="local-row-action"
        aria-label={`${entry.fileName} 更多操作`}
        title="更多操作"
        onClick={(event) => {
          event.stopPropagation();
          onMenu(event);
        }}
      >
        <AppIcon name="more" />
      </button>
    </div>
  );
}
