import { describe, expect, it } from "vitest";

import { modulesToPng, qrCodeDataUrl, qrModules } from "./qr-code";

// Reads back the one-bit grey PNG written by modulesToPng (stored blocks).
function decode(png: Uint8Array): { width: number; height: number; dark: (x: number, y: number) => boolean } {
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
  expect([...png.subarray(0, 8)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  let at = 8;
  let width = 0;
  let height = 0;
  const data: number[] = [];
  while (at < png.length) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...png.subarray(at + 4, at + 8));
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = view.getUint32(at + 8);
      height = view.getUint32(at + 12);
      expect(body[8]).toBe(1);
    }
    if (type === "IDAT") data.push(...body);
    at += 12 + length;
  }
  const raw: number[] = [];
  let p = 2;
  for (;;) {
    const last = data[p] & 1;
    const size = data[p + 1] | (data[p + 2] << 8);
    raw.push(...data.slice(p + 5, p + 5 + size));
    p += 5 + size;
    if (last) break;
  }
  const stride = Math.ceil(width / 8) + 1;
  return {
    width,
    height,
    dark: (x, y) => (raw[y * stride + 1 + (x >> 3)] & (0x80 >> (x & 7))) === 0,
  };
}

describe("qrCodeDataUrl", () => {
  it("draws a 240 pixel PNG with a one-module margin", () => {
    const text = "https://qrcode.qel.invalid/scan?uid=0123456789abcdef01234567";
    const url = qrCodeDataUrl(text);
    expect(url.startsWith("data:image/png;base64,")).toBe(true);
    const png = Uint8Array.from(atob(url.slice("data:image/png;base64,".length)), (c) => c.charCodeAt(0));
    const image = decode(png);
    expect(image.width).toBe(240);
    expect(image.height).toBe(240);

    const modules = qrModules(text);
    const total = modules.length + 2;
    for (let y = 0; y < 240; y += 7) {
      for (let x = 0; x < 240; x += 5) {
        const row = Math.floor((y * total) / 240) - 1;
        const col = Math.floor((x * total) / 240) - 1;
        const expected = row >= 0 && col >= 0 && row < modules.length && col < modules.length && modules[row][col];
        expect(image.dark(x, y)).toBe(expected);
      }
    }
    // The margin is light, the finder pattern's corner dark.
    expect(image.dark(0, 0)).toBe(false);
    const cell = 240 / total;
    expect(image.dark(Math.ceil(cell * 1.5), Math.ceil(cell * 1.5))).toBe(true);
  });

  it("encodes the text's UTF-8 bytes and uses medium error correction", () => {
    // 16 bytes fit version 1 at level M (14 bytes max would not): version 2, 25 modules.
    expect(qrModules("0123456789abcdef").length).toBe(25);
    expect(qrModules("雨雪").length).toBe(21);
    expect(qrModules("雨雪")).not.toEqual(qrModules("é"));
  });

  it("writes an image that is whole for any size", () => {
    const png = modulesToPng([[true]], 8, 0);
    const image = decode(png);
    expect(image.dark(3, 3)).toBe(true);
  });
});
