// The mini player at the bottom of the main window's music library while
// music plays in a playback window: the track, its like, the controls and
// the progress, and the queue popover with its menu, the cover dialog and
// the rename dialog. What it does travels to that window through the owner.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { type MediaItem, isPlaceholderPoster, mediaIdentity, playlistKey, resolveImageAddress, withoutMediaExtension } from "../../media/media-model";
import { formatClock } from "../../music/music-logic";
import { errorMessage } from "../../shell/transport";
import { AppIcon } from "../../ui/AppIcon";
import { TrackCoverDialog } from "./TrackCoverDialog";
import { TrackRenameDialog } from "./TrackRenameDialog";
import type { RenamedTrackUpdate } from "./track-rename";

export type BarControl = { action: "previous" } | { action: "toggle" } | { action: "next" } | { action: "seek"; value: number };

export interface MusicPlayerBarProps {
  media: MediaItem;
  playlist: MediaItem[];
  favourites: Set<string>;
  state: { playing: boolean; currentTime: number; duration: number };
  looping: boolean;
  onOpen: () => void;
  onClose: () => void;
  onSelect: (item: MediaItem) => void;
  onControl: (control: BarControl) => void;
  onSetFavourites: (items: MediaItem[], favourite: boolean) => void;
  onRecommend: (item: MediaItem) => Promise<void>;
  onMusicUpdated: (fileId: string, update: RenamedTrackUpdate) => void;
  onClearQueue: () => void;
  onRemove: (item: MediaItem) => void;
  onToggleLooping: () => void;
  // A track's cover for the queue's menu: the applied address, or none.
  completeCover: (fileId: string) => Promise<string | null>;
}

// The queue: the play list and the current item, music only, once per key
// in the order of first appearance with the data of the last.
export function barQueue(playlist: MediaItem[], current: MediaItem): MediaItem[] {
  const order: string[] = [];
  const byKey = new Map<string, MediaItem>();
  for (const item of [...playlist, current]) {
    if (item.kind !== "音乐") continue;
    const key = playlistKey(item);
    if (!byKey.has(key)) order.push(key);
    byKey.set(key, item);
  }
  return order.map((key) => byKey.get(key)!);
}

// Where the popover sits over the trigger.
export function popoverPlace(trigger: { left: number; top: number }, viewport: { width: number; height: number }) {
  const width = Math.min(520, Math.max(280, viewport.width - 36));
  const left = Math.max(18, Math.min(trigger.left - 12, viewport.width - width - 18));
  const bottom = Math.max(18, viewport.height - trigger.top + 22);
  return { width, left, bottom };
}

const TICK_MS = 120;

