import { describe, expect, it } from "vitest";

import { convertFrame, outputSize, readBinaryFrame } from "./frame-display";

function binary(fields: { width?: number; height?: number; version?: number; header?: number; format?: number; planes?: number[][]; lines?: number[]; magic?: string; extra?: number }) {
  const planes = fields.planes ?? [[1, 2, 3, 4]];
  const header = fields.header ?? 80;
  const total = header + planes.reduce((sum, plane) => sum + plane.length, 0) - (fields.extra ?? 0);
  const bytes = new Uint8Array(Math.max(total, 0));
  const view = new DataView(bytes.buffer);
  const magic = fields.magic ?? "PQELVFR1";
  for (let i = 0; i < 8 && i < bytes.length; i += 1) bytes[i] = magic.charCodeAt(i);
  if (bytes.length >= 80) {
    view.setUint32(8, fields.version ?? 1, true);
    view.setUint32(12, header, true);
    view.setBigUint64(16, 7n, true);
    view.setUint32(24, fields.width ?? 1, true);
    view.setUint32(28, fields.height ?? 1, true);
    view.setInt32(32, fields.format ?? 26, true);
    view.setFloat64(40, 1.5, true);
    (fields.lines ?? [4, 0, 0, 0]).forEach((line, i) => view.setInt32(48 + i * 4, line, true));
    [0, 1, 2, 3].forEach((i) => view.setUint32(64 + i * 4, planes[i]?.length ?? 0, true));
    let at = header;
    for (const plane of planes) {
      bytes.set(plane.slice(0, Math.max(0, bytes.length - at)), at);
      at += plane.length;
    }
  }
  return bytes;
}

describe("binary frames", () => {
  it("reads a well-formed frame", () => {
    const read = readBinaryFrame(binary({ planes: [[9, 8, 7, 6]] }));
    expect(read?.frame).toEqual({ width: 1, height: 1, linesize: [4, 0, 0, 0], sequence: 7, format: 26, pts: 1.5 });
    expect([...read!.planes[0]!]).toEqual([9, 8, 7, 6]);
    expect(read!.planes[3]!.length).toBe(0);
  });

  it.each([
    ["79 bytes", new Uint8Array(79)],
    ["a wrong magic", binary({ magic: "PQELVFR2" })],
    ["version 2", binary({ version: 2 })],
    ["header 79", binary({ header: 79 })],
    ["width 0", binary({ width: 0 })],
    ["width 16385", binary({ width: 16385 })],
    ["a plane one byte too long", binary({ extra: 1 })],
  ])("refuses %s", (_name, bytes) => {
    expect(readBinaryFrame(bytes)).toBeNull();
  });

  it("accepts width 16384", () => {
    expect(readBinaryFrame(binary({ width: 16384 }))).not.toBeNull();
  });
});

describe("converting", () => {
  it.each([
    [1920, 1080, 1280, 720],
    [640, 480, 640, 480],
    [4096, 1024, 1280, 320],
  ])("%dx%d is drawn at %dx%d", (w, h, ow, oh) => {
    expect(outputSize(w, h)).toEqual({ width: ow, height: oh });
  });

  const yuv = (y: number, u: number, v: number, format = 0) =>
    convertFrame({ width: 2, height: 2, format, linesize: [2, 1, 1, 0] }, [[y, y, y, y], [u], [v]]);

  it("converts full-range yuv420p", () => {
    expect([...yuv(128, 128, 128)!.data.slice(0, 4)]).toEqual([128, 128, 128, 255]);
    expect([...yuv(255, 128, 255)!.data.slice(0, 4)]).toEqual([255, 164, 255, 255]);
  });

  it("nv12 and nv21 differ only by exchanged chroma", () => {
    const frame = (format: number) =>
      convertFrame({ width: 2, height: 2, format, linesize: [2, 2, 0, 0] }, [[90, 90, 90, 90], [60, 200]]);
    const nv12 = [...frame(23)!.data.slice(0, 4)];
    const nv21 = [...frame(24)!.data.slice(0, 4)];
    const swapped = [...convertFrame({ width: 2, height: 2, format: 0, linesize: [2, 1, 1, 0] }, [[90, 90, 90, 90], [200], [60]])!.data.slice(0, 4)];
    expect(nv12).not.toEqual(nv21);
    expect(nv21).toEqual(swapped);
  });

  it("reorders packed pixels and refuses short ones", () => {
    const pixel = [10, 20, 30, 40];
    const packed = (format: number) =>
      [...convertFrame({ width: 1, height: 1, format, linesize: [4, 0, 0, 0] }, [pixel])!.data];
    expect(packed(25)).toEqual([20, 30, 40, 10]);
    expect(packed(26)).toEqual([10, 20, 30, 40]);
    expect(packed(27)).toEqual([40, 30, 20, 10]);
    expect(packed(28)).toEqual([30, 20, 10, 40]);
    expect(convertFrame({ width: 1, height: 2, format: 28, linesize: [4, 0, 0, 0] }, [pixel])).toBeNull();
  });

  it("refuses unlisted formats and zeroes samples beyond a plane", () => {
    expect(convertFrame({ width: 1, height: 1, format: 1, linesize: [4, 0, 0, 0] }, [[1, 2, 3, 4]])).toBeNull();
    const short = convertFrame({ width: 2, height: 2, format: 0, linesize: [2, 1, 1, 0] }, [[200, 200], [128], [128]]);
    expect([...short!.data.slice(8, 12)]).toEqual([0, 0, 0, 255]);
    expect([...short!.data.slice(0, 4)]).toEqual([200, 200, 200, 255]);
  });
});
