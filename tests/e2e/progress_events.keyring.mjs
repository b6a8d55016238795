// The seven progress events of long work, each made by real work of the
// program (real files, the service doubles, FFmpeg and the stand-in
// recognition tool), reach a listening page of the browser bridge with
// exactly their members, every key camelCase at every depth. Runs inside
// tests/platform/run_in_keyring_session.sh.
import assert from "node:assert/strict";
import { before, describe, it } from "node:test";

import { collectEvents } from "./harness.mjs";
import { until } from "./player-support.mjs";
import { FILM, surfaceSuite } from "./surface-support.mjs";

// Each event: the members of its payload in order, and the states (or
// phases) its last event of one piece of work may have.
const EVENTS = {
  "library:scan-progress": {
    keys: ["sourceId", "sourceName", "state", "directoriesVisited", "directoriesQueued", "mediaFound", "currentDirectory", "message"],
    last: (p) => p.state === "completed",
  },
  "library:scrape-progress": {
    keys: ["sourceId", "sourceName", "state", "total", "completed", "matched", "failed", "currentFile", "entry", "message"],
    last: (p) => p.state === "completed",
  },
  "library:rematch-progress": { keys: ["entryId", "state", "step", "totalSteps", "message"], last: (p) => p.state === "completed" },
  "local:scan-progress": { keys: ["sourceId", "state", "scanned", "currentPath", "message"], last: (p) => p.state === "completed" },
  "music://scan-progress": { keys: ["phase", "current", "total", "label"], last: (p) => p.phase === "done" },
  "subtitle-download-progress": { keys: ["requestId", "downloadedBytes", "totalBytes", "percent", "state"], last: (p) => p.state === "saved" },
  "ai-subtitle-progress": { keys: ["requestId", "state", "message", "windowStart", "windowEnd"], last: (p) => p.state === "completed" },
};

// The keys of `value` at every depth that are not camelCase, with where they are.
function notCamelCase(value, where = "") {
  if (Array.isArray(value)) return value.flatMap((item, index) => notCamelCase(item, `${where}[${index}]`));
  if (value === null || typeof value !== "object") return [];
  return Object.entries(value).flatMap(([key, inner]) => [
    ...(/^[a-z][a-zA-Z0-9]*$/.test(key) ? [] : [`${where}.${key}`]),
    ...notCamelCase(inner, `${where}.${key}`),
  ]);
}

