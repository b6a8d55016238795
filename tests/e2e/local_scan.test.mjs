// A real folder tree scanned into the local catalogue from a page of the
// browser bridge, with the progress events the page receives.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, realpathSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { before, describe, it } from "node:test";

import { bridgeSuite, collectEvents, collected, pageInvoke } from "./harness.mjs";

function ffmpeg(args) {
  const run = spawnSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-nostdin", "-y", ...args]);
  assert.equal(run.status, 0, `ffmpeg failed: ${run.stderr}`);
}

// Nested folders, names in Chinese and with spaces, hidden files, a link
// loop and a link to a folder of media outside, files that are no media.
function buildTree(base) {
  const root = join(base, "我的 媒体");
  const outside = join(base, "outside");
  for (const folder of [root, join(root, "剧集 一", "Season 1"), join(root, ".hidden folder"), outside]) {
    mkdirSync(folder, { recursive: true });
  }
  const video = join(base, "source.mp4");
  const audio = join(base, "source.flac");
  ffmpeg(["-f", "lavfi", "-i", "testsrc=duration=0.4:size=64x48:rate=25", "-c:v", "libx264",
          "-preset", "ultrafast", video]);
  ffmpeg(["-f", "lavfi", "-i", "sine=duration=0.4", audio]);
  const media = [];
  const place = (relative, from) => {
    copyFileSync(from, join(root, relative));
    media.push(relative);
  };
  for (let i = 1; i <= 30; i += 1) place(`剧集 一/Season 1/第 ${String(i).padStart(2, "0")} 集.mp4`, video);
  place("Movie Night.MKV", video);
  place(".secret.mp3", audio);
  place(".hidden folder/song.flac", audio);
  for (const name of ["notes.txt", ".mkv", "cover.jpg", "x.mp3.part"]) writeFileSync(join(root, name), "x");
  copyFileSync(video, join(outside, "elsewhere.mp4"));
  symlinkSync(root, join(root, "loop"));
  symlinkSync(outside, join(root, "outside link"));
  return { root: realpathSync(root), media };
}

describe("local catalogue through the bridge", () => {
  let bridge;
  let browser;
  let tree;
  const suite = bridgeSuite({
    prepare: () => {
      const base = mkdtempSync(join(process.env.ZOZ_TEST_ROOT ?? tmpdir(), "scan-"));
      tree = buildTree(base);
    },
  });
  before(() => ({ bridge, browser } = suite));

  it("scans the tree with progress in order and keeps ids on a rescan", async () => {
    const page = await browser.newPage();
    await page.goto(bridge.url);
    await collectEvents(page, "local:scan-progress");

    const added = await pageInvoke(page, "add_local_source", { path: `${tree.root}/` });
    assert.equal(added.outcome, "resolve");
    const source = added.value.sources[0];
    assert.equal(source.name, "我的 媒体");
    assert.equal(source.scanState, "idle");

    const scanned = await pageInvoke(page, "scan_local_source", { sourceId: source.id });
    assert.equal(scanned.outcome, "resolve", JSON.stringify(scanned.value));
    const count = tree.media.length;
    const events = await collected(page, "local:scan-progress", 3);
    assert.deepEqual(events.map((e) => [e.state, e.scanned]), [
      ["running", 1],
      ["running", 25],
      ["completed", count],
    ]);
    assert.deepEqual(Object.keys(events[0]), ["sourceId", "state", "scanned", "currentPath", "message"]);
    // The walk goes depth first in byte order: ".hidden folder" comes first.
    assert.equal(events[0].currentPath, `${tree.root}/.hidden folder/song.flac`);
    assert.equal(events[0].sourceId, source.id);
    assert.equal(events[2].currentPath, null);

    const { sources, entries } = scanned.value;
    assert.equal(sources[0].scanState, "ready");
    assert.equal(sources[0].itemCount, count);
    assert.deepEqual(entries.map((e) => e.relativePath).sort(), [...tree.media].sort());
    assert.deepEqual(Object.keys(entries[0]), [
      "id", "sourceId", "fileName", "relativePath", "path", "mediaType", "size", "modifiedAt",
      "lastSeenAt", "isAvailable",
    ]);
    const names = entries.map((e) => e.fileName.toLowerCase());
    assert.deepEqual(names, [...names].sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b))));
    assert.equal(entries.find((e) => e.fileName === "song.flac").mediaType, "audio");
    assert.equal(entries.find((e) => e.fileName === "Movie Night.MKV").mediaType, "video");

    const again = await pageInvoke(page, "scan_local_source", { sourceId: source.id });
    const ids = (list) => Object.fromEntries(list.map((e) => [e.relativePath, e.id]));
    assert.deepEqual(ids(again.value.entries), ids(entries));
    const catalog = await pageInvoke(page, "get_local_catalog");
    assert.deepEqual(catalog.value, again.value);
    await page.close();
  });
});
