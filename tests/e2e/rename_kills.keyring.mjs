// Kills in the middle of renames: the program is killed (SIGKILL, through
// the preloaded rename_kill_shim.so, right after a chosen rename of its
// own) while a re-match renames a video with its companion files, while a
// rollback renames them back, while a track is renamed and while an album
// folder is, and started again. What the program had acknowledged before
// (a TMDB match, a lyric, featured marks) is still there, the interrupted
// rename is whole on disk, in the stores and in the rename history (so it
// can be rolled back), and a scan afterwards keeps every entry and track
// with what it had. The calls go over plain HTTP; this file runs inside
// tests/platform/run_in_keyring_session.sh, where the TMDB key is kept.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, realpathSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { describe, it } from "node:test";

import { bridgeBin, bridgeSuite, closedServices } from "./harness.mjs";
import { startTmdbDouble } from "./library-support.mjs";
import { makeAudio } from "./views-support.mjs";

const SHIM = join(dirname(bridgeBin), "rename_kill_shim.so");
const STEM = "Arrival.2016.1080p.BluRay.x264";
const NEW_STEM = "Arrival (2016)";
// The video and the companions the library counts as its own.
const SUFFIXES = [".mkv", ".srt", ".chs.srt", "-poster.jpg"];
const ARRIVAL = 329865;

