// The played entries of the last 30 days, grouped by day, with a menu per
// entry and a bulk mode for favourites and deletion.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import type { MediaItem, RecentHistoryEntry } from "../media/media-model";
import { AppIcon } from "../ui/AppIcon";
import { MediaCard } from "../ui/MediaCard";
import { QuickActions } from "../ui/QuickActions";
import { placeMenu, useMenuDismiss } from "../ui/menu-placement";
import { type RecentItem, groupByDay, recentPageItems } from "./recent-groups";

const MENU_WIDTH = 190;
const MENU_HEIGHT = 166;

export interface RecentPageProps {
  onOpenMedia: (media: MediaItem) => void;
  onOpenFile: () => void;
  onOpenUrl: () => void;
  recent: RecentHistoryEntry[];
  showProgress: boolean;
  onClearAll: () => void;
  onDeleteKey: (key: string) => void;
  onDeleteKeys: (keys: string[]) => void;
  onSetFavorites: (keys: string[], favorite: boolean) => void;
  onRevealPath: (path: string) => void;
  onOpenMusicCollection: (entry: RecentHistoryEntry) => void;
}

interface OpenMenu {
  key: string;
  left: number;
  top: number;
}

function directoryItem(entry: RecentHistoryEntry): { label: string; music: boolean } {
  const hasCollection = entry.kind === "音乐" && (entry.musicCollectionType || entry.musicAlbum || entry.musicArtist);
  if (!hasCollection) return { label: "打开目录", music: false };
  const artist = entry.musicCollectionType === "artist" || (!entry.musicCollectionType && !entry.musicAlbum);
  return { label: artist ? "打开艺人" : "打开专辑", music: true };
}

