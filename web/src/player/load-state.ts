// What the load state over the picture says: loading, buffering or
// waiting for the first picture, with the download speed (or "local") and
// the progress when the core reports one; nothing once it plays, and
// nothing after the open failed (the message line says why). The top bar's
// speed badge of network media goes with it.
import type { EngineView } from "./engine/engine-view";
import { formatSpeed } from "./playlist/playlist-model";

export interface LoadFacts {
  view: EngineView;
  playable: boolean;
  music: boolean;
  nativeVideo: boolean;
  network: boolean;
  canvasReady: boolean;
}

export function loadState({ view, playable, music, nativeVideo, network, canvasReady }: LoadFacts): { line: string; detail: string } {
  const { status, playing } = view;
  const state = status?.state;
  const line = (() => {
    if (!playable || failed(view)) return "";
    if (!status || state === "preparing" || state === "idle") return "正在加载媒体";
    if (state === "buffering") return "正在缓冲";
    if (!music && nativeVideo && playing && !status.firstVideoFrame && !canvasReady) return "正在等待视频画面";
    return "";
  })();
  const percent = state === "buffering" ? status?.bufferingPercent : line ? status?.prepareProgress : null;
  const shownPercent = typeof percent === "number" && Number.isFinite(percent) && percent > 0 ? ` · ${Math.round(percent * 100)}%` : "";
  return { line, detail: `${network ? formatSpeed(status?.downloadSpeedBps) : "本地媒体"}${shownPercent}` };
}

// The open failed, or the medium stopped on an error no recovery is
// bringing back: no speed is being measured any more.
const failed = (view: EngineView) => view.openFailed || (view.status?.state === "error" && !view.recovering);

// The speed badge of network media, or none while nothing downloads.
export function speedBadge(view: EngineView): string | null {
  return failed(view) ? null : formatSpeed(view.status?.downloadSpeedBps);
}
