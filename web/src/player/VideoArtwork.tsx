// A video in the player: the canvas the picture is drawn into (or behind
// which the native surface shows it) with the cue over it; pressing it
// drags the window, a double click toggles fullscreen.
import type { Ref } from "preact";

import { BitmapSubtitle, SubtitleLines } from "./subtitles/SubtitleLines";
import type { BitmapCue } from "./subtitles/subtitles";
import type { WindowPresentation } from "./window-presentation";

export interface VideoArtworkProps {
  canvasRef: Ref<HTMLCanvasElement>;
  canvasReady: boolean;
  cueLines: string[];
  bitmapCue: BitmapCue | null;
  fit: string;
  handlers: WindowPresentation["pictureHandlers"];
}

export function VideoArtwork({ canvasRef, canvasReady, cueLines, bitmapCue, fit, handlers }: VideoArtworkProps) {
  return (
    <div class="player-artwork player-video-artwork" aria-label="正在播放的视频" {...handlers}>
      <canvas
        ref={canvasRef}
        class={canvasReady ? "player-core-canvas is-ready" : "player-core-canvas"}
        aria-label={canvasReady ? "ZoziveDed Core 视频画面已就绪" : "正在等待 ZoziveDed Core 视频画面"}
        width={1}
        height={1}
      />
      <BitmapSubtitle cue={bitmapCue} fit={fit} />
      <SubtitleLines lines={cueLines} />
    </div>
  );
}
