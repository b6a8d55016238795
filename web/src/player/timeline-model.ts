// The arithmetic of the player's timeline: pointer positions, the buffered
// share, the smoothly moving position between status updates, and the
// frame-preview cache (positions snapped to 0.5 s, at most 32 pictures, the
// oldest stored dropped first).

export const PREVIEW_STEP_S = 0.5;
export const PREVIEW_CACHE_SIZE = 32;
export const PREVIEW_DELAY_LOCAL_MS = 72;
export const PREVIEW_DELAY_CORE_MS = 120;
export const PREVIEW_RETRY_MS = 24;
export const KEY_STEP_S = 5;
export const KEY_STEP_SHIFT_S = 10;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

// The share of the bar under a pointer at x.
export function pointerRatio(x: number, left: number, width: number): number {
  return clamp((x - left) / Math.max(1, width), 0, 1);
}

export function progressRatio(position: number, duration: number): number {
  if (!(duration > 0)) return 0;
  return clamp(position, 0, duration) / duration;
}

export function bufferRatio(value: number, bufferedUntil: number | null | undefined, duration: number): number {
  if (!(duration > 0) || bufferedUntil === null || bufferedUntil === undefined || !Number.isFinite(bufferedUntil)) return 0;
  return clamp(Math.max(value, bufferedUntil), 0, duration) / duration;
}

// The position shown between two updates while playing.
export function extrapolate(anchor: { position: number; time: number }, now: number, rate: number, duration: number): number {
  const moved = anchor.position + ((now - anchor.time) / 1000) * rate;
  return duration > 0 ? clamp(moved, 0, duration) : Math.max(0, moved);
}

export function previewPosition(position: number, duration: number): number {
  return clamp(Math.round(position / PREVIEW_STEP_S) * PREVIEW_STEP_S, 0, Math.max(0, duration));
}

export function previewKey(mediaKey: string, position: number): string {
  return `${mediaKey}:${position.toFixed(1)}`;
}

// Pictures by preview key; a hit does not refresh an entry.
export class PreviewCache {
  private readonly entries = new Map<string, string>();

  constructor(private readonly limit = PREVIEW_CACHE_SIZE) {}

  get(key: string): string | undefined {
    return this.entries.get(key);
  }

  put(key: string, image: string): void {
    this.entries.delete(key);
    this.entries.set(key, image);
    while (this.entries.size > this.limit) {
      const oldest = this.entries.keys().next().value as string;
      this.entries.delete(oldest);
    }
  }

  clear(): void {
    this.entries.clear();
  }

  get size(): number {
    return this.entries.size;
  }
}

// The target of a key on the focused bar, or none for other keys.
export function keyTarget(key: string, shift: boolean, value: number, duration: number): number | null {
  if (!(duration > 0)) return null;
  const step = shift ? KEY_STEP_SHIFT_S : KEY_STEP_S;
  let target: number;
  if (key === "ArrowLeft") target = value - step;
  else if (key === "ArrowRight") target = value + step;
  else if (key === "Home") target = 0;
  else if (key === "End") target = duration;
  else return null;
  return clamp(target, 0, duration);
}
