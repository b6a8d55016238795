// The arithmetic of the music visuals: the spectrum as read from the core,
// colours and the palettes taken from a cover, the band curve, the ripple's
// beat detector, the halo's progress arc and the aurora's rings.

export interface Spectrum {
  bands: number[];
  energy: number;
  peak: number;
}

export interface Colour {
  r: number;
  g: number;
  b: number;
}

export const BAND_COUNT = 16;
export const EMPTY_SPECTRUM: Spectrum = { bands: new Array(BAND_COUNT).fill(0), energy: 0, peak: 0 };
export const DEFAULT_BLUE: Colour = { r: 47, g: 140, b: 255 };
export const DEFAULT_CYAN: Colour = { r: 53, g: 215, b: 255 };
export const WHITE: Colour = { r: 255, g: 255, b: 255 };

const unit = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0);

export function readSpectrum(value: unknown): Spectrum {
  const record = typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
  const bands = Array.isArray(record.bands) ? record.bands : [];
  return {
    bands: Array.from({ length: BAND_COUNT }, (_, i) => unit(bands[i])),
    energy: unit(record.energy),
    peak: unit(record.peak),
  };
}

export function mix(a: Colour, b: Colour, t: number): Colour {
  const k = Math.min(1, Math.max(0, t));
  return {
    r: Math.round(a.r + (b.r - a.r) * k),
    g: Math.round(a.g + (b.g - a.g) * k),
    b: Math.round(a.b + (b.b - a.b) * k),
  };
}

export const saturationOf = ({ r, g, b }: Colour) => (Math.max(r, g, b) - Math.min(r, g, b)) / 255;
export const lightnessOf = ({ r, g, b }: Colour) => (Math.max(r, g, b) + Math.min(r, g, b)) / 510;

export function hueOf({ r, g, b }: Colour): number {
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  if (max === min) return -1;
  const d = max - min;
  let hue: number;
  if (max === r) hue = ((g - b) / d) % 6;
  else if (max === g) hue = (b - r) / d + 2;
  else hue = (r - g) / d + 4;
  hue *= 60;
  return hue < 0 ? hue + 360 : hue;
}

export const cssColour = ({ r, g, b }: Colour, alpha = 1) => (alpha >= 1 ? `rgb(${r}, ${g}, ${b})` : `rgba(${r}, ${g}, ${b}, ${alpha})`);

