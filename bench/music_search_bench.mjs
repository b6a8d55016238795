// Search as you type in the music library page over an index of 50,000
// tracks, in Chromium through the bridge, signed in against the cloud
// double: the time from a key (the search field's input event) to the
// rendered results (the result list of that text in the page's tree), p50 and p95,
// beside the time of the page's own match function over the same tracks
// (loaded from web/src by Vite in Node, timed over the same queries in the
// same run, interleaved). Run by bench/music_search_bench.sh.
import { mkdirSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

import { openMusicView, startSignedInMusic } from "../tests/e2e/music-support.mjs";
import { openMainPage } from "../tests/e2e/views-support.mjs";

const TRACKS = Number(process.env.TRACKS ?? 50_000);
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const QUERIES = ["night", "song 4", "artist 12 album", "morning 77", "zz"];

const words = ["night", "morning", "song", "blue", "rain", "road", "river", "light", "夜", "歌"];
function trackAt(n) {
  const artist = `Artist ${n % 400}`;
  const album = `Album ${n % 2500}`;
  const title = `${words[n % words.length]} ${words[(n * 7) % words.length]} ${n}`;
  const name = `${String((n % 20) + 1).padStart(2, "0")} - ${artist} - ${title}.mp3`;
  const path = `/bench/music/${artist}/${album}/${name}`;
  return {
    fileId: `local:${path}`,
    pickCode: "",
    name,
    title,
    artist,
    album,
    cover: null,
    albumCover: null,
    durationMs: 180000,
    format: "mp3",
    trackNo: (n % 20) + 1,
    state: n % 9 === 0 ? "unmatched" : "tagged",
    size: 4_000_000 + n,
    artistDisplay: artist,
    parentId: `/bench/music/${artist}/${album}`,
    path,
    sourceType: "local",
    sourceId: "local:/bench/music",
    updatedAt: String(1_700_000_000 + n),
    artistImage: null,
    lyric: null,
    lyricSource: null,
  };
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};

async function main() {
  const music = await startSignedInMusic();
  const tracks = Array.from({ length: TRACKS }, (_, n) => trackAt(n));
  const dataDir = join(music.environment.env.APPDATA, "com.zoziveded.desktop");
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(join(dataDir, "music-tracks.json"), JSON.stringify(tracks));

  const webDir = process.env.ZOZ_WEB_DIR;
  const vite = await import(pathToFileURL(createRequire(join(webDir, "package.json")).resolve("vite")).href);
  const server = await vite.createServer({
    root: webDir,
    logLevel: "error",
    appType: "custom",
    server: { middlewareMode: true, hmr: false, ws: false },
    optimizeDeps: { noDiscovery: true },
  });
  const { buildTrackSearchIndex, searchTracks } = await server.ssrLoadModule("/src/music/music-logic.ts");
  // The page builds its index once per track list; each key scans it.
  const index = buildTrackSearchIndex(tracks);

  const { page } = await openMainPage(music.browser, music.bridge);
  await openMusicView(page);
  await page.locator(".music-refresh-status, .music-tabs").first().waitFor();
  await page.waitForFunction(() => document.querySelector(".music-tabs .music-tab-badge") !== null, null, { timeout: 60_000 });

  const keys = [];
  const matches = [];
  for (let round = 0; round < ROUNDS; round++) {
    for (const query of QUERIES) {
      for (let length = 1; length <= query.length; length++) {
        const text = query.slice(0, length);
        // One key in the page: set the field, send its input event, and wait
        // until the result list in the page's tree has changed (the
        // observer's callback runs right after the render's commit; headless
        // Chromium paces its frames too coarsely to time them).
        const ms = await page.evaluate(
          (text) =>
            new Promise((resolve) => {
              const field = document.querySelector("input[type=search]");
              const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
              const start = performance.now();
              setter.call(field, text);
              field.dispatchEvent(new Event("input", { bubbles: true }));
              // Done when the results in the page's tree are those of this text.
              const channel = new MessageChannel();
              channel.port1.onmessage = () => {
                const shown = document.querySelector(".music-search-results")?.getAttribute("data-query");
                if (shown === text.trim() || performance.now() - start > 5000) resolve(performance.now() - start);
                else channel.port2.postMessage(0);
              };
              channel.port2.postMessage(0);
            }),
          text,
        );
        keys.push(ms);
        const t0 = performance.now();
        searchTracks(index, text);
        matches.push(performance.now() - t0);
      }
      await page.evaluate(() => {
        const field = document.querySelector("input[type=search]");
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, "");
        field.dispatchEvent(new Event("input", { bubbles: true }));
      });
      await page.locator(".music-search-results").waitFor({ state: "detached" });
    }
  }
  const line = (label, values) =>
    `${label}: p50 ${percentile(values, 50).toFixed(1)} ms, p95 ${percentile(values, 95).toFixed(1)} ms, max ${Math.max(...values).toFixed(1)} ms (${values.length} keys)`;
  console.log(`tracks: ${TRACKS}`);
  console.log(line("key to rendered results", keys));
  console.log(line("match function alone (Node)", matches));
  await server.close();
  await music.stop();
}

await main();
