// The local media catalogue: folders the user added and the media found in
// them, filtered, searched and sorted, played with a playlist of their
// folder, with folder management and per-entry actions.
import { useEffect, useMemo, useReducer, useRef } from "preact/hooks";

import { useEvent } from "../events/events";
import type { MediaItem, RecentHistoryEntry } from "../media/media-model";
import { AppIcon } from "../ui/AppIcon";
import { placeMenu, useMenuDismiss } from "../ui/menu-placement";
import { LocalEntryMenu } from "./LocalEntryMenu";
import { LocalFolderManager } from "./LocalFolderManager";
import { LocalMediaCard, LocalMediaRow } from "./LocalMediaEntries";
import { LocalToolbar } from "./LocalToolbar";
import type { LocalMediaEntry, LocalSource } from "./local-commands";
import { SECTION_TITLES, entryPlaylist, recentByPath, shownEntries, sourceOf } from "./local-media-logic";
import { LOCAL_HOST, LocalSession } from "./local-session";
import type { ViewMode } from "./view-mode";

const MENU_WIDTH = 190;
const MENU_HEIGHT = 242;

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

export function LocalMediaPage(props: LocalMediaPageProps) {
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const session = useMemo(() => new LocalSession(LOCAL_HOST, () => redraw(0)), []);
  const menuRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    session.start();
    return () => session.dispose();
  }, []);
  useEvent("local:scan-progress", (payload) => session.scanProgress(payload));
  useMenuDismiss(session.menu !== null, menuRef, () => session.closeMenu());

  const { catalog, sources, filteredSource, sourceFilter, typeFilter, sort, search, busy, error, menu, menuEntry } = session;
  const recent = useMemo(() => recentByPath(props.recent), [props.recent]);
  const shown = useMemo(
    () => (catalog ? shownEntries(catalog, recent, { sourceFilter, typeFilter, sort, search }) : []),
    [catalog, recent, sourceFilter, typeFilter, sort, search],
  );

  const play = (entry: LocalMediaEntry) => {
    if (!catalog) return;
    props.onPlayEntry(entry, sourceOf(catalog, entry), entryPlaylist(entry, shown, catalog, recent));
  };

  const openMenu = (entry: LocalMediaEntry, event: MouseEvent) => {
    event.preventDefault();
    session.openMenu(entry, placeMenu(event.clientX, event.clientY, MENU_WIDTH, MENU_HEIGHT));
  };

  const headNote = session.headNote;
  const stateLine = session.stateLine;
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
          <button type="button" class="toolbar-button is-primary" disabled={busy !== ""} onClick={() => void session.addFolder()}>
            <AppIcon name="folder" />
            添加文件夹
          </button>
        </div>
      </header>

      <LocalToolbar
        sources={sources}
        entryCount={catalog?.entries.length ?? 0}
        sourceFilter={sourceFilter}
        onSourceFilter={(value) => session.set("sourceFilter", value)}
        onManage={() => session.openManager()}
        typeFilter={typeFilter}
        onTypeFilter={(value) => session.set("typeFilter", value)}
        sort={sort}
        onSort={(value) => session.set("sort", value)}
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
            onInput={(event) => session.set("search", event.currentTarget.value)}
          />
        </label>
        <div class={stateLine.busy ? "local-state is-busy" : "local-state"} role="status">
          {stateLine.busy ? <span class="pulse-dot" aria-hidden="true" /> : null}
          {stateLine.text}
        </div>
        <div class="local-subbar-actions">
          {filteredSource ? (
            <button type="button" class="toolbar-button danger" disabled={busy !== ""} onClick={() => void session.removeSources([filteredSource.id])}>
              移除目录
            </button>
          ) : null}
          <button
            type="button"
            class="toolbar-button"
            disabled={busy !== "" || sources.length === 0}
            onClick={() => void session.rescan(filteredSource ? [filteredSource] : sources)}
          >
            <AppIcon name="refresh" />
            重新扫描
          </button>
        </div>
      </div>

      {error ? (
        <div class="local-library-error" role="alert">
          <span>{error}</span>
          <button type="button" class="ghost-button" onClick={() => session.dismissError()}>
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
            <button type="button" class="primary-button" disabled={busy !== ""} onClick={() => void session.addFolder()}>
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
          onClose={() => session.closeMenu()}
          onPlay={() => play(menuEntry)}
          onSetFavorite={props.onSetFavorite}
          onMarkWatched={props.onMarkWatched}
          onRevealPath={props.onRevealPath}
          onCopyPath={() => void session.copyPath(menuEntry)}
          onRemove={() => void session.removeEntry(menuEntry)}
        />
      ) : null}

      {session.managerOpen && catalog ? (
        <LocalFolderManager
          sources={sources}
          busy={busy !== ""}
          selection={session.managerSelection}
          onSelection={(selection) => session.selectInManager(selection)}
          onRescan={(source) => void session.rescan([source])}
          onRemove={(ids) => void session.removeSources(ids)}
          onClose={() => session.closeManager()}
        />
      ) : null}
    </div>
  );
}
