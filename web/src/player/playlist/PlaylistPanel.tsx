// The player's play list panel with its search, filter, bulk mode and the
// context menu of an item.
import { useEffect, useRef } from "preact/hooks";

import { formatClock } from "../../media/format";
import { type MediaItem, isPlaceholderPoster, resolveImageAddress } from "../../media/media-model";
import { PlayerIcon } from "../PlayerIcon";
import type { PlaybackMode } from "../player-settings";
import { type PlaylistEntry, type PlaylistFilter, filterEntries } from "./playlist-model";

export interface ContextMenuState {
  key: string;
  left: number;
  top: number;
}

export interface PlaylistPanelProps {
  open: boolean;
  music: boolean;
  title: string;
  entries: PlaylistEntry[];
  currentKey: string;
  liveDuration: number;
  playbackMode: PlaybackMode;
  favourite: (media: MediaItem) => boolean;
  query: string;
  filter: PlaylistFilter;
  bulk: boolean;
  selected: ReadonlySet<string>;
  menu: ContextMenuState | null;
  onQuery: (query: string) => void;
  onFilter: (filter: PlaylistFilter) => void;
  onBulk: () => void;
  onSelectToggle: (key: string) => void;
  onSelectAll: (keys: string[] | null) => void;
  onFavouriteSelection: (favourite: boolean) => void;
  onRemoveSelection: () => void;
  onPlayMode: () => void;
  onAddFile: () => void;
  onClose: () => void;
  onPlay: (entry: PlaylistEntry) => void;
  onMenu: (entry: PlaylistEntry, at: { x: number; y: number }) => void;
  panelRef: { current: HTMLElement | null };
}

