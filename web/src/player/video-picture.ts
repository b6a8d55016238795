// The picture of a video played without the native surface: the canvas the
// frame pump draws into (ready once its first frame is in), the still of a
// paused seek, the poster taken from the picture once (for media without a
// real one, and for cloud media whose poster is only the cloud's), the
// screenshot key's download, and how the picture is really shown (the
// live figures the frame pump's drawing gives).
import { captureCanvasJpeg } from "../media/capture";
import { type CoreVideoFrame, drawJsonFrame } from "../media/frame-display";
import { type MediaItem, isPlaceholderPoster, withoutMediaExtension } from "../media/media-model";
import { mediaSource } from "../media/media-source";
import { FramePump } from "./frame-pump";
import { type LiveFigures, LiveMeter } from "./live-quality";
import type { PlaybackCoreStatus } from "./playback-core-commands";
import { getPlaybackCoreVideoFrameBinary } from "./playback-core-commands";

export interface PictureHost {
  canvas(): HTMLCanvasElement | null;
  media(): MediaItem;
  // Settles once the poster is stored and reported.
  posterResolved(poster: string, origin: string): Promise<unknown> | undefined;
  message(text: string): void;
  onChange(): void;
}

export class VideoPicture {
  canvasReady = false;
  private posterTried = false;
  private readonly meter = new LiveMeter();

  constructor(private readonly host: PictureHost) {}

  opened(): void {
    this.posterTried = false;
    this.canvasReady = false;
    this.meter.reset();
    this.host.onChange();
  }

  // Pumps the live frames into the canvas; the returned function stops.
  startPump(): () => void {
    const pump = new FramePump({
      canvas: () => this.host.canvas(),
      pull: (memory, deliveryMs) => getPlaybackCoreVideoFrameBinary(memory, deliveryMs),
      onFirstFrame: () => this.frameShown(),
      onDrawn: (sequence, pts) => this.meter.drawn(sequence, pts),
    });
    pump.start();
    return () => pump.stop();
  }

  // A status arrived: the clock the picture on screen is compared to.
  status(status: PlaybackCoreStatus): void {
    this.meter.clock(status.currentTime, status.state === "playing");
  }

  // The live figures, or none before the pump drew for a while.
  live(): LiveFigures | null {
    const figures = this.meter.figures();
    return figures.presentedFps === null ? null : figures;
  }

  // The still of a paused seek.
  thumbnail(frame: CoreVideoFrame): void {
    if (drawJsonFrame(this.host.canvas(), frame)) this.frameShown();
  }

  // Takes the poster once; settles when it is stored (at once when none).
  async capturePoster(): Promise<void> {
    const current = this.host.media();
    if (this.posterTried || current.kind === "音乐") return;
    const wanted = isPlaceholderPoster(current.poster) || (mediaSource(current).type === "cloud" && current.posterOrigin === "remote");
    const canvas = this.host.canvas();
    if (!wanted || !canvas?.classList.contains("is-ready")) return;
    this.posterTried = true;
    const image = captureCanvasJpeg(canvas);
    if (image) await this.host.posterResolved(image, "video-frame");
  }

  screenshot(): void {
    const canvas = this.host.canvas();
    if (!canvas || !canvas.classList.contains("is-ready")) {
      this.host.message("当前媒体还没有可截图的真实画面");
      return;
    }
    const link = document.createElement("a");
    link.href = canvas.toDataURL("image/png");
    link.download = `${withoutMediaExtension(this.host.media().title)}-${Date.now()}.png`;
    link.click();
  }

  private frameShown(): void {
    this.canvasReady = true;
    this.host.onChange();
  }
}
