import { describe, expect, it } from "vitest";

import { LiveMeter, liveLine } from "./live-quality";

const none = { presentedFps: null, dropRate: null, avDriftMs: null };

describe("the live figures of the picture", () => {
  it("counts the pictures drawn and those the page never drew over the last two seconds", () => {
    let now = 0;
    const meter = new LiveMeter(() => now);
    // 25 pictures a second from the core, every fifth one never drawn.
    let drawn = 0;
    for (let sequence = 1; sequence <= 100; sequence += 1) {
      now = sequence * 40;
      if (sequence % 5 === 0) continue;
      meter.drawn(sequence, sequence * 0.04);
      drawn += 1;
      if (drawn === 2) expect(meter.figures().presentedFps).toBeNull();
    }
    const figures = meter.figures();
    expect(figures.presentedFps).toBeCloseTo(20, 0);
    expect(figures.dropRate).toBeCloseTo(0.2, 1);
    expect(liveLine(none, figures)).toMatch(/^实时 20\.\d fps · 丢帧 (19|20|21)\.\d%$/);
  });

  it("compares the picture on screen with the clock of a status while playing", () => {
    let now = 0;
    const meter = new LiveMeter(() => now);
    for (let sequence = 1; sequence <= 60; sequence += 1) {
      now = sequence * 40;
      meter.drawn(sequence, 10 + sequence * 0.04);
    }
    // The picture shows 12.40 s while the sound is at 12.46 s.
    meter.clock(12.46, true);
    expect(meter.figures().avDriftMs).toBeCloseTo(-60, 5);
    expect(liveLine(none, meter.figures())).toBe("实时 25.0 fps · A/V -60 ms");
    // Paused, or long after the last picture: the drift is kept as it was.
    meter.clock(20, false);
    now += 1000;
    meter.clock(30, true);
    expect(meter.figures().avDriftMs).toBeCloseTo(-60, 5);
    // A new medium starts the measure again.
    meter.reset();
    expect(meter.figures()).toEqual(none);
    expect(liveLine(none, null)).toBe("正在采集实时呈现质量");
  });

  it("starts again when the numbering does, and prefers the core's own figures", () => {
    let now = 0;
    const meter = new LiveMeter(() => now);
    for (let sequence = 500; sequence < 560; sequence += 1) {
      now += 40;
      meter.drawn(sequence, sequence * 0.04);
    }
    for (let sequence = 1; sequence <= 40; sequence += 1) {
      now += 40;
      meter.drawn(sequence, sequence * 0.04);
    }
    expect(meter.figures().dropRate).toBe(0);
    expect(meter.figures().presentedFps).toBeCloseTo(25, 5);
    expect(liveLine({ presentedFps: 59.94, dropRate: 0.0004, avDriftMs: 3.4 }, meter.figures())).toBe("实时 59.9 fps · A/V 3 ms");
  });
});