export function parseCssColour(value: string | null | undefined): Colour | null {
  const match = /rgba?\(\s*(\d+)[\s,]+(\d+)[\s,]+(\d+)/i.exec(value ?? "");
  if (!match) return null;
  return { r: Number(match[1]), g: Number(match[2]), b: Number(match[3]) };
}

// Up to four colours of a cover from its 32 x 32 RGBA pixels.
export function coverPalette(pixels: ArrayLike<number>): Colour[] {
  const counts = new Array<number>(512).fill(0);
  const sums = Array.from({ length: 512 }, () => [0, 0, 0]);
  for (let i = 0; i + 3 < pixels.length; i += 4) {
    const r = pixels[i]!;
    const g = pixels[i + 1]!;
    const b = pixels[i + 2]!;
    if (pixels[i + 3]! < 160) continue;
    const light = (Math.max(r, g, b) + Math.min(r, g, b)) / 2;
    if (light < 28 || light > 246) continue;
    const bucket = ((r >> 5) << 6) | ((g >> 5) << 3) | (b >> 5);
    counts[bucket]! += 1;
    const sum = sums[bucket]!;
    sum[0]! += r;
    sum[1]! += g;
    sum[2]! += b;
  }
  const best = new Map<string, { colour: Colour; score: number; saturation: number }>();
  counts.forEach((count, bucket) => {
    if (count === 0) return;
    const sum = sums[bucket]!;
    const colour = { r: Math.round(sum[0]! / count), g: Math.round(sum[1]! / count), b: Math.round(sum[2]! / count) };
    const saturation = saturationOf(colour);
    const hue = hueOf(colour);
    const score = count * (0.5 + 2.1 * saturation);
    const group = saturation < 0.12 || hue < 0 ? "neutral" : String(Math.floor(hue / 45));
    const kept = best.get(group);
    if (!kept || score > kept.score) best.set(group, { colour, score, saturation });
  });
  const ranked = [...best.values()].sort((a, b) => b.score - a.score);
  if (ranked.length <= 4) return ranked.map((entry) => entry.colour);
  const chosen = [ranked[0]!];
  const rest = ranked.slice(1);
  const distance = (a: Colour, b: Colour) => Math.hypot(a.r - b.r, a.g - b.g, a.b - b.b);
  while (chosen.length < 4) {
    let pick = 0;
    let pickValue = -Infinity;
    rest.forEach((candidate, index) => {
      const d = Math.min(...chosen.map((entry) => distance(entry.colour, candidate.colour)));
      const value = (candidate.score / ranked[0]!.score) * 0.4 + Math.min(1, d / 180) * 0.42 + candidate.saturation * 0.18;
      if (value > pickValue) {
        pickValue = value;
        pick = index;
      }
    });
    chosen.push(rest.splice(pick, 1)[0]!);
  }
  return chosen.map((entry) => entry.colour);
}

export interface SpectrumPalette {
  primary: Colour;
  secondary: Colour;
  bright: Colour;
  spectrum: Colour[];
}

export function spectrumPalette(
  fallback: boolean,
  ambient: Colour | null,
  ambientRight: Colour | null,
  cover: Colour[],
): SpectrumPalette {
  const base = fallback ? DEFAULT_BLUE : (ambient ?? DEFAULT_BLUE);
  const second = fallback ? DEFAULT_CYAN : (ambientRight ?? mix(base, DEFAULT_CYAN, 0.36));
  const c = fallback ? [] : cover;
  const primary = c[0] ?? base;
  const secondary = c[1] ?? second;
  const third = c[2] ?? mix(primary, secondary, 0.45);
  const bright = mix(third, WHITE, 0.48);
  const fourth = c[3] ?? mix(secondary, bright, 0.42);
  return { primary, secondary, bright, spectrum: [primary, secondary, third, fourth, bright] };
}

export function haloPalette(fallback: boolean, candidates: Colour[], ambient: Colour | null): { primary: Colour; secondary: Colour; bright: Colour } {
  if (fallback) {
    return { primary: mix(DEFAULT_BLUE, WHITE, 0.18), secondary: mix(DEFAULT_CYAN, WHITE, 0.34), bright: mix(DEFAULT_CYAN, WHITE, 0.58) };
  }
  const value = (colour: Colour) => saturationOf(colour) * 0.72 + (1 - Math.abs(lightnessOf(colour) - 0.56)) * 0.28;
  let chosen = candidates[0] ?? ambient ?? DEFAULT_BLUE;
  for (const candidate of candidates.slice(1)) if (value(candidate) > value(chosen)) chosen = candidate;
  return { primary: mix(chosen, WHITE, 0.24), secondary: mix(chosen, WHITE, 0.42), bright: mix(chosen, WHITE, 0.62) };
}

// The bands at a fractional position (wrapping around 16), shaped.
export function bandCurve(bands: number[], x: number): number {
  const n = BAND_COUNT;
  const at = ((x % n) + n) % n;
  const low = Math.floor(at);
  const t = at - low;
  const p = (bands[low] ?? 0) * (1 - t) + (bands[(low + 1) % n] ?? 0) * t;
  const shaped = Math.min(1, Math.max(0, (p - 0.018) / 0.982));
  return shaped ** 0.56;
}

export function bandLevel(bands: number[], from: number, to: number): number {
  let sum = 0;
  let count = 0;
  for (let x = from; x < to; x += 0.5) {
    sum += bandCurve(bands, x);
    count += 1;
  }
  return count ? sum / count : 0;
}

export function spectrumLevels(spectrum: Spectrum) {
  return {
    low: bandLevel(spectrum.bands, 0, 5),
    mid: bandLevel(spectrum.bands, 5, 11),
    high: bandLevel(spectrum.bands, 11, 16),
    transient: Math.min(1, Math.max(0, spectrum.peak - 0.52 * spectrum.energy)),
  };
}

// Starts ripples on beats and swells of the spectrum.
export class RippleDetector {
  private smoothed = 0;
  private lastPeak = 0;
  private lastRipple = -Infinity;

  // The strength of a ripple to start now, or none.
  next(spectrum: Spectrum, now: number): number | null {
    const { low } = spectrumLevels(spectrum);
    const level = low * 0.62 + spectrum.energy * 0.23 + spectrum.peak * 0.15;
    const rise = level - this.smoothed;
    const beat = rise > 0.024 + 0.025 * spectrum.energy || spectrum.peak - this.lastPeak > 0.045;
    const swell = level > 0.16 && now - this.lastRipple > 620;
    let strength: number | null = null;
    if (now - this.lastRipple > 210 && (beat || swell)) {
      strength = Math.min(1, Math.max(0.38, 0.34 + 0.82 * level + 1.8 * Math.max(0, rise)));
      this.lastRipple = now;
    }
    this.smoothed += (level - this.smoothed) * 0.72;
    this.lastPeak = spectrum.peak;
    return strength;
  }
}

// The halo's progress arc from the top, clockwise.
export function haloArc(progress: number): string | null {
  const p = Math.min(1, Math.max(0, progress));
  if (p <= 0) return null;
  if (p >= 0.999999) return "M 50 3 A 47 47 0 0 1 50 97 A 47 47 0 0 1 50 3";
  const angle = ((-90 + 360 * p) * Math.PI) / 180;
  const x = Number((50 + 47 * Math.cos(angle)).toFixed(3));
  const y = Number((50 + 47 * Math.sin(angle)).toFixed(3));
  return `M 50 3 A 47 47 0 ${p > 0.5 ? 1 : 0} 1 ${x} ${y}`;
}

// Moves the shown spectrum towards the target.
export function easeSpectrum(shown: Spectrum, target: Spectrum, reducedMotion: boolean): Spectrum {
  const step = (from: number, to: number, rise: number, fall: number) =>
    from + (to - from) * (reducedMotion ? 0.12 : to > from ? rise : fall);
  return {
    bands: shown.bands.map((band, i) => step(band, target.bands[i] ?? 0, 0.5, 0.22)),
    energy: step(shown.energy, target.energy, 0.46, 0.22),
    peak: step(shown.peak, target.peak, 0.58, 0.16),
  };
}

const RING_RANGES: [number, number][] = [
  [0, 5],
  [4, 11],
  [10, 15],
];

// The 33 points of one aurora ring around (cx, cy) with base radius c.
export function auroraRing(spectrum: Spectrum, ring: number, cx: number, cy: number, c: number): [number, number][] {
  const [start, end] = RING_RANGES[ring]!;
  const points: [number, number][] = [];
  for (let n = 0; n <= 32; n += 1) {
    const u = ((n + 4 * ring) % 32) / 32;
    const t = u <= 0.5 ? 2 * u : 2 * (1 - u);
    const position = start + t * (end - start);
    const T = bandCurve(spectrum.bands, position);
    const V = Math.abs(T - bandCurve(spectrum.bands, position + 0.62));
    const radius = c * (1.11 + 0.145 * ring) + T * c * (0.42 - 0.05 * ring) + 14 * V;
    const angle = (n / 32) * Math.PI * 2 - Math.PI / 2;
    points.push([cx + radius * Math.cos(angle), cy + radius * Math.sin(angle)]);
  }
  return points;
}