describe("progress events of real work reach a listening page", () => {
  const surface = surfaceSuite();
  let page;
  const ok = async (command, args = {}, label = "main") => {
    const answer = await surface.call(command, args, label);
    assert.equal(answer.outcome, "resolve", `${command}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  };
  // The events of `name` the page has received, once the last one of a
  // piece of work is among them.
  const received = (name) =>
    until(
      () => page.evaluate((name) => window.__collected[name], name),
      (events) => events.some(EVENTS[name].last),
      20_000,
      `the last "${name}" event`,
    );

  before(async () => {
    page = surface.page;
    await collectEvents(page, Object.keys(EVENTS));
  });

  const checkPayloads = (name, events) => {
    assert.ok(events.length > 0, name);
    for (const payload of events) {
      assert.deepEqual(Object.keys(payload), EVENTS[name].keys, `${name}: ${JSON.stringify(payload)}`);
      assert.deepEqual(notCamelCase(payload), [], `${name}: ${JSON.stringify(payload).slice(0, 400)}`);
    }
  };

  it("sends local:scan-progress while a local folder is scanned", async () => {
    const catalog = await ok("add_local_source", { path: surface.files.library });
    const sourceId = catalog.sources[0].id;
    await ok("scan_local_source", { sourceId });
    const events = await received("local:scan-progress");
    checkPayloads("local:scan-progress", events);
    assert.ok(events.every((p) => p.sourceId === sourceId));
    assert.deepEqual(events.filter((p) => p.state === "running").map((p) => p.currentPath), [surface.files.film]);
    assert.equal(events.at(-1).scanned, 1);
  });

  it("sends the library's scan, scrape and re-match progress over a real folder and the TMDB double", async () => {
    await ok("test_tmdb_api_key", { apiKey: surface.tmdb.v3Key });
    const added = await ok("add_local_library_source", { path: surface.files.library });
    const sourceId = added.sources[0].id;

    const scanned = await ok("scan_library_source", { sourceId });
    const scans = await received("library:scan-progress");
    checkPayloads("library:scan-progress", scans);
    assert.ok(scans.every((p) => p.sourceId === sourceId && p.sourceName === "影库"));
    assert.equal(scans.at(-1).mediaFound, 1);

    await ok("scrape_library_source", { sourceId });
    const scrapes = await received("library:scrape-progress");
    checkPayloads("library:scrape-progress", scrapes);
    const last = scrapes.find(EVENTS["library:scrape-progress"].last);
    assert.deepEqual([last.total, last.completed, last.matched, last.failed], [1, 1, 1, 0]);
    // A matched entry travels whole in its progress, with camelCase keys throughout.
    assert.ok(scrapes.some((p) => p.entry !== null && p.entry.id === scanned.entries[0].id), JSON.stringify(scrapes).slice(0, 400));

    const entryId = scanned.entries[0].id;
    await ok("rematch_library_entry", { entryId, matchName: "Arrival", fileName: null, renameOriginal: false, tmdbId: FILM.id, tmdbKind: "电影" });
    const rematches = await received("library:rematch-progress");
    checkPayloads("library:rematch-progress", rematches);
    assert.ok(rematches.every((p) => p.entryId === entryId));
    const steps = rematches.map((p) => p.step);
    assert.deepEqual(steps, [...steps].sort((a, b) => a - b), "the steps go forward");
  });

  it("sends music://scan-progress while a music folder is scanned", async () => {
    await ok("music_add_local_folder", { path: surface.files.music, label: "乐库" });
    const result = await ok("music_scan");
    assert.equal(result.added, 2);
    const events = await received("music://scan-progress");
    checkPayloads("music://scan-progress", events);
    assert.equal(events[0].phase, "collect");
    assert.deepEqual([events.at(-1).current, events.at(-1).total], [2, 2]);
  });

  it("sends subtitle-download-progress while a subtitle is downloaded from the double", async () => {
    const text = `1\n00:00:00,000 --> 00:00:02,000\n${"进度字幕 ".repeat(4000)}\n`;
    await surface.subtitles.control("opensubtitles-item", {
      id: "951",
      language: "en",
      release: "Arrival 2016",
      files: [{ fileId: 9501, fileName: "Arrival.2016.en.srt", text, delivery: { chunkBytes: 8000, chunkDelayMs: 20 } }],
    });
    const requestId = "progress-download";
    const path = await ok("download_opensubtitles", { apiKey: surface.subtitles.openSubtitlesKey, fileId: 9501, fileName: "Arrival.2016.en.srt", requestId });
    assert.ok(path.endsWith(".srt"));
    const events = await received("subtitle-download-progress");
    checkPayloads("subtitle-download-progress", events);
    assert.ok(events.every((p) => p.requestId === requestId));
    assert.ok(events.filter((p) => p.state === "downloading").length > 1, "several pieces of the body were told");
    assert.equal(events.at(-1).downloadedBytes, Buffer.byteLength(text));
  });

  it("sends ai-subtitle-progress while a window of subtitles is generated", async () => {
    const { label } = await ok("open_playback_window", {
      media: { title: "Arrival", src: `file://${surface.files.film}`, kind: "视频", poster: "", source: "本地文件", path: surface.files.film },
    });
    await surface.bridge.windowOpened(label);
    const request = {
      requestId: "progress-ai",
      mediaPath: surface.files.film,
      startSeconds: 0,
      windowSeconds: 300,
      engine: "jianying",
      language: "auto",
      subtitleLanguage: "zh-cn",
      translator: "bing",
    };
    const window = await ok("generate_ai_subtitle_window", { request }, label);
    assert.equal(window.cached, false);
    const events = await received("ai-subtitle-progress");
    checkPayloads("ai-subtitle-progress", events);
    assert.ok(events.every((p) => p.requestId === "progress-ai" && p.windowStart === 0 && p.windowEnd === 300));
    const states = events.map((p) => p.state);
    for (const state of ["extracting", "transcribing", "translating", "completed"]) assert.ok(states.includes(state), `${state} in ${states}`);
  });
});
