// The immersive poster stage: the library's posters scrolling endlessly in
// one row over the whole window, with speed, pause and exit controls that
// hide while the user is idle.
import { createPortal } from "preact/compat";
import { useEffect, useRef, useState } from "preact/hooks";

import { AppIcon } from "../ui/AppIcon";
import { startWindowDrag } from "../ui/WindowControls";
import type { LibraryEntry } from "./library-commands";
import { immersionDuration } from "./library-page-logic";
import { Dialog } from "../ui/Dialog";

export interface ImmersionPoster {
  key: string;
  src: string;
  title: string;
  entry: LibraryEntry;
}

export const CONTROLS_HIDE_MS = 2200;
export const BUBBLE_HIDE_MS = 900;
const EAGER_POSTERS = 5;

export interface ImmersionStageProps {
  posters: ImmersionPoster[];
  onClose(): void;
  onSelect(entry: LibraryEntry): void;
}

function StagePoster({ poster, index, copy, onSelect }: { poster: ImmersionPoster; index: number; copy: number; onSelect(): void }) {
  const [invalid, setInvalid] = useState(false);
  return (
    <button
      type="button"
      class={`library-immersion-poster${invalid ? " is-invalid" : ""}`}
      data-poster-key={poster.key}
      aria-label={`打开影集 ${poster.title}`}
      title={poster.title}
      tabIndex={copy === 1 ? -1 : undefined}
      onClick={onSelect}
    >
      <img
        src={poster.src}
        alt={copy === 0 ? poster.title : ""}
        draggable={false}
        decoding="async"
        loading={copy === 0 && index < EAGER_POSTERS ? "eager" : "lazy"}
        onError={() => setInvalid(true)}
        onLoad={() => setInvalid(false)}
      />
    </button>
  );
}

export function ImmersionStage({ posters, onClose, onSelect }: ImmersionStageProps) {
  const [paused, setPaused] = useState(false);
  const [speed, setSpeed] = useState(1);
  const [resized, setResized] = useState(false);
  const [controls, setControls] = useState(true);
  const [bubble, setBubble] = useState(false);
  const controlsTimer = useRef<number | null>(null);
  const bubbleTimer = useRef<number | null>(null);
  const live = useRef({ onClose });
  live.current = { onClose };

  const clear = (timer: { current: number | null }) => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
  };
  const wake = () => {
    setControls(true);
    clear(controlsTimer);
    controlsTimer.current = window.setTimeout(() => setControls(false), CONTROLS_HIDE_MS);
  };
  const showBubble = () => {
    clear(bubbleTimer);
    setBubble(true);
  };
  const hideBubbleSoon = () => {
    clear(bubbleTimer);
    bubbleTimer.current = window.setTimeout(() => setBubble(false), BUBBLE_HIDE_MS);
  };

  useEffect(() => {
    wake();
    const key = (event: KeyboardEvent) => {
      wake();
      if (event.key === "Escape") {
        event.preventDefault();
        live.current.onClose();
      } else if (event.key === " " || event.code === "Space") {
        if ((event.target as HTMLElement | null)?.tagName === "INPUT") return;
        event.preventDefault();
        setPaused((value) => !value);
      }
    };
    const resize = () => setResized(true);
    document.addEventListener("keydown", key);
    window.addEventListener("resize", resize);
    return () => {
      document.removeEventListener("keydown", key);
      window.removeEventListener("resize", resize);
      clear(controlsTimer);
      clear(bubbleTimer);
    };
  }, []);

  const trackClasses = ["library-immersion-track"];
  if (posters.length < 2) trackClasses.push("is-static");
  if (paused || resized) trackClasses.push("is-paused");
  const duration = immersionDuration(posters.length, speed);
  const speedProgress = ((speed - 0.5) / 2.5) * 100;

  return createPortal(
    <Dialog class={`library-immersion-backdrop${controls ? " is-controls-visible" : ""}`} label="沉浸海报展示" onPointerMove={wake} onPointerDown={wake}>
      <div class="library-immersion-drag-region" title="拖动窗口" aria-hidden="true" data-window-drag-region onMouseDown={startWindowDrag} />
      <div class="library-immersion-stage library-immersion-row">
        <div class={trackClasses.join(" ")} style={{ "--immersion-duration": `${duration}s` }}>
          {[0, 1].map((copy) => (
            <div class="library-immersion-sequence" key={copy} aria-hidden={copy === 1 ? "true" : undefined}>
              {posters.map((poster, index) => (
                <StagePoster key={poster.key} poster={poster} index={index} copy={copy} onSelect={() => onSelect(poster.entry)} />
              ))}
            </div>
          ))}
        </div>
      </div>
      <div class="library-immersion-controls" aria-hidden={controls ? undefined : "true"} inert={controls ? undefined : true}>
        <label class="library-immersion-speed" title="调整海报播放倍速" style={{ "--speed-progress": `${speedProgress}%` }}>
          <input
            type="range"
            min={0.5}
            max={3}
            step={0.25}
            value={speed}
            aria-label="海报播放倍速"
            aria-valuetext={`${speed}倍速`}
            tabIndex={controls ? undefined : -1}
            onInput={(event) => {
              setSpeed(Number((event.target as HTMLInputElement).value));
              showBubble();
            }}
            onPointerDown={showBubble}
            onFocus={showBubble}
            onPointerUp={hideBubbleSoon}
            onPointerCancel={hideBubbleSoon}
            onBlur={hideBubbleSoon}
            onKeyUp={hideBubbleSoon}
          />
          {bubble ? <span class="library-immersion-speed-bubble">{`${speed}X`}</span> : null}
        </label>
        <button
          type="button"
          class="library-immersion-control"
          aria-label={paused ? "继续播放海报" : "暂停海报播放"}
          title={paused ? "继续" : "暂停"}
          tabIndex={controls ? undefined : -1}
          onClick={() => setPaused(!paused)}
        >
          <AppIcon name={paused ? "play" : "pause"} size={18} />
        </button>
        <button
          type="button"
          class="library-immersion-control"
          aria-label="退出沉浸模式"
          title="退出"
          tabIndex={controls ? undefined : -1}
          onClick={onClose}
        >
          <AppIcon name="x" size={18} />
        </button>
      </div>
      {resized ? (
        <div class="library-unauthenticated library-immersion-resize-overlay" role="status">
          <h2>进入拖拽模式</h2>
          <button
            type="button"
            class="primary-button"
            onClick={() => {
              setResized(false);
              setPaused(false);
            }}
          >
            继续播放
          </button>
        </div>
      ) : null}
    </Dialog>,
    document.body,
  );
}
