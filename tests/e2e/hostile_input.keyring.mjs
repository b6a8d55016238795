// Hostile files, hostile service answers and kills, against the real
// program: while a lyric "file" is a FIFO nobody writes to, while links and
// FIFOs lie at the names beside a video where the NFO export could write,
// and while TMDB and the subtitle services answer with a redirect whose
// body never ends (or a file that trickles), the main thread keeps
// answering (`greet` within a second) and each call ends with its error or
// its result. A scrape cancelled while its request is held
// ends at once. The program killed (SIGKILL) in the middle of a local scan
// and of a scrape, and started again, shows the source as interrupted and
// scannable, and it scans again. The library page is photographed (this
// file runs inside tests/platform/run_in_keyring_session.sh).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { closeSync, constants, lstatSync, mkdirSync, openSync, readFileSync, symlinkSync, truncateSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";

import { startCloudDouble } from "./cloud-double.mjs";
import { bridgeSuite, collectEvents, collected, openBlankPage, pageInvoke, startSubtitlesDouble } from "./harness.mjs";
import { showLibrary, startTmdbDouble } from "./library-support.mjs";
import { openMainPage, shoot } from "./views-support.mjs";

const SEARCH = "/3/search/multi";
const OPENSUBTITLES_SEARCH = "/opensubtitles/api/v1/subtitles";
const ASSRT_SEARCH = "/assrt/v1/sub/search";
// A byte every 100 ms, without end: fast enough for any stall limit.
const TRICKLE = { contentLength: false, chunkBytes: 1, chunkDelayMs: 100, endless: true };
const GREETING = "Hello, x! You've been greeted from C++!";
// A metadata edit of every field the edit takes, its title locked.
const EDIT = {
  title: "",
  originalTitle: "",
  year: "",
  kind: "电视剧",
  overview: "",
  rating: null,
  director: "",
  certification: "",
  collectionName: "",
  originalLanguage: "",
  mediaRole: "main",
  extraType: "",
  lockedFields: ["title"],
};

function readJson(path) {
  try {
    return JSON.parse(readFileSync(path, "utf8"));
  } catch {
    return null;
  }
}

async function waitFor(what, read, timeout = 60_000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await read();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
    await new Promise((wake) => setTimeout(wake, 20));
  }
}

// The main thread answers a greeting within a second: the time from the
// page's request to its answer, measured in the page (the driver's own
// round trip to the browser is no part of the main thread's answer). The
// outer wait only bounds a hang.
async function greetsWithinASecond(page) {
  const started = Date.now();
  const timed = await Promise.race([
    page.evaluate(async () => {
      const sent = performance.now();
      const response = await fetch("/ipc/greet", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Zoz-Label": "main" },
        body: JSON.stringify({ name: "x" }),
      });
      const value = await response.json();
      return { ms: performance.now() - sent, value };
    }),
    new Promise((wake) => setTimeout(() => wake(null), 30_000)),
  ]);
  assert.ok(timed, `no greeting within 30 s (${Date.now() - started} ms): the main thread is held`);
  assert.ok(timed.ms <= 1000, `no greeting within a second (${Math.round(timed.ms)} ms): the main thread is held`);
  assert.equal(timed.value, GREETING);
}

// Opens each FIFO's other end for a moment, so that a reader or writer
// that waits on it goes on (only a program that opened it needs that).
function releaseFifos(paths, flags) {
  for (const path of paths) {
    try {
      closeSync(openSync(path, flags | constants.O_NONBLOCK));
    } catch {
      // nobody waits on it
    }
  }
}

