import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { FramePump } from "./frame-pump";

// A 1 x 1 rgba frame of the binary format with the given sequence.
function frame(sequence: number): Uint8Array {
  const bytes = new Uint8Array(84);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < 8; i += 1) bytes[i] = "PQELVFR1".charCodeAt(i);
  view.setUint32(8, 1, true);
  view.setUint32(12, 80, true);
  view.setBigUint64(16, BigInt(sequence), true);
  view.setUint32(24, 1, true);
  view.setUint32(28, 1, true);
  view.setInt32(32, 26, true);
  view.setFloat64(40, sequence / 25, true);
  view.setInt32(48, 4, true);
  view.setUint32(64, 4, true);
  bytes.set([10, 20, 30, 255], 80);
  return bytes;
}

// A canvas whose drawings are counted, and display refreshes run by hand.
function harness() {
  const drawn: number[][] = [];
  const canvas = {
    width: 0,
    height: 0,
    dataset: {} as Record<string, string>,
    getContext: () => ({ putImageData: (image: { data: Uint8ClampedArray }) => drawn.push([...image.data]) }),
  } as unknown as HTMLCanvasElement;
  const callbacks: FrameRequestCallback[] = [];
  const answers: { resolve: (bytes: Uint8Array) => void; reject: (error: unknown) => void }[] = [];
  let firstFrames = 0;
  const pump = new FramePump({
    canvas: () => canvas,
    pull: () => new Promise((resolve, reject) => answers.push({ resolve, reject })),
    onFirstFrame: () => (firstFrames += 1),
    requestFrame: (callback) => callbacks.push(callback),
    cancelFrame: () => {},
  });
  const refresh = async () => {
    const due = callbacks.splice(0);
    for (const callback of due) callback(0);
    await Promise.resolve();
  };
  return { pump, canvas, drawn, answers, refresh, firstFrames: () => firstFrames };
}

beforeEach(() => {
  vi.stubGlobal(
    "ImageData",
    class {
      constructor(
        readonly data: Uint8ClampedArray,
        readonly width: number,
        readonly height: number,
      ) {}
    },
  );
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe("the frame pump", () => {
  it("asks on a display refresh and at once after a new picture, one request in flight, each frame drawn once", async () => {
    const { pump, canvas, drawn, answers, refresh, firstFrames } = harness();
    pump.start();
    await refresh();
    await refresh();
    await refresh();
    expect(answers).toHaveLength(1);

    // A new picture: drawn, and the next request leaves without a refresh.
    answers[0]!.resolve(frame(1));
    await Promise.resolve();
    expect(drawn).toEqual([[10, 20, 30, 255]]);
    expect(firstFrames()).toBe(1);
    expect(canvas.dataset.frames).toBe("1");
    expect(answers).toHaveLength(2);
    await refresh();
    expect(answers).toHaveLength(2);

    // The same picture again is not drawn, and the pump waits for a refresh.
    answers[1]!.resolve(frame(1));
    await Promise.resolve();
    expect(drawn).toHaveLength(1);
    expect(answers).toHaveLength(2);
    await refresh();
    expect(answers).toHaveLength(3);

    // No picture at all (an empty answer): the same.
    answers[2]!.resolve(new Uint8Array(0));
    await Promise.resolve();
    expect(answers).toHaveLength(3);
    await refresh();
    answers[3]!.resolve(frame(2));
    await Promise.resolve();
    expect(drawn).toHaveLength(2);
    expect(canvas.dataset.framePts).toBe("0.080");
    expect(firstFrames()).toBe(1);
    expect(answers).toHaveLength(5);
  });

  it("asks again after a failure and drops an answer that comes after it stopped", async () => {
    const { pump, drawn, answers, refresh } = harness();
    pump.start();
    await refresh();
    answers[0]!.reject({ code: "playback_core_frame_unavailable", message: "尚无视频帧" });
    await Promise.resolve();
    await Promise.resolve();
    await refresh();
    expect(answers).toHaveLength(2);

    pump.stop();
    answers[1]!.resolve(frame(5));
    await Promise.resolve();
    await refresh();
    expect(drawn).toEqual([]);
    expect(answers).toHaveLength(2);
  });
});
