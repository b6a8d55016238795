import { describe, expect, it } from "vitest";

import { CloudSelection } from "./cloud-selection";

describe("the selection", () => {
  const items = [{ id: "a" }, { id: "b" }, { id: "c" }];

  // Each row: the ids selected, the visible items, and what the head's box does.
  it.each([
    { ids: [], visible: items, all: false, after: ["a", "b", "c"] },
    { ids: ["a"], visible: items, all: false, after: ["a", "b", "c"] },
    { ids: ["c", "a", "b"], visible: items, all: true, after: [] },
    { ids: ["a"], visible: [{ id: "a" }], all: true, after: [] },
    { ids: [], visible: [], all: false, after: [] },
  ])("all of $visible.length with $ids selected", ({ ids, visible, all, after }) => {
    const selection = new CloudSelection(() => {});
    selection.set(ids);
    expect(selection.allOf(visible)).toBe(all);
    selection.toggleAll(visible);
    expect(selection.ids).toEqual(after);
  });

  it("toggles one item and keeps the items' order for the chosen ones", () => {
    const selection = new CloudSelection(() => {});
    selection.toggle("c");
    selection.toggle("a");
    expect(selection.ids).toEqual(["c", "a"]);
    expect(selection.of(items)).toEqual([{ id: "a" }, { id: "c" }]);
    selection.toggle("c");
    expect([selection.ids, selection.count]).toEqual([["a"], 1]);
  });
});
