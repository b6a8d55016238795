// The colour arithmetic of the ambient backdrop: hue, saturation and
// lightness, mixing, the dominant colour of a small picture, and the
// backdrop tone of a colour.

export interface Rgb {
  r: number;
  g: number;
  b: number;
}
export interface Hsl {
  h: number;
  s: number;
  l: number;
}

export const DEFAULT_AMBIENT: Rgb = { r: 38, g: 92, b: 142 };
export const SAMPLE_SIZE = 40;
const MIN_ALPHA = 0.35;
const MIN_BRIGHTNESS = 24;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

export function rgbToHsl({ r, g, b }: Rgb): Hsl {
  const red = r / 255;
  const green = g / 255;
  const blue = b / 255;
  const max = Math.max(red, green, blue);
  const min = Math.min(red, green, blue);
  const l = (max + min) / 2;
  if (max === min) return { h: 0, s: 0, l };
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h: number;
  if (max === red) h = (green - blue) / d + (green < blue ? 6 : 0);
  else if (max === green) h = (blue - red) / d + 2;
  else h = (red - green) / d + 4;
  return { h: h * 60, s, l };
}

export function hslToRgb({ h, s, l }: Hsl): Rgb {
  const hue = (((h % 360) + 360) % 360) / 360;
  if (s === 0) {
    const grey = Math.round(l * 255);
    return { r: grey, g: grey, b: grey };
  }
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  const channel = (t: number) => {
    let x = t;
    if (x < 0) x += 1;
    if (x > 1) x -= 1;
    if (x < 1 / 6) return p + (q - p) * 6 * x;
    if (x < 1 / 2) return q;
    if (x < 2 / 3) return p + (q - p) * (2 / 3 - x) * 6;
    return p;
  };
  return {
    r: Math.round(channel(hue + 1 / 3) * 255),
    g: Math.round(channel(hue) * 255),
    b: Math.round(channel(hue - 1 / 3) * 255),
  };
}

export function mixRgb(from: Rgb, to: Rgb, t: number): Rgb {
  return {
    r: Math.round(from.r + (to.r - from.r) * t),
    g: Math.round(from.g + (to.g - from.g) * t),
    b: Math.round(from.b + (to.b - from.b) * t),
  };
}

export function isCool(colour: Rgb): boolean {
  const { h, s } = rgbToHsl(colour);
  return s >= 0.16 && h >= 165 && h <= 285;
}

export function vividness(colour: Rgb): number {
  const { s, l } = rgbToHsl(colour);
  return s * (0.58 + l) + (isCool(colour) ? 0.08 : 0);
}

// The backdrop tone: greys stay grey within a lightness band; colours keep
// their hue with saturation and lightness held in range.
export function ambientToneOf(colour: Rgb): Rgb {
  const { h, s, l } = rgbToHsl(colour);
  const chroma = Math.max(colour.r, colour.g, colour.b) - Math.min(colour.r, colour.g, colour.b);
  if (s < 0.12 || chroma < 18) return hslToRgb({ h: 0, s: 0, l: clamp(l, 0.08, 0.46) });
  if (isCool(colour)) return hslToRgb({ h, s: clamp(s * 1.18, 0.34, 0.94), l: clamp(l + 0.02, 0.2, 0.56) });
  return hslToRgb({ h, s: clamp(s, 0.3, 0.94), l: clamp(l, 0.2, 0.54) });
}

export function strongVariant(colour: Rgb): Rgb {
  const { h, s, l } = rgbToHsl(colour);
  const cool = isCool(colour);
  return hslToRgb({
    h,
    s: clamp(s * (cool ? 1.08 : 1.15), 0, 1),
    l: clamp(l * (cool ? 0.5 : 0.52), 0.08, 0.42),
  });
}

// The most common bright colour of RGBA pixels, bucketed by the top four
// bits of each channel; none when every pixel is too transparent.
export function dominantPixelColour(pixels: ArrayLike<number>): Rgb | null {
  const buckets = new Map<number, { count: number; r: number; g: number; b: number }>();
  for (let i = 0; i + 3 < pixels.length; i += 4) {
    if (pixels[i + 3]! / 255 < MIN_ALPHA) continue;
    const r = pixels[i]!;
    const g = pixels[i + 1]!;
    const b = pixels[i + 2]!;
    const key = ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4);
    let bucket = buckets.get(key);
    if (!bucket) {
      bucket = { count: 0, r: 0, g: 0, b: 0 };
      buckets.set(key, bucket);
    }
    bucket.count += 1;
    bucket.r += r;
    bucket.g += g;
    bucket.b += b;
  }
  if (buckets.size === 0) return null;
  const all = [...buckets.values()];
  const bright = all.filter((bucket) => Math.max(bucket.r, bucket.g, bucket.b) / bucket.count >= MIN_BRIGHTNESS);
  let best: (typeof all)[number] | undefined;
  for (const bucket of bright.length > 0 ? bright : all) if (!best || bucket.count > best.count) best = bucket;
  return {
    r: Math.round(best!.r / best!.count),
    g: Math.round(best!.g / best!.count),
    b: Math.round(best!.b / best!.count),
  };
}

export const rgbText = ({ r, g, b }: Rgb) => `rgb(${r} ${g} ${b})`;

export function parseRgbMark(value: string | null | undefined): Rgb | null {
  if (!value) return null;
  const parts = value.split(",").map((part) => Number(part.trim()));
  if (parts.length !== 3 || parts.some((part) => !Number.isFinite(part) || part < 0 || part > 255)) return null;
  return { r: Math.round(parts[0]!), g: Math.round(parts[1]!), b: Math.round(parts[2]!) };
}
