// How the picture is really shown, measured where the page draws it: the
// presented frame rate and the share of the core's pictures the page never
// drew, over the last two seconds of drawing, and the A/V drift (the time
// of the picture on screen against the playback clock the status gives,
// which follows the sound). The figures of the last stretch of drawing
// stay while nothing is drawn (a pause).
export interface LiveFigures {
  presentedFps: number | null;
  dropRate: number | null;
  avDriftMs: number | null;
}

export const LIVE_WINDOW_MS = 2000;
// A picture drawn longer ago than this is not what the clock is compared to.
const DRIFT_FRESH_MS = 250;

export class LiveMeter {
  private draws: { at: number; sequence: number }[] = [];
  private held: LiveFigures = { presentedFps: null, dropRate: null, avDriftMs: null };
  private last: { at: number; pts: number } | null = null;

  constructor(private readonly now: () => number = () => performance.now()) {}

  // A picture was drawn: its sequence number and its time in the medium.
  drawn(sequence: number, pts: number): void {
    const at = this.now();
    const previous = this.draws.at(-1);
    // The numbering starts again (a new medium, a rebuilt core): so does
    // the measure.
    if (previous && sequence <= previous.sequence) this.draws = [];
    this.draws.push({ at, sequence });
    while (this.draws.length > 2 && at - this.draws[0]!.at > LIVE_WINDOW_MS) this.draws.shift();
    this.last = { at, pts };
    this.measure();
  }

  // The playback clock of a status that just arrived.
  clock(position: number, playing: boolean): void {
    const last = this.last;
    if (!playing || !last || this.now() - last.at > DRIFT_FRESH_MS || !Number.isFinite(position)) return;
    this.held = { ...this.held, avDriftMs: (last.pts - position) * 1000 };
  }

  // A seek or a new medium: what was measured before says nothing of now.
  reset(): void {
    this.draws = [];
    this.last = null;
    this.held = { presentedFps: null, dropRate: null, avDriftMs: null };
  }

  figures(): LiveFigures {
    return this.held;
  }

  private measure(): void {
    const draws = this.draws;
    const first = draws[0]!;
    const last = draws.at(-1)!;
    const span = last.at - first.at;
    if (draws.length < 3 || span < 1000) return;
    const shown = draws.length - 1;
    const produced = last.sequence - first.sequence;
    this.held = {
      ...this.held,
      presentedFps: (shown * 1000) / span,
      dropRate: produced > 0 ? Math.max(0, produced - shown) / produced : 0,
    };
  }
}

// The live line of the picture facts: the core's own figures where it
// gives them, else those the page measured.
export function liveLine(core: LiveFigures, measured: LiveFigures | null): string {
  const figures = core.presentedFps !== null ? core : measured;
  if (!figures || figures.presentedFps === null) return "正在采集实时呈现质量";
  let line = `实时 ${figures.presentedFps.toFixed(1)} fps`;
  if (figures.dropRate !== null && figures.dropRate >= 0.001) line += ` · 丢帧 ${(figures.dropRate * 100).toFixed(1)}%`;
  if (figures.avDriftMs !== null) line += ` · A/V ${Math.round(figures.avDriftMs)} ms`;
  return line;
}
