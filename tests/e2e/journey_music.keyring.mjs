// The music journey, one user's way through the music library in the main
// window and a music window, through the bridge: a local folder of
// generated audio and a folder of the cloud double are added and scanned,
// an album plays with its lyric from the music services double, its cover
// and its tracks' covers are completed automatically, featured tracks are
// ordered by dragging, and both albums are renamed, on disk and on the
// cloud double. Every step is checked on the page and photographed (this
// file runs inside tests/platform/run_in_keyring_session.sh).
//
// The covers the services double answers point at the cloud double's image
// host over TLS: the page admits pictures from https addresses only, so a
// cover on the services double's plain-http host would never show.
import assert from "node:assert/strict";
import { existsSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { pageInvoke } from "./harness.mjs";
import { openMusicView, png, signedInMusicSuite } from "./music-support.mjs";
import { until } from "./player-support.mjs";
import { makeAudio, openMainPage, openPlaybackPage, queueDialog, shoot } from "./views-support.mjs";

const BLUE = [40, 120, 220];
const RED = [220, 40, 60];
const GREEN = [40, 180, 90];

describe("the music journey", () => {
  const music = signedInMusicSuite();
  let main;
  let player;
  let library;
  const covers = {};
  let step = 0;
  const photo = (page, name) => shoot(page, `journey-music-${String(++step).padStart(2, "0")}-${name}`);

  before(async () => {
    const home = music.environment.home;
    library = join(home, "Music");
    const album = join(library, "Artist A", "Album One");
    // Morning plays in the music window through the steps after it: long
    // enough that a busy machine does not reach its end (the window would
    // move on to Noon and Dusk).
    makeAudio(join(album, "01 - Artist A - Morning.mp3"), 240);
    makeAudio(join(album, "02 - Artist A - Noon.mp3"), 3);
    makeAudio(join(album, "03 - Artist A - Dusk.mp3"), 3);
    await music.cloud.control("drive/items", {
      items: [
        { id: "500", parentId: "0", name: "云端音乐", folder: true },
        { id: "501", parentId: "500", name: "Cloud Album", folder: true },
        { id: "502", parentId: "501", name: "01 - Cloud Singer - Rain.mp3", size: 48000, pickCode: "pcrain" },
        { id: "503", parentId: "501", name: "02 - Cloud Singer - Snow.mp3", size: 52000, pickCode: "pcsnow" },
      ],
    });
    // The pictures, on the cloud double's image host over TLS.
    const expiry = Math.floor(Date.now() / 1000) + 86400;
    for (const [name, colour] of [["blue", BLUE], ["red", RED], ["green", GREEN]]) {
      const file = join(home, `${name}.png`);
      writeFileSync(file, png(64, colour));
      await music.cloud.control("media/serve", { path: `/img/${name}.png`, file });
      covers[name] = `https://img.localhost:${music.cloud.tlsPort}/img/${name}.png?t=${expiry}`;
    }
    main = await openMainPage(music.browser, music.bridge, { ignoreHTTPSErrors: true });
  });
  after(async () => {
    assert.deepEqual(main?.errors ?? [], [], "the main page raised errors");
  });

  const page = () => main.page;
  const tab = (name) => page().locator(".music-tabs").getByRole("button", { name, exact: true });
  const notice = (text) => page().locator(".music-refresh-status", { hasText: text }).waitFor();
  const detailRow = (title) => page().locator(".music-detail-page .music-track-row", { hasText: title });
  // The picture an image element shows, once loaded: its address and width.
  const shown = (image) =>
    image.evaluate(
      (element) =>
        new Promise((resolve) => {
          const report = () => resolve({ src: element.currentSrc, width: element.naturalWidth, fallback: element.classList.contains("is-fallback") });
          if (element.complete) report();
          else element.addEventListener("load", report, { once: true }), element.addEventListener("error", report, { once: true });
        }),
    );
  const showsCover = async (image, url) => {
    await image.and(image.page().locator(`[src="${url}"]`)).first().waitFor();
    assert.deepEqual(await shown(image.first()), { src: url, width: 64, fallback: false });
  };
  const snapshot = async () => (await pageInvoke(page(), "music_get_snapshot")).value;

  it("adds a local folder and a cloud folder, each scanned as it is added", async () => {
    await openMusicView(page());
    await photo(page(), "library-empty");
    await page().getByRole("button", { name: "媒体来源" }).click();
    await page().locator(".music-source-empty").waitFor();
    await page().getByRole("button", { name: "添加存储" }).click();
    await page().locator(".music-picker-panel").waitFor();
    await photo(page(), "picker-local");
    await queueDialog(music.bridge, library);
    await page().locator(".music-picker-submit").click();
    await notice("扫描完成，音乐库已自动刷新 · 3 首音乐 · 1 张专辑 · 1 位艺人");
    await photo(page(), "local-scanned");

    await tab("文件夹").click();
    await page().locator(".music-folder-section").getByRole("button", { name: "添加存储" }).click();
    const picker = page().locator(".music-picker-panel");
    await picker.getByRole("tab", { name: "Qel 网盘目录" }).click();
    await picker.locator(".music-cloud-folder", { hasText: "云端音乐" }).click();
    await picker.locator(".music-cloud-breadcrumb .is-current", { hasText: "云端音乐" }).waitFor();
    await picker.locator(".music-cloud-folder", { hasText: "Cloud Album" }).waitFor();
    await photo(page(), "picker-cloud");
    await picker.getByRole("button", { name: "添加当前目录：云端音乐" }).click();
    await notice("扫描完成，音乐库已自动刷新 · 5 首音乐 · 2 张专辑 · 2 位艺人");
    const rows = page().locator(".music-folder-row");
    await rows.nth(1).waitFor();
    assert.match(await rows.filter({ hasText: "Music" }).first().textContent(), /本地目录 · .*\/Music/);
    assert.match(await rows.filter({ hasText: "云端音乐" }).textContent(), /Qel 网盘目录 · 音频仍保留在 Qel/);
    await photo(page(), "folders");

    await tab("专辑").click();
    const titles = page().locator(".music-entity-grid .music-entity-overlay strong");
    await titles.nth(1).waitFor();
    assert.deepEqual((await titles.allTextContents()).sort(), ["Album One", "Cloud Album"]);
    await photo(page(), "albums");
  });

  it("plays the album in the music window: the lyric comes from the services and its active line follows playback", async () => {
    await music.services.control("reset", {});
    const lyric = Array.from({ length: 20 }, (_, n) => `[00:${String(n * 2).padStart(2, "0")}.50]morning line ${n}`).join("\n");
    await music.services.control("answer", {
      route: "/lrclib/api/get",
      standing: true,
      json: { trackName: "Morning", artistName: "Artist A", duration: 240, syncedLyrics: lyric },
    });
    await page().locator(".music-entity-card", { hasText: "Album One" }).click();
    await page().locator(".music-detail-page h1", { hasText: "Album One" }).waitFor();
    await detailRow("Dusk").waitFor();
    assert.deepEqual(await page().locator(".music-detail-page .music-track-main strong").allTextContents(), ["Morning", "Noon", "Dusk"]);
    await photo(page(), "album-detail");
    await page().locator(".music-detail-actions").getByRole("button", { name: "播放全部" }).click();

    player = await openPlaybackPage(music.browser, music.bridge, "player-1", { ignoreHTTPSErrors: true });
    await player.getByRole("button", { name: "歌词", exact: true }).click();
    const lines = player.locator(".music-lyrics-line");
    await lines.nth(19).waitFor();
    assert.equal(await lines.count(), 20);
    assert.match(await player.locator(".music-lyrics-panel header").textContent(), /Morning[\s\S]*Artist A · LRCLIB/);
    const active = () => player.locator(".music-lyrics-line.is-active").getAttribute("data-line-index");
    const first = Number(await active());
    await player.waitForFunction(
      (first) => Number(document.querySelector(".music-lyrics-line.is-active")?.getAttribute("data-line-index") ?? -1) > first,
      first,
    );
    assert.match(await player.locator(".music-lyrics-line.is-active").textContent(), /^morning line \d+$/);
    await photo(player, "music-window-lyrics");

    // The bar of the main window shows the track and pauses the window.
    const bar = page().locator(".music-player-bar");
    await bar.waitFor();
    assert.match(await bar.locator(".music-player-meta").textContent(), /Morning/);
    assert.equal(await bar.locator(".music-player-queue-trigger").getAttribute("aria-label"), "播放列表，共 3 首歌曲");
    await bar.getByRole("button", { name: "暂停" }).click();
    await bar.getByRole("button", { name: "播放", exact: true }).waitFor();
    const status = async () => (await pageInvoke(player, "get_playback_core_status", {}, "player-1")).value;
    await until(status, (value) => value?.state === "paused", 10_000, "the music window paused");
    await photo(page(), "bar-paused");
  });

  it("completes the album's cover automatically with the match the services found", async () => {
    await music.services.control("reset", {});
    await music.services.control("answer", {
      route: "/deezer/search/album",
      standing: true,
      json: {
        data: [
          { title: "Some Other Record", cover_xl: covers.red, artist: { name: "Nobody" } },
          { title: "Album One", cover_xl: covers.blue, artist: { name: "Artist A" } },
        ],
      },
    });
    await page().locator(".music-detail-actions").getByRole("button", { name: "自动补全封面" }).click();
    await notice("专辑“Album One”封面已自动补全");
    await showsCover(page().locator(".music-detail-cover"), covers.blue);
    await page().locator(".music-detail-actions").getByRole("button", { name: "更换封面" }).waitFor();
    const albums = (await snapshot()).albums;
    assert.equal(albums.find((album) => album.title === "Album One").cover, covers.blue);
    assert.ok(!albums.find((album) => album.title === "Cloud Album").cover, "the other album got a cover too");
    // Every service of the album search was asked, with the album's name and artist.
    const asked = (await music.services.control("requests")).map((request) => request.route);
    for (const prefix of ["/qqmusic/", "/netease/", "/itunes/", "/deezer/"]) {
      assert.ok(asked.some((route) => route.startsWith(prefix)), `${prefix} was not asked: ${asked}`);
    }
    await photo(page(), "album-cover-completed");
  });

  it("completes the covers of the album's tracks in a batch, with its progress", async () => {
    await music.services.control("reset", {});
    const song = (name, url) => ({ name, ar: [{ name: "Artist A" }], al: { name: `${name} (Single)`, picUrl: url } });
    await music.services.control("answer", {
      route: "/netease/api/cloudsearch/pc",
      standing: true,
      json: { code: 200, result: { songs: [song("Morning", covers.red), song("Noon", covers.green)] } },
    });
    await page().evaluate(() => {
      window.__batch = [];
      new MutationObserver(() => {
        const block = document.querySelector(".music-cover-progress");
        if (block && window.__batch.at(-1) !== block.textContent) window.__batch.push(block.textContent);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page().locator(".music-detail-actions").getByRole("button", { name: "批量补全歌曲封面" }).click();
    await page().locator(".music-cover-progress").waitFor();
    await photo(page(), "track-covers-running");
    await notice("歌曲封面补全完成：匹配 2 首，未匹配 1 首");
    const seen = await page().evaluate(() => window.__batch);
    assert.ok(seen.some((text) => text.includes("正在检索：Morning")), JSON.stringify(seen));
    assert.ok(seen.some((text) => /已处理：Dusk3 \/ 3 · 100%已匹配 2 首 · 未匹配 1 首/.test(text)), JSON.stringify(seen));
    assert.equal(await page().locator(".music-cover-progress").count(), 0);

    // The matched tracks show their own covers; the one without a match the album's.
    await showsCover(detailRow("Morning").locator(".music-track-cover"), covers.red);
    await showsCover(detailRow("Noon").locator(".music-track-cover"), covers.green);
    await showsCover(detailRow("Dusk").locator(".music-track-cover"), covers.blue);
    // The track that plays takes its cover in the music window and in the bar.
    await showsCover(player.locator(`img[src="${covers.red}"]`), covers.red);
    await showsCover(page().locator(".music-player-cover img"), covers.red);
    const tracks = (await snapshot()).tracks;
    const cover = (title) => tracks.find((track) => track.title === title).cover;
    assert.deepEqual([cover("Morning"), cover("Noon"), cover("Dusk") ?? null], [covers.red, covers.green, null]);
    await photo(page(), "track-covers-completed");
    await photo(player, "music-window-cover");

    await page().getByRole("button", { name: "返回音乐库列表" }).click();
    await tab("专辑").click();
    const card = page().locator(".music-entity-card-shell", { hasText: "Album One" });
    await showsCover(card.locator(".music-entity-cover"), covers.blue);
    await photo(page(), "album-card-cover");
  });

  it("orders the featured tracks by dragging a row onto another", async () => {
    await page().locator(".music-entity-card", { hasText: "Album One" }).click();
    for (const title of ["Morning", "Noon"]) {
      await detailRow(title).click({ button: "right" });
      await page().locator(".music-context-menu").getByRole("menuitem", { name: "加入精选" }).click();
      await page().locator(".music-context-menu").waitFor({ state: "detached" });
    }
    await page().getByRole("button", { name: "返回音乐库列表" }).click();
    await tab("精选").click();
    const section = page().locator(".music-featured-section", { hasText: "最新添加单曲" });
    const rows = section.locator(".music-track-row");
    const titles = () => section.locator(".music-track-main strong").allTextContents();
    await rows.nth(1).waitFor();
    // The newest mark comes first; each row shows its track's cover.
    assert.deepEqual(await titles(), ["Noon", "Morning"]);
    await showsCover(rows.nth(0).locator(".music-track-cover"), covers.green);
    await photo(page(), "featured-before-drag");

    await rows.nth(1).dragTo(rows.nth(0));
    await notice("排序已保存");
    await until(titles, (order) => order.join() === "Morning,Noon", 10_000, "the dragged order");
    assert.deepEqual((await snapshot()).featured.tracks.map((track) => track.title), ["Morning", "Noon"]);
    // A row dropped on itself changes nothing.
    await rows.nth(0).dragTo(rows.nth(0));
    assert.deepEqual((await snapshot()).featured.tracks.map((track) => track.title), ["Morning", "Noon"]);
    await photo(page(), "featured-after-drag");
  });

  it("renames the local album: its folder is renamed on disk and the open album follows", async () => {
    await tab("专辑").click();
    await page().locator(".music-entity-card", { hasText: "Album One" }).click();
    await detailRow("Dusk").waitFor();
    await page().locator(".music-detail-page h1").click({ button: "right" });
    const menu = page().locator(".music-context-menu");
    assert.deepEqual(await menu.getByRole("menuitem").allTextContents(), ["打开专辑", "更换专辑封面", "批量补全歌曲封面", "修改专辑名称", "加入精选"]);
    await menu.getByRole("menuitem", { name: "修改专辑名称" }).click();
    const field = page().locator(".music-edit-panel input");
    assert.equal(await field.inputValue(), "Album One");
    await field.fill("Album Uno");
    await photo(page(), "rename-local-album");
    await page().getByRole("button", { name: "确认重命名" }).click();
    await notice("专辑已重命名为“Album Uno”，云端目录与乐库索引已同步");
    await page().locator(".music-detail-page h1", { hasText: "Album Uno" }).waitFor();
    await detailRow("Dusk").waitFor();
    const artist = join(library, "Artist A");
    assert.ok(!existsSync(join(artist, "Album One")), "the old album folder is still there");
    assert.deepEqual(readdirSync(join(artist, "Album Uno")).sort(), [
      "01 - Artist A - Morning.mp3",
      "02 - Artist A - Noon.mp3",
      "03 - Artist A - Dusk.mp3",
    ]);
    // The tracks keep their covers under the new folder.
    await showsCover(detailRow("Morning").locator(".music-track-cover"), covers.red);
    await showsCover(page().locator(".music-detail-cover"), covers.blue);
    const tracks = (await snapshot()).tracks.filter((track) => track.sourceType === "local");
    assert.ok(tracks.every((track) => track.album === "Album Uno" && track.path.startsWith(join(artist, "Album Uno"))), JSON.stringify(tracks));
    await photo(page(), "local-album-renamed");
    await page().getByRole("button", { name: "返回音乐库列表" }).click();
  });

  it("renames the cloud album: the folder is renamed on the cloud double", async () => {
    await tab("专辑").click();
    await page().locator(".music-entity-card", { hasText: "Cloud Album" }).click({ button: "right" });
    await page().locator(".music-context-menu").getByRole("menuitem", { name: "修改专辑名称" }).click();
    const field = page().locator(".music-edit-panel input");
    assert.equal(await field.inputValue(), "Cloud Album");
    await field.fill("Cloud Album Live");
    await page().getByRole("button", { name: "确认重命名" }).click();
    await notice("专辑已重命名为“Cloud Album Live”，云端目录与乐库索引已同步");
    const titles = page().locator(".music-entity-grid .music-entity-overlay strong");
    await page().locator(".music-entity-grid .music-entity-overlay strong", { hasText: "Cloud Album Live" }).waitFor();
    assert.deepEqual((await titles.allTextContents()).sort(), ["Album Uno", "Cloud Album Live"]);
    const nodes = (await music.cloud.control("drive")).data.nodes;
    assert.equal(nodes.find((node) => node.id === "501").name, "Cloud Album Live");
    const renames = await music.cloud.requests("/open-api/open/ufile/update");
    assert.deepEqual(
      renames.map((request) => [request.params.file_id, request.params.file_name]),
      [["501", "Cloud Album Live"]],
    );
    const tracks = (await snapshot()).tracks.filter((track) => track.sourceType === "cloudqel");
    assert.deepEqual(tracks.map((track) => track.album), ["Cloud Album Live", "Cloud Album Live"]);
    await photo(page(), "cloud-album-renamed");
  });
});
