import { describe, expect, it } from "vitest";

import { ambientToneOf, dominantPixelColour, hslToRgb, isCool, rgbToHsl, vividness } from "./ambient-colour";

const pixels = (...colours: [number, number, number, number, number][]) => {
  const data: number[] = [];
  for (const [r, g, b, a, count] of colours) for (let i = 0; i < count; i += 1) data.push(r, g, b, a);
  return data;
};

describe("ambient colours", () => {
  it("round-trips through hue, saturation and lightness", () => {
    for (const colour of [{ r: 38, g: 92, b: 142 }, { r: 200, g: 30, b: 30 }, { r: 128, g: 128, b: 128 }]) {
      expect(hslToRgb(rgbToHsl(colour))).toEqual(colour);
    }
  });

  it("a saturated blue is cool and more vivid than a grey", () => {
    const blue = { r: 20, g: 80, b: 220 };
    const grey = { r: 120, g: 120, b: 124 };
    expect(isCool(blue)).toBe(true);
    expect(isCool(grey)).toBe(false);
    expect(vividness(blue)).toBeGreaterThan(vividness(grey));
  });

  it("a grey cover gives a grey tone of lightness at most 0.46", () => {
    const tone = ambientToneOf({ r: 240, g: 240, b: 240 });
    expect(tone.r).toBe(tone.g);
    expect(tone.g).toBe(tone.b);
    expect(rgbToHsl(tone).l).toBeLessThanOrEqual(0.46 + 1 / 255);
  });

  it("the most common bright bucket wins; dark ones only when nothing is bright", () => {
    expect(dominantPixelColour(pixels([0, 0, 0, 255, 70], [255, 0, 0, 255, 30]))).toEqual({ r: 255, g: 0, b: 0 });
    expect(dominantPixelColour(pixels([10, 10, 10, 255, 5]))).toEqual({ r: 10, g: 10, b: 10 });
    expect(dominantPixelColour(pixels([200, 30, 30, 80, 10]))).toBeNull();
  });
});
