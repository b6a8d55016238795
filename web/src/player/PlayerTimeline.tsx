// The progress bar of the player: the position moving smoothly between
// status updates, the buffered range, scrubbing with the pointer or the
// keyboard, and a frame preview with its time above the pointer. It never
// seeks itself: it reports scrubbing and the committed position.
import { useEffect, useRef, useState } from "preact/hooks";

import { captureCanvasJpeg } from "../media/capture";
import { formatClock } from "../media/format";
import { drawJsonFrame } from "../media/frame-display";
import { getLocalMediaThumbnail } from "../media/media-commands";
import { resolveImageAddress } from "../media/media-model";
import { getPlaybackCoreThumbnail } from "./playback-core-commands";
import {
  PREVIEW_DELAY_CORE_MS,
  PREVIEW_DELAY_LOCAL_MS,
  PREVIEW_RETRY_MS,
  PreviewCache,
  bufferRatio,
  extrapolate,
  keyTarget,
  pointerRatio,
  previewKey,
  previewPosition,
  progressRatio,
} from "./timeline-model";

export interface PlayerTimelineProps {
  duration: number;
  value: number;
  playing: boolean;
  rate: number;
  bufferedUntil: number | null;
  audio: boolean;
  mediaKey: string;
  mediaPath?: string;
  onInteraction: () => void;
  onScrubStart: () => void;
  onScrub: (position: number) => void;
  onCommit: (position: number) => void;
  // Where previews come from (tests give their own).
  fetchPreview?: (position: number) => Promise<string | null>;
}

interface Preview {
  key: string;
  position: number;
  ratio: number;
  image?: string;
  status: "loading" | "ready" | "unavailable";
}

// A preview picture of the playing medium: a local file's thumbnail (the
// native side answers the picture's file, made loadable here), else a core
// frame turned into a JPEG.
export async function fetchTimelinePreview(position: number, mediaPath?: string): Promise<string | null> {
  if (mediaPath) return resolveImageAddress((await getLocalMediaThumbnail(mediaPath, position)) ?? "") || null;
  const frame = await getPlaybackCoreThumbnail(position);
  if (!frame) return null;
  const canvas = document.createElement("canvas");
  return drawJsonFrame(canvas, frame) ? captureCanvasJpeg(canvas) : null;
}

