// From a filter or facet click to the rendered grid of the library page in
// Chromium, over a library of 20,000 entries, beside the time of the pure
// shown-list computation (filter, group, order, page) on the same snapshot
// in the same browser.
//
// Environment (bench/library_grid_bench.sh sets it, inside a keyring
// session): ZOZ_BRIDGE_BIN, ZOZ_CLOUD_DOUBLE_BIN, ZOZ_TMDB_DOUBLE_BIN,
// ZOZ_WEB_DIR, ZOZ_TEST_ROOT, ENTRIES, CLICKS.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

import { startCloudDouble } from "../tests/e2e/cloud-double.mjs";
import { launchBrowser, makeEnvironment, pageInvoke, startBridge } from "../tests/e2e/harness.mjs";
import { showLibrary, signIn, startTmdbDouble } from "../tests/e2e/library-support.mjs";
import { openMainPage } from "../tests/e2e/views-support.mjs";

const count = Number(process.env.ENTRIES ?? 20000);
const clicks = Number(process.env.CLICKS ?? 40);
const genres = ["剧情", "科幻", "动作", "喜剧", "动画", "悬疑", "纪录", "爱情"];
const countries = ["中国", "美国", "日本", "韩国", "英国", "法国"];
const resolutions = ["720P", "1080P", "2160P"];

// A library of films and series: one series in ten, four episodes each.
function makeEntries(n) {
  const entries = [];
  for (let i = 0; entries.length < n; i += 1) {
    const series = i % 10 === 0;
    const files = series ? 4 : 1;
    for (let e = 1; e <= files && entries.length < n; e += 1) {
      const name = series ? `Show${i}.S01E0${e}.mkv` : `Film${i}.${1950 + (i % 70)}.mkv`;
      const path = `/bench/${name}`;
      entries.push({
        id: `local:/bench|${path}`,
        fileName: name,
        title: series ? `剧集 ${i}` : `影片 ${i}`,
        matchName: null,
        episodeTitle: series ? `第 ${e} 集` : null,
        originalTitle: null,
        tmdbId: 100000 + i,
        year: String(1950 + (i % 70)),
        kind: series ? "电视剧" : i % 7 === 0 ? "纪录片" : "电影",
        rating: (i % 90) / 10,
        genres: [genres[i % genres.length], genres[(i * 3) % genres.length]],
        overview: null,
        posterUrl: null,
        backdropUrl: null,
        director: null,
        cast: [],
        sourceId: "local:/bench",
        sourceType: "local",
        sourcePath: path,
        directory: "bench",
        size: 1024 * 1024 * (1 + (i % 900)),
        pickCode: null,
        cloudParentId: null,
        thumbnail: null,
        metadata: {
          certification: null,
          collectionId: null,
          collectionName: i % 50 === 0 ? `合集 ${i % 7}` : null,
          productionCompanies: [],
          countries: [countries[i % countries.length]],
          originalLanguage: null,
          languages: [],
          tags: [],
          mediaRole: "main",
          extraType: null,
          technical: { resolution: resolutions[i % 3], hdr: null, videoCodec: "H.264", audioCodec: null, edition: null, hasSubtitleHint: i % 4 === 0 },
          sidecarSubtitles: [],
          sidecarPoster: null,
          artworkSource: null,
          nfoPath: null,
          lockedFields: [],
        },
        scrapeState: "matched",
        scrapeError: null,
        addedAt: 1700000000 + i,
      });
    }
  }
  return entries;
}

// The grouping module bundled on its own, to time the shown list in the page.
async function groupingModule() {
  const vite = join(process.env.ZOZ_WEB_DIR, "node_modules", "vite", "dist", "node", "index.js");
  const { build } = await import(pathToFileURL(vite).href);
  const output = await build({
    root: process.env.ZOZ_WEB_DIR,
    configFile: false,
    logLevel: "warn",
    build: {
      write: false,
      minify: false,
      lib: { entry: join(process.env.ZOZ_WEB_DIR, "src/library/library-groups.ts"), formats: ["es"], fileName: "groups" },
    },
  });
  const chunk = (Array.isArray(output) ? output[0] : output).output.find((item) => item.type === "chunk");
  return chunk.code;
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};