describe("hostile input", () => {
  let cloud;
  let tmdb;
  let subtitles;
  let environment;
  let dataFolder;
  let bridge;
  let browser;
  let page;
  let step = 0;
  const photo = (shown, name) => shoot(shown, `hostile-input-${String(++step).padStart(2, "0")}-${name}`);
  const invoke = (command, args) => pageInvoke(page, command, args);

  const suite = bridgeSuite({
    doubles: { cloud: startCloudDouble, tmdb: startTmdbDouble, subtitles: startSubtitlesDouble },
    // A stall limit of an hour: only the rate floor (after 2 s) ends a trickle.
    env: {
      ZOZIVEDED_TMDB_STALL_SECONDS: "3600",
      ZOZIVEDED_TMDB_RATE_FLOOR_SECONDS: "2",
      ZOZIVEDED_SUBTITLE_STALL_SECONDS: "3600",
      ZOZIVEDED_SUBTITLE_RATE_FLOOR_SECONDS: "2",
    },
    prepare: async () => {
      ({ cloud, tmdb, subtitles, environment } = suite);
      await cloud.control("profile", { user_id: 20240101, user_name: "敌意输入测试用户" });
      dataFolder = join(environment.env.APPDATA, "com.zoziveded.desktop");
    },
    started: signIn,
  });
  async function signIn() {
    ({ bridge, browser } = suite);
    page = await browser.newPage();
    await openBlankPage(page, bridge.url);
    assert.equal((await invoke("begin_qel_login", { forceRefresh: true })).value?.state, "authorizing");
    await cloud.control("qr-status", { status: 2 });
    assert.equal((await invoke("poll_qel_login")).value?.state, "signedIn");
  }

  it("refuses a lyric file that is a FIFO, and keeps answering", async () => {
    const fifo = join(environment.home, "song.lrc");
    execFileSync("mkfifo", [fifo]);
    try {
      const importing = invoke("music_import_lyric", { fileId: "local:/m/a.mp3", path: fifo, title: "歌", artist: "人", durationMs: null });
      await greetsWithinASecond(page);
      const answer = await importing;
      assert.equal(answer.outcome, "reject", JSON.stringify(answer));
      assert.equal(answer.value.code, "music_lyric_file_read_failed");
    } finally {
      releaseFifos([fifo], constants.O_WRONLY);
    }
  });

  let mediaSource;
  let filmEntry;
  it("exports an NFO past the links and FIFOs planted beside the video, and keeps answering", async () => {
    const media = join(environment.home, "media");
    mkdirSync(media, { recursive: true });
    writeFileSync(join(media, "Film.mkv"), "not really a film");
    const added = await invoke("add_local_library_source", { path: media });
    assert.equal(added.outcome, "resolve", JSON.stringify(added));
    mediaSource = added.value.sources.find((source) => source.sourceType === "local").id;
    const scanned = await invoke("scan_library_source", { sourceId: mediaSource });
    assert.equal(scanned.outcome, "resolve", JSON.stringify(scanned));
    filmEntry = scanned.value.entries.find((entry) => entry.fileName === "Film.mkv").id;

    // At every name a writer numbering its temporary files could take: a
    // link to a file elsewhere, or a FIFO nobody reads.
    const outside = join(environment.home, "outside.txt");
    writeFileSync(outside, "keep me");
    const links = [];
    const fifos = [];
    for (let n = 0; n < 400; n += 1) {
      const name = join(media, `Film.nfo.${bridge.pid}-${n}.tmp`);
      if (n % 2 === 0) {
        symlinkSync(outside, name);
        links.push(name);
      } else {
        fifos.push(name);
      }
    }
    execFileSync("mkfifo", fifos);
    try {
      const exporting = invoke("export_library_nfo", { entryId: filmEntry, overwrite: false });
      await greetsWithinASecond(page);
      const answer = await exporting;
      assert.equal(answer.outcome, "resolve", JSON.stringify(answer));
      assert.equal(answer.value, join(media, "Film.nfo"));
    } finally {
      releaseFifos(fifos, constants.O_RDONLY);
    }
    assert.ok(lstatSync(join(media, "Film.nfo")).isFile(), "the NFO is a file of its own");
    assert.match(readFileSync(join(media, "Film.nfo"), "utf8"), /<title>Film\.mkv<\/title>/);
    assert.equal(readFileSync(outside, "utf8"), "keep me");
    assert.ok(links.every((link) => lstatSync(link).isSymbolicLink()));
    assert.ok(fifos.every((fifo) => lstatSync(fifo).isFIFO()));
  });

  it("ends a TMDB search whose redirect never ends, and keeps answering", async () => {
    assert.equal((await invoke("test_tmdb_api_key", { apiKey: tmdb.v3Key })).value?.verified, true);
    await tmdb.control("answer", { route: SEARCH, status: 302, headers: { Location: `${tmdb.base}${SEARCH}?query=x` }, trickle: true });
    const started = Date.now();
    const searching = invoke("search_library_match_candidates", { query: "Alien" });
    await greetsWithinASecond(page);
    const answer = await searching;
    assert.equal(answer.outcome, "reject", JSON.stringify(answer));
    assert.equal(answer.value.code, "tmdb_search_failed");
    assert.ok(Date.now() - started < 60_000, `the search took ${Date.now() - started} ms`);
  });

  it("ends subtitle searches whose redirects never end and a download that trickles, and keeps answering", async () => {
    const base = subtitles.base;
    const trickling = (route, location) =>
      subtitles.control("answer", { route, status: 302, body: " ", headers: { Location: location }, delivery: TRICKLE });
    const cases = [
      {
        what: "the OpenSubtitles search",
        script: () => trickling(OPENSUBTITLES_SEARCH, `${base}${OPENSUBTITLES_SEARCH}?query=x`),
        call: () => invoke("search_opensubtitles", { apiKey: subtitles.openSubtitlesKey, query: "Alien", language: "" }),
        code: "subtitle_search_network_failed",
      },
      {
        what: "the ASSRT search",
        script: () => trickling(ASSRT_SEARCH, `${base}${ASSRT_SEARCH}?q=x`),
        call: () => invoke("search_assrt", { token: subtitles.assrtToken, query: "Alien", language: "" }),
        code: "subtitle_search_network_failed",
      },
      {
        what: "the OpenSubtitles download",
        script: () =>
          subtitles.control("opensubtitles-item", {
            id: "701",
            language: "zh-cn",
            release: "Alien",
            files: [{ fileId: 7001, fileName: "slow.srt", text: "1", delivery: TRICKLE }],
          }),
        call: () => invoke("download_opensubtitles", { apiKey: subtitles.openSubtitlesKey, fileId: 7001, fileName: "slow.srt", requestId: "r1" }),
        code: "subtitle_file_read_failed",
      },
    ];
    for (const c of cases) {
      await c.script();
      const started = Date.now();
      const calling = c.call();
      await greetsWithinASecond(page);
      const answer = await calling;
      assert.equal(answer.outcome, "reject", `${c.what}: ${JSON.stringify(answer)}`);
      assert.equal(answer.value.code, c.code, c.what);
      assert.ok(Date.now() - started < 60_000, `${c.what} took ${Date.now() - started} ms`);
    }
    await subtitles.control("reset", {});
  });

  it("stops a scrape whose request is held, at once", async () => {
    await tmdb.control("answer", { route: SEARCH, stall: true, times: 5 });
    const before = (await tmdb.requests(SEARCH)).length;
    const scraping = invoke("scrape_library_source", { sourceId: mediaSource });
    await waitFor("the scrape's search", async () => (await tmdb.requests(SEARCH)).length > before);
    await greetsWithinASecond(page);
    assert.equal((await invoke("cancel_scrape_library")).outcome, "resolve");
    const answer = await Promise.race([scraping, new Promise((wake) => setTimeout(() => wake(null), 15_000))]);
    await tmdb.control("release-stalls", {});
    assert.ok(answer, "the scrape still waits on its request");
    assert.equal(answer.outcome, "resolve", JSON.stringify(answer));
    const source = answer.value.sources.find((s) => s.id === mediaSource);
    assert.equal(source.scrapeState, "pending");
    assert.equal(source.scrapeError, "已停止刮削，剩余 1 个文件待处理");
    const film = answer.value.entries.find((entry) => entry.id === filmEntry);
    assert.equal(film.scrapeState, "pending", "the entry whose request was cut is not failed");
    assert.equal((await tmdb.requests(SEARCH)).length, before + 1);
    await tmdb.control("reset", {});
  });

  // The main page of the program started again, on the library's sources.
  async function sourcesPage() {
    const shown = await openMainPage(browser, bridge);
    await shown.page.locator(".account-chip.is-logged").waitFor();
    await showLibrary(shown.page);
    await shown.page.locator(".library-source-entry").click();
    return shown;
  }

  async function restart() {
    await page.context().close();
    bridge = await suite.restartBridge();
    page = await browser.newPage();
    await openBlankPage(page, bridge.url);
  }

  it("settles a local scan killed midway: the source says so, keeps what was acknowledged and scans again", async () => {
    // Four hundred videos, each beside a large (sparse) NFO: a scan that
    // takes a while.
    const big = join(environment.home, "大片库");
    for (let n = 0; n < 400; n += 1) {
      const folder = join(big, `第 ${Math.floor(n / 40)} 季`);
      mkdirSync(folder, { recursive: true });
      writeFileSync(join(folder, `Show.S01E${String(n).padStart(3, "0")}.mkv`), "v");
      const nfo = join(folder, `Show.S01E${String(n).padStart(3, "0")}.nfo`);
      writeFileSync(nfo, "<episodedetails><title>");
      truncateSync(nfo, 3 << 20);
    }
    const added = await invoke("add_local_library_source", { path: big });
    const source = added.value.sources.find((s) => s.root === big || s.name === "大片库");
    assert.ok(source, JSON.stringify(added.value.sources));
    // Scanned once, and one episode edited: both acknowledged.
    const first = await invoke("scan_library_source", { sourceId: source.id });
    assert.equal(first.outcome, "resolve", JSON.stringify(first));
    const episode = first.value.entries.find((entry) => entry.fileName === "Show.S01E007.mkv");
    const edit = { ...EDIT, title: "被编辑的一集" };
    const edited = await invoke("update_library_metadata", { entryIds: [episode.id], update: edit });
    assert.equal(edited.outcome, "resolve", JSON.stringify(edited));
    const keptEntry = (snapshot) => snapshot.entries.find((entry) => entry.id === episode.id);
    assert.equal(keptEntry(edited.value).title, "被编辑的一集");

    await collectEvents(page, "library:scan-progress");
    void invoke("scan_library_source", { sourceId: source.id }).catch(() => null);
    const [running] = await collected(page, "library:scan-progress", 1);
    assert.equal(running.state, "running");
    await bridge.kill();
    const stored = readJson(join(dataFolder, "library-sources.json")).find((s) => s.id === source.id);
    assert.equal(stored.scanState, "running", "killed in the middle of the scan");

    await restart();
    const settled = (await invoke("get_library_snapshot")).value;
    assert.equal(settled.entries.filter((entry) => entry.sourceId === source.id).length, 400);
    assert.equal(keptEntry(settled).title, "被编辑的一集", "the edit acknowledged before the kill is stored");
    const shown = await sourcesPage();
    const row = shown.page.locator(".library-source-manager .library-source-row", { hasText: "大片库" });
    await row.locator(".library-source-state", { hasText: "扫描需重试" }).waitFor();
    assert.equal(await row.locator(".library-source-error").first().textContent(), "扫描失败：扫描被中断，请重新扫描");
    const scanButton = row.getByRole("button", { name: "重试扫描" });
    assert.equal(await scanButton.isEnabled(), true, "the source can be scanned again");
    await photo(shown.page, "scan-interrupted");
    await scanButton.click();
    await row.locator(".library-source-state.ready").waitFor({ timeout: 120_000 });
    await photo(shown.page, "scanned-again");
    const snapshot = (await invoke("get_library_snapshot")).value;
    assert.equal(snapshot.sources.find((s) => s.id === source.id).scanState, "ready");
    assert.equal(snapshot.entries.filter((entry) => entry.sourceId === source.id).length, 400);
    assert.equal(keptEntry(snapshot).title, "被编辑的一集", "and kept by the scan");
    assert.deepEqual(shown.errors, []);
    await shown.page.context().close();
  });

  it("settles a scrape killed midway: the source shows what is left", async () => {
    await tmdb.control("answer", { route: SEARCH, stall: true, times: 5 });
    const before = (await tmdb.requests(SEARCH)).length;
    void invoke("scrape_library_source", { sourceId: mediaSource }).catch(() => null);
    await waitFor("the scrape's search", async () => (await tmdb.requests(SEARCH)).length > before);
    await bridge.kill();
    await tmdb.control("release-stalls", {});
    const stored = readJson(join(dataFolder, "library-sources.json")).find((s) => s.id === mediaSource);
    assert.equal(stored.scrapeState, "running", "killed in the middle of the scrape");

    await restart();
    const snapshot = (await invoke("get_library_snapshot")).value;
    const source = snapshot.sources.find((s) => s.id === mediaSource);
    assert.equal(source.scrapeState, "pending");
    assert.equal(source.scrapeError, "刮削被中断，剩余 1 个文件待处理");
    const shown = await sourcesPage();
    const row = shown.page.locator(".library-source-manager .library-source-row", { hasText: "media" });
    await row.locator(".library-source-error", { hasText: "刮削被中断，剩余 1 个文件待处理" }).waitFor();
    await photo(shown.page, "scrape-interrupted");
    assert.deepEqual(shown.errors, []);
    await shown.page.context().close();
    await tmdb.control("reset", {});
  });
});
