// The music library page's index through the bridge, signed in against the
// cloud double: an unidentified track edited in the index, a card dropped
// on a card of another kind, the cached snapshot shown at once when the page
// mounts again, and another account that starts from empty lists (this file
// runs inside tests/platform/run_in_keyring_session.sh).
import assert from "node:assert/strict";
import { mkdirSync, renameSync, rmdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { pageInvoke } from "./harness.mjs";
import { makeMusicFolder, openMusicView, signedInMusicSuite } from "./music-support.mjs";
import { makeAudio, openMainPage, queueDialog, shoot } from "./views-support.mjs";

// Holds every music_get_snapshot request of the page until released, so
// that whatever the page shows meanwhile cannot come from a new answer.
async function holdSnapshots(page) {
  const held = [];
  let asked = 0;
  let released = false;
  let arrived;
  const first = new Promise((resolve) => (arrived = resolve));
  const handler = (route) => {
    asked += 1;
    arrived();
    if (released) return route.continue();
    held.push(route);
  };
  await page.route("**/ipc/music_get_snapshot", handler);
  return {
    first,
    count: () => asked,
    async release() {
      released = true;
      for (const route of held.splice(0)) await route.continue();
      await page.unroute("**/ipc/music_get_snapshot", handler);
    },
  };
}

// From now on, what the signed-in music page shows after every change of the
// page: its cards, its track rows and its refresh button.
const watchMusicLists = (page) =>
  page.evaluate(() => {
    window.__musicSeen = [];
    window.__musicWatch?.disconnect();
    const look = () => {
      if (!document.querySelector(".music-library-head")) return;
      window.__musicSeen.push({
        cards: [...document.querySelectorAll(".music-entity-card-shell .music-entity-overlay strong")].map((node) => node.textContent),
        rows: document.querySelectorAll(".music-track-row").length,
        refresh: [...document.querySelectorAll(".music-library-actions button")].map((node) => node.textContent.trim()).find((text) => text.startsWith("刷新")),
      });
    };
    window.__musicWatch = new MutationObserver(look);
    window.__musicWatch.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
const musicSeen = (page) => page.evaluate(() => window.__musicSeen);

describe("the music library page's index", () => {
  const music = signedInMusicSuite();
  let main;
  let folder;
  const reorders = [];

  before(async () => {
    folder = join(music.environment.home, "Music Library");
    makeMusicFolder(folder);
    // No " - " in its name: the scan can tell neither artist nor title apart.
    makeAudio(join(folder, "Loose Ends", "Rainy Demo.mp3"), 4);
    main = await openMainPage(music.browser, music.bridge);
    main.page.on("request", (request) => {
      if (request.url().endsWith("/ipc/music_reorder")) reorders.push(JSON.parse(request.postData() ?? "{}"));
    });
    await openMusicView(main.page);
    await queueDialog(music.bridge, folder);
    await main.page.getByRole("button", { name: "媒体来源" }).click();
    await main.page.getByRole("button", { name: "添加存储" }).click();
    await main.page.locator(".music-picker-submit").click();
    await main.page.locator(".music-refresh-status", { hasText: "扫描完成，音乐库已自动刷新 · 6 首音乐" }).waitFor();
  });
  after(async () => {
    assert.deepEqual(main?.errors ?? [], [], "the page raised errors");
  });

  const page = () => main.page;
  const tab = (name) => page().locator(".music-tabs").getByRole("button", { name: new RegExp(`^${name}`) });
  const gridTitles = () => page().locator(".music-entity-grid .music-entity-overlay strong").allTextContents();
  const snapshot = async () => (await pageInvoke(page(), "music_get_snapshot")).value;

  it("edits an unidentified track's title, artist and album in the index", async () => {
    const before = (await snapshot()).tracks.find((track) => track.name === "Rainy Demo.mp3");
    assert.equal(before.state, "unmatched");
    assert.equal(before.album, "Loose Ends");

    await tab("未识别").click();
    assert.equal(await tab("未识别").locator(".music-tab-badge").textContent(), "1");
    const row = page().locator(".music-track-row", { hasText: "Rainy Demo" });
    await row.click({ button: "right" });
    const menu = page().locator(".music-context-menu");
    await menu.getByRole("menuitem", { name: "编辑曲目信息" }).click();
    const editor = page().getByRole("dialog", { name: "编辑曲目信息" });
    await editor.waitFor();
    assert.equal(await editor.getByLabel("曲名").inputValue(), "Rainy Demo");
    assert.equal(await editor.getByLabel("艺人").inputValue(), "");
    assert.equal(await editor.getByLabel("专辑").inputValue(), "Loose Ends");
    await editor.getByLabel("曲名").fill("Rainy Day");
    await editor.getByLabel("艺人").fill("Artist C");
    await editor.getByLabel("专辑").fill("Demo Sessions");
    await shoot(page(), "music-track-editor");
    // An empty title cannot be saved.
    await editor.getByLabel("曲名").fill("  ");
    assert.equal(await editor.getByRole("button", { name: "保存信息" }).isDisabled(), true);
    await editor.getByLabel("曲名").fill("Rainy Day");
    await editor.getByRole("button", { name: "保存信息" }).click();
    await editor.waitFor({ state: "detached" });

    // The track is identified now: it leaves the tab and the badge goes.
    await page().locator(".music-list-state").waitFor();
    assert.equal(await page().locator(".music-track-row").count(), 0);
    assert.equal(await tab("未识别").locator(".music-tab-badge").count(), 0);
    const after = (await snapshot()).tracks.find((track) => track.fileId === before.fileId);
    assert.deepEqual(
      { title: after.title, artist: after.artist, album: after.album, state: after.state, name: after.name },
      { title: "Rainy Day", artist: "Artist C", album: "Demo Sessions", state: "tagged", name: "Rainy Demo.mp3" },
    );
    const albums = (await pageInvoke(page(), "music_list_albums")).value;
    assert.ok(albums.some((album) => album.title === "Demo Sessions" && album.artist === "Artist C"), JSON.stringify(albums));
    assert.ok(!albums.some((album) => album.title === "Loose Ends"), JSON.stringify(albums));

    await tab("专辑").click();
    await page().locator(".music-entity-card", { hasText: "Demo Sessions" }).click();
    await page().locator(".music-detail-page .music-track-row", { hasText: "Rainy Day" }).waitFor();
    assert.match(await page().locator(".music-detail-page .music-track-row").textContent(), /Artist C/);
    await page().getByRole("button", { name: "返回音乐库列表" }).click();
  });

  it("an album dropped on an artist card reorders nothing; artists still reorder among themselves", async () => {
    await tab("专辑").click();
    const albumCards = page().locator(".music-entity-grid .music-entity-card-shell");
    await albumCards.nth(3).waitFor();
    const albumsBefore = await gridTitles();
    const nativeAlbums = (await pageInvoke(page(), "music_list_albums")).value.map((album) => album.id);
    await tab("艺人").click();
    await page().locator(".music-artist-grid .music-entity-card-shell").nth(2).waitFor();
    const artistsBefore = await gridTitles();
    await tab("专辑").click();
    await albumCards.nth(3).waitFor();

    // Pick up the first album well past the threshold.
    const from = await albumCards.nth(0).boundingBox();
    await page().mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page().mouse.down();
    await page().mouse.move(from.x + from.width / 2 + 30, from.y + from.height / 2 + 10, { steps: 6 });
    await page().locator(".music-entity-card-shell.is-dragging").waitFor();
    assert.equal(await page().evaluate(() => document.body.classList.contains("music-is-sorting")), true);
    // Still holding it, the keyboard goes back to the artists tab.
    for (let step = 0; step < 12; step++) {
      if ((await page().evaluate(() => document.activeElement?.textContent?.trim())) === "艺人") break;
      await page().keyboard.press("Shift+Tab");
    }
    await page().keyboard.press("Enter");
    const artistCards = page().locator(".music-artist-grid .music-entity-card-shell");
    await artistCards.nth(2).waitFor();
    const target = await artistCards.nth(1).boundingBox();
    await page().mouse.move(target.x + target.width / 2, target.y + target.height / 2, { steps: 6 });
    await shoot(page(), "music-drag-album-over-artist");
    await page().mouse.up();
    await page().waitForFunction(() => !document.body.classList.contains("music-is-sorting"));
    assert.equal(await page().locator(".music-detail-page").count(), 0, "the drop opened a card");

    // A drag among the artists: its save is the first reorder the page sends.
    const first = await artistCards.nth(2).boundingBox();
    const onto = await artistCards.nth(0).boundingBox();
    await page().mouse.move(first.x + first.width / 2, first.y + first.height / 2);
    await page().mouse.down();
    await page().mouse.move(first.x + first.width / 2 + 10, first.y + first.height / 2, { steps: 3 });
    await page().mouse.move(onto.x + onto.width / 2, onto.y + onto.height / 2, { steps: 8 });
    await page().mouse.up();
    await page().locator(".music-refresh-status", { hasText: "排序已保存" }).waitFor();
    const expected = [artistsBefore[2], artistsBefore[0], artistsBefore[1]];
    await page().waitForFunction(
      (expected) => JSON.stringify([...document.querySelectorAll(".music-artist-grid .music-entity-overlay strong")].map((e) => e.textContent)) === JSON.stringify(expected),
      expected,
    );
    assert.equal(reorders.length, 1, JSON.stringify(reorders));
    assert.equal(reorders[0].kind, "artist");

    // The albums kept their order, on the page and in the index.
    assert.deepEqual((await pageInvoke(page(), "music_list_albums")).value.map((album) => album.id), nativeAlbums);
    await tab("专辑").click();
    await albumCards.nth(3).waitFor();
    assert.deepEqual(await gridTitles(), albumsBefore);
  });

  it("shows the cached snapshot at once when the page mounts again", async () => {
    await tab("专辑").click();
    await page().getByRole("button", { name: "加入精选：Album One" }).click();
    await page().getByRole("button", { name: "移出精选：Album One" }).waitFor();
    // A manual refresh leaves the snapshot in the page's cache (the notice
    // of the same words from the edit above goes when it starts).
    const answered = page().waitForResponse((response) => response.url().endsWith("/ipc/music_get_snapshot"));
    await page().locator(".music-library-actions").getByRole("button", { name: "刷新音乐库" }).click();
    await answered;
    await page().locator(".music-refresh-status", { hasText: "已更新 6 首音乐 · 4 张专辑" }).waitFor();

    await page().getByRole("button", { name: "首页" }).first().click();
    await page().locator(".music-library-page").waitFor({ state: "detached" });
    const hold = await holdSnapshots(page());
    try {
      await watchMusicLists(page());
      await page().getByRole("button", { name: "乐库" }).first().click();
      await page().locator(".music-library-head").waitFor();
      const seen = await musicSeen(page());
      assert.ok(seen.length > 0);
      // The first view of the page already holds the featured album, and no
      // load is running.
      assert.deepEqual(seen[0], { cards: ["Album One"], rows: 0, refresh: "刷新音乐库" });
      await tab("专辑").click();
      await page().locator(".music-entity-grid .music-entity-card-shell").nth(3).waitFor();
      assert.equal(await page().locator(".music-entity-grid .music-entity-card-shell").count(), 4);
      await shoot(page(), "music-library-cached");
      assert.equal(hold.count(), 0, "the page asked for a snapshot it had");
    } finally {
      await hold.release();
    }
  });

  it("keeps the folder's songs while its drive is away, says so, and finds them again", async () => {
    const before = (await snapshot()).tracks;
    assert.equal(before.length, 6);
    const edited = before.find((track) => track.name === "Rainy Demo.mp3");
    assert.equal(edited.title, "Rainy Day");
    const row = page().locator(".music-folder-section .music-folder-row", { hasText: "Music Library" });
    // The drive is unplugged: its mount point is an empty folder.
    const away = `${folder}.away`;
    renameSync(folder, away);
    mkdirSync(folder);
    try {
      await tab("文件夹").click();
      await row.getByRole("button", { name: "扫描", exact: true }).click();
      await page().locator(".music-refresh-status", { hasText: "已保留 6 首" }).waitFor();
      assert.match(
        await page().locator(".music-refresh-status").textContent(),
        /^扫描完成，音乐库已自动刷新 · 6 首音乐 · 4 张专辑 · \d+ 位艺人；音乐文件夹「Music Library」来源目录不可用（未挂载或已断开），已保留 6 首$/,
      );
      await shoot(page(), "music-folder-unavailable");
      const kept = (await snapshot()).tracks;
      assert.deepEqual(kept.map((track) => track.fileId).sort(), before.map((track) => track.fileId).sort());
      assert.equal(kept.find((track) => track.fileId === edited.fileId).title, "Rainy Day");
    } finally {
      rmdirSync(folder);
      renameSync(away, folder);
    }
    // The drive is back: the same songs, the edit with them, and no notice.
    await row.getByRole("button", { name: "扫描", exact: true }).click();
    // (The notice of the scan before stays until this one's replaces it.)
    await page().locator(".music-refresh-status", { hasText: "扫描完成，音乐库已自动刷新 · 6 首音乐 · 4 张专辑", hasNotText: "已保留" }).waitFor();
    const back = (await snapshot()).tracks;
    assert.deepEqual(back.map((track) => track.fileId).sort(), before.map((track) => track.fileId).sort());
    assert.equal(back.find((track) => track.fileId === edited.fileId).title, "Rainy Day");
  });

  it("another account starts from empty lists and then shows its own snapshot", async () => {
    await tab("精选").click();
    await page().locator(".music-featured-albums .music-entity-card", { hasText: "Album One" }).waitFor();
    await page().locator(".account-chip.is-logged").click();
    const dialog = page().getByRole("dialog", { name: "Qel Lumo账号" });
    await dialog.getByRole("button", { name: "退出登录" }).click();
    await page().locator(".account-chip:not(.is-logged)").waitFor();
    await page().locator(".music-library-guest").waitFor();

    await music.cloud.control("profile", { user_id: 20240202, user_name: "另一位音乐用户" });
    await music.cloud.control("qr-status", { status: 0 });
    const hold = await holdSnapshots(page());
    try {
      await watchMusicLists(page());
      await dialog.getByRole("button", { name: "获取授权二维码" }).click();
      await page().locator(".qr-frame").waitFor();
      await music.cloud.control("qr-status", { status: 2 });
      await page().locator(".account-chip.is-logged", { hasText: "另一位音乐用户" }).waitFor();
      await dialog.getByRole("button", { name: "关闭" }).click();
      await page().locator(".music-library-head").waitFor();
      // Until the new account's own snapshot comes, the page shows nothing
      // of the earlier account's lists.
      const seen = await musicSeen(page());
      assert.ok(seen.length > 0);
      assert.deepEqual(
        seen.filter((view) => view.cards.length > 0 || view.rows > 0),
        [],
        "the earlier account's lists showed",
      );
      await page().locator(".music-featured-inline-empty", { hasText: "还没有收藏专辑" }).waitFor();
      // Its snapshot is asked for (and held here).
      await hold.first;
      await tab("专辑").click();
      await page().locator(".music-list-state", { hasText: "暂无专辑。扫描音频来源后会自动整理专辑。" }).waitFor();
      assert.equal(await page().locator(".music-entity-card-shell").count(), 0);
      await shoot(page(), "music-library-other-account-loading");
      assert.deepEqual(
        (await musicSeen(page())).filter((view) => view.cards.length > 0 || view.rows > 0),
        [],
        "the earlier account's lists showed",
      );
    } finally {
      await hold.release();
    }
    // The library of this machine is the same for the new account.
    await page().locator(".music-entity-grid .music-entity-card-shell").nth(3).waitFor();
    assert.equal(await page().locator(".music-entity-grid .music-entity-card-shell").count(), 4);
    await tab("精选").click();
    await page().locator(".music-featured-albums .music-entity-card", { hasText: "Album One" }).waitFor();
  });
});