export function RecentPage(props: RecentPageProps) {
  const [managing, setManaging] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const now = Date.now();
  const items = useMemo(() => recentPageItems(props.recent, now), [props.recent]);
  const groups = useMemo(() => groupByDay(items, now), [items]);

  useEffect(() => {
    const keys = new Set(items.map((item) => item.key));
    setSelected((current) => {
      const kept = [...current].filter((key) => keys.has(key));
      return kept.length === current.size ? current : new Set(kept);
    });
    if (items.length === 0) {
      setManaging(false);
      setMenu(null);
    }
  }, [items]);

  useMenuDismiss(menu !== null, menuRef, () => setMenu(null));

  const toggle = (key: string) =>
    setSelected((current) => {
      const next = new Set(current);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });
  const allSelected = items.length > 0 && items.every((item) => selected.has(item.key));
  const chosen = items.filter((item) => selected.has(item.key));
  const allFavourite = chosen.length > 0 && chosen.every((item) => item.entry.favorite === true);
  const menuItem = menu ? items.find((item) => item.key === menu.key) : undefined;

  const openMenu = (item: RecentItem, event: MouseEvent) => {
    setMenu({ key: item.key, ...placeMenu(event.clientX, event.clientY, MENU_WIDTH, MENU_HEIGHT) });
  };
  const choose = (action: () => void) => {
    setMenu(null);
    action();
  };

  return (
    <div class="content-page recent-page">
      <header class="page-head">
        <div class="page-head-text">
          <h1 class="page-title">最近播放</h1>
          {items.length > 0 ? <p class="page-note">{`仅展示最近 30 天 · ${items.length} 条播放记录`}</p> : null}
        </div>
        <div class="page-actions">
          {items.length > 0 ? (
            <button
              type="button"
              class={managing ? "toolbar-button is-selected" : "toolbar-button"}
              onClick={() => {
                setManaging(!managing);
                setSelected(new Set());
              }}
            >
              <AppIcon name="list" />
              {managing ? "退出管理" : "批量管理"}
            </button>
          ) : null}
          <button type="button" class="toolbar-button danger" disabled={items.length === 0} onClick={props.onClearAll}>
            清空最近播放
          </button>
        </div>
      </header>

      {managing && items.length > 0 ? (
        <div class="recent-bulk-bar" role="toolbar" aria-label="批量管理最近播放">
          <span class="recent-bulk-count">
            {chosen.length > 0 ? `已选择 ${chosen.length} 条` : "选择要管理的播放记录"}
          </span>
          <button
            type="button"
            class="toolbar-button"
            onClick={() => setSelected(allSelected ? new Set() : new Set(items.map((item) => item.key)))}
          >
            {allSelected ? "取消全选" : "全选"}
          </button>
          <button
            type="button"
            class="toolbar-button"
            disabled={chosen.length === 0}
            onClick={() => props.onSetFavorites(chosen.map((item) => item.key), !allFavourite)}
          >
            {allFavourite ? "取消收藏" : "设为收藏"}
          </button>
          <button
            type="button"
            class="toolbar-button is-danger"
            disabled={chosen.length === 0}
            onClick={() => {
              props.onDeleteKeys(chosen.map((item) => item.key));
              setSelected(new Set());
            }}
          >
            {chosen.length > 0 ? `删除所选 ${chosen.length}` : "删除所选"}
          </button>
        </div>
      ) : null}

      {items.length === 0 ? (
        <div class="empty-state recent-empty">
          <strong>暂无最近播放记录</strong>
          <span>打开本机文件或 URL 后，播放记录会显示在这里。</span>
          <QuickActions onOpenFile={props.onOpenFile} onOpenUrl={props.onOpenUrl} />
        </div>
      ) : (
        <div class="recent-list">
          {groups.map((group) => (
            <section class="recent-day-group" key={group.label} aria-labelledby={`recent-group-${group.label}`}>
              <h2 id={`recent-group-${group.label}`} class="recent-day-label">
                {group.label}
              </h2>
              <div class="recent-grid">
                {group.items.map((item) => (
                  <MediaCard
                    key={item.key}
                    media={item.media}
                    recentStyle
                    favorite={item.entry.favorite === true}
                    showProgress={props.showProgress}
                    selectionMode={managing}
                    selected={selected.has(item.key)}
                    onSelect={() => toggle(item.key)}
                    onOpen={() => props.onOpenMedia(item.media)}
                    onMore={(event) => openMenu(item, event)}
                  />
                ))}
              </div>
            </section>
          ))}
          <p class="recent-foot">仅展示最近 30 天的播放记录</p>
        </div>
      )}

      {menu && menuItem ? (
        <div
          ref={menuRef}
          class="recent-menu is-open"
          role="menu"
          aria-label="最近播放操作"
          style={{ left: `${menu.left}px`, top: `${menu.top}px` }}
        >
          {(() => {
            const directory = directoryItem(menuItem.entry);
            return (
              <button
                type="button"
                role="menuitem"
                disabled={!directory.music && !menuItem.entry.path}
                onClick={() =>
                  choose(() =>
                    directory.music
                      ? props.onOpenMusicCollection(menuItem.entry)
                      : props.onRevealPath(menuItem.entry.path ?? ""),
                  )
                }
              >
                <AppIcon name="folder" />
                {directory.label}
              </button>
            );
          })()}
          <button
            type="button"
            role="menuitem"
            onClick={() => choose(() => props.onSetFavorites([menuItem.key], menuItem.entry.favorite !== true))}
          >
            <AppIcon name="star" />
            {menuItem.entry.favorite === true ? "取消收藏" : "设为收藏"}
          </button>
          <button type="button" role="menuitem" onClick={() => choose(() => props.onDeleteKey(menuItem.key))}>
            <AppIcon name="trash" />
            删除当前记录
          </button>
          <button type="button" role="menuitem" class="is-danger" onClick={() => choose(props.onClearAll)}>
            <AppIcon name="x" />
            清空所有记录
          </button>
        </div>
      ) : null}
    </div>
  );
}
