import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ByteAnswerMemory } from "../shell/transport";
import { FramePump, MAX_IN_FLIGHT, requestsInFlight } from "./frame-pump";

// A 1 x 1 rgba frame of the binary format with the given sequence.
function frame(sequence: number, pts = sequence / 25): Uint8Array {
  const bytes = new Uint8Array(84);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < 8; i += 1) bytes[i] = "PQELVFR1".charCodeAt(i);
  view.setUint32(8, 1, true);
  view.setUint32(12, 80, true);
  view.setBigUint64(16, BigInt(sequence), true);
  view.setUint32(24, 1, true);
  view.setUint32(28, 1, true);
  view.setInt32(32, 26, true);
  view.setFloat64(40, pts, true);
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
  const answers: {
    resolve: (bytes: Uint8Array) => void;
    reject: (error: unknown) => void;
    memory: ByteAnswerMemory;
    deliveryMs: number | null;
  }[] = [];
  let firstFrames = 0;
  // The page's clock, moved by hand.
  const clock = { now: 0 };
  const pump = new FramePump({
    canvas: () => canvas,
    pull: (memory, deliveryMs) =>
      new Promise((resolve, reject) => answers.push({ resolve, reject, memory, deliveryMs })),
    onFirstFrame: () => (firstFrames += 1),
    requestFrame: (callback) => callbacks.push(callback),
    cancelFrame: () => {},
    now: () => clock.now,
  });
  const refresh = async () => {
    const due = callbacks.splice(0);
    for (const callback of due) callback(0);
    await Promise.resolve();
  };
  return { pump, canvas, drawn, answers, refresh, clock, firstFrames: () => firstFrames };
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

  it("keeps as many requests in flight as a round trip spans pictures, spaced on refreshes", async () => {
    const { pump, drawn, answers, refresh, clock } = harness();
    pump.start();
    await refresh();
    expect(pump.depth).toBe(1);
    // Pictures 40 ms apart whose answers take 100 ms: one request at a time
    // would show one picture every 100 ms.
    for (let i = 0; i < 5; i += 1) {
      const sent = clock.now;
      clock.now = sent + 100;
      answers[i]!.resolve(frame(i + 1, (i + 1) * 0.04));
      await Promise.resolve();
      expect(answers).toHaveLength(i + 2);
    }
    expect(drawn).toHaveLength(5);
    expect(pump.depth).toBe(3);

    // A refresh sends one more only after a third of the interval since
    // the last request, and never more than three.
    const asked = answers.length;
    clock.now += 5;
    await refresh();
    expect(answers).toHaveLength(asked);
    clock.now += 10;
    await refresh();
    expect(answers).toHaveLength(asked + 1);
    clock.now += 14;
    await refresh();
    clock.now += 14;
    await refresh();
    expect(answers).toHaveLength(asked + 2);
    clock.now += 50;
    await refresh();
    expect(answers).toHaveLength(asked + 2);

    // Answers quick again: back to one in flight.
    for (let i = asked - 1; i < asked + 8; i += 1) {
      answers[i]!.resolve(frame(i + 2, (i + 2) * 0.04));
      await Promise.resolve();
      await refresh();
    }
    expect(pump.depth).toBe(1);
  });

  it("draws the newer of crossed answers only, and a picture of a medium opened again", async () => {
    const { pump, drawn, answers, refresh, canvas, clock } = harness();
    pump.start();
    await refresh();
    // A slow answer: the next request leaves at once, and one more on a
    // refresh.
    clock.now = 100;
    answers[0]!.resolve(frame(10));
    await Promise.resolve();
    clock.now = 120;
    await refresh();
    expect(answers).toHaveLength(3);
    // Their answers cross.
    answers[2]!.resolve(frame(12));
    await Promise.resolve();
    answers[1]!.resolve(frame(11));
    await Promise.resolve();
    expect(drawn).toHaveLength(2);
    expect(canvas.dataset.frameSequence).toBe("12");
    // The numbering started again.
    answers[answers.length - 1]!.resolve(frame(1));
    await Promise.resolve();
    expect(drawn).toHaveLength(3);
    expect(canvas.dataset.frameSequence).toBe("1");
  });

  it("reads every request's answer into memory of its own and reports each picture's delivery once", async () => {
    const { pump, answers, refresh, clock } = harness();
    pump.start();
    await refresh();
    expect(answers[0]!.deliveryMs).toBeNull();

    // Asked at 0, the answer began to arrive at 30 and was drawn at 50:
    // taken about 15 ms after the request left, on the canvas 35 ms later.
    answers[0]!.memory.answeredAt = 30;
    clock.now = 50;
    answers[0]!.resolve(frame(1));
    await Promise.resolve();
    // The next request left before the picture was drawn, so the report
    // goes with the one after.
    expect(answers[1]!.deliveryMs).toBeNull();
    answers[1]!.resolve(frame(1));
    await Promise.resolve();
    await refresh();
    expect(answers[2]!.deliveryMs).toBe(35);
    // A memory is used again only after its answer was read.
    // A memory is used again only after its answer was read: the request
    // sent while the first picture was drawn had memory of its own.
    expect(answers[1]!.memory).not.toBe(answers[0]!.memory);
    expect(new Set(answers.map((answer) => answer.memory)).size).toBe(2);
    answers[2]!.resolve(new Uint8Array(0));
    await Promise.resolve();
    await refresh();
    expect(answers[3]!.deliveryMs).toBeNull();
  });
});

describe("requests in flight", () => {
  it.each([
    [null, null, 1],
    [10, 40, 1],
    [40, 40, 1],
    [41, 40, 2],
    [100, 40, 3],
    [1000, 40, MAX_IN_FLIGHT],
    // Intervals below the host's 24 ms count as 24 ms.
    [30, 5, 2],
    [30, null, 1],
  ])("round trip %s ms, interval %s ms: %s", (roundTrip, interval, depth) => {
    expect(requestsInFlight(roundTrip, interval)).toBe(depth);
  });
});
