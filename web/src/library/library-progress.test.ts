import { describe, expect, it } from "vitest";

import type { LibraryScanProgress, LibraryScrapeProgress } from "../events/events";
import type { LibrarySnapshot } from "./library-commands";
import { type LibraryEventName, LibraryProgress, type Subscribe } from "./library-progress";

const snapshot = (): LibrarySnapshot => ({
  sources: [{ id: "local:/v", name: "v", sourceType: "local", root: "/v", scanState: "ready" }],
  entries: [{ id: "a", fileName: "a.mkv", scrapeState: "pending" }],
  tmdb: { configured: true, verified: true, message: "" },
  groupOrder: [],
});

const scan = (state: string): LibraryScanProgress => ({
  sourceId: "local:/v",
  sourceName: "v",
  state,
  directoriesVisited: 1,
  directoriesQueued: 0,
  mediaFound: 2,
  currentDirectory: null,
  message: state === "error" ? "读取失败" : null,
});

const scrape = (fields: Partial<LibraryScrapeProgress> = {}): LibraryScrapeProgress => ({
  sourceId: "local:/v",
  sourceName: "v",
  state: "running",
  total: 2,
  completed: 1,
  matched: 1,
  failed: 0,
  currentFile: "a.mkv",
  entry: null,
  message: null,
  ...fields,
});

// Events delivered by hand, as the shell would.
function events() {
  const handlers = new Map<string, (payload: unknown) => void>();
  const stopped: string[] = [];
  const subscribe = ((name: LibraryEventName, handler: (payload: unknown) => void) => {
    handlers.set(name, handler);
    return () => stopped.push(name);
  }) as Subscribe;
  return { subscribe, stopped, deliver: (name: LibraryEventName, payload: unknown) => handlers.get(name)?.(payload) };
}

function progress(start: LibrarySnapshot | null = snapshot()) {
  const state = { snapshot: start, rereads: 0, changes: 0 };
  const made = new LibraryProgress({
    snapshot: () => state.snapshot,
    replace: (next) => (state.snapshot = next),
    reread: () => (state.rereads += 1),
    onChange: () => (state.changes += 1),
  });
  return { progress: made, state };
}

describe("progress events", () => {
  it("merges scan events into the snapshot and reads it again once a scan stops", () => {
    const table: [string, string, number][] = [
      ["running", "running", 0],
      ["completed", "ready", 1],
      ["error", "error", 1],
    ];
    for (const [event, scanState, rereads] of table) {
      const { progress: made, state } = progress();
      made.scanned(scan(event));
      expect(state.snapshot!.sources[0].scanState).toBe(scanState);
      expect(made.scan?.state).toBe(event);
      expect(state.rereads).toBe(rereads);
    }
  });

  it("merges a scrape event's entry and counts, and keeps the payload before the first snapshot", () => {
    const { progress: made, state } = progress();
    made.scraped(scrape({ entry: { id: "a", fileName: "a.mkv", scrapeState: "matched" } }));
    expect(state.snapshot!.entries[0].scrapeState).toBe("matched");
    expect(state.snapshot!.sources[0]).toMatchObject({ scrapeState: "running", scrapedCount: 1, scrapeTotal: 2 });

    const empty = progress(null);
    empty.progress.scraped(scrape());
    expect(empty.state.snapshot).toBeNull();
    expect(empty.progress.scrape?.completed).toBe(1);
  });

  it("takes the three events while listening, none without a payload and none after", () => {
    const { progress: made, state } = progress();
    const { subscribe, deliver, stopped } = events();
    const stop = made.listen(subscribe);
    deliver("library:scan-progress", null);
    deliver("library:rematch-progress", { entryId: "a", state: "running", step: 2, totalSteps: 4, message: null });
    expect(made.rematch?.step).toBe(2);
    expect(made.scan).toBeNull();
    stop();
    expect(stopped).toEqual(["library:scan-progress", "library:scrape-progress", "library:rematch-progress"]);
    const before = state.changes;
    deliver("library:scrape-progress", scrape());
    expect(made.scrape).toBeNull();
    expect(state.changes).toBe(before);
  });

  it("starts a new scrape or re-match without the last one's progress", () => {
    const { progress: made } = progress();
    made.scraped(scrape());
    made.rematched({ entryId: "a", state: "running", step: 1, totalSteps: 4, message: null });
    made.clearScrape();
    made.clearRematch();
    expect([made.scrape, made.rematch]).toEqual([null, null]);
  });
});
