// The live picture of a video played without the native surface: on every
// display refresh the latest frame is asked for, never with more than one
// request in flight, and each answer is drawn into the player's canvas.
// An answer that brought a new picture is followed by the next request at
// once (the next picture may be waiting already; a page whose refreshes
// come late would otherwise fetch it late); an answer without one waits
// for the next refresh. A failed request is ignored and the next refresh
// asks again; an answer that arrives after the pump stopped is dropped.
import { PictureMemory, convertFrame, drawPicture, readBinaryFrame } from "../media/frame-display";

export interface FramePumpOptions {
  canvas: () => HTMLCanvasElement | null;
  pull: () => Promise<Uint8Array | ArrayBuffer>;
  onFirstFrame: () => void;
  // Every picture drawn: its sequence number and its time in the medium.
  onDrawn?: (sequence: number, pts: number) => void;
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
  // Every picture is converted into the same memory: it is drawn (copied
  // into the canvas) before the next one is converted.
  private readonly memory = new PictureMemory();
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
    this.ask();
  };

  private ask(): void {
    if (this.inFlight) return;
    this.inFlight = true;
    const token = this.token;
    this.options.pull().then(
      (bytes) => {
        if (token !== this.token) return;
        this.inFlight = false;
        if (this.draw(bytes)) this.ask();
      },
      () => {
        if (token === this.token) this.inFlight = false;
      },
    );
  }

  // Whether the answer was a new picture, now drawn.
  private draw(bytes: Uint8Array | ArrayBuffer): boolean {
    const canvas = this.options.canvas();
    if (!canvas) return false;
    const read = readBinaryFrame(bytes);
    if (!read || read.frame.sequence === this.stats.lastSequence) return false;
    if (!drawPicture(canvas, convertFrame(read.frame, read.planes, this.memory))) return false;
    this.stats.drawn += 1;
    this.stats.lastSequence = read.frame.sequence ?? -1;
    this.stats.lastPts = read.frame.pts ?? 0;
    canvas.dataset.frames = String(this.stats.drawn);
    canvas.dataset.framePts = this.stats.lastPts.toFixed(3);
    canvas.dataset.frameSequence = String(this.stats.lastSequence);
    this.options.onDrawn?.(this.stats.lastSequence, this.stats.lastPts);
    if (this.stats.drawn === 1) this.options.onFirstFrame();
    return true;
  }
}
