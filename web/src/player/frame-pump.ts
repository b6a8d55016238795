// The live picture of a video played without the native surface: on every
// display refresh the latest frame is asked for, never with more than one
// request in flight, and each answer is drawn into the player's canvas. A
// failed request is ignored and the next refresh asks again; an answer that
// arrives after the pump stopped is dropped.
import { convertFrame, drawPicture, readBinaryFrame } from "../media/frame-display";

export interface FramePumpOptions {
  canvas: () => HTMLCanvasElement | null;
  pull: () => Promise<Uint8Array | ArrayBuffer>;
  onFirstFrame: () => void;
  requestFrame?: (callback: FrameRequestCallback) => number;
  cancelFrame?: (handle: number) => void;
}

export interface FramePumpStats {
  drawn: number;
  lastSequence: number;
  lastPts: number;
}

export class FramePump {
  readonly stats: FramePumpStats = { drawn: 0, lastSequence: -1, lastPts: 0 };
  private running = false;
  private inFlight = false;
  private handle: number | null = null;
  private token = 0;
  private readonly requestFrame: (callback: FrameRequestCallback) => number;
  private readonly cancelFrame: (handle: number) => void;

  constructor(private readonly options: FramePumpOptions) {
    this.requestFrame = options.requestFrame ?? ((callback) => requestAnimationFrame(callback));
    this.cancelFrame = options.cancelFrame ?? ((handle) => cancelAnimationFrame(handle));
  }

  start(): void {
    if (this.running) return;
    this.running = true;
    this.token += 1;
    this.handle = this.requestFrame(this.refresh);
  }

  stop(): void {
    this.running = false;
    this.token += 1;
    this.inFlight = false;
    if (this.handle !== null) this.cancelFrame(this.handle);
    this.handle = null;
  }

  private readonly refresh = () => {
    if (!this.running) return;
    this.handle = this.requestFrame(this.refresh);
    if (this.inFlight) return;
    this.inFlight = true;
    const token = this.token;
    this.options.pull().then(
      (bytes) => {
        if (token !== this.token) return;
        this.inFlight = false;
        this.draw(bytes);
      },
      () => {
        if (token === this.token) this.inFlight = false;
      },
    );
  };

  private draw(bytes: Uint8Array | ArrayBuffer): void {
    const canvas = this.options.canvas();
    if (!canvas) return;
    const read = readBinaryFrame(bytes);
    if (!read || read.frame.sequence === this.stats.lastSequence) return;
    if (!drawPicture(canvas, convertFrame(read.frame, read.planes))) return;
    this.stats.drawn += 1;
    this.stats.lastSequence = read.frame.sequence ?? -1;
    this.stats.lastPts = read.frame.pts ?? 0;
    canvas.dataset.frames = String(this.stats.drawn);
    canvas.dataset.framePts = this.stats.lastPts.toFixed(3);
    canvas.dataset.frameSequence = String(this.stats.lastSequence);
    if (this.stats.drawn === 1) this.options.onFirstFrame();
  }
}