export function MusicPlayerBar(props: MusicPlayerBarProps) {
  const { media, state } = props;
  const queue = useMemo(() => barQueue(props.playlist, media), [props.playlist, media]);
  const currentKey = playlistKey(media);
  const duration = Math.max(0, state.duration > 0 ? state.duration : media.duration ?? 0);
  const position = Math.min(Math.max(0, state.currentTime), duration || Math.max(0, state.currentTime));
  const [shown, setShown] = useState(position);
  const [drag, setDrag] = useState<number | null>(null);
  const anchor = useRef({ position, at: performance.now() });
  const [popover, setPopover] = useState<{ open: boolean; left: number; bottom: number; width: number }>({ open: false, left: 18, bottom: 96, width: 520 });
  const [menu, setMenu] = useState<{ key: string; left: number; top: number } | null>(null);
  const [coverOf, setCoverOf] = useState<MediaItem | null>(null);
  const [renaming, setRenaming] = useState<MediaItem | null>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const queueArea = useRef<HTMLDivElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);

  // The shown position follows the state, and moves on between reports.
  useEffect(() => {
    if (drag !== null) return;
    anchor.current = { position, at: performance.now() };
    setShown(position);
  }, [state.currentTime, state.playing, duration]);
  useEffect(() => {
    if (!state.playing || duration <= 0 || drag !== null) return undefined;
    const timer = setInterval(() => {
      const { position: from, at } = anchor.current;
      setShown(Math.min(duration, from + (performance.now() - at) / 1000));
    }, TICK_MS);
    return () => clearInterval(timer);
  }, [state.playing, duration, drag]);

  const favourite = (item: MediaItem) => props.favourites.has(mediaIdentity(item));
  const liked = favourite(media);
  const allLiked = queue.length > 0 && queue.every(favourite);
  const title = withoutMediaExtension(media.title);

  const place = () => {
    const box = trigger.current?.getBoundingClientRect();
    if (!box) return;
    setPopover((value) => ({ ...value, ...popoverPlace(box, { width: window.innerWidth, height: window.innerHeight }) }));
  };
  const openPopover = () => {
    place();
    setPopover((value) => ({ ...value, open: !value.open }));
    setMenu(null);
  };
  useEffect(() => {
    if (!popover.open) return undefined;
    window.addEventListener("resize", place);
    const onPress = (event: PointerEvent) => {
      const target = event.target as Node;
      if (menuRef.current?.contains(target)) return;
      setMenu(null);
      if (!queueArea.current?.contains(target) && !trigger.current?.contains(target)) setPopover((value) => ({ ...value, open: false }));
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.stopPropagation();
      setMenu((open) => {
        if (!open) setPopover((value) => ({ ...value, open: false }));
        return null;
      });
    };
    document.addEventListener("pointerdown", onPress, true);
    document.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("resize", place);
      document.removeEventListener("pointerdown", onPress, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [popover.open]);
  // A menu whose item left the queue closes; an opened menu focuses its first entry.
  useEffect(() => {
    if (menu && !queue.some((item) => playlistKey(item) === menu.key)) setMenu(null);
  }, [queue, menu]);
  useEffect(() => {
    menuRef.current?.querySelector<HTMLButtonElement>("button:not(:disabled)")?.focus();
  }, [menu?.key]);

  const menuItem = menu ? queue.find((item) => playlistKey(item) === menu.key) ?? null : null;
  const cover = async (item: MediaItem) => {
    if (!item.musicFileId) return;
    if (item.poster && !isPlaceholderPoster(item.poster)) {
      setCoverOf(item);
      return;
    }
    try {
      const url = await props.completeCover(item.musicFileId);
      if (url) props.onMusicUpdated(item.musicFileId, { poster: url, posterOrigin: "remote" });
      else setCoverOf(item);
    } catch {
      setCoverOf(item);
    }
  };
  const recommend = async (item: MediaItem) => {
    try {
      await props.onRecommend(item);
    } catch (failure) {
      window.alert(errorMessage(failure, "加入精选失败"));
    }
  };

  const shownValue = drag ?? shown;
  return (
    <>
      <div class="music-player-bar" role="region" aria-label="音乐播放控制">
        <button type="button" class={`music-player-cover${state.playing ? " is-playing" : ""}`} aria-label="打开音乐播放窗口" onClick={props.onOpen}>
          <img src={resolveImageAddress(media.poster ?? "")} alt="" />
        </button>
        <div class="music-player-meta">
          <strong>{title}</strong>
          <span>{media.musicArtist || media.source || ""}</span>
        </div>
        <button
          type="button"
          ref={trigger}
          class="music-player-queue-trigger"
          aria-label={`播放列表，共 ${queue.length} 首歌曲`}
          title="播放列表"
          aria-expanded={popover.open}
          onClick={openPopover}
        >
          <AppIcon name="list" size={17} />
        </button>
        <button
          type="button"
          class={`music-player-like${liked ? " is-selected" : ""}`}
          aria-label={liked ? "取消喜欢" : "喜欢这首音乐"}
          aria-pressed={liked}
          onClick={() => props.onSetFavourites([media], !liked)}
        >
          <AppIcon name="heart" size={17} />
        </button>
        <div class="music-player-controls">
          <button type="button" aria-label="上一首" onClick={() => props.onControl({ action: "previous" })}>
            <AppIcon name="back" size={17} />
          </button>
          <button type="button" class="music-player-toggle" aria-label={state.playing ? "暂停" : "播放"} onClick={() => props.onControl({ action: "toggle" })}>
            <AppIcon name={state.playing ? "pause" : "play"} size={19} />
          </button>
          <button type="button" aria-label="下一首" onClick={() => props.onControl({ action: "next" })}>
            <AppIcon name="chevron" size={17} />
          </button>
        </div>
        <div class="music-player-progress">
          <span class="music-player-time">{formatClock(shownValue)}</span>
          <input
            type="range"
            aria-label="播放进度"
            min={0}
            max={duration > 0 ? duration : 1}
            step={0.1}
            value={shownValue}
            onPointerDown={() => setDrag(shown)}
            onInput={(event) => {
              const value = Number(event.currentTarget.value);
              setDrag(value);
              props.onControl({ action: "seek", value });
            }}
            onPointerUp={() => {
              if (drag !== null) {
                anchor.current = { position: drag, at: performance.now() };
                setShown(drag);
              }
              setDrag(null);
            }}
            onPointerCancel={() => {
              setDrag(null);
              setShown(position);
            }}
          />
          <span class="music-player-duration">{formatClock(duration)}</span>
        </div>
        <button type="button" class="music-player-expand" aria-label="隐藏播放条" title="隐藏播放条" onClick={props.onClose}>
          <AppIcon name="x" size={16} />
        </button>
      </div>
      {popover.open ? (
        <div
          ref={queueArea}
          class="music-player-queue-popover"
          role="dialog"
          aria-label="当前播放列表"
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
            <button type="button" aria-label="关闭播放列表" onClick={() => setPopover((value) => ({ ...value, open: false }))}>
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
                      setMenu({ key, left: Math.min(event.clientX, window.innerWidth - 232), top: Math.min(event.clientY, window.innerHeight - 276) });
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
                        setMenu({ key, left: Math.min(box.right, window.innerWidth - 232), top: Math.min(box.bottom, window.innerHeight - 276) });
                      }}
                    >
                      <AppIcon name="more" size={14} />
                    </button>
                  </div>
                );
              })}
            </div>
          )}
        </div>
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
                  setMenu(null);
                  run();
                }}
              >
                {label}
              </button>
            );
            return [
              entry(current ? "正在播放" : "播放", () => props.onSelect(menuItem), current),
              entry(realPoster ? "更换歌曲封面" : "补全歌曲封面", () => void cover(menuItem), !menuItem.musicFileId),
              entry(itemLiked ? "取消喜欢" : "喜欢这首音乐", () => props.onSetFavourites([menuItem], !itemLiked)),
              entry("加入精选", () => void recommend(menuItem), !menuItem.musicFileId),
              entry("修改文件名称", () => setRenaming(menuItem), !menuItem.musicFileId),
              <hr key="separator" />,
              entry("从列表移除", () => props.onRemove(menuItem)),
            ];
          })()}
        </div>
      ) : null}
      {coverOf ? (
        <TrackCoverDialog
          track={coverOf}
          onApplied={(url) => {
            if (coverOf.musicFileId) props.onMusicUpdated(coverOf.musicFileId, { poster: url, posterOrigin: "remote" });
            setCoverOf(null);
          }}
          onClose={() => setCoverOf(null)}
        />
      ) : null}
      {renaming ? (
        <TrackRenameDialog
          item={renaming}
          onRenamed={(fileId, update) => {
            props.onMusicUpdated(fileId, update);
            setRenaming(null);
          }}
          onClose={() => setRenaming(null)}
        />
      ) : null}
    </>
  );
}