export function PlaylistPanel(props: PlaylistPanelProps) {
  const { music, entries } = props;
  const shown = filterEntries(entries, props.query, props.filter);
  const shownKeys = shown.map((entry) => entry.key);
  const allSelected = shownKeys.length > 0 && shownKeys.every((key) => props.selected.has(key));
  const selectedEntries = entries.filter((entry) => props.selected.has(entry.key));
  const allFavourite = selectedEntries.length > 0 && selectedEntries.every((entry) => props.favourite(entry.media));
  const loop = props.playbackMode === "列表循环";
  const filters: [PlaylistFilter, string][] = [
    ["all", "全部"],
    ["unfinished", music ? "未播放" : "未看完"],
    ["finished", music ? "已播完" : "已看完"],
  ];
  return (
    <aside
      ref={props.panelRef as { current: HTMLElement }}
      class={props.open ? "playlist-panel is-open" : "playlist-panel"}
      aria-label="播放列表"
      aria-hidden={props.open ? undefined : "true"}
      inert={!props.open}
    >
      <header class="playlist-head">
        <div class="playlist-heading">
          <h2>{props.title || "播放列表"}</h2>
          <span>
            {entries.length} {music ? "首歌曲" : "个文件"} · {props.playbackMode}
          </span>
        </div>
        <div class="playlist-tools">
          <button type="button" aria-label="添加文件" title="添加文件" onClick={props.onAddFile}>
            <PlayerIcon name="add" size={17} />
          </button>
          <button type="button" aria-label="批量管理" title="批量管理" aria-pressed={props.bulk} class={props.bulk ? "is-active" : ""} onClick={props.onBulk}>
            <PlayerIcon name="select" size={17} />
          </button>
          <button
            type="button"
            aria-pressed={loop}
            aria-label={loop ? "切换为顺序播放" : "切换为列表循环"}
            title={loop ? "切换为顺序播放" : "切换为列表循环"}
            class={loop ? "is-active" : ""}
            onClick={props.onPlayMode}
          >
            <PlayerIcon name={loop ? "loop" : "sequence"} size={17} />
          </button>
          <button type="button" aria-label="关闭播放列表" title="关闭播放列表" onClick={props.onClose}>
            <PlayerIcon name="close" size={17} />
          </button>
        </div>
      </header>
      <div class="playlist-search">
        <PlayerIcon name="search" size={15} />
        <input
          type="search"
          value={props.query}
          placeholder={music ? "搜索歌曲、艺人或专辑" : "搜索集数或文件名"}
          onInput={(event) => props.onQuery((event.currentTarget as HTMLInputElement).value)}
        />
      </div>
      <div class="playlist-filter" role="tablist">
        {filters.map(([id, label]) => (
          <button type="button" key={id} role="tab" aria-selected={props.filter === id} class={props.filter === id ? "is-active" : ""} onClick={() => props.onFilter(id)}>
            {label}
          </button>
        ))}
      </div>
      {props.bulk ? (
        <div class="playlist-bulk-bar">
          <button type="button" onClick={() => props.onSelectAll(allSelected ? null : shownKeys)}>
            {allSelected ? "取消全选" : "全选"}
          </button>
          <button type="button" disabled={selectedEntries.length === 0} onClick={() => props.onFavouriteSelection(!allFavourite)}>
            {music ? (allFavourite ? "取消喜欢" : "设为喜欢") : allFavourite ? "取消收藏" : "设为收藏"}
          </button>
          <button type="button" class="is-danger" disabled={selectedEntries.length === 0} onClick={props.onRemoveSelection}>
            {selectedEntries.length > 0 ? `删除所选 ${selectedEntries.length}` : "删除所选"}
          </button>
        </div>
      ) : null}
      <ol class="playlist-items">
        {shown.length === 0 ? <li class="playlist-empty">没有匹配的播放项目</li> : null}
        {shown.map((entry) => {
          const playing = entry.key === props.currentKey;
          const selected = props.selected.has(entry.key);
          const favourite = props.favourite(entry.media);
          const duration = playing && props.liveDuration > 0 ? props.liveDuration : entry.duration;
          const poster = entry.media.poster && !isPlaceholderPoster(entry.media.poster) ? resolveImageAddress(entry.media.poster) : "";
          const classes = ["playlist-item", playing ? "is-playing" : "", selected ? "is-selected" : "", props.menu?.key === entry.key ? "is-context-open" : ""];
          return (
            <li
              key={entry.key}
              class={classes.filter(Boolean).join(" ")}
              onContextMenu={(event) => {
                event.preventDefault();
                props.onMenu(entry, { x: event.clientX, y: event.clientY });
              }}
            >
              {props.bulk ? (
                <button
                  type="button"
                  class="playlist-select"
                  aria-label={selected ? "取消选择" : "选择文件"}
                  aria-pressed={selected}
                  onClick={() => props.onSelectToggle(entry.key)}
                >
                  {selected ? <PlayerIcon name="check" size={14} /> : null}
                </button>
              ) : null}
              <button type="button" class="playlist-main" aria-label={`播放 ${entry.media.title}`} onClick={() => props.onPlay(entry)}>
                <span class="playlist-thumb">
                  {poster ? (
                    <img
                      src={poster}
                      alt=""
                      loading="lazy"
                      draggable={false}
                      onError={(event) => ((event.currentTarget as HTMLImageElement).hidden = true)}
                    />
                  ) : (
                    <PlayerIcon name={music ? "music" : "play"} size={16} />
                  )}
                  {playing ? <span class="playlist-now" aria-hidden="true" /> : null}
                </span>
                <span class="playlist-text">
                  <strong>{entry.labels.primary}</strong>
                  {entry.labels.secondary ? <span class="playlist-secondary">{entry.labels.secondary}</span> : null}
                  <span class="playlist-meta">
                    {entry.media.kind} · {entry.media.source || "本地文件"}
                    {favourite ? (music ? " · 已喜欢" : " · 已收藏") : ""}
                  </span>
                </span>
                <span class="playlist-duration">{duration > 0 ? formatClock(duration) : ""}</span>
                <span class="playlist-progress" aria-hidden="true">
                  <span style={{ width: `${entry.progress}%` }} />
                </span>
              </button>
              <button
                type="button"
                class="playlist-more"
                aria-label={`${entry.media.title} 更多操作`}
                title={`${entry.media.title} 更多操作`}
                onClick={(event) => {
                  const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
                  const keyboard = event.detail === 0;
                  props.onMenu(entry, keyboard ? { x: box.right, y: box.bottom } : { x: event.clientX, y: event.clientY });
                }}
              >
                <PlayerIcon name="more" size={16} />
              </button>
            </li>
          );
        })}
      </ol>
    </aside>
  );
}

export interface ContextMenuEntry {
  label: string;
  disabled?: boolean;
  separator?: boolean;
  danger?: boolean;
  run?: () => void;
}

export function PlaylistContextMenu({
  menu,
  music,
  entries,
  onClose,
  menuRef,
}: {
  menu: ContextMenuState;
  music: boolean;
  entries: ContextMenuEntry[];
  onClose: () => void;
  menuRef: { current: HTMLElement | null };
}) {
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => first.current?.focus(), [menu.key]);
  let focused = false;
  return (
    <div
      ref={menuRef as { current: HTMLDivElement }}
      class={music ? "playlist-context-menu is-music" : "playlist-context-menu"}
      role="menu"
      style={{ left: `${menu.left}px`, top: `${menu.top}px` }}
      onKeyDown={(event) => {
        if (event.key !== "Escape") return;
        // Escape closes the menu only: the player's own Escape, which would
        // close the play list too, must not see it once the menu is gone.
        event.stopPropagation();
        onClose();
      }}
    >
      {entries.map((entry, index) => {
        if (entry.separator) return <hr key={`s${index}`} />;
        const takeFocus = !focused && !entry.disabled;
        if (takeFocus) focused = true;
        return (
          <button
            type="button"
            key={entry.label}
            ref={takeFocus ? first : undefined}
            role="menuitem"
            class={entry.danger ? "is-danger" : ""}
            disabled={entry.disabled}
            onClick={() => {
              onClose();
              entry.run?.();
            }}
          >
            {entry.label}
          </button>
        );
      })}
    </div>
  );
}
