// The cue shown over the picture: a text cue one line a span, or the
// picture of a bitmap cue at its place in a drawing of the video's size,
// fitted as the picture is.
import type { BitmapCue } from "./subtitles";

export function SubtitleLines({ lines }: { lines: string[] }) {
  if (lines.length === 0) return null;
  return (
    <div class="player-subtitles" aria-live="polite">
      {lines.map((line, index) => (
        <span key={index} class="player-subtitle-line">
          {line}
        </span>
      ))}
    </div>
  );
}

// "xMidYMid slice" for 填充, "none" for 拉伸, else "xMidYMid meet".
export const bitmapAspect = (fit: string) => (fit === "填充" ? "xMidYMid slice" : fit === "拉伸" ? "none" : "xMidYMid meet");

export function BitmapSubtitle({ cue, fit }: { cue: BitmapCue | null; fit: string }) {
  if (!cue) return null;
  return (
    <svg
      class="player-bitmap-subtitle"
      role="img"
      aria-label="蓝光位图字幕"
      viewBox={`0 0 ${cue.videoWidth} ${cue.videoHeight}`}
      preserveAspectRatio={bitmapAspect(fit)}
    >
      <image href={cue.url} x={cue.x} y={cue.y} width={cue.width} height={cue.height} />
    </svg>
  );
}
