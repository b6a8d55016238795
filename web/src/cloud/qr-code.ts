// The QR code the sign-in dialog shows: the login text from the native side
// drawn as a PNG data address (error correction M, a margin of one module,
// 240 pixels wide).
import qrcode from "qrcode-generator";

const WIDTH = 240;
const MARGIN = 1;

// The text's UTF-8 bytes, one character per byte, for the encoder's byte mode.
function utf8ByteString(text: string): string {
  let out = "";
  for (const byte of new TextEncoder().encode(text)) out += String.fromCharCode(byte);
  return out;
}

// The modules of the code: true for a dark one.
export function qrModules(text: string): boolean[][] {
  const code = qrcode(0, "M");
  code.addData(utf8ByteString(text), "Byte");
  code.make();
  const count = code.getModuleCount();
  const rows: boolean[][] = [];
  for (let row = 0; row < count; row += 1) {
    const line: boolean[] = [];
    for (let col = 0; col < count; col += 1) line.push(code.isDark(row, col));
    rows.push(line);
  }
  return rows;
}

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(parts: Uint8Array[]): number {
  let c = 0xffffffff;
  for (const part of parts) {
    for (const byte of part) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  }
  return (c ^ 0xffffffff) >>> 0;
}

function u32(value: number): Uint8Array {
  return new Uint8Array([(value >>> 24) & 255, (value >>> 16) & 255, (value >>> 8) & 255, value & 255]);
}

function chunk(type: string, data: Uint8Array): Uint8Array[] {
  const name = new TextEncoder().encode(type);
  return [u32(data.length), name, data, u32(crc32([name, data]))];
}

// A zlib stream of stored (uncompressed) deflate blocks: the image is small.
function zlibStored(raw: Uint8Array): Uint8Array {
  const blocks = Math.max(1, Math.ceil(raw.length / 65535));
  const out = new Uint8Array(2 + raw.length + blocks * 5 + 4);
  out[0] = 0x78;
  out[1] = 0x01;
  let at = 2;
  for (let i = 0; i < blocks; i += 1) {
    const start = i * 65535;
    const length = Math.min(65535, raw.length - start);
    out[at] = i === blocks - 1 ? 1 : 0;
    out[at + 1] = length & 255;
    out[at + 2] = length >>> 8;
    out[at + 3] = ~length & 255;
    out[at + 4] = (~length >>> 8) & 255;
    out.set(raw.subarray(start, start + length), at + 5);
    at += 5 + length;
  }
  let a = 1;
  let b = 0;
  for (const byte of raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  out.set(u32(((b << 16) | a) >>> 0), at);
  return out;
}

// A one-bit grey PNG of the modules with the margin, `width` pixels square.
export function modulesToPng(modules: boolean[][], width = WIDTH, margin = MARGIN): Uint8Array {
  const total = modules.length + margin * 2;
  const stride = Math.ceil(width / 8);
  const raw = new Uint8Array((stride + 1) * width);
  for (let y = 0; y < width; y += 1) {
    const row = Math.floor((y * total) / width) - margin;
    const line = y * (stride + 1);
    raw[line] = 0; // filter: none
    for (let x = 0; x < width; x += 1) {
      const col = Math.floor((x * total) / width) - margin;
      const dark = row >= 0 && col >= 0 && row < modules.length && col < modules.length && modules[row][col];
      // Bit set = white in a grey image of depth one.
      if (!dark) raw[line + 1 + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  const header = new Uint8Array(13);
  header.set(u32(width), 0);
  header.set(u32(width), 4);
  header[8] = 1; // bit depth
  header[9] = 0; // grey
  const parts = [
    new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    ...chunk("IHDR", header),
    ...chunk("IDAT", zlibStored(raw)),
    ...chunk("IEND", new Uint8Array(0)),
  ];
  const png = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    png.set(part, at);
    at += part.length;
  }
  return png;
}

function base64(bytes: Uint8Array): string {
  let text = "";
  for (const byte of bytes) text += String.fromCharCode(byte);
  return btoa(text);
}

// The PNG data address of a QR code of the text.
export function qrCodeDataUrl(text: string): string {
  return `data:image/png;base64,${base64(modulesToPng(qrModules(text)))}`;
}
