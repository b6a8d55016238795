// Draws the front end's raster pictures (the two logos, the missing-cover
// picture and the 20 sample posters) from code and encodes them with the
// ffmpeg tool. Run once by hand: node scripts/draw-pictures.mjs
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const assets = join(dirname(fileURLToPath(import.meta.url)), "..", "public", "assets");

function canvas(width, height) {
  return { width, height, data: Buffer.alloc(width * height * 3) };
}

// Paints every pixel with `shade(x, y)` -> [r, g, b] (0..255), averaging a
// 2x2 sample grid so that edges are smooth.
function paint(image, shade) {
  const { width, height, data } = image;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      let r = 0, g = 0, b = 0;
      for (const [dx, dy] of [[0.25, 0.25], [0.75, 0.25], [0.25, 0.75], [0.75, 0.75]]) {
        const c = shade((x + dx) / width, (y + dy) / height);
        r += c[0]; g += c[1]; b += c[2];
      }
      const i = (y * width + x) * 3;
      data[i] = Math.round(r / 4); data[i + 1] = Math.round(g / 4); data[i + 2] = Math.round(b / 4);
    }
  }
}

function encode(image, file, codecArgs) {
  const target = join(assets, file);
  mkdirSync(dirname(target), { recursive: true });
  execFileSync("ffmpeg", [
    "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
    "-s", `${image.width}x${image.height}`, "-i", "-", ...codecArgs, target,
  ], { input: image.data });
}

const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);
const hsl = (h, s, l) => {
  const k = (n) => (n + h / 30) % 12;
  const a = s * Math.min(l, 1 - l);
  const f = (n) => l - a * Math.max(-1, Math.min(k(n) - 3, 9 - k(n), 1));
  return [f(0) * 255, f(8) * 255, f(4) * 255];
};

function insideRoundedSquare(x, y, radius) {
  const cx = Math.min(Math.max(x, radius), 1 - radius);
  const cy = Math.min(Math.max(y, radius), 1 - radius);
  return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2;
}

// The logo: a kestrel's wing over a play mark, on a deep blue tile.
function logoShade(x, y) {
  if (!insideRoundedSquare(x, y, 0.22)) return [7, 19, 33];
  let color = mix([20, 70, 140], [8, 26, 52], (x + y) / 2);
  const d = Math.hypot(x - 0.5, y - 0.5);
  if (d < 0.33 && d > 0.29) color = [120, 190, 255];
  // Play mark.
  if (x > 0.42 && x < 0.64 && Math.abs(y - 0.5) < (x - 0.42) * -1.05 + 0.24 && Math.abs(y - 0.5) < 0.2)
    color = [238, 246, 255];
  // Wing: a curved band above the mark.
  const wing = Math.hypot(x - 0.5, y - 0.9);
  if (wing > 0.55 && wing < 0.6 && y < 0.42 && x > 0.18 && x < 0.82) color = [160, 215, 255];
  return color;
}

function missingCoverShade(x, y) {
  let color = mix([24, 36, 56], [10, 16, 28], y);
  const frame = x > 0.25 && x < 0.75 && y > 0.36 && y < 0.64;
  const inner = x > 0.28 && x < 0.72 && y > 0.39 && y < 0.61;
  if (frame && !inner) color = [92, 116, 150];
  if (Math.abs((x - 0.25) * 0.56 - (y - 0.36) * 1.0 * 0.5) < 0.006 && frame) color = [92, 116, 150];
  return color;
}

function posterShade(index) {
  const hue = (index * 37) % 360;
  const top = hsl(hue, 0.55, 0.42);
  const bottom = hsl((hue + 40) % 360, 0.6, 0.12);
  const sunX = 0.3 + ((index * 13) % 40) / 100;
  const sunY = 0.25 + ((index * 7) % 20) / 100;
  const waves = 2 + (index % 4);
  return (x, y) => {
    let color = mix(top, bottom, y);
    if (Math.hypot(x - sunX, (y - sunY) * 1.5) < 0.16) color = mix(hsl((hue + 180) % 360, 0.7, 0.72), color, 0.15);
    const ridge = 0.62 + 0.06 * Math.sin(x * Math.PI * waves + index);
    if (y > ridge) color = mix(hsl(hue, 0.35, 0.08), color, 0.2);
    // Abstract title lines.
    if (x > 0.12 && x < 0.88 && y > 0.8 && y < 0.83) color = [235, 240, 248];
    if (x > 0.25 && x < 0.75 && y > 0.86 && y < 0.875) color = [170, 182, 200];
    return color;
  };
}

const logo = canvas(512, 512);
paint(logo, logoShade);
encode(logo, "rozeraduzudav.png", ["-c:v", "png"]);
const splashLogo = canvas(288, 288);
paint(splashLogo, logoShade);
encode(splashLogo, "rozeraduzudav-startup.png", ["-c:v", "png"]);
const missing = canvas(400, 600);
paint(missing, missingCoverShade);
encode(missing, "Video-cover-missing.jpg", ["-q:v", "4"]);
for (let i = 1; i <= 20; i++) {
  const poster = canvas(300, 450);
  paint(poster, posterShade(i));
  encode(poster, `movie-posters/movie poster_${String(i).padStart(2, "0")}.webp`, ["-c:v", "libwebp", "-quality", "72"]);
}