const cloud = await startCloudDouble();
await cloud.control("profile", { user_id: 1, user_name: "基准用户" });
const tmdb = await startTmdbDouble();
const environment = makeEnvironment({ ...cloud.environment, ...tmdb.environment });
const data = join(environment.home, "roaming", "com.zoziveded.desktop");
mkdirSync(data, { recursive: true });
const entries = makeEntries(count);
writeFileSync(join(data, "library.json"), JSON.stringify(entries, null, 2));
writeFileSync(
  join(data, "library-sources.json"),
  JSON.stringify(
    [{ id: "local:/bench", name: "bench", sourceType: "local", root: "/bench", rootId: null, addedAt: 1700000000, scanState: "ready", scanError: null, lastScanAt: null, scrapeState: "ready", scrapeError: null, scrapeTotal: count, scrapedCount: count, matchedCount: count, lastScrapeAt: null }],
    null,
    2,
  ),
);
const bridge = await startBridge({ environment });
const browser = await launchBrowser();
try {
  const { page } = await openMainPage(browser, bridge);
  await signIn(page, cloud);
  const tested = await pageInvoke(page, "test_tmdb_api_key", { apiKey: tmdb.v3Key });
  if (!tested.value?.verified) throw new Error(`TMDB not set up: ${JSON.stringify(tested.value)}`);
  await showLibrary(page);
  await page.locator(".library-poster-card").first().waitFor({ timeout: 60_000 });
  const snapshot = (await pageInvoke(page, "get_library_snapshot")).value;
  console.log(`library: ${snapshot.entries.length} entries`);

  // Each click, then the time until the section title shows the new list
  // and two animation frames have passed (the frame with the grid painted).
  const filter = (label) => page.locator(".library-filter-button", { hasText: label });
  // The list is in the page when the section title changes (a mutation
  // observer sees it); it is on screen after the next animation frame.
  const measure = (locator) =>
    locator.evaluate(
      (element) =>
        new Promise((resolve) => {
          const title = document.querySelector(".library-section-title");
          const before = title?.textContent;
          let dom = 0;
          const observer = new MutationObserver(() => {
            if (dom || document.querySelector(".library-section-title")?.textContent === before) return;
            dom = performance.now() - start;
            observer.disconnect();
            requestAnimationFrame(() => setTimeout(() => resolve({ dom, painted: performance.now() - start })));
          });
          observer.observe(document.querySelector(".library-react"), { subtree: true, childList: true, characterData: true });
          const start = performance.now();
          element.click();
        }),
    );
  // The page's frame interval meanwhile, the floor of any "painted" time.
  const frameInterval = () =>
    page.evaluate(
      () =>
        new Promise((resolve) => {
          const stamps = [];
          const tick = (t) => {
            stamps.push(t);
            if (stamps.length < 31) requestAnimationFrame(tick);
            else resolve((stamps[30] - stamps[0]) / 30);
          };
          requestAnimationFrame(tick);
        }),
    );
  const interval = await frameInterval();
  const results = [];
  for (let i = 0; i < clicks; i += 1) {
    const step = i % 4;
    if (step === 0) results.push(await measure(filter("电影")));
    else if (step === 1) results.push(await measure(filter("电视剧")));
    else if (step === 2) results.push(await measure(filter("最近添加")));
    else {
      await page.locator(".library-filter-button.is-type-filter").click();
      await page.locator(".library-facet-category", { hasText: "题材" }).click();
      results.push(await measure(page.getByRole("option", { name: /科幻/ })));
    }
  }
  const times = results.map((r) => r.painted);
  const doms = results.map((r) => r.dom);

  // The pure shown list in a page of the same browser.
  const code = await groupingModule();
  const blank = await browser.newPage();
  await blank.goto("about:blank");
  const pure = await blank.evaluate(
    async ([code, snapshot]) => {
      const url = URL.createObjectURL(new Blob([code], { type: "text/javascript" }));
      const g = await import(url);
      const matched = snapshot.entries.filter((e) => e.scrapeState === "matched");
      const all = g.orderedGroups(matched, snapshot.groupOrder);
      const run = (filter, facet) =>
        g.shownGroupsOf(all, matched, filter, new Set(), {}, facet, snapshot.groupOrder).slice(0, 30).length;
      const composed = (filter, facet) =>
        g.applyGroupOrder(g.groupLibraryEntries(g.filterLibraryEntries(matched, filter, new Set(), {}, facet)), snapshot.groupOrder).length;
      const cases = [["movie", null], ["tv", null], ["recent", null], ["genres", { category: "genre", value: "科幻" }]];
      const times = [];
      const composedTimes = [];
      for (let i = 0; i < 40; i += 1) {
        const [filter, facet] = cases[i % cases.length];
        let start = performance.now();
        run(filter, facet);
        times.push(performance.now() - start);
        start = performance.now();
        composed(filter, facet);
        composedTimes.push(performance.now() - start);
      }
      const start = performance.now();
      g.buildFacets(matched);
      return { times, composedTimes, facets: performance.now() - start };
    },
    [code, snapshot],
  );
  console.log(`load average: ${(await import("node:os")).loadavg().map((v) => v.toFixed(2)).join(" ")}`);
  const line = (label, values) =>
    console.log(`${label} (${values.length}): p50 ${percentile(values, 50).toFixed(1)} ms, p95 ${percentile(values, 95).toFixed(1)} ms, max ${Math.max(...values).toFixed(1)} ms`);
  console.log(`frame interval of the page: ${interval.toFixed(1)} ms`);
  line("click to the new grid in the page", doms);
  line("click to the new grid on screen", times);
  line("pure shown list (the page's path)", pure.times);
  line("pure shown list (filter, group, order)", pure.composedTimes);
  console.log(`facets over all entries, once: ${pure.facets.toFixed(1)} ms`);
  console.log(`detail: ${JSON.stringify({ clicks: results.map((r) => [Math.round(r.dom), Math.round(r.painted)]), pure: pure.times.map((t) => Math.round(t * 10) / 10) })}`);
} finally {
  await browser.close();
  await bridge.stop();
  tmdb.stop();
  cloud.stop();
}
