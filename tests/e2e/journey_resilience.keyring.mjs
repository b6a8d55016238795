// A user's journey through failures, against the cloud double, on the main
// window's pages: the program is killed (SIGKILL) while the library page
// scans a cloud folder it added and again while the music page shows a scan
// of a cloud music folder, and started again. The library scan resumes by
// itself from its checkpoint and the music page resumes its scan on the
// next music_scan: each shows the resumed scan under way and its result,
// the double's request log shows neither lists again a folder its
// checkpoint had finished, and each ends with every file of the drive. A
// second copy started on the same data folder during a scan hands its
// argument over to the running program's page and ends. No store is
// damaged: every JSON file of the data folder parses after each kill, and
// the temporary siblings a writer killed in the middle of a write leaves
// beside the stores the scan writes are gone once the program has run
// again. Every step is photographed (this file runs inside
// tests/platform/run_in_keyring_session.sh).
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, it } from "node:test";

import { startCloudDouble } from "./cloud-double.mjs";
import { bridgeBin, bridgeSuite, openBlankPage, pageInvoke, runProgram } from "./harness.mjs";
import { showLibrary } from "./library-support.mjs";
import { openMusicView } from "./music-support.mjs";
import { openMainPage, shoot } from "./views-support.mjs";

const LISTING = "/open-api/open/ufile/files";
const SIBLING = /\.\d+-\d+\.(tmp|part)$/;
// What the main page says of a handed-over path that names no file.
const MISSING_MEDIA = "本地媒体文件不存在或当前不可读取";