// A command over plain HTTP: its value, or an error with the rejection.
async function call(bridge, command, args = {}) {
  const response = await fetch(`${bridge.origin}/ipc/${encodeURIComponent(command)}`, {
    method: "POST",
    headers: { "X-Zoz-Token": bridge.token, "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  const text = await response.text();
  if (response.headers.get("X-Zoz-Outcome") !== "resolve") throw new Error(`${command}: ${text}`);
  return JSON.parse(text);
}

describe("a kill in the middle of a rename", () => {
  let tmdb;
  let environment;
  let films;
  let album;
  // Each call starts a program of its own on the suite's data folders,
  // `extra` over its environment (the shim preloaded, say).
  const suite = bridgeSuite({
    doubles: { tmdb: startTmdbDouble },
    env: closedServices(),
    bridge: false,
    browser: false,
    prepare: acknowledgeBeforeKills,
  });
  const start = (extra = {}) => suite.startBridge({ env: extra });

  // Starts the program to die right after the rename to a path ending with
  // `target` (its `count`-th), makes the call, and sees it killed.
  async function killedDuring(target, command, args, count = 1) {
    const doomed = await start({ LD_PRELOAD: SHIM, ZOZ_KILL_AFTER_RENAME_TO: target, ZOZ_KILL_AFTER_COUNT: String(count) });
    const outcome = await call(doomed, command, args).then(
      (value) => ({ value }),
      (error) => ({ error }),
    );
    // A connection that breaks off is a TypeError of fetch; an answer is not.
    if (!(outcome.error instanceof TypeError)) {
      await doomed.kill();
      assert.fail(`${command} was answered, the program not killed: ${outcome.error ?? JSON.stringify(outcome.value)}`);
    }
    assert.equal(await doomed.stopped, null, `killed by a signal: ${doomed.stderr()}`);
  }

  // A call on a program started for it, which then ends.
  async function withProgram(body) {
    const bridge = await start();
    try {
      return await body(bridge);
    } finally {
      await bridge.stop();
    }
  }

  const present = (folder, names) => names.filter((name) => existsSync(join(folder, name)));
  const named = (stem) => SUFFIXES.map((suffix) => stem + suffix);

  async function acknowledgeBeforeKills() {
    ({ tmdb, environment } = suite);
    await tmdb.control("title", {
      kind: "movie",
      id: ARRIVAL,
      details: { title: "Arrival", original_title: "Arrival", release_date: "2016-11-11", overview: "语言学家与来客", genres: [] },
    });
    films = join(environment.home, "Videos", "电影");
    mkdirSync(films, { recursive: true });
    for (const name of named(STEM)) writeFileSync(join(films, name), name);
    writeFileSync(join(films, "Other.srt"), "another film's");
    films = realpathSync(films);
    const music = join(environment.home, "Music");
    album = join(music, "Old Album");
    makeAudio(join(album, "01 - Band - One.mp3"), 1);
    makeAudio(join(album, "02 - Band - Two.mp3"), 1);
    writeFileSync(join(album, "01 - Band - One.lrc"), "[00:00.00]第一句\n");
    album = realpathSync(album);

    // What the program acknowledges before any kill: a TMDB match, a track's
    // lyric and featured marks.
    await withProgram(async (bridge) => {
      await call(bridge, "save_tmdb_api_key", { apiKey: tmdb.v3Key });
      assert.equal((await call(bridge, "test_tmdb_api_key", { apiKey: tmdb.v3Key })).verified, true);
      const added = await call(bridge, "add_local_library_source", { path: films });
      const scanned = await call(bridge, "scan_library_source", { sourceId: added.sources[0].id });
      assert.equal(scanned.entries.length, 1);
      const matched = await call(bridge, "rematch_library_entry", {
        entryId: scanned.entries[0].id, matchName: "Arrival", fileName: null, renameOriginal: false, tmdbId: ARRIVAL, tmdbKind: "电影",
      });
      assert.equal(matched.entries[0].tmdbId, ARRIVAL);
      assert.equal(matched.entries[0].metadata.sidecarSubtitles.length, 2);

      await call(bridge, "music_add_local_folder", { path: realpathSync(music), label: "乐库" });
      await call(bridge, "music_scan");
      const one = "local:" + join(album, "01 - Band - One.mp3");
      await call(bridge, "music_apply_lyric", { fileId: one, song: { title: "One", artist: "Band", lyric: "[00:00.00]第一句", source: "lrclib", durationMs: 1000 } });
      await call(bridge, "music_set_featured_track", { fileId: one, featured: true });
      const albums = await call(bridge, "music_list_albums");
      await call(bridge, "music_set_featured_album", { albumId: albums.find((a) => a.title === "Old Album").id, featured: true });
    });
  }

  // The library's side after a start: the one entry, its newest rename
  // record, and the same after a scan of the source.
  async function libraryState(bridge) {
    const snapshot = await call(bridge, "get_library_snapshot");
    assert.equal(snapshot.entries.length, 1);
    const entry = snapshot.entries[0];
    const history = await call(bridge, "list_library_rename_history", { entryIds: [entry.id] });
    return { entry, history, source: snapshot.sources[0].id };
  }

  // Every step of a re-match's rename: right after the video, right after a
  // companion (the others not yet moved), right after the entries were
  // written, right after the history was written.
  const steps = [
    ["the video's rename", `/${NEW_STEM}.mkv`],
    ["a companion's rename", `/${NEW_STEM}.chs.srt`],
    ["the entries' write", "/library.json"],
    ["the history's write", "/library-rename-history.json"],
  ];
  for (const [step, target] of steps) {
    it(`leaves a re-match's rename whole after a kill right after ${step}`, async () => {
      const { entry } = await withProgram(libraryState);
      await killedDuring(target, "rematch_library_entry", {
        entryId: entry.id, matchName: "Arrival", fileName: NEW_STEM, renameOriginal: true, tmdbId: ARRIVAL, tmdbKind: "电影",
      });

      await withProgram(async (bridge) => {
        // The store and the disk agree on the video.
        const { entry: renamed, history } = await libraryState(bridge);
        assert.ok(existsSync(join(films, `${NEW_STEM}.mkv`)));
        assert.equal(renamed.sourcePath, join(films, `${NEW_STEM}.mkv`), "the store names the file on disk");
        assert.equal(renamed.fileName, `${NEW_STEM}.mkv`);
        assert.equal(renamed.tmdbId, ARRIVAL, "the match acknowledged before is kept");
        // On disk: every companion under the new name too.
        assert.deepEqual(present(films, named(NEW_STEM)), named(NEW_STEM));
        assert.deepEqual(present(films, named(STEM)), []);
        assert.ok(existsSync(join(films, "Other.srt")));
        assert.deepEqual(renamed.metadata.sidecarSubtitles, [join(films, `${NEW_STEM}.chs.srt`), join(films, `${NEW_STEM}.srt`)]);
        assert.equal(renamed.metadata.sidecarPoster, join(films, `${NEW_STEM}-poster.jpg`));
        const open = history.filter((record) => record.revertedAt === null);
        assert.equal(open.length, 1, "recorded once");
        assert.equal(open[0].newFileName, `${NEW_STEM}.mkv`);
        assert.equal(open[0].sidecars.length, 3);
        // And the rename rolls back, companions too.
        await call(bridge, "rollback_library_rename", { operationId: open[0].id });
        assert.deepEqual(present(films, named(STEM)), named(STEM));
        assert.deepEqual(present(films, named(NEW_STEM)), []);
      });
    });
  }

  it("leaves a rollback whole after a kill right after the video went back", async () => {
    await withProgram(async (bridge) => {
      const { entry } = await libraryState(bridge);
      await call(bridge, "rematch_library_entry", {
        entryId: entry.id, matchName: "Arrival", fileName: NEW_STEM, renameOriginal: true, tmdbId: ARRIVAL, tmdbKind: "电影",
      });
    });
    const { history } = await withProgram(libraryState);
    const [record] = history.filter((r) => r.revertedAt === null);
    await killedDuring(`/${STEM}.mkv`, "rollback_library_rename", { operationId: record.id });

    await withProgram(async (bridge) => {
      assert.deepEqual(present(films, named(STEM)), named(STEM));
      assert.deepEqual(present(films, named(NEW_STEM)), []);
      const { entry, history: after, source } = await libraryState(bridge);
      assert.equal(entry.sourcePath, join(films, `${STEM}.mkv`));
      assert.equal(entry.tmdbId, ARRIVAL);
      assert.equal(entry.metadata.sidecarSubtitles.length, 2);
      assert.notEqual(after.find((r) => r.id === record.id).revertedAt, null, "the record is rolled back");
      const scanned = await call(bridge, "scan_library_source", { sourceId: source });
      assert.equal(scanned.entries[0].tmdbId, ARRIVAL);
    });
  });

  it("keeps the entry's match through a scan after a kill right after the video's rename", async () => {
    const { entry } = await withProgram(libraryState);
    await killedDuring(`/${NEW_STEM}.mkv`, "rematch_library_entry", {
      entryId: entry.id, matchName: "Arrival", fileName: NEW_STEM, renameOriginal: true, tmdbId: ARRIVAL, tmdbKind: "电影",
    });
    await withProgram(async (bridge) => {
      const { source } = await libraryState(bridge);
      const scanned = await call(bridge, "scan_library_source", { sourceId: source });
      assert.equal(scanned.entries.length, 1, "not dropped and added again");
      assert.equal(scanned.entries[0].sourcePath, join(films, `${NEW_STEM}.mkv`));
      assert.equal(scanned.entries[0].tmdbId, ARRIVAL, "the match acknowledged before is kept");
      assert.equal(scanned.entries[0].metadata.sidecarSubtitles.length, 2);
    });
  });

  // The music library's side: the tracks by file name, and the featured ids.
  async function musicState(bridge) {
    const snapshot = await call(bridge, "music_get_snapshot");
    const featured = await call(bridge, "music_get_featured");
    return { tracks: snapshot.tracks, featured };
  }

  it("leaves a track's rename whole after a kill right after the file's rename", async () => {
    const oldId = "local:" + join(album, "01 - Band - One.mp3");
    await killedDuring("/01 - Band - Uno.mp3", "music_rename_track", { fileId: oldId, newName: "01 - Band - Uno" });

    await withProgram(async (bridge) => {
      const newPath = join(album, "01 - Band - Uno.mp3");
      assert.ok(existsSync(newPath));
      for (const round of ["after the start", "after a scan"]) {
        if (round === "after a scan") await call(bridge, "music_scan");
        const { tracks, featured } = await musicState(bridge);
        assert.equal(tracks.length, 2, round);
        const uno = tracks.find((track) => track.path === newPath);
        assert.ok(uno, `${round}: the index names the new path`);
        assert.equal(uno.fileId, `local:${newPath}`);
        assert.equal(uno.lyric, "[00:00.00]第一句", `${round}: the lyric is kept`);
        assert.deepEqual(featured.tracks.map((track) => track.fileId), [uno.fileId], round);
      }
      assert.ok(existsSync(join(album, "01 - Band - Uno.lrc")), "the lyric file went along");
      assert.ok(!existsSync(join(album, "01 - Band - One.lrc")));
    });
  });

  it("leaves an album's rename whole after a kill right after the folder's rename", async () => {
    const { albumId } = await withProgram(async (bridge) => {
      const albums = await call(bridge, "music_list_albums");
      return { albumId: albums.find((a) => a.title === "Old Album").id };
    });
    await killedDuring("/Greatest Hits", "music_rename_album", { albumId, newName: "Greatest Hits" });

    await withProgram(async (bridge) => {
      const moved = join(dirname(album), "Greatest Hits");
      assert.ok(!existsSync(album));
      assert.ok(readdirSync(moved).includes("02 - Band - Two.mp3"));
      for (const round of ["after the start", "after a scan"]) {
        if (round === "after a scan") await call(bridge, "music_scan");
        const { tracks, featured } = await musicState(bridge);
        assert.equal(tracks.length, 2, round);
        assert.ok(tracks.every((track) => track.path.startsWith(moved + "/")), `${round}: ${JSON.stringify(tracks.map((t) => t.path))}`);
        assert.ok(tracks.every((track) => track.album === "Greatest Hits"), round);
        const uno = tracks.find((track) => track.name === "01 - Band - Uno.mp3");
        assert.equal(uno.lyric, "[00:00.00]第一句", `${round}: the lyric is kept`);
        assert.deepEqual(featured.tracks.map((track) => track.fileId), [uno.fileId], round);
        assert.deepEqual(featured.albums.map((a) => a.title), ["Greatest Hits"], round);
      }
    });
  });
});