export function PlayerTimeline(props: PlayerTimelineProps) {
  const latest = useRef(props);
  latest.current = props;
  const bar = useRef<HTMLDivElement>(null);
  const geometry = useRef({ left: 0, width: 1 });
  const holder = useRef<number | null>(null);
  const [scrubbing, setScrubbing] = useState(false);
  const scrubbingRef = useRef(false);
  const drag = useRef(0);
  const anchor = useRef({ position: props.value, time: performance.now() });
  const shown = useRef(props.value);
  const pointerX = useRef<number | null>(null);
  const pointerFrame = useRef<number | null>(null);
  const [preview, setPreview] = useState<Preview | null>(null);
  const previewRef = useRef<Preview | null>(null);
  const wanted = useRef<Preview | null>(null);
  const cache = useRef(new PreviewCache());
  const busy = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const generation = useRef(0);

  const showPreview = (next: Preview | null) => {
    previewRef.current = next;
    setPreview(next);
  };

  const measure = () => {
    const rect = bar.current?.getBoundingClientRect();
    if (rect) geometry.current = { left: rect.left, width: rect.width };
  };

  const paint = (position: number) => {
    shown.current = position;
    const element = bar.current;
    if (!element) return;
    const { duration, bufferedUntil, value } = latest.current;
    const ratio = progressRatio(position, duration);
    element.style.setProperty("--timeline-ratio", String(ratio));
    element.style.setProperty("--timeline-left", `${ratio * 100}%`);
    element.style.setProperty("--timeline-buffer-ratio", String(bufferRatio(value, bufferedUntil, duration)));
    element.setAttribute("aria-valuenow", String(Math.round(position * 10) / 10));
    element.setAttribute("aria-valuetext", `${formatClock(position)} / ${formatClock(duration)}`);
  };

  const positionAt = (x: number) => {
    const ratio = pointerRatio(x, geometry.current.left, geometry.current.width);
    return { ratio, position: ratio * latest.current.duration };
  };

  // ---- previews ----

  const schedule = (delay: number) => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      void fetchWanted();
    }, delay);
  };

  const fetchWanted = async () => {
    const target = wanted.current;
    if (busy.current || !target) return;
    const hit = cache.current.get(target.key);
    if (hit) {
      if (previewRef.current?.key === target.key) showPreview({ ...previewRef.current, image: hit, status: "ready" });
      return;
    }
    busy.current = true;
    const started = generation.current;
    const { fetchPreview, mediaPath } = latest.current;
    let image: string | null = null;
    try {
      image = await (fetchPreview ? fetchPreview(target.position) : fetchTimelinePreview(target.position, mediaPath));
    } catch {
      image = null;
    } finally {
      busy.current = false;
    }
    if (started !== generation.current) {
      if (wanted.current) schedule(PREVIEW_RETRY_MS);
      return;
    }
    if (image) cache.current.put(target.key, image);
    const current = previewRef.current;
    if (current?.key === target.key) {
      showPreview({ ...current, image: image ?? undefined, status: image ? "ready" : "unavailable" });
    }
    if (wanted.current && wanted.current.key !== target.key) schedule(PREVIEW_RETRY_MS);
  };

  const updatePreview = (position: number, ratio: number) => {
    const { audio, duration, mediaKey, mediaPath } = latest.current;
    if (audio || !(duration > 0)) return;
    const snapped = previewPosition(position, duration);
    const key = previewKey(mediaKey, snapped);
    bar.current?.style.setProperty("--preview-left", `${ratio * 100}%`);
    const next: Preview = { key, position: snapped, ratio, status: "loading" };
    wanted.current = next;
    if (previewRef.current?.key === key) return;
    const cached = cache.current.get(key);
    showPreview(cached ? { ...next, image: cached, status: "ready" } : next);
    if (!cached) schedule(mediaPath ? PREVIEW_DELAY_LOCAL_MS : PREVIEW_DELAY_CORE_MS);
  };

  const hidePreview = () => {
    wanted.current = null;
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    showPreview(null);
  };

  // ---- pointer ----

  const endScrub = () => {
    holder.current = null;
    scrubbingRef.current = false;
    setScrubbing(false);
  };

  const handleFrame = () => {
    pointerFrame.current = null;
    const x = pointerX.current;
    if (x === null) return;
    const { position, ratio } = positionAt(x);
    updatePreview(position, ratio);
    if (holder.current !== null) {
      drag.current = position;
      paint(position);
      latest.current.onScrub(position);
    }
  };

  const dropFrame = () => {
    if (pointerFrame.current !== null) cancelAnimationFrame(pointerFrame.current);
    pointerFrame.current = null;
  };

  const onPointerDown = (event: PointerEvent) => {
    if (event.button !== 0 || !(latest.current.duration > 0)) return;
    event.preventDefault();
    measure();
    latest.current.onInteraction();
    (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
    holder.current = event.pointerId;
    scrubbingRef.current = true;
    setScrubbing(true);
    const { position, ratio } = positionAt(event.clientX);
    drag.current = position;
    paint(position);
    updatePreview(position, ratio);
    latest.current.onScrubStart();
    latest.current.onScrub(position);
  };

  const onPointerMove = (event: PointerEvent) => {
    pointerX.current = event.clientX;
    if (pointerFrame.current === null) pointerFrame.current = requestAnimationFrame(handleFrame);
  };

  const onPointerUp = (event: PointerEvent) => {
    if (holder.current !== event.pointerId) return;
    dropFrame();
    const { position, ratio } = positionAt(event.clientX);
    paint(position);
    updatePreview(position, ratio);
    (event.currentTarget as HTMLElement).releasePointerCapture?.(event.pointerId);
    endScrub();
    latest.current.onCommit(position);
  };

  const onPointerCancel = (event: PointerEvent) => {
    if (holder.current !== event.pointerId) return;
    dropFrame();
    (event.currentTarget as HTMLElement).releasePointerCapture?.(event.pointerId);
    endScrub();
    latest.current.onCommit(drag.current);
  };

  const onPointerLeave = () => {
    if (holder.current !== null) return;
    pointerX.current = null;
    dropFrame();
    hidePreview();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    const target = keyTarget(event.key, event.shiftKey, latest.current.value, latest.current.duration);
    if (target === null) return;
    event.preventDefault();
    event.stopPropagation();
    paint(target);
    const { onInteraction, onScrubStart, onScrub, onCommit } = latest.current;
    onInteraction();
    onScrubStart();
    onScrub(target);
    onCommit(target);
  };

  // ---- lifecycle ----

  useEffect(() => {
    measure();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    if (bar.current) observer?.observe(bar.current);
    window.addEventListener("resize", measure);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", measure);
      dropFrame();
      if (timer.current !== null) clearTimeout(timer.current);
      generation.current += 1;
    };
  }, []);

  useEffect(() => {
    generation.current += 1;
    cache.current.clear();
    hidePreview();
  }, [props.mediaKey]);

  useEffect(() => {
    anchor.current = { position: props.value, time: performance.now() };
    if (!scrubbingRef.current) paint(props.value);
  }, [props.value, props.duration, props.bufferedUntil]);

  useEffect(() => {
    if (!props.playing) return undefined;
    let frame = requestAnimationFrame(function step(now) {
      if (!scrubbingRef.current) {
        const { rate, duration } = latest.current;
        paint(extrapolate(anchor.current, now, rate, duration));
      }
      frame = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(frame);
  }, [props.playing]);

  const { duration } = props;
  return (
    <div
      ref={bar}
      class={scrubbing ? "timeline-scrubber is-scrubbing" : "timeline-scrubber"}
      role="slider"
      tabIndex={0}
      aria-label="播放进度"
      aria-valuemin={0}
      aria-valuemax={Math.max(0, duration)}
      onPointerEnter={measure}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerCancel}
      onPointerLeave={onPointerLeave}
      onKeyDown={onKeyDown}
    >
      <div class="timeline-track">
        <div class="timeline-buffered" />
        <div class="timeline-progress" />
        <div class="timeline-thumb" />
      </div>
      {preview ? (
        <div class={`timeline-preview is-${preview.status}`}>
          <div class="timeline-preview-frame">
            {preview.image ? (
              <img src={preview.image} alt="" draggable={false} />
            ) : preview.status === "loading" ? (
              <span class="timeline-preview-loading" aria-hidden="true" />
            ) : (
              <span class="timeline-preview-unavailable">当前格式暂无帧预览</span>
            )}
          </div>
          <span class="timeline-preview-time">{formatClock(preview.position)}</span>
        </div>
      ) : null}
    </div>
  );
}
