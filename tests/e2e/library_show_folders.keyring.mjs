// Show folders as media managers leave them, on the video library page:
// some episodes with an NFO of their own, others only beside the show's
// tvshow.nfo one folder up. The page groups what the scan stored, and every
// episode of one show folder is one series card. Episodes named as
// downloads name them (NxM, an anime number, an obfuscated file in its
// release folder, a name the episode's NFO numbers) lie in their seasons
// with their numbers.
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, describe, it } from "node:test";

import { pageInvoke } from "./harness.mjs";
import { cardTitles, librarySuite, showLibrary, signIn } from "./library-support.mjs";
import { makeVideo, openMainPage, shoot } from "./views-support.mjs";

const show = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<tvshow>
  <title>American Gods</title>
  <year>2017</year>
  <plot>An ex-convict becomes the bodyguard of a con man.</plot>
  <uniqueid type="tvdb" default="true">253573</uniqueid>
  <uniqueid type="tmdb">46639</uniqueid>
  <genre>Drama</genre>
</tvshow>
`;

// An episode's own file names the series as its manager had it, and holds
// the episode's own ids.
const episode = (season, number, title) => `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<episodedetails>
  <title>${title}</title>
  <showtitle>American Gods (2017)</showtitle>
  <season>${season}</season>
  <episode>${number}</episode>
  <plot>${title}.</plot>
  <uniqueid type="tmdb" default="true">${1300000 + 100 * season + number}</uniqueid>
  <aired>2017-05-0${number}</aired>
