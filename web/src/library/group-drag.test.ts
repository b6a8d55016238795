import { describe, expect, it } from "vitest";

import { type DragSurface, GroupDrag } from "./group-drag";
import type { LibraryGroup } from "./library-groups";

const group = (key: string): LibraryGroup => ({ key, entry: { id: key, fileName: key }, entries: [{ id: key, fileName: key }], latestAddedAt: 0 });
const GROUPS = ["a", "b", "c"].map(group);

// Three cards side by side, 100 wide and 200 high.
const cards: DragSurface & { sorting: (on: boolean) => void; sorted: boolean[] } = {
  sorted: [],
  cardAt(x, y) {
    const at = Math.floor(x / 100);
    if (y < 0 || y > 200 || at < 0 || at >= GROUPS.length) return null;
    return { key: GROUPS[at].key, box: () => ({ left: at * 100, top: 0, width: 100, height: 200 }) };
  },
  sorting(on) {
    this.sorted.push(on);
  },
};

function drag(saving = false) {
  const moves: string[] = [];
  const state = { saving, changes: 0 };
  const made = new GroupDrag(
    {
      saving: () => state.saving,
      shownGroups: () => GROUPS,
      move: (key, target, position) => moves.push(`${key} ${position} ${target}`),
      onChange: () => (state.changes += 1),
    },
    cards,
  );
  return { drag: made, moves, state };
}

const pointer = (type: string, x: number, y: number, pointerId = 1) => {
  const event = { type, clientX: x, clientY: y, pointerId, prevented: false, preventDefault: () => (event.prevented = true) };
  return event;
};

const press = (x: number, y: number, fields: { button?: number; pointerId?: number } = {}) => {
  const event = { button: 0, pointerId: 1, clientX: x, clientY: y, stopped: false, stopPropagation: () => (event.stopped = true), ...fields };
  return event;
};

describe("drag ordering", () => {
  it("starts past the threshold, targets the card under the pointer and moves on release", () => {
    const { drag: made, moves } = drag();
    const down = press(50, 100);
    made.gripDown(down, GROUPS[0]);
    expect(down.stopped).toBe(true);
    made.moved(pointer("pointermove", 53, 102));
    expect(made.state?.active).toBe(false);
    const move = pointer("pointermove", 260, 30);
    made.moved(move);
    expect(move.prevented).toBe(true);
    expect(made.state).toMatchObject({ active: true, target: { key: "c", position: "before" } });
    expect([made.isDragging("a"), made.dropOn("c"), made.dropOn("b")]).toEqual([true, "before", null]);
    made.moved(pointer("pointermove", 70, 100));
    expect(made.state?.target).toBeNull();
    made.moved(pointer("pointermove", 180, 190));
    made.ended(pointer("pointerup", 180, 190));
    expect(moves).toEqual(["a after b"]);
    expect(made.state).toBeNull();
    expect(cards.sorted.at(-1)).toBe(false);
  });

  it("moves nothing on a cancel, a release short of the threshold or another pointer's events", () => {
    const table: ((made: GroupDrag) => void)[] = [
      (made) => {
        made.moved(pointer("pointermove", 260, 30));
        made.ended(pointer("pointercancel", 260, 30));
      },
      (made) => made.ended(pointer("pointerup", 52, 100)),
      (made) => {
        made.moved(pointer("pointermove", 260, 30, 2));
        made.ended(pointer("pointerup", 260, 30, 2));
        made.ended(pointer("pointerup", 52, 100));
      },
      (made) => {
        made.moved(pointer("pointermove", 260, 250));
        made.ended(pointer("pointerup", 260, 250));
      },
    ];
    for (const steps of table) {
      const { drag: made, moves } = drag();
      made.gripDown(press(50, 100), GROUPS[0]);
      steps(made);
      expect(moves).toEqual([]);
      expect(made.state).toBeNull();
    }
  });

  it("starts only on the main button and while no order is being saved", () => {
    const right = drag();
    right.drag.gripDown(press(50, 100, { button: 2 }), GROUPS[0]);
    expect(right.drag.state).toBeNull();
    const saving = drag(true);
    const down = press(50, 100);
    saving.drag.gripDown(down, GROUPS[0]);
    expect([saving.drag.state, down.stopped]).toEqual([null, false]);
  });

  it("moves a group one place with the arrow keys", () => {
    const table: [string, number, string[], boolean][] = [
      ["ArrowLeft", 1, ["b before a"], true],
      ["ArrowUp", 0, [], true],
      ["ArrowRight", 1, ["b after c"], true],
      ["ArrowDown", 2, [], true],
      ["Enter", 1, [], false],
    ];
    for (const [key, at, wanted, prevented] of table) {
      const { drag: made, moves } = drag();
      const event = { key, prevented: false, preventDefault: () => (event.prevented = true) };
      made.key(event, GROUPS[at]);
      expect(moves).toEqual(wanted);
      expect(event.prevented).toBe(prevented);
    }
    const saving = drag(true);
    saving.drag.key({ key: "ArrowLeft", preventDefault: () => {} }, GROUPS[1]);
    expect(saving.moves).toEqual([]);
  });

  it("follows the window's pointer only while a grip is held", () => {
    const { drag: made, moves } = drag();
    const target = new EventTarget();
    expect(made.listen(target as never)).toBeUndefined();
    made.gripDown(press(50, 100), GROUPS[0]);
    const stop = made.listen(target as never)!;
    const event = (type: string, x: number, y: number) =>
      Object.assign(new Event(type, { cancelable: true }), { pointerId: 1, clientX: x, clientY: y });
    target.dispatchEvent(event("pointermove", 160, 150));
    target.dispatchEvent(event("pointerup", 160, 150));
    stop();
    expect(moves).toEqual(["a after b"]);
  });
});
