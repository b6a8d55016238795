// A user's journey through failures, against the cloud double: the program
// is killed (SIGKILL) while the video library scans a cloud folder and
// again while the music library scans one, and started again. The library
// scan resumes by itself from its checkpoint and the music scan resumes on
// the next music_scan: the double's request log shows neither lists again
// a folder its checkpoint had finished, and each ends with every file of
// the drive. A second copy started on the same data folder during a scan
// hands its arguments over and ends. No store is damaged: every JSON file
// of the data folder parses after each kill, and the temporary siblings a
// writer killed in the middle of a write leaves beside the stores the scan
// writes are gone once the program has run again.
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join, relative } from "node:path";
import { after, before, describe, it } from "node:test";

import { startCloudDouble } from "./cloud-double.mjs";
import { bridgeBin, launchBrowser, makeEnvironment, openBlankPage, pageInvoke, runProgram, startBridge } from "./harness.mjs";
import { showLibrary } from "./library-support.mjs";
import { openMainPage, shoot } from "./views-support.mjs";

const LISTING = "/open-api/open/ufile/files";
const SIBLING = /\.\d+-\d+\.(tmp|part)$/;

async function waitFor(what, read, timeout = 60_000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await read();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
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
  before(async () => {
    cloud = await startCloudDouble();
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
    environment = makeEnvironment(cloud.environment);
    dataFolder = join(environment.env.APPDATA, "com.zoziveded.desktop");
    bridge = await startBridge({ environment });
    browser = await launchBrowser();
    const page = await browser.newPage();
    await openBlankPage(page, bridge.url);
    assert.equal((await pageInvoke(page, "begin_qel_login", { forceRefresh: true })).value?.state, "authorizing");
    await cloud.control("qr-status", { status: 2 });
    assert.equal((await pageInvoke(page, "poll_qel_login")).value?.state, "signedIn");
    await page.close();
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
    cloud?.stop();
  });

  // A blank page of the running program (its calls carry the token).
  async function blankPage() {
    const page = await browser.newPage();
    await openBlankPage(page, bridge.url);
    return page;
  }

  it("resumes a killed cloud library scan by itself from its checkpoint", async () => {
    let page = await blankPage();
    const added = await pageInvoke(page, "add_cloud_library_source", { parentId: "6001", name: "影视" });
    const source = added.value.sources.find((s) => s.rootId === "6001");
    assert.ok(source, JSON.stringify(added.value));
    // Slow listings, so that the scan is caught in the middle.
    await cloud.control("delay", { route: LISTING, delayMs: 400 });
    void pageInvoke(page, "scan_library_source", { sourceId: source.id }).catch(() => null);
    const folder = join(dataFolder, "library-scan-checkpoints");
    const checkpointPath = () => (existsSync(folder) ? readdirSync(folder).filter((name) => name.endsWith(".json")) : []).map((name) => join(folder, name))[0];
    const checkpointShows = (visited) => () => {
      const path = checkpointPath();
      const checkpoint = path && readJson(path);
      return checkpoint && checkpoint.visited.length >= visited && checkpoint.pending.length >= 2;
    };
    await waitFor("the scan under way", checkpointShows(1));

    // A second copy on the same data folder hands over and ends.
    const copy = await runProgram(bridgeBin, ["/media/during the scan.mkv"], environment.env);
    assert.equal(copy.code, 0, copy.stderr);
    assert.equal(copy.stdout, "", "the second copy starts no server of its own");

    await waitFor("a checkpoint halfway", checkpointShows(3));
    const killed = bridge.pid;
    await bridge.kill();
    await page.close();
    const checkpoint = readJson(checkpointPath());
    assert.ok(checkpoint, "the checkpoint is whole after the kill");
    assert.deepEqual(damage(dataFolder).unreadable, []);
    leaveSiblingsOf(killed, [checkpointPath(), join(dataFolder, "library-sources.json"), join(dataFolder, "library.json")]);
    const finished = checkpoint.visited;
    const waiting = checkpoint.pending.map((folder) => folder.parentId);
    assert.ok(finished.includes("6001") && waiting.length >= 1, JSON.stringify(checkpoint));
    const seen = (await cloud.requests(LISTING)).length;

    await cloud.control("delay", { route: LISTING, delayMs: 0 });
    bridge = await startBridge({ environment });
    page = await blankPage();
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
    await page.close();

    const { page: main } = await openMainPage(browser, bridge);
    await main.waitForSelector(".account-chip.is-logged");
    await showLibrary(main);
    await main.locator(".library-source-entry").click();
    const row = main.locator(".library-source-manager .library-source-row", { hasText: "影视" });
    await row.locator(".library-source-state.ready").waitFor();
    assert.match(await row.textContent(), /已处理 0\/11/, "the eleven files of the drive");
    await shoot(main, "journey-resilience-library-after-resume");
    await main.context().close();
  });

  it("resumes a killed music scan on the next music_scan from its checkpoint", async () => {
    let page = await blankPage();
    assert.equal((await pageInvoke(page, "music_add_folder", { cid: "7001", label: "音乐" })).outcome, "resolve");
    await cloud.control("delay", { route: LISTING, delayMs: 400 });
    void pageInvoke(page, "music_scan").catch(() => null);
    const checkpointPath = join(dataFolder, "music-scan-checkpoint.json");
    await waitFor("a music checkpoint halfway", () => {
      const checkpoint = readJson(checkpointPath);
      return checkpoint && checkpoint.visited.length >= 2 && checkpoint.queue.length >= 2;
    });
    const killed = bridge.pid;
    await bridge.kill();
    await page.close();
    const checkpoint = readJson(checkpointPath);
    assert.ok(checkpoint, "the checkpoint is whole after the kill");
    assert.deepEqual(damage(dataFolder).unreadable, []);
    leaveSiblingsOf(killed, [checkpointPath, join(dataFolder, "music-tracks.json")]);
    const finished = checkpoint.visited;
    assert.ok(finished.includes("7001") && checkpoint.queue.length >= 1, JSON.stringify(checkpoint));
    const seen = (await cloud.requests(LISTING)).length;

    await cloud.control("delay", { route: LISTING, delayMs: 0 });
    bridge = await startBridge({ environment });
    page = await blankPage();
    const scanned = await pageInvoke(page, "music_scan");
    assert.equal(scanned.outcome, "resolve", JSON.stringify(scanned.value));
    const relisted = await listedFolders(cloud, seen);
    assert.deepEqual(relisted.filter((id) => finished.includes(id)), [], `listed again: ${relisted}`);
    assert.ok(relisted.length > 0, "the rest was listed");
    assert.equal((await pageInvoke(page, "music_count_tracks")).value, 17);
    assert.equal(existsSync(checkpointPath), false, "the checkpoint goes once the scan is stored");
    assert.deepEqual(damage(dataFolder), { unreadable: [], siblings: [] });
    await page.close();
  });
});