// `explain` adds what the failure message should show of the state then.
async function waitFor(what, read, timeout = 60_000, explain = () => "") {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await read();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}${await explain()}`);
    await new Promise((wake) => setTimeout(wake, 50));
  }
}

// Every file below the folder, by its path relative to it.
function filesBelow(folder) {
  const found = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else found.push(relative(folder, path));
    }
  };
  walk(folder);
  return found;
}

// The JSON stores that do not parse, and the writers' temporary siblings.
function damage(folder) {
  const unreadable = [];
  const siblings = [];
  for (const name of filesBelow(folder)) {
    if (SIBLING.test(name)) siblings.push(name);
    else if (name.endsWith(".json")) {
      try {
        JSON.parse(readFileSync(join(folder, name), "utf8"));
      } catch {
        unreadable.push(name);
      }
    }
  }
  return { unreadable, siblings };
}

// The folder ids the listings asked for, of the requests from `from` on.
async function listedFolders(cloud, from) {
  return (await cloud.requests(LISTING)).slice(from).map((request) => request.params.cid ?? "root");
}

// What a writer killed between writing and renaming leaves beside each
// store: its own temporary sibling, named by its process id.
function leaveSiblingsOf(pid, paths) {
  for (const path of paths) writeFileSync(`${path}.${pid}-999.tmp`, "{\"half\": ");
}

function readJson(path) {
  try {
    return JSON.parse(readFileSync(path, "utf8"));
  } catch {
    return null;
  }
}

describe("journey: resilience", () => {
  let cloud;
  let environment;
  let dataFolder;
  let bridge;
  let browser;
  let step = 0;
  const photo = (page, name) => shoot(page, `journey-resilience-${String(++step).padStart(2, "0")}-${name}`);

  const suite = bridgeSuite({ doubles: { cloud: startCloudDouble }, prepare: scriptDrive, started: signIn });
  async function scriptDrive() {
    ({ cloud, environment } = suite);
    await cloud.control("profile", { user_id: 20240101, user_name: "断点测试用户" });
    await cloud.control("token-lifetime", { expiresIn: 7200 });
    // A video tree of eleven folders and a music tree of nine, each folder
    // with files of its own.
    const items = [
      { id: "6001", parentId: "0", name: "影视", folder: true },
      { id: "7001", parentId: "0", name: "音乐", folder: true },
    ];
    for (let n = 1; n <= 10; n += 1) {
      const id = `6${100 + n}`;
      items.push({ id, parentId: "6001", name: `剧集 ${n}`, folder: true });
      items.push({ id: `${id}1`, parentId: id, name: `Show.S${String(n).padStart(2, "0")}E01.mkv`, size: 1000, pickCode: `pc${id}1` });
    }
    for (let n = 1; n <= 8; n += 1) {
      const id = `7${100 + n}`;
      items.push({ id, parentId: "7001", name: `专辑 ${n}`, folder: true });
      for (const t of [1, 2])
        items.push({ id: `${id}${t}`, parentId: id, name: `0${t} - Singer ${n} - Song ${t}.mp3`, size: 4000, pickCode: `pc${id}${t}` });
    }
    items.push({ id: "6002", parentId: "6001", name: "Film.2001.mkv", size: 1000, pickCode: "pc6002" });
    items.push({ id: "7002", parentId: "7001", name: "01 - Singer 0 - Intro.mp3", size: 4000, pickCode: "pc7002" });
    await cloud.control("drive/items", { items });
    dataFolder = join(environment.env.APPDATA, "com.zoziveded.desktop");
  }
  async function signIn() {
    ({ bridge, browser } = suite);
    const page = await browser.newPage();
    await openBlankPage(page, bridge.url);
    assert.equal((await pageInvoke(page, "begin_qel_login", { forceRefresh: true })).value?.state, "authorizing");
    await cloud.control("qr-status", { status: 2 });
    assert.equal((await pageInvoke(page, "poll_qel_login")).value?.state, "signedIn");
    await page.close();
  }

  // The double answers the next `passing` listings, and holds the later
  // ones until it is told again.
  const holdListings = (passing) => cloud.control("hold", { route: LISTING, passing });
  const liftHold = () => cloud.control("hold", { route: LISTING, held: false });

  // The main window's page of the running program, signed in.
  async function mainPage() {
    const main = await openMainPage(browser, bridge);
    await main.page.locator(".account-chip.is-logged").waitFor();
    return main;
  }

  // The page of a killed program: reloading it reaches nothing any more.
  async function showKilled(page, name) {
    const reloaded = await page.reload().then(
      () => "the page loaded again",
      (error) => error.message,
    );
    assert.match(reloaded, /ERR_CONNECTION_REFUSED/, "the killed program still answered its page");
    await photo(page, name);
    await page.context().close();
  }

  it("resumes a killed cloud library scan by itself from its checkpoint", async () => {
    // The library page adds the drive's video folder and scans it; the
    // double holds the listings after the first, so that the scan is caught
    // in the middle however slow the machine.
    let { page, alerts, errors } = await mainPage();
    await showLibrary(page);
    await page.locator(".library-source-entry").click();
    await page.locator(".library-source-manager").getByRole("button", { name: "添加存储" }).click();
    const picker = page.locator(".library-source-picker");
    await picker.getByRole("tab", { name: "Qel 网盘目录" }).click();
    await picker.locator(".library-cloud-folders").getByText("影视").click();
    await picker.locator(".library-cloud-breadcrumb", { hasText: "影视" }).waitFor();
    await picker.locator(".library-cloud-folders").getByText("剧集 10").waitFor();
    await holdListings(1);
    await picker.getByRole("button", { name: "添加当前目录：影视" }).click();
    const sourceRow = (page) => page.locator(".library-source-manager .library-source-row", { hasText: "影视" });
    let row = sourceRow(page);
    await row.waitFor();
    const added = (await pageInvoke(page, "get_library_snapshot")).value;
    const source = added.sources.find((s) => s.rootId === "6001");
    assert.ok(source, JSON.stringify(added));

    const folder = join(dataFolder, "library-scan-checkpoints");
    const checkpointPath = () => (existsSync(folder) ? readdirSync(folder).filter((name) => name.endsWith(".json")) : []).map((name) => join(folder, name))[0];
    const checkpointShows = (visited) => () => {
      const path = checkpointPath();
      const checkpoint = path && readJson(path);
      return checkpoint && checkpoint.visited.length >= visited && checkpoint.pending.length >= 2;
    };
    // The row's progress, as the scan's events tell it.
    const readFolders = (row, least) =>
      row
        .locator(".library-scan-status")
        .filter({ hasText: new RegExp(`已读取 (${least === 1 ? "[1-9]" : `[${least}-9]`}|\\d{2,}) 个目录 · 发现 \\d+ 个视频`) })
        .waitFor();
    // What a wait for the scan shows when it gives up: the checkpoint, the
    // row and what the program said.
    const scanState = async () =>
      `; checkpoint ${JSON.stringify(checkpointPath() && readJson(checkpointPath()))}; row ${await row.textContent().catch(() => "?")}; bridge said: ${bridge.stderr()}`;
    await waitFor("the scan under way", checkpointShows(1), 60_000, scanState);
    await readFolders(row, 1);
    assert.equal(await row.locator(".library-source-state").textContent(), "扫描中");
    await photo(page, "library-scanning");

    // A second copy on the same data folder hands over and ends: its
    // argument reaches the running program's page, which looks for the file.
    const copy = await runProgram(bridgeBin, ["/media/during the scan.mkv"], environment.env);
    assert.equal(copy.code, 0, copy.stderr);
    assert.equal(copy.stdout, "", "the second copy starts no server of its own");
    await waitFor("the handed-over argument on the running page", () => alerts.length > 0);
    assert.deepEqual(alerts, [MISSING_MEDIA]);

    // The scan goes on in the running program: two more folders.
    await holdListings(2);
    await waitFor("a checkpoint halfway", checkpointShows(3), 60_000, scanState);
    await readFolders(row, 3);
    await photo(page, "library-second-copy-handed-over");
    assert.deepEqual(errors, []);

    const killed = bridge.pid;
    await bridge.kill();
    const checkpoint = readJson(checkpointPath());
    assert.ok(checkpoint, "the checkpoint is whole after the kill");
    assert.deepEqual(damage(dataFolder).unreadable, []);
    leaveSiblingsOf(killed, [checkpointPath(), join(dataFolder, "library-sources.json"), join(dataFolder, "library.json")]);
    const finished = checkpoint.visited;
    const waiting = checkpoint.pending.map((folder) => folder.parentId);
    assert.ok(finished.includes("6001") && waiting.length >= 1, JSON.stringify(checkpoint));
    const seen = (await cloud.requests(LISTING)).length;
    await showKilled(page, "library-killed");

    // Started again, the listings still held: the resumed scan waits on
    // its first folder until the page shows the source, then three
    // listings go through for the page to see the resumed scan's own
    // progress (one of them may be taken by the killed program's request,
    // which the double still holds), then the rest.
    bridge = await suite.restartBridge();
    ({ page, alerts, errors } = await mainPage());
    await showLibrary(page);
    await page.locator(".library-source-entry").click();
    row = sourceRow(page);
    await row.waitFor();
    await holdListings(3);
    await readFolders(row, 1);
    assert.equal(await row.locator(".library-source-state").textContent(), "扫描中");
    await photo(page, "library-resumed-scanning");
    await liftHold();

    await row.locator(".library-source-state.ready").waitFor();
    await row.locator(".library-source-meta", { hasText: "已处理 0/11" }).waitFor();
    assert.match(await row.textContent(), /已处理 0\/11/, "the eleven files of the drive");
    const snapshot = await waitFor("the resumed scan's end", async () => {
      const answer = (await pageInvoke(page, "get_library_snapshot")).value;
      const stored = answer.sources.find((s) => s.id === source.id);
      return stored?.scanState === "ready" && answer;
    });
    const names = snapshot.entries.filter((entry) => entry.sourceId === source.id).map((entry) => entry.fileName).sort();
    assert.deepEqual(names, ["Film.2001.mkv", ...Array.from({ length: 10 }, (_, n) => `Show.S${String(n + 1).padStart(2, "0")}E01.mkv`)]);

    const relisted = await listedFolders(cloud, seen);
    assert.deepEqual(relisted.filter((id) => finished.includes(id)), [], `listed again: ${relisted}`);
    for (const id of waiting) assert.ok(relisted.includes(id), `${id} waited in the checkpoint and was listed`);
    assert.equal(checkpointPath(), undefined, "the checkpoint goes once the scan is stored");
    assert.deepEqual(damage(dataFolder), { unreadable: [], siblings: [] });
    await photo(page, "library-resumed-ready");
    assert.deepEqual(alerts, []);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it("resumes a killed music scan on the next music_scan from its checkpoint", async () => {
    // The cloud music folder added and the whole library scanned while the
    // music page shows it, the double holding the listings after the
    // second (each takes longer than the second the scan leaves between
    // two checkpoints, so every folder read is kept, however late the scan
    // gets to it): a restarted page resumes an unfinished scan of the whole
    // library (music_scan), not one of a single folder.
    let { page, alerts, errors } = await mainPage();
    assert.equal((await pageInvoke(page, "music_add_folder", { cid: "7001", label: "音乐" })).outcome, "resolve");
    await openMusicView(page);
    const tab = (name) => page.locator(".music-tabs").getByRole("button", { name, exact: true });
    await tab("文件夹").click();
    await page.locator(".music-folder-row", { hasText: "音乐" }).waitFor();
    await cloud.control("delay", { route: LISTING, delayMs: 1200 });
    await holdListings(2);
    void pageInvoke(page, "music_scan").catch(() => null);
    const checkpointPath = join(dataFolder, "music-scan-checkpoint.json");
    await waitFor("a music checkpoint halfway", () => {
      const checkpoint = readJson(checkpointPath);
      return checkpoint && checkpoint.visited.length >= 2 && checkpoint.queue.length >= 2;
    });
    const progress = page.locator(".music-progress");
    await progress.filter({ hasText: /^正在扫描 专辑 \d+/ }).waitFor();
    await photo(page, "music-scanning");
    assert.deepEqual(errors, []);

    const killed = bridge.pid;
    await bridge.kill();
    const checkpoint = readJson(checkpointPath);
    assert.ok(checkpoint, "the checkpoint is whole after the kill");
    assert.deepEqual(damage(dataFolder).unreadable, []);
    leaveSiblingsOf(killed, [checkpointPath, join(dataFolder, "music-tracks.json")]);
    const finished = checkpoint.visited;
    assert.ok(finished.includes("7001") && checkpoint.queue.length >= 1, JSON.stringify(checkpoint));
    const seen = (await cloud.requests(LISTING)).length;
    await showKilled(page, "music-killed");

    // Started again: the music page finds the unfinished scan and resumes
    // it with music_scan, showing its progress while the listings are
    // still held, then its result.
    bridge = await suite.restartBridge();
    ({ page, alerts, errors } = await mainPage());
    const scanned = page.waitForResponse((response) => new URL(response.url()).pathname === "/ipc/music_scan");
    await openMusicView(page);
    await page.locator(".music-progress", { hasText: /^正在扫描 专辑 \d+ · 请等待文件扫描完成/ }).waitFor();
    await photo(page, "music-resumed-scanning");
    await cloud.control("delay", { route: LISTING, delayMs: 0 });
    await liftHold();
    const answer = await scanned;
    assert.equal(answer.headers()["x-zoz-outcome"], "resolve", await answer.text());
    const notice = page.locator(".music-refresh-status", { hasText: "扫描完成，音乐库已自动刷新" });
    await notice.waitFor();
    assert.equal(await notice.textContent(), "扫描完成，音乐库已自动刷新 · 17 首音乐 · 9 张专辑 · 9 位艺人");
    await page.locator(".music-progress").waitFor({ state: "detached" });

    const relisted = await listedFolders(cloud, seen);
    assert.deepEqual(relisted.filter((id) => finished.includes(id)), [], `listed again: ${relisted}`);
    assert.ok(relisted.length > 0, "the rest was listed");
    assert.equal((await pageInvoke(page, "music_count_tracks")).value, 17);
    assert.equal(existsSync(checkpointPath), false, "the checkpoint goes once the scan is stored");
    assert.deepEqual(damage(dataFolder), { unreadable: [], siblings: [] });
    await tab("专辑").click();
    const albums = page.locator(".music-entity-grid .music-entity-overlay strong");
    await albums.nth(8).waitFor();
    // One album a folder; the intro beside them takes the music folder's name.
    assert.deepEqual((await albums.allTextContents()).sort(), [...Array.from({ length: 8 }, (_, n) => `专辑 ${n + 1}`), "音乐"].sort());
    await photo(page, "music-resumed-done");
    assert.deepEqual(alerts, []);
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});