</episodedetails>
`;

describe("video library show folders", () => {
  let cloud;
  let tmdb;
  let browser;
  let bridge;
  let root;
  let downloads;

  const suite = librarySuite(async ({ environment: { home } }) => {
    root = join(home, "Videos", "剧集");
    const video = makeVideo(join(home, "source.mp4"));
    const gods = join(root, "American Gods");
    mkdirSync(join(gods, "Season 1"), { recursive: true });
    mkdirSync(join(gods, "Season 2"), { recursive: true });
    writeFileSync(join(gods, "tvshow.nfo"), show);
    for (const [season, number, title] of [[1, 1, "The Bone Orchard"], [1, 3, "Head Full of Snow"], [2, 1, "House on the Rock"]]) {
      writeFileSync(join(gods, `Season ${season}`, `American.Gods.S0${season}E0${number}.nfo`), episode(season, number, title));
    }
    for (const name of ["American.Gods.S01E01.mp4", "American.Gods.S01E02.mp4", "American.Gods.S01E03.mp4"]) {
      copyFileSync(video, join(gods, "Season 1", name));
    }
    copyFileSync(video, join(gods, "Season 2", "American.Gods.S02E01.mp4"));
    root = realpathSync(root);

    // Dark (the TMDB double knows its episodes S01E01, S01E02 and S02E01).
    downloads = join(home, "Videos", "下载");
    const dark = join(downloads, "Dark");
    for (const folder of ["Season 1", "Season 2", "Specials", "Dark.S02E01.1080p.WEB-DL-NTb"]) {
      mkdirSync(join(dark, folder), { recursive: true });
    }
    writeFileSync(join(dark, "tvshow.nfo"), `<tvshow><title>Dark</title><year>2017</year><uniqueid type="tmdb">70523</uniqueid></tvshow>\n`);
    const darkEpisode = (season, number, title) =>
      `<episodedetails><title>${title}</title><showtitle>Dark</showtitle><season>${season}</season><episode>${number}</episode></episodedetails>\n`;
    writeFileSync(join(dark, "Season 1", "Dark.Lies.nfo"), darkEpisode(1, 2, "Lügen"));
    writeFileSync(join(dark, "Specials", "Dark.Origins.nfo"), darkEpisode(0, 1, "Ursprung"));
    for (const name of [
      "Season 1/Dark.1x01.720p.HDTV.mp4",
      "Season 1/Dark.Lies.mp4",
      "Season 2/[Group] Dark - 03 [720p].mp4",
      "Dark.S02E01.1080p.WEB-DL-NTb/160725_02.mp4",
      "Specials/Dark.Origins.mp4",
    ]) {
      copyFileSync(video, join(dark, name));
    }
    downloads = realpathSync(downloads);
  });
  before(() => ({ cloud, tmdb, browser, bridge } = suite));

  it("shows one series card for a show folder of mixed NFO files", async () => {
    const { page, errors, alerts } = await openMainPage(browser, bridge);
    await signIn(page, cloud);
    await showLibrary(page);
    const panel = page.locator(".library-config-panel");
    await panel.getByLabel("TMDB 凭证").fill(tmdb.v3Key);
    await panel.getByRole("button", { name: "保存配置" }).click();
    await page.locator(".library-empty").getByText("暂无已刮削内容").waitFor();

    // The scan alone: the NFO files match every episode, no TMDB search.
    const added = await pageInvoke(page, "add_local_library_source", { path: root });
    const source = added.value?.sources?.find((s) => s.id === `local:${root}`);
    assert.ok(source, JSON.stringify(added));
    const scanned = await pageInvoke(page, "scan_library_source", { sourceId: source.id });
    const entries = scanned.value?.entries ?? [];
    assert.equal(entries.length, 4, JSON.stringify(scanned));
    assert.ok(entries.every((e) => e.scrapeState === "matched" && e.tmdbId === 46639 && e.year === "2017"), JSON.stringify(entries));

    await page.reload();
    await showLibrary(page);
    await page.locator('.library-poster-card:has-text("American Gods") .library-poster-episode-count').getByText("4 集").waitFor();
    assert.deepEqual(await cardTitles(page), ["American Gods"]);
    await shoot(page, "library-show-folder");

    // Its seasons hold every episode, each with its own title where its file gave one.
    await page.locator('.library-poster-card:has-text("American Gods")').click();
    await page.locator(".library-episodes").waitFor();
    assert.deepEqual(await page.locator(".library-season-tabs button").allTextContents(), ["第 1 季3 集", "第 2 季1 集"]);
    const episodes = await page.locator(".library-episode-list").textContent();
    assert.match(episodes, /The Bone Orchard/);
    assert.match(episodes, /Head Full of Snow/);
    assert.deepEqual(errors, []);
    assert.deepEqual(alerts, []);
    await page.context().close();
  });

  it("files downloads' episodes under their seasons with their numbers", async () => {
    // Signed in by the test before; TMDB's key given again all the same.
    const { page, errors, alerts } = await openMainPage(browser, bridge);
    assert.equal((await pageInvoke(page, "save_tmdb_api_key", { apiKey: tmdb.v3Key })).value?.configured, true);
    assert.equal((await pageInvoke(page, "test_tmdb_api_key", { apiKey: tmdb.v3Key })).value?.verified, true);

    // The scan gives each entry its numbers; the scrape titles the episodes by them.
    const added = await pageInvoke(page, "add_local_library_source", { path: downloads });
    const source = added.value?.sources?.find((s) => s.id === `local:${downloads}`);
    assert.ok(source, JSON.stringify(added));
    const scanned = await pageInvoke(page, "scan_library_source", { sourceId: source.id });
    const numbers = Object.fromEntries(
      (scanned.value?.entries ?? []).filter((e) => e.sourceId === source.id).map((e) => [e.fileName, [e.season, e.episode]]),
    );
    assert.deepEqual(numbers, {
      "Dark.1x01.720p.HDTV.mp4": [1, 1],
      "Dark.Lies.mp4": [1, 2],
      "[Group] Dark - 03 [720p].mp4": [2, 3],
      "160725_02.mp4": [2, 1],
      "Dark.Origins.mp4": [0, 1],
    });
    const scraped = await pageInvoke(page, "scrape_library_source", { sourceId: source.id });
    const own = (scraped.value?.entries ?? []).filter((e) => e.sourceId === source.id);
    assert.ok(own.every((e) => e.scrapeState === "matched" && e.tmdbId === 70523), JSON.stringify(own));

    await page.reload();
    await showLibrary(page);
    await page.locator('.library-poster-card:has-text("Dark") .library-poster-episode-count').getByText("5 集").waitFor();
    await page.locator('.library-poster-card:has-text("Dark")').click();
    await page.locator(".library-episodes").waitFor();
    const tabs = page.locator(".library-season-tabs button");
    assert.deepEqual(await tabs.allTextContents(), ["特别篇1 集", "第 1 季2 集", "第 2 季2 集"]);
    const labels = () => page.locator(".library-episode-list .library-episode-label").allTextContents();
    const titles = () => page.locator(".library-episode-list .library-episode-text strong").allTextContents();
    assert.deepEqual(await labels(), ["S00 · E01"]);
    await tabs.filter({ hasText: "第 1 季" }).click();
    await page.locator(".library-season-tabs button.is-active", { hasText: "第 1 季" }).waitFor();
    assert.deepEqual(await labels(), ["S01 · E01", "S01 · E02"]);
    assert.deepEqual(await titles(), ["秘密", "谎言"]);
    await tabs.filter({ hasText: "第 2 季" }).click();
    await page.locator(".library-season-tabs button.is-active", { hasText: "第 2 季" }).waitFor();
    assert.deepEqual(await labels(), ["S02 · E01", "S02 · E03"]);
    assert.deepEqual(await titles(), ["开端", "[Group] Dark - 03 [720p]"]);
    await shoot(page, "library-download-seasons");
    assert.deepEqual(errors, []);
    assert.deepEqual(alerts, []);
    await page.context().close();
  });
});
