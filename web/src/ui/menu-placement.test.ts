import { describe, expect, it } from "vitest";

import { placeMenu } from "./menu-placement";

describe("menu placement", () => {
  const viewport = { width: 1280, height: 780 };
  it("opens at the pointer when it fits", () => {
    expect(placeMenu(100, 200, 190, 166, viewport)).toEqual({ left: 100, top: 200 });
    expect(placeMenu(1090, 614, 190, 166, viewport)).toEqual({ left: 1090, top: 614 });
  });
  it("opens to the left of and above the pointer near the edges, held inside the window", () => {
    expect(placeMenu(1200, 700, 190, 166, viewport)).toEqual({ left: 1010, top: 534 });
    expect(placeMenu(150, 100, 190, 166, { width: 300, height: 780 })).toEqual({ left: 0, top: 100 });
  });
});
