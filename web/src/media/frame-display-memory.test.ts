import { describe, expect, it } from "vitest";

import { PictureMemory, convertFrame } from "./frame-display";

// A 4:2:0 picture of constant planes.
const yuv = (width: number, height: number, y: number, u: number, v: number) => {
  const chroma = Math.ceil(width / 2) * Math.ceil(height / 2);
  return {
    frame: { width, height, format: 0, linesize: [width, Math.ceil(width / 2), Math.ceil(width / 2), 0] },
    planes: [new Uint8Array(width * height).fill(y), new Uint8Array(chroma).fill(u), new Uint8Array(chroma).fill(v)],
  };
};

describe("converting into kept memory", () => {
  it("writes each picture over the one before and gives what fresh memory gives", () => {
    const memory = new PictureMemory();
    const first = yuv(64, 32, 200, 90, 160);
    const second = yuv(64, 32, 40, 180, 70);
    const a = convertFrame(first.frame, first.planes, memory)!;
    const keptBytes = [...a.data];
    const b = convertFrame(second.frame, second.planes, memory)!;
    expect(b.data).toBe(a.data);
    expect(memory.data).toBe(b.data);
    expect([...b.data]).toEqual([...convertFrame(second.frame, second.planes)!.data]);
    expect(keptBytes).toEqual([...convertFrame(first.frame, first.planes)!.data]);
  });

  it("takes new memory for a picture of another size, and scaled and packed pictures use it too", () => {
    const memory = new PictureMemory();
    const small = yuv(8, 8, 100, 128, 128);
    const kept = convertFrame(small.frame, small.planes, memory)!.data;
    const large = yuv(1920, 1080, 100, 128, 128);
    const scaled = convertFrame(large.frame, large.planes, memory)!;
    expect(scaled.width).toBe(1280);
    expect(scaled.data).not.toBe(kept);
    expect(scaled.data.length).toBe(1280 * 720 * 4);
    expect(memory.data).toBe(scaled.data);

    const pixel = new Uint8Array([10, 20, 30, 40]);
    const packed = convertFrame({ width: 1, height: 1, format: 28, linesize: [4, 0, 0, 0] }, [pixel], memory)!;
    expect([...packed.data]).toEqual([30, 20, 10, 40]);
    expect(memory.data).toBe(packed.data);
  });

  it("leaves an RGBA frame of the output size in its own bytes", () => {
    const memory = new PictureMemory();
    const bytes = new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]);
    const picture = convertFrame({ width: 2, height: 1, format: 26, linesize: [8, 0, 0, 0] }, [bytes], memory)!;
    expect(picture.data.buffer).toBe(bytes.buffer);
    expect(memory.data).toBeNull();
  });
});
