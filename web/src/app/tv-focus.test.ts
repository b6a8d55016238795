import { describe, expect, it } from "vitest";

import { chooseInDirection } from "./tv-focus";

const box = (left: number, top: number, width = 100, height = 40) => ({ left, top, width, height });

describe("directional focus", () => {
  const from = box(0, 0);

  it("never moves to an element at most 4 pixels ahead", () => {
    expect(chooseInDirection(from, [box(4, 0)], "right")).toBe(-1);
    expect(chooseInDirection(from, [box(5, 0)], "right")).toBe(0);
  });

  it("keeps to the cone across <= 0.8 along + 0.4 of the smaller side", () => {
    // along 100: the cone allows 80 + 16 = 96 across.
    expect(chooseInDirection(from, [box(100, 96)], "right")).toBe(0);
    expect(chooseInDirection(from, [box(100, 97)], "right")).toBe(-1);
  });

  it("prefers the element straight ahead over a nearer diagonal one, and keeps document order on ties", () => {
    expect(chooseInDirection(from, [box(110, 60), box(160, 0)], "right")).toBe(1);
    expect(chooseInDirection(from, [box(0, 60), box(0, 60)], "down")).toBe(0);
    expect(chooseInDirection(from, [box(0, -60), box(0, 60)], "up")).toBe(0);
    expect(chooseInDirection(from, [box(-120, 0)], "left")).toBe(0);
  });
});
