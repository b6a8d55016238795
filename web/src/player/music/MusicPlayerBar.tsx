// The mini player at the bottom of the main window's music library while
// music plays in a playback window: the track, its like, the controls and
// the progress, and the queue popover with its menu, the cover dialog and
// the rename dialog. What it does travels to that window through the owner.
import { useEffect, useMemo, useReducer, useRef } from "preact/hooks";

import { type MediaItem, mediaIdentity, playlistKey, resolveImageAddress, withoutMediaExtension } from "../../media/media-model";
import { formatClock } from "../../music/music-logic";
import { AppIcon } from "../../ui/AppIcon";
import { MusicBarSession } from "./music-bar-session";
import { MusicQueuePopover } from "./MusicQueuePopover";
import { TrackCoverDialog } from "./TrackCoverDialog";
import { TrackRenameDialog } from "./TrackRenameDialog";
import type { MusicPlayerBarProps } from "./music-bar-props";

export { popoverPlace } from "./music-bar-session";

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

const TICK_MS = 120;

export function MusicPlayerBar(props: MusicPlayerBarProps) {
  const { media, state } = props;
  const queue = useMemo(() => barQueue(props.playlist, media), [props.playlist, media]);
  const duration = Math.max(0, state.duration > 0 ? state.duration : media.duration ?? 0);
  const position = Math.min(Math.max(0, state.currentTime), duration || Math.max(0, state.currentTime));
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const latest = useRef(props);
  latest.current = props;
  const session = useMemo(
    () =>
      new MusicBarSession(
        {
          completeCover: (fileId) => latest.current.completeCover(fileId),
          onMusicUpdated: (fileId, update) => latest.current.onMusicUpdated(fileId, update),
          onRecommend: (item) => latest.current.onRecommend(item),
          alert: (text) => window.alert(text),
          now: () => performance.now(),
          onChange: () => redraw(0),
        },
        position,
      ),
    [],
  );
  const { drag, popover, menu } = session;
  const trigger = useRef<HTMLButtonElement>(null);
  const queueArea = useRef<HTMLElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);

  // The shown position follows the state, and moves on between reports.
  useEffect(() => session.follow(position), [state.currentTime, state.playing, duration]);
  useEffect(() => {
    if (!state.playing || duration <= 0 || drag !== null) return undefined;
    const timer = setInterval(() => session.tick(duration), TICK_MS);
    return () => clearInterval(timer);
  }, [state.playing, duration, drag]);

  const liked = props.favourites.has(mediaIdentity(media));
  const title = withoutMediaExtension(media.title);

  const place = () => {
    const box = trigger.current?.getBoundingClientRect();
    if (box) session.place(box, { width: window.innerWidth, height: window.innerHeight });
  };
  const openPopover = () => {
    place();
    session.togglePopover();
  };
  useEffect(() => {
    if (!popover.open) return undefined;
    window.addEventListener("resize", place);
    const onPress = (event: PointerEvent) => {
      const target = event.target as Node;
      session.pressed(Boolean(menuRef.current?.contains(target)), Boolean(queueArea.current?.contains(target) || trigger.current?.contains(target)));
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.stopPropagation();
      session.escape();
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
  useEffect(() => session.pruneMenu(queue), [queue, menu]);
  useEffect(() => {
    menuRef.current?.querySelector<HTMLButtonElement>("button:not(:disabled)")?.focus();
  }, [menu?.key]);

  const { shownValue, coverOf, renaming } = session;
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
            onPointerDown={() => session.startDrag()}
            onInput={(event) => {
              const value = Number(event.currentTarget.value);
              session.dragTo(value);
              props.onControl({ action: "seek", value });
            }}
            onPointerUp={() => session.endDrag()}
            onPointerCancel={() => session.cancelDrag(position)}
          />
          <span class="music-player-duration">{formatClock(duration)}</span>
        </div>
        <button type="button" class="music-player-expand" aria-label="隐藏播放条" title="隐藏播放条" onClick={props.onClose}>
          <AppIcon name="x" size={16} />
        </button>
      </div>
      <MusicQueuePopover bar={props} session={session} queue={queue} duration={duration} queueArea={queueArea} menuRef={menuRef} />
      {coverOf ? (
        <TrackCoverDialog
          track={coverOf}
          onApplied={(url) => session.coverApplied(url)}
          onClose={() => session.closeCover()}
        />
      ) : null}
      {renaming ? (
        <TrackRenameDialog
          item={renaming}
          onRenamed={(fileId, update) => session.renamed(fileId, update)}
          onClose={() => session.rename(null)}
        />
      ) : null}
    </>
  );
}
