import { describe, expect, it } from "vitest";

import { STORAGE_KEYS } from "../media/storage";
import type { LibraryEntry } from "./library-commands";
import type { LibraryGroup } from "./library-groups";
import { type MarkStorage, WatchMarks, favoritesOf, progressOf } from "./watch-marks";

const entry = (id: string): LibraryEntry => ({ id, fileName: `${id}.mkv` });
const group = (...ids: string[]): LibraryGroup => ({ key: `g:${ids[0]}`, entry: entry(ids[0]), entries: ids.map(entry), latestAddedAt: 0 });

function memory(initial: Record<string, unknown> = {}) {
  const values = new Map(Object.entries(initial));
  const writes: string[] = [];
  const storage: MarkStorage = {
    read: (key) => values.get(key),
    write: (key, value) => {
      writes.push(key);
      values.set(key, JSON.parse(JSON.stringify(value)));
    },
  };
  return { storage, values, writes };
}

describe("watch marks", () => {
  it("reads only ids and fractions between 0 and 1", () => {
    expect([...favoritesOf(["a", 3, null, "b"])]).toEqual(["a", "b"]);
    expect([...favoritesOf({ a: 1 })]).toEqual([]);
    expect(progressOf({ a: 0.5, b: 2, c: -1, d: "x", e: 0, f: 1 })).toEqual({ a: 0.5, e: 0, f: 1 });
    expect(progressOf([0.5])).toEqual({});
    expect(progressOf(undefined)).toEqual({});
  });

  it("writes back what it could read when the page opens", () => {
    const { storage, values } = memory({
      [STORAGE_KEYS.libraryFavorites]: ["a", 7],
      [STORAGE_KEYS.libraryProgress]: { a: 0.3, b: 9 },
    });
    new WatchMarks(storage, () => {}).persist();
    expect(values.get(STORAGE_KEYS.libraryFavorites)).toEqual(["a"]);
    expect(values.get(STORAGE_KEYS.libraryProgress)).toEqual({ a: 0.3 });
  });

  it("favours a group by its representative and un-favours all its entries", () => {
    const table: { stored: string[]; ids: string[]; after: string[] }[] = [
      { stored: [], ids: ["a", "b"], after: ["a"] },
      { stored: ["b"], ids: ["a", "b"], after: [] },
      { stored: ["a", "b", "z"], ids: ["a", "b"], after: ["z"] },
      { stored: ["z"], ids: ["a"], after: ["z", "a"] },
    ];
    for (const { stored, ids, after } of table) {
      const { storage, values } = memory({ [STORAGE_KEYS.libraryFavorites]: stored });
      let changes = 0;
      const marks = new WatchMarks(storage, () => (changes += 1));
      marks.toggleFavorite(group(...ids));
      expect([...marks.favorites]).toEqual(after);
      expect(values.get(STORAGE_KEYS.libraryFavorites)).toEqual(after);
      expect(changes).toBe(1);
    }
  });

  it("marks watched, started at least 1 %, and forgets removed entries", () => {
    const { storage, values } = memory({ [STORAGE_KEYS.libraryProgress]: { a: 0.5 }, [STORAGE_KEYS.libraryFavorites]: ["a", "c"] });
    const marks = new WatchMarks(storage, () => {});
    marks.markStarted("a");
    marks.markStarted("b");
    expect(marks.progress).toEqual({ a: 0.5, b: 0.01 });
    marks.markWatched(group("b", "c"), 1);
    expect(marks.watchOf(group("a", "b"))).toBe(1);
    expect(marks.watchOf(group("x"))).toBe(0);
    marks.forget(["a", "b"]);
    expect(values.get(STORAGE_KEYS.libraryProgress)).toEqual({ c: 1 });
    expect(values.get(STORAGE_KEYS.libraryFavorites)).toEqual(["c"]);
    expect(marks.isFavorite(group("a", "c"))).toBe(true);
    expect(marks.isFavorite(group("a"))).toBe(false);
  });
});
