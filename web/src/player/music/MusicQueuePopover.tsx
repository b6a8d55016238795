// The queue popover of the mini player and the menu of one of its items.
// Its state is the bar's session; what the user does goes to it or, for
// the queue itself, to the owner through the bar's props.
import type { Ref } from "preact";

import { type MediaItem, isPlaceholderPoster, mediaIdentity, playlistKey, resolveImageAddress, withoutMediaExtension } from "../../media/media-model";
import { formatClock } from "../../music/music-logic";
import { AppIcon } from "../../ui/AppIcon";
import { type MusicBarSession, menuAt } from "./music-bar-session";
import type { MusicPlayerBarProps } from "./music-bar-props";
import { Dialog } from "../../ui/Dialog";

export interface MusicQueuePopoverProps {
  bar: MusicPlayerBarProps;
  session: MusicBarSession;
  queue: MediaItem[];
  duration: number;
  queueArea: Ref<HTMLElement>;
  menuRef: Ref<HTMLDivElement>;
}

const viewport = () => ({ width: window.innerWidth, height: window.innerHeight });

export function MusicQueuePopover({ bar: props, session, queue, duration, queueArea, menuRef }: MusicQueuePopoverProps) {
  const { popover, menu } = session;
  const currentKey = playlistKey(props.media);
  const { state } = props;
  const favourite = (item: MediaItem) => props.favourites.has(mediaIdentity(item));
  const allLiked = queue.length > 0 && queue.every(favourite);
  const menuItem = session.menuItem(queue);
  return (
    <>
      {popover.open ? (
        <Dialog
          panelRef={queueArea}
          class="music-player-queue-popover"
          label="当前播放列表"
          modal={false}
          style={{ left: `${popover.left}px`, bottom: `${popover.bottom}px`, width: `${popover.width}px` }}
          onKeyDown={(event) => event.stopPropagation()}
        >
          <header class="music-player-queue-head">
            <strong>播放列表</strong>
            <span>{`${queue.length} 首`}</span>
            <button type="button" aria-pressed={allLiked} disabled={queue.length === 0} onClick={() => props.onSetFavourites(queue.filter((item) => favourite(item) === allLiked), !allLiked)}>
              {allLiked ? "取消全部喜欢" : "全部喜欢"}
            </button>
            <button type="button" title="保留当前歌曲并清空待播歌曲" disabled={queue.length <= 1} onClick={props.onClearQueue}>
              清空
            </button>
            <button type="button" aria-label="关闭播放列表" onClick={() => session.closePopover()}>
              <AppIcon name="x" size={14} />
            </button>
          </header>
          <div class="music-player-queue-preference">
            <span class="music-player-queue-mark">循</span>
            <span>
              <strong>列表循环播放</strong>
              <small>播放到列表末尾后从第一首继续</small>
            </span>
            <button
              type="button"
              role="switch"
              aria-checked={props.looping}
              aria-label="列表循环播放"
              class={`music-player-queue-switch${props.looping ? " is-active" : ""}`}
              onClick={props.onToggleLooping}
            />
          </div>
          {queue.length === 0 ? (
            <div class="music-player-queue-empty">
              <strong>播放列表为空</strong>
              <span>从专辑或艺人目录点击“播放全部”即可加入歌曲。</span>
            </div>
          ) : (
            <div class="music-player-queue-list" aria-label="播放队列歌曲">
              {queue.map((item, index) => {
                const key = playlistKey(item);
                const current = key === currentKey;
                const itemTitle = withoutMediaExtension(item.title);
                const itemLiked = favourite(item);
                const meta = [item.musicArtist, item.musicAlbum].filter(Boolean).join(" · ") || item.source || "";
                const seconds = current ? duration : item.duration ?? 0;
                return (
                  <div
                    key={key}
                    class={`music-player-queue-item${current ? " is-playing" : ""}${menu?.key === key ? " is-context-open" : ""}`}
                    onContextMenu={(event) => {
                      event.preventDefault();
                      session.openMenu(menuAt(key, event.clientX, event.clientY, viewport()));
                    }}
                  >
                    <button type="button" class="music-player-queue-main" aria-label={`${current ? "正在播放 " : "播放 "}${itemTitle}`} onClick={() => !current && props.onSelect(item)}>
                      <span class="music-player-queue-index">{current && state.playing ? <AppIcon name="music" size={14} /> : String(index + 1).padStart(2, "0")}</span>
                      <img src={resolveImageAddress(item.poster ?? "")} alt="" />
                      <span class="music-player-queue-text">
                        <strong>{itemTitle}</strong>
                        <small>{meta}</small>
                      </span>
                      {seconds > 0 ? <span class="music-player-queue-duration">{formatClock(seconds)}</span> : null}
                    </button>
                    <button type="button" aria-label={`${itemLiked ? "取消喜欢 " : "喜欢 "}${itemTitle}`} onClick={() => props.onSetFavourites([item], !itemLiked)}>
                      <AppIcon name="heart" size={14} />
                    </button>
                    <button
                      type="button"
                      aria-label={`${itemTitle} 更多操作`}
                      title={`${itemTitle} 更多操作`}
                      onClick={(event) => {
                        const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
                        session.openMenu(menuAt(key, box.right, box.bottom, viewport()));
                      }}
                    >
                      <AppIcon name="more" size={14} />
                    </button>
                  </div>
                );
              })}
            </div>
          )}
        </Dialog>
      ) : null}
      {menu && menuItem ? (
        <div
          ref={menuRef}
          class="library-poster-menu music-context-menu music-player-queue-context-menu"
          role="menu"
          style={{ left: `${Math.max(0, menu.left)}px`, top: `${Math.max(0, menu.top)}px` }}
        >
          {(() => {
            const current = playlistKey(menuItem) === currentKey;
            const realPoster = Boolean(menuItem.poster) && !isPlaceholderPoster(menuItem.poster);
            const itemLiked = favourite(menuItem);
            const entry = (label: string, run: () => void, disabled = false) => (
              <button
                type="button"
                role="menuitem"
                key={label}
                disabled={disabled}
                onClick={() => {
                  session.closeMenu();
                  run();
                }}
              >
                {label}
              </button>
            );
            return [
              entry(current ? "正在播放" : "播放", () => props.onSelect(menuItem), current),
              entry(realPoster ? "更换歌曲封面" : "补全歌曲封面", () => void session.cover(menuItem), !menuItem.musicFileId),
              entry(itemLiked ? "取消喜欢" : "喜欢这首音乐", () => props.onSetFavourites([menuItem], !itemLiked)),
              entry("加入精选", () => void session.recommend(menuItem), !menuItem.musicFileId),
              entry("修改文件名称", () => session.rename(menuItem), !menuItem.musicFileId),
              <hr key="separator" />,
              entry("从列表移除", () => props.onRemove(menuItem)),
            ];
          })()}
        </div>
      ) : null}
    </>
  );
}
