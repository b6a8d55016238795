import { describe, expect, it } from "vitest";

import { resumeStart } from "./open-sequence";

describe("the resume position", () => {
  it("starts a position at the end, past it or not a position at all from 0", () => {
    const cases: [number | undefined, number | undefined, number][] = [
      [30, 60, 30],
      [54.9, 60, 54.9],
      [55, 60, 0],
      [60, 60, 0],
      [75, 60, 0],
      [30, 0, 30],
      [30, undefined, 30],
      [-4, 60, 0],
      [Number.NaN, 60, 0],
      [Number.POSITIVE_INFINITY, undefined, 0],
      [undefined, 60, 0],
      [30, Number.NaN, 30],
    ];
    for (const [position, duration, start] of cases) expect([position, duration, resumeStart(position, duration)]).toEqual([position, duration, start]);
  });
});
