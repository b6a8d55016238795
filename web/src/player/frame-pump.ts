// The live picture of a video played without the native surface: the latest
// frame is asked for on display refreshes and each answer is drawn into the
// player's canvas.
//
// An answer that brought a new picture sends the next request at once,
// before the picture is drawn, so that the next picture's way overlaps this
// one's drawing; an answer without one waits for the next refresh. Usually
// one request is in flight. When a picture's round trip takes longer than
// the pictures' interval (a busy machine), one request at a time would show
// at most one picture per round trip, so up to three are kept in flight,
// as many as a round trip spans pictures, sent at least a share of the
// interval apart (on refreshes), so that each finds the host's next picture
// waiting in its mailbox. Every request reads its answer into memory of
// its own.
//
// Each drawn picture's delivery, from the host's take (half way along the
// request's wait for its answer) until it is on the canvas, is reported
// with the next request: the host hands pictures over that much earlier,
// so that the picture on screen is the one of the sound's time.
//
// A failed request is ignored and the next refresh asks again; an answer
// that arrives after the pump stopped is dropped, and so is a picture older
// than the one on the canvas (answers of overlapping requests may cross).
import { PictureMemory, convertFrame, drawPicture, readBinaryFrame } from "../media/frame-display";
import { ByteAnswerMemory } from "../shell/transport";

export interface FramePumpOptions {
  canvas: () => HTMLCanvasElement | null;
  // One request for the latest frame: its answer may be read into `memory`;
  // `deliveryMs` is the report of the picture drawn last, when there is one
  // not yet sent.
  pull: (memory: ByteAnswerMemory, deliveryMs: number | null) => Promise<Uint8Array | ArrayBuffer>;
  onFirstFrame: () => void;
  // Every picture drawn: its sequence number and its time in the medium.
  onDrawn?: (sequence: number, pts: number) => void;
  requestFrame?: (callback: FrameRequestCallback) => number;
  cancelFrame?: (handle: number) => void;
  now?: () => number;
}

export interface FramePumpStats {
  drawn: number;
  lastSequence: number;
  lastPts: number;
}

export const MAX_IN_FLIGHT = 3;
// The interval assumed before pictures were drawn, and its floor (the host
// lets a picture through at most every 24 ms).
const DEFAULT_INTERVAL_MS = 1000 / 30;
const MIN_INTERVAL_MS = 24;
const WINDOW = 9;
// A picture this many numbers below the one drawn is an older one; further
// below, the numbering started again (the medium was opened again).
const CROSSED_ANSWERS = 4;

function median(values: number[]): number | null {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

function remember(values: number[], value: number): void {
  values.push(value);
  if (values.length > WINDOW) values.shift();
}

// How many requests to keep in flight: as many as one round trip spans
// pictures, from 1 to MAX_IN_FLIGHT.
export function requestsInFlight(roundTripMs: number | null, intervalMs: number | null): number {
  if (roundTripMs === null) return 1;
  const interval = Math.max(MIN_INTERVAL_MS, intervalMs ?? DEFAULT_INTERVAL_MS);
  return Math.min(MAX_IN_FLIGHT, Math.max(1, Math.ceil(roundTripMs / interval)));
}

export class FramePump {
  readonly stats: FramePumpStats = { drawn: 0, lastSequence: -1, lastPts: 0 };
  private running = false;
  private inFlight = 0;
  private lastSent = -Infinity;
  private handle: number | null = null;
  private token = 0;
  private readonly free: ByteAnswerMemory[] = [];
  private readonly roundTrips: number[] = [];
  private readonly intervals: number[] = [];
  private report: number | null = null;
  // Every picture is converted into the same memory: it is drawn (copied
  // into the canvas) before the next one is converted.
  private readonly memory = new PictureMemory();
  private readonly requestFrame: (callback: FrameRequestCallback) => number;
  private readonly cancelFrame: (handle: number) => void;
  private readonly now: () => number;

  constructor(private readonly options: FramePumpOptions) {
    this.requestFrame = options.requestFrame ?? ((callback) => requestAnimationFrame(callback));
    this.cancelFrame = options.cancelFrame ?? ((handle) => cancelAnimationFrame(handle));
    this.now = options.now ?? (() => performance.now());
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
    this.inFlight = 0;
    this.report = null;
    if (this.handle !== null) this.cancelFrame(this.handle);
    this.handle = null;
  }

  // How many requests the pump keeps in flight now.
  get depth(): number {
    return requestsInFlight(median(this.roundTrips), median(this.intervals));
  }

  private readonly refresh = () => {
    if (!this.running) return;
    this.handle = this.requestFrame(this.refresh);
    const depth = this.depth;
    const spacing = Math.max(MIN_INTERVAL_MS, median(this.intervals) ?? DEFAULT_INTERVAL_MS) / depth;
    if (this.inFlight === 0 || (this.inFlight < depth && this.now() - this.lastSent >= spacing)) this.ask();
  };

  private ask(): void {
    const token = this.token;
    const memory = this.free.pop() ?? new ByteAnswerMemory();
    memory.answeredAt = null;
    const report = this.report;
    this.report = null;
    this.inFlight += 1;
    const sent = this.now();
    this.lastSent = sent;
    this.options.pull(memory, report).then(
      (bytes) => {
        if (token !== this.token) return;
        this.inFlight -= 1;
        const received = this.now();
        const read = readBinaryFrame(bytes);
        const fresh = read !== null && this.isNewer(read.frame.sequence ?? -1);
        if (fresh) {
          remember(this.roundTrips, received - sent);
          if (this.inFlight < this.depth) this.ask();
          if (this.draw(read)) {
            // From the take, half way along the wait for the answer, to the
            // canvas.
            const answered = memory.answeredAt ?? received;
            this.report = this.now() - (sent + answered) / 2;
          }
        }
        this.free.push(memory);
      },
      () => {
        if (token !== this.token) return;
        this.inFlight -= 1;
        this.free.push(memory);
      },
    );
  }

  private isNewer(sequence: number): boolean {
    const last = this.stats.lastSequence;
    if (sequence === last) return false;
    return !(sequence < last && last - sequence <= CROSSED_ANSWERS);
  }

  // Whether the picture was drawn.
  private draw(read: NonNullable<ReturnType<typeof readBinaryFrame>>): boolean {
    const canvas = this.options.canvas();
    if (!canvas) return false;
    if (!drawPicture(canvas, convertFrame(read.frame, read.planes, this.memory))) return false;
    const pts = read.frame.pts ?? 0;
    const sequence = read.frame.sequence ?? -1;
    if (this.stats.drawn > 0 && sequence === this.stats.lastSequence + 1 && pts > this.stats.lastPts) {
      remember(this.intervals, (pts - this.stats.lastPts) * 1000);
    }
    this.stats.drawn += 1;
    this.stats.lastSequence = sequence;
    this.stats.lastPts = pts;
    canvas.dataset.frames = String(this.stats.drawn);
    canvas.dataset.framePts = this.stats.lastPts.toFixed(3);
    canvas.dataset.frameSequence = String(this.stats.lastSequence);
    this.options.onDrawn?.(this.stats.lastSequence, this.stats.lastPts);
    if (this.stats.drawn === 1) this.options.onFirstFrame();
    return true;
  }
}
