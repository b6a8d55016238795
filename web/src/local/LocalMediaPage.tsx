// The local media catalogue: folders the user added and the media found in
// them, filtered, searched and sorted, played with a playlist of their
// folder, with folder management and per-entry actions.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { type LocalScanProgress, useEvent } from "../events/events";
import type { MediaItem, RecentHistoryEntry } from "../media/media-model";
import { openDialog } from "../shell/shell-commands";
import { errorMessage } from "../shell/transport";
import { AppIcon } from "../ui/AppIcon";
import { placeMenu, useMenuDismiss } from "../ui/menu-placement";
import { LocalEntryMenu } from "./LocalEntryMenu";
import { LocalFolderManager } from "./LocalFolderManager";
import { LocalMediaCard, LocalMediaRow } from "./LocalMediaEntries";
import { LocalToolbar } from "./LocalToolbar";
import {
  type LocalCatalog,
  type LocalMediaEntry,
  type LocalSource,
  addLocalSource,
  getLocalCatalog,
  removeLocalEntry,
  removeLocalSources,
  scanLocalSource,
} from "./local-commands";
import {
  type LocalSort,
  SECTION_TITLES,
  type TypeFilter,
  entryPlaylist,
  localErrorText,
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
  const EntryView = props.viewMode === "grid" ? LocalMediaCard : LocalMediaRow;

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

      <LocalToolbar
        sources={sources}
        entryCount={catalog?.entries.length ?? 0}
        sourceFilter={sourceFilter}
        onSourceFilter={setSourceFilter}
        onManage={() => setManagerOpen(true)}
        typeFilter={typeFilter}
        onTypeFilter={setTypeFilter}
        sort={sort}
        onSort={setSort}
        viewMode={props.viewMode}
        onViewMode={props.onViewMode}
      />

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
          ) : (
            <div class={props.viewMode === "grid" ? "local-media-grid" : "local-media-list"}>
              {shown.map((entry) => (
                <EntryView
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
        <LocalEntryMenu
          menuRef={menuRef}
          at={menu}
          entry={menuEntry}
          source={sourceOf(catalog, menuEntry)}
          stored={recent.get(menuEntry.path)}
          onClose={() => setMenu(null)}
          onPlay={() => play(menuEntry)}
          onSetFavorite={props.onSetFavorite}
          onMarkWatched={props.onMarkWatched}
          onRevealPath={props.onRevealPath}
          onCopyPath={() => void copyPath(menuEntry)}
          onRemove={() => void removeEntry(menuEntry)}
        />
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
