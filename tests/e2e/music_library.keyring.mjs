// The music library page through the bridge, signed in against the cloud
// double, with a real folder of generated audio and the music services
// double (this file runs inside tests/platform/run_in_keyring_session.sh).
import assert from "node:assert/strict";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { makeMusicFolder, openMusicView, png, signedInMusicSuite } from "./music-support.mjs";
import { pageInvoke } from "./harness.mjs";
import { dialogProblems, layoutProblems } from "./layout-check.mjs";
import { openMainPage, openPlaybackPage, queueDialog, shoot } from "./views-support.mjs";

describe("the music library page", () => {
  const music = signedInMusicSuite();
  let main;
  let folder;

  before(async () => {
    folder = join(music.environment.home, "Music Library");
    makeMusicFolder(folder);
    main = await openMainPage(music.browser, music.bridge);
  });
  after(async () => {
    assert.deepEqual(main?.errors ?? [], [], "the page raised errors");
  });

  const page = () => main.page;
  const tab = (name) => page().locator(".music-tabs").getByRole("button", { name, exact: true });

  it("adds a local folder, scans it with visible progress and fills the tabs", async () => {
    await openMusicView(page());
    await shoot(page(), "music-library-empty");
    // Every text the progress line shows from now on.
    await page().evaluate(() => {
      window.__progress = [];
      new MutationObserver(() => {
        const line = document.querySelector(".music-progress");
        if (line) window.__progress.push(line.textContent);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page().getByRole("button", { name: "媒体来源" }).click();
    await page().locator(".music-source-empty").waitFor();
    await shoot(page(), "music-sources-panel-empty");
    await page().getByRole("button", { name: "添加存储" }).click();
    await page().locator(".music-picker-panel").waitFor();
    await shoot(page(), "music-source-picker-local");
    await queueDialog(music.bridge, folder);
    await page().locator(".music-picker-submit").click();
    await page().locator(".music-refresh-status", { hasText: "扫描完成，音乐库已自动刷新 · 5 首音乐 · 3 张专辑 · 2 位艺人" }).waitFor();
    const progress = await page().evaluate(() => window.__progress);
    assert.ok(progress.length > 0, "the progress line never showed");
    assert.ok(progress.some((text) => text.includes("请等待文件扫描完成")), JSON.stringify(progress));

    await tab("文件夹").click();
    await page().locator(".music-folder-row", { hasText: "Music Library" }).waitFor();
    assert.match(await page().locator(".music-folder-row").textContent(), /本地目录 · .*Music Library/);
    await shoot(page(), "music-tab-folders");

    await tab("专辑").click();
    await page().locator(".music-entity-card-shell").nth(2).waitFor();
    assert.equal(await page().locator(".music-entity-card-shell").count(), 3);
    await shoot(page(), "music-tab-albums");
    await tab("艺人").click();
    await page().locator(".music-artist-grid .music-entity-card-shell").nth(1).waitFor();
    await shoot(page(), "music-tab-artists");
    await tab("未识别").click();
    await page().locator(".music-list-state, .music-track-row").first().waitFor();
    await shoot(page(), "music-tab-unmatched");
    await tab("精选").click();
    await page().locator(".music-featured-view").waitFor();
    await shoot(page(), "music-tab-featured");
  });

  it("opens an album and an artist, and marks featured items", async () => {
    await tab("专辑").click();
    await page().locator(".music-entity-card", { hasText: "Album One" }).click();
    await page().locator(".music-detail-page h1", { hasText: "Album One" }).waitFor();
    await page().locator(".music-detail-page .music-track-row").nth(1).waitFor();
    const titles = await page().locator(".music-detail-page .music-track-main strong").allTextContents();
    assert.deepEqual(titles, ["Morning", "Noon"]);
    await shoot(page(), "music-album-detail");

    await page().locator(".music-detail-actions").getByRole("button", { name: "加入精选" }).click();
    await page().locator(".music-detail-actions").getByRole("button", { name: "移出精选" }).waitFor();

    await page().locator(".music-detail-artist").click();
    await page().locator(".music-artist-detail-hero h1", { hasText: "Artist A" }).waitFor();
    await page().locator(".music-detail-albums .music-entity-card-shell").nth(1).waitFor();
    await page().locator(".music-detail-page .music-track-row").nth(2).waitFor();
    await page().locator(".music-detail-page .music-track-row", { hasText: "Evening" }).getByRole("button", { name: /加入精选/ }).click();
    await page().locator(".music-detail-page .music-track-row", { hasText: "Evening" }).locator(".music-track-feature.is-selected").waitFor();
    await shoot(page(), "music-artist-detail");

    await page().getByRole("button", { name: "返回音乐库列表" }).click();
    await page().locator(".music-library-head").waitFor();
    await tab("精选").click();
    await page().locator(".music-featured-albums .music-entity-card", { hasText: "Album One" }).waitFor();
    await page().locator(".music-featured-track-list .music-track-row", { hasText: "Evening" }).waitFor();
    await shoot(page(), "music-featured-filled");
  });

  it("drags an album card past the threshold to a new place; a short move opens it instead", async () => {
    await tab("专辑").click();
    const cards = page().locator(".music-entity-grid .music-entity-card-shell");
    await cards.nth(2).waitFor();
    const before = await page().locator(".music-entity-grid .music-entity-overlay strong").allTextContents();
    const from = await cards.nth(2).boundingBox();
    const to = await cards.nth(0).boundingBox();
    await page().mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page().mouse.down();
    await page().mouse.move(from.x + from.width / 2 + 4, from.y + from.height / 2, { steps: 2 });
    await page().mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 8 });
    await page().mouse.up();
    await page().locator(".music-refresh-status", { hasText: "排序已保存" }).waitFor();
    const expected = [before[2], before[0], before[1]];
    await page().waitForFunction(
      (expected) => JSON.stringify([...document.querySelectorAll(".music-entity-grid .music-entity-overlay strong")].map((e) => e.textContent)) === JSON.stringify(expected),
      expected,
    );
    assert.equal(await page().locator(".music-detail-page").count(), 0, "the drag opened the album");

    // A move of 4 px is a click.
    const first = await cards.nth(0).boundingBox();
    await page().mouse.move(first.x + first.width / 2, first.y + first.height / 2);
    await page().mouse.down();
    await page().mouse.move(first.x + first.width / 2 + 4, first.y + first.height / 2);
    await page().mouse.up();
    await page().locator(".music-detail-page h1", { hasText: expected[0] }).waitFor();
    await page().getByRole("button", { name: "返回音乐库列表" }).click();
  });

  it("searches two words: the title's and the album's", async () => {
    const search = page().locator(".desktop-search input, input[type=search]").first();
    await search.fill("noon one");
    await page().locator(".music-search-results").waitFor();
    assert.deepEqual(await page().locator(".music-search-results .music-track-main strong").allTextContents(), ["Noon"]);
    await search.fill("noon three");
    await page().locator(".music-search-results .music-list-state").waitFor();
    await shoot(page(), "music-search-empty");
    await search.fill("");
    await page().locator(".music-search-results").waitFor({ state: "detached" });
  });

  it("renames a track file on disk from its menu, and offers the editor only for unmatched tracks", async () => {
    await tab("专辑").click();
    await page().locator(".music-entity-card", { hasText: "Album Three" }).click();
    const row = page().locator(".music-detail-page .music-track-row", { hasText: "Night" });
    await row.click({ button: "right" });
    const menu = page().locator(".music-context-menu");
    await menu.waitFor();
    const labels = await menu.getByRole("menuitem").allTextContents();
    assert.deepEqual(labels, ["播放", "自动补全歌曲封面", "喜欢这首音乐", "加入精选", "修改文件名称", "从音乐库移除"]);
    await shoot(page(), "music-track-menu");
    await menu.getByRole("menuitem", { name: "修改文件名称" }).click();
    const field = page().locator(".music-edit-panel input");
    await field.waitFor();
    assert.equal(await field.inputValue(), "01 - Artist B - Night.mp3");
    await shoot(page(), "music-rename-track");
    await field.fill("01 - Artist B - Midnight.mp3");
    await page().getByRole("button", { name: "确认重命名" }).click();
    await page().locator(".music-refresh-status", { hasText: "文件已重命名为“01 - Artist B - Midnight.mp3”" }).waitFor();
    assert.ok(existsSync(join(folder, "Artist B", "Album Three", "01 - Artist B - Midnight.mp3")));
    assert.ok(!existsSync(join(folder, "Artist B", "Album Three", "01 - Artist B - Night.mp3")));
    await page().locator(".music-detail-page .music-track-row", { hasText: "Midnight" }).waitFor();
  });

  it("runs the automatic cover, lands in the chooser, and applies a candidate", async () => {
    // No service knows the album: the automatic completion finds nothing.
    await music.services.control("reset", {});
    await page().locator(".music-detail-actions").getByRole("button", { name: "自动补全封面" }).click();
    const chooser = page().locator(".music-cover-panel");
    await chooser.waitFor();
    await chooser.locator(".music-error", { hasText: "自动检索没有找到可靠匹配" }).waitFor();
    await shoot(page(), "music-cover-chooser");
    const { url } = await music.services.control("image", { name: "three.png", base64: png(64, [40, 120, 220]).toString("base64") });
    await music.services.control("answer", {
      route: "/deezer/search/album",
      standing: true,
      json: { data: [{ title: "Album Three", cover_xl: url, artist: { name: "Artist B" } }] },
    });
    await chooser.getByRole("button", { name: "按名称搜索" }).click();
    await chooser.locator(".music-cover-candidate").first().waitFor();
    // The double serves its pictures over http, an address the page's
    // policy refuses for images: the candidate's picture fails at once and
    // its placeholder shows.
    await chooser.locator(".music-cover-candidate img.is-fallback").first().waitFor();
    assert.equal(await chooser.locator(`.music-cover-candidate img[src="${url}"]`).count(), 0);
    await shoot(page(), "music-cover-candidates");
    // Every address the detail's cover is given from now on.
    await page().evaluate(() => {
      window.__detailCovers = [];
      const note = (img) => img.matches?.(".music-detail-cover") && window.__detailCovers.push(img.getAttribute("src"));
      new MutationObserver((changes) => {
        for (const change of changes) {
          if (change.type === "attributes") note(change.target);
          for (const node of change.addedNodes ?? []) [node, ...(node.querySelectorAll?.("img") ?? [])].forEach(note);
        }
      }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["src"] });
    });
    await chooser.locator(".music-cover-candidate").first().click();
    await chooser.waitFor({ state: "detached" });
    await page().locator(".music-refresh-status", { hasText: "封面已应用" }).waitFor();
    const albums = (await pageInvoke(page(), "music_list_albums")).value;
    assert.equal(albums.find((album) => album.title === "Album Three").cover, url);
    // The detail takes the new cover, which the same policy refuses: the
    // placeholder shows in its place.
    await page().waitForFunction((url) => window.__detailCovers.includes(url), url);
    await page().locator(".music-detail-cover.is-fallback").waitFor();
    assert.equal(await page().locator(`.music-detail-cover[src="${url}"]`).count(), 0);
    await shoot(page(), "music-album-detail-cover");
    await page().getByRole("button", { name: "返回音乐库列表" }).click();
  });

  it("adds a cloud music folder through the picker", async () => {
    await music.cloud.control("drive/items", {
      items: [
        { id: "500", parentId: "0", name: "云端音乐", folder: true },
        { id: "501", parentId: "500", name: "精选集", folder: true },
        { id: "502", parentId: "501", name: "03 - Cloud Singer - Rain.mp3", size: 40000, pickCode: "pcrain" },
      ],
    });
    await tab("文件夹").click();
    await page().locator(".music-folder-section").getByRole("button", { name: "添加存储" }).click();
    const picker = page().locator(".music-picker-panel");
    await picker.getByRole("tab", { name: "Qel 网盘目录" }).click();
    await picker.locator(".music-cloud-folder", { hasText: "云端音乐" }).click();
    await picker.locator(".music-cloud-folder", { hasText: "精选集" }).waitFor();
    await shoot(page(), "music-source-picker-cloud");
    await picker.locator(".music-cloud-folder", { hasText: "精选集" }).click();
    await picker.locator(".music-cloud-breadcrumb .is-current", { hasText: "精选集" }).waitFor();
    await picker.getByRole("button", { name: "添加当前目录：精选集" }).click();
    await page().locator(".music-folder-row", { hasText: "精选集" }).waitFor();
    assert.match(await page().locator(".music-folder-row", { hasText: "精选集" }).textContent(), /Qel 网盘目录 · 音频仍保留在 Qel/);
    await page().locator(".music-refresh-status", { hasText: "6 首音乐" }).waitFor();
    await page().getByRole("button", { name: "媒体来源" }).click();
    await page().locator(".music-source-row").nth(1).waitFor();
    await shoot(page(), "music-sources-panel");
    await page().getByRole("button", { name: "关闭媒体来源" }).click();
  });

  it("never scrolls sideways at the window's minimum size or wider: each tab, both details and the search", async () => {
    const { page: small, errors } = await openMainPage(music.browser, music.bridge, { viewport: { width: 1080, height: 680 } });
    await openMusicView(small);
    const smallTab = (name) => small.locator(".music-tabs").getByRole("button", { name, exact: true });
    // 1080 is the window's minimum width; at 1180 the track table's old
    // floors still outgrew the page.
    const fits = async (what) => {
      for (const width of [1080, 1180]) {
        await small.setViewportSize({ width, height: 680 });
        assert.deepEqual(await layoutProblems(small), [], `${what} at ${width} x 680`);
      }
      await small.setViewportSize({ width: 1080, height: 680 });
    };

    await small.locator(".music-featured-albums .music-entity-card").first().waitFor();
    await small.locator(".music-featured-track-list .music-track-row").first().waitFor();
    await shoot(small, "music-minimum-featured");
    await fits("the featured tab");
    for (const [name, shown] of [
      ["专辑", ".music-entity-grid .music-entity-card-shell"],
      ["艺人", ".music-artist-grid .music-entity-card-shell"],
      ["未识别", ".music-list-state, .music-track-row"],
      ["文件夹", ".music-folder-row"],
    ]) {
      await smallTab(name).click();
      await small.locator(shown).first().waitFor();
      await fits(`the tab ${name}`);
    }
    await smallTab("专辑").click();
    await small.locator(".music-entity-card", { hasText: "Album Two" }).click();
    await small.locator(".music-detail-page .music-track-row", { hasText: "Evening" }).waitFor();
    await shoot(small, "music-minimum-album");
    await fits("the album detail");
    await small.locator(".music-detail-artist").click();
    await small.locator(".music-artist-detail-hero h1", { hasText: "Artist A" }).waitFor();
    await small.locator(".music-detail-page .music-track-row").first().waitFor();
    await fits("the artist detail");
    await small.getByRole("button", { name: "返回音乐库列表" }).click();
    const search = small.locator(".desktop-search input, input[type=search]").first();
    await search.fill("noon");
    await small.locator(".music-search-results .music-track-row").first().waitFor();
    await fits("the search results");
    assert.deepEqual(errors, []);
    await small.context().close();
  });

  it("fits every dialog into the window's minimum size: its head and action row in view, only its body scrolls", async () => {
    // A cloud folder of 40 folders, and 24 cover candidates: the lists
    // outgrow the dialogs.
    await music.cloud.control("drive/items", {
      items: [
        { id: "600", parentId: "0", name: "歌单合集", folder: true },
        ...Array.from({ length: 40 }, (_, n) => ({ id: String(601 + n), parentId: "600", name: `歌单 ${n + 1}`, folder: true })),
      ],
    });
    const { page: small, errors } = await openMainPage(music.browser, music.bridge, { viewport: { width: 1080, height: 680 } });
    await openMusicView(small);
    // The page behind the dialogs fits the window by itself (the test
    // above), and so does the page with a dialog over it.
    const pageAlone = async () => assert.deepEqual(await layoutProblems(small), [], "the page behind the dialogs does not fit its window");
    const fits = async (selector, shot, parts) => {
      await small.locator(selector).waitFor();
      await shoot(small, shot);
      assert.deepEqual(await dialogProblems(small, selector, parts), [], `${shot} does not fit its window`);
      assert.deepEqual(await layoutProblems(small), [], `${shot} leaves a control outside its window`);
    };

    await pageAlone();
    await small.getByRole("button", { name: "媒体来源" }).click();
    await small.locator(".music-source-row").nth(1).waitFor();
    await fits(".music-source-panel", "music-fit-sources");
    await small.locator(".music-source-panel").getByRole("button", { name: "添加存储" }).click();
    const picker = small.locator(".music-picker-panel");
    await fits(".music-picker-panel", "music-fit-add-local");
    await picker.getByRole("tab", { name: "Qel 网盘目录" }).click();
    await picker.locator(".music-cloud-folder", { hasText: "歌单合集" }).click();
    await picker.locator(".music-cloud-folder", { hasText: "歌单 30" }).waitFor();
    await fits(".music-picker-panel", "music-fit-add-cloud");
    assert.ok(await picker.getByRole("button", { name: "添加当前目录：歌单合集" }).isVisible());
    await picker.getByRole("button", { name: "关闭" }).click();
    await picker.waitFor({ state: "detached" });

    await music.services.control("reset", {});
    await small.locator(".music-tabs").getByRole("button", { name: "专辑", exact: true }).click();
    await small.locator(".music-entity-card", { hasText: "Album Two" }).click();
    await small.locator(".music-detail-page .music-track-row", { hasText: "Evening" }).waitFor();
    await pageAlone();
    await small.locator(".music-detail-actions").getByRole("button", { name: "自动补全封面" }).click();
    const chooser = small.locator(".music-cover-panel");
    await chooser.locator(".music-error").waitFor();
    const { url } = await music.services.control("image", { name: "two.png", base64: png(64, [200, 60, 90]).toString("base64") });
    await music.services.control("answer", {
      route: "/deezer/search/album",
      standing: true,
      json: { data: Array.from({ length: 24 }, (_, n) => ({ title: `Album Two ${n + 1}`, cover_xl: `${url}?n=${n}`, artist: { name: "Artist A" } })) },
    });
    await chooser.getByRole("button", { name: "按名称搜索" }).click();
    await chooser.locator(".music-cover-candidate").nth(12).waitFor();
    await fits(".music-cover-panel", "music-fit-cover-chooser");
    await chooser.getByRole("button", { name: "关闭" }).click();
    await chooser.waitFor({ state: "detached" });
    await music.services.control("reset", {});

    const row = small.locator(".music-detail-page .music-track-row", { hasText: "Evening" });
    await row.click({ button: "right" });
    await small.locator(".music-context-menu").getByRole("menuitem", { name: "修改文件名称" }).click();
    await fits(".music-edit-panel", "music-fit-rename", { head: "h2" });
    await small.locator(".music-edit-panel").getByRole("button", { name: "取消" }).click();
    assert.deepEqual(errors, []);
    await small.context().close();
  });
});

describe("lyrics, covers and renames in the music window", () => {
  const music = signedInMusicSuite();
  let main;
  let player;
  let folder;
  const lrclib = (title, artist, lyric) => ({
    route: "/lrclib/api/get",
    standing: true,
    json: { trackName: title, artistName: artist, duration: 300, syncedLyrics: lyric },
  });

  before(async () => {
    folder = join(music.environment.home, "Songs");
    // Album One's two tracks outlast the whole suite: a track that ends
    // moves the player on to the next one, which closes the play list
    // under a test that is using it.
    makeMusicFolder(folder, [300, 300, 4, 4, 4]);
    main = await openMainPage(music.browser, music.bridge);
    await openMusicView(main.page);
    await queueDialog(music.bridge, folder);
    await main.page.getByRole("button", { name: "媒体来源" }).click();
    await main.page.getByRole("button", { name: "添加存储" }).click();
    await main.page.locator(".music-picker-submit").click();
    await main.page.locator(".music-refresh-status", { hasText: "5 首音乐" }).waitFor();
  });
  after(async () => {
    assert.deepEqual(main?.errors ?? [], [], "the main page raised errors");
  });

  it("plays a track in the music window: its lyric comes from the services and the active line follows playback", async () => {
    await music.services.control("reset", {});
    await music.services.control(
      "answer",
      lrclib("Morning", "Artist A", Array.from({ length: 18 }, (_, n) => `[00:${String(n * 2).padStart(2, "0")}.50]line ${n}`).join("\n")),
    );
    const page = main.page;
    await page.locator(".music-tabs").getByRole("button", { name: "专辑", exact: true }).click();
    await page.locator(".music-entity-card", { hasText: "Album One" }).click();
    await page.locator(".music-detail-page .music-track-row", { hasText: "Morning" }).locator(".music-track-play-area").click();
    player = await openPlaybackPage(music.browser, music.bridge, "player-1");
    await player.getByRole("button", { name: "歌词", exact: true }).click();
    const lines = player.locator(".music-lyrics-line");
    await lines.nth(17).waitFor();
    assert.equal(await lines.count(), 18);
    assert.match(await player.locator(".music-lyrics-panel header").textContent(), /Artist A · LRCLIB/);
    // The active line moves on with playback.
    const activeIndex = () => player.locator(".music-lyrics-line.is-active").getAttribute("data-line-index");
    const first = Number(await activeIndex());
    await player.waitForFunction(
      (first) => Number(document.querySelector(".music-lyrics-line.is-active")?.getAttribute("data-line-index") ?? -1) > first,
      first,
    );
    await shoot(player, "music-lyrics-panel");
    // The timing tools: half a second later, kept for this track.
    await player.getByRole("button", { name: "歌词延后0.5秒" }).click();
    assert.equal(await player.locator(".music-lyrics-timing").textContent(), "+0.5s");
  });

  it("imports an LRC file, then picks another lyric from the candidates", async () => {
    const lrc = join(music.environment.home, "morning.lrc");
    writeFileSync(lrc, "[ti:Morning]\n[00:01.00]imported one\n[00:03.00]imported two\n");
    await queueDialog(music.bridge, lrc);
    await player.locator(".music-lyrics-footer").getByRole("button", { name: "导入歌词文件" }).click();
    await player.locator(".music-lyrics-line", { hasText: "imported two" }).waitFor();
    assert.equal(await player.locator(".music-lyrics-line").count(), 2);

    const songs = { data: { song: { list: [{ songmid: "m1", songname: "Morning", singer: [{ name: "Artist A" }] }] } } };
    await music.services.control("answer", {
      route: "/qqmusic/soso/fcgi-bin/client_search_cp",
      standing: true,
      body: `callback(${JSON.stringify(songs)})`,
    });
    await music.services.control("answer", {
      route: "/qqmusic/lyric/fcgi-bin/fcg_query_lyric_new.fcg",
      standing: true,
      body: `callback(${JSON.stringify({ lyric: "[00:00.50]from qq one\n[00:05.00]from qq two" })})`,
    });
    await player.locator(".music-lyrics-footer").getByRole("button", { name: "搜索歌词" }).click();
    const dialog = player.locator(".music-lyrics-search-dialog");
    await dialog.waitFor();
    assert.equal(await dialog.getByLabel("歌曲名称").inputValue(), "01 - Artist A - Morning");
    await dialog.getByLabel("歌曲名称").fill("Morning");
    await dialog.getByLabel("艺人，可留空").fill("Artist A");
    await dialog.getByRole("button", { name: "搜索", exact: true }).click();
    await dialog
      .locator(".music-lyrics-candidate", { hasText: "QQ音乐" })
      .waitFor()
      .catch(async (error) => {
        await shoot(player, "music-lyrics-search-failed");
        throw new Error(`${error.message}\n${await dialog.textContent()}`);
      });
    await shoot(player, "music-lyrics-search");
    await dialog.locator(".music-lyrics-candidate", { hasText: "QQ音乐" }).click();
    await dialog.waitFor({ state: "detached" });
    await player.locator(".music-lyrics-line", { hasText: "from qq two" }).waitFor();
    assert.match(await player.locator(".music-lyrics-panel header").textContent(), /QQ音乐/);
    assert.equal(await player.locator(".music-lyrics-timing").textContent(), "0.0s");
    // The choice is stored with the track.
    const tracks = (await pageInvoke(main.page, "music_get_snapshot")).value.tracks;
    assert.match(tracks.find((track) => track.name.includes("Morning")).lyric, /from qq two/);
  });

  it("shows the bar in the main window with a moving time and its queue", async () => {
    const page = main.page;
    const bar = page.locator(".music-player-bar");
    await bar.waitFor();
    assert.match(await bar.locator(".music-player-meta").textContent(), /Morning/);
    const first = await bar.locator(".music-player-time").textContent();
    await page.waitForFunction((before) => document.querySelector(".music-player-time")?.textContent !== before, first);
    await page.locator(".music-player-queue-trigger").click();
    const popover = page.locator(".music-player-queue-popover");
    await popover.waitFor();
    assert.equal(await popover.locator(".music-player-queue-item").count(), 2);
    assert.ok(await popover.locator(".music-player-queue-item.is-playing", { hasText: "Morning" }).count());
    await shoot(page, "music-player-bar-queue");
    await popover.locator(".music-player-queue-item", { hasText: "Noon" }).click({ button: "right" });
    await page.locator(".music-player-queue-context-menu").waitFor();
    await shoot(page, "music-player-bar-menu");
    await page.keyboard.press("Escape");
    await page.locator(".music-player-queue-context-menu").waitFor({ state: "detached" });
    await page.keyboard.press("Escape");
    await popover.waitFor({ state: "detached" });
  });

  it("shows the compact lines in a small window", async () => {
    await player.setViewportSize({ width: 300, height: 300 });
    // One line shows, the active one; the others are laid out but hidden.
    const active = player.locator(".music-compact-lyrics.is-single-line .music-compact-lyric.is-active");
    await active.waitFor();
    assert.match(await active.textContent(), /^from qq (one|two)$/);
    await shoot(player, "music-lyrics-compact");
    await player.setViewportSize({ width: 1120, height: 630 });
  });

  it("sets a track cover through the dialog and renames the track from the play list", async () => {
    await player.locator(".player-controls").getByRole("button", { name: "播放列表", exact: true }).click();
    await player.locator(".playlist-panel.is-open").waitFor();
    const item = player.locator(".playlist-panel.is-open .playlist-item", { hasText: "Noon" });
    await item.waitFor().catch(async (error) => {
      await shoot(player, "music-player-playlist-failed");
      throw new Error(`${error.message}\n${await player.locator(".playlist-panel").textContent()}`);
    });
    await item.click({ button: "right" });
    await player.getByRole("menuitem", { name: "补全歌曲封面" }).click();
    const dialog = player.locator(".music-track-cover-dialog");
    await dialog.waitFor();
    await shoot(player, "music-track-cover-dialog");
    const { url } = await music.services.control("image", { name: "noon.png", base64: png(32, [220, 120, 40]).toString("base64") });
    await dialog.getByLabel("粘贴图片地址").fill(url);
    await dialog.getByRole("button", { name: "应用地址" }).click();
    await dialog.waitFor({ state: "detached" });
    const tracks = (await pageInvoke(main.page, "music_get_snapshot")).value.tracks;
    assert.equal(tracks.find((track) => track.name.includes("Noon")).cover, url);

    // The press in the dialog closed the play list.
    if (!(await player.locator(".playlist-panel.is-open").count())) {
      await player.locator(".player-controls").getByRole("button", { name: "播放列表", exact: true }).click();
    }
    await item.click({ button: "right" });
    await player.getByRole("menuitem", { name: "修改文件名称" }).click();
    const field = player.getByLabel("文件名称");
    assert.equal(await field.inputValue(), "02 - Artist A - Noon.mp3");
    await shoot(player, "music-player-rename");
    await field.fill("02 - Artist A - High Noon.mp3");
    await player.getByRole("button", { name: "确认重命名" }).click();
    // The dialog's press may also close the play list again: the renamed
    // item is looked for in the list, shown or not.
    await player.locator(".playlist-item", { hasText: "High Noon" }).waitFor({ state: "attached" });
    assert.ok(existsSync(join(folder, "Artist A", "Album One", "02 - Artist A - High Noon.mp3")));
    assert.ok(!existsSync(join(folder, "Artist A", "Album One", "02 - Artist A - Noon.mp3")));
  });

  it("renames a track from the bar's queue", async () => {
    const page = main.page;
    await page.locator(".music-player-queue-trigger").click();
    const popover = page.locator(".music-player-queue-popover");
    const item = popover.locator(".music-player-queue-item", { hasText: "High Noon" });
    await item.waitFor();
    await item.getByRole("button", { name: /更多操作/ }).click();
    await page.locator(".music-player-queue-context-menu").getByRole("menuitem", { name: "修改文件名称" }).click();
    const field = page.getByLabel("文件名称");
    assert.equal(await field.inputValue(), "02 - Artist A - High Noon.mp3");
    await field.fill("02 - Artist A - Bar Noon.mp3");
    await page.getByRole("button", { name: "确认重命名" }).click();
    await field.waitFor({ state: "detached" });
    if (!(await popover.count())) await page.locator(".music-player-queue-trigger").click();
    await popover.locator(".music-player-queue-item", { hasText: "Bar Noon" }).waitFor();
    assert.ok(existsSync(join(folder, "Artist A", "Album One", "02 - Artist A - Bar Noon.mp3")));
    assert.ok(!existsSync(join(folder, "Artist A", "Album One", "02 - Artist A - High Noon.mp3")));
  });
});
