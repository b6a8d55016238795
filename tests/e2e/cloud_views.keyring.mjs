// The cloud drive page against the cloud double program, through the
// bridge and a real Secret Service (this file runs inside
// tests/platform/run_in_keyring_session.sh): browsing with the breadcrumb,
// filters, search, the file actions with their dialogs, and a folder's
// reload that fails.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { startCloudDouble } from "./cloud-double.mjs";
import { bridgeSuite, pageInvoke } from "./harness.mjs";
import { openMainPage, shoot, watchNotices } from "./views-support.mjs";

const LIST = "/open-api/open/ufile/files";
const DELETE = "/open-api/open/ufile/delete";
const UPDATE = "/open-api/open/ufile/update";

const DRIVE = [
  { id: "100", parentId: "0", name: "电影", folder: true, updatedAt: "1700000300" },
  { id: "101", parentId: "100", name: "第一层", folder: true },
  { id: "102", parentId: "101", name: "第二层", folder: true },
  { id: "103", parentId: "102", name: "第三层", folder: true },
  { id: "104", parentId: "103", name: "深处.mkv", pickCode: "pc-deep", size: 10 },
  { id: "105", parentId: "100", name: "Clip.mp4", pickCode: "pc-clip", size: 2048 },
  { id: "200", parentId: "0", name: "音乐", folder: true, updatedAt: "1700000200" },
  { id: "201", parentId: "200", name: "Song.mp3", pickCode: "pc-song", size: 4096 },
  { id: "300", parentId: "0", name: "Film.2020.mkv", pickCode: "pc-film", size: 900000, updatedAt: "1700000100" },
  { id: "301", parentId: "0", name: "disc.iso", pickCode: "pc-iso", size: 5000, updatedAt: "1700000090" },
  { id: "302", parentId: "0", name: "pack.zip", pickCode: "pc-zip", size: 100, updatedAt: "1700000080" },
  { id: "303", parentId: "0", name: "notes.txt", pickCode: "pc-notes", size: 12, updatedAt: "1700000070" },
];

describe("the cloud drive page", () => {
  let cloud;
  let bridge;
  let browser;
  let page;
  let alerts;
  let errors;
  let notices;

  const rowNames = () => page.locator(".cloud-directory-row .cloud-row-name").allTextContents();
  const crumbs = () => page.locator(".cloud-directory-breadcrumb > *").allTextContents();
  const row = (name) => page.locator(".cloud-directory-row", { has: page.locator(".cloud-row-name", { hasText: name }) });
  const select = (name) => row(name).getByRole("checkbox").check();
  const toolbar = () => page.getByRole("toolbar", { name: "文件操作" });
  const drive = async () => (await cloud.control("drive")).data;
  const nodeNamed = async (name) => (await drive()).nodes.find((node) => node.name === name);
  const enter = async (name) => {
    await row(name).locator(".cloud-row-main").click();
    await page.locator(".cloud-directory-breadcrumb .is-current", { hasText: name }).waitFor();
  };
  const goRoot = () => page.getByRole("button", { name: "返回根目录" }).click();

  const suite = bridgeSuite({ doubles: { cloud: startCloudDouble }, prepare: scriptDrive, started: signIn });
  async function scriptDrive() {
    ({ cloud } = suite);
    await cloud.control("profile", { user_id: 20240101, user_name: "云端测试用户" });
    await cloud.control("drive/reset", {});
    await cloud.control("drive/items", { items: DRIVE });
  }
  async function signIn() {
    ({ bridge, browser } = suite);
    ({ page, alerts, errors } = await openMainPage(browser, bridge));
    notices = await watchNotices(page, ".cloud-action-notice");
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    assert.equal((await pageInvoke(page, "begin_qel_login", { forceRefresh: true })).value.state, "authorizing");
    await cloud.control("qr-status", { status: 2 });
    assert.equal((await pageInvoke(page, "poll_qel_login")).value.state, "signedIn");
    await page.reload();
    await page.waitForSelector(".account-chip.is-logged");
    await page.locator('.nav-list button[title="云端"]').click();
    await page.locator(".cloud-directory-row, .cloud-directory-card").first().waitFor();
  }

  it("lists the root folders first, newest first, and shows what is no media as not playable", async () => {
    await page.getByRole("button", { name: "列表模式" }).click();
    await row("notes.txt").waitFor();
    assert.deepEqual(await rowNames(), ["电影", "音乐", "Film.2020.mkv", "disc.iso", "pack.zip", "notes.txt"]);
    assert.equal(await row("notes.txt").locator(".cloud-row-main").getAttribute("aria-disabled"), "true");
    assert.equal(await row("notes.txt").locator(".cloud-row-main").getAttribute("title"), "该文件不是视频或音乐");
    const listed = await cloud.requests(LIST);
    assert.equal(listed.length, 1);
    assert.equal(listed[0].query.includes("cid="), false, "the root is listed without a folder id");
    await shoot(page, "cloud-page");
    await page.getByRole("button", { name: "缩略图模式" }).click();
    await page.locator(".cloud-directory-card").first().waitFor();
    await shoot(page, "cloud-page-grid");
    await page.getByRole("button", { name: "列表模式" }).click();
  });

  it("enters a folder once on a double click", async () => {
    await row("电影").locator(".cloud-row-main").dblclick();
    await page.locator(".cloud-directory-breadcrumb .is-current", { hasText: "电影" }).waitFor();
    await row("Clip.mp4").waitFor();
    assert.deepEqual(await crumbs(), ["根目录", "返回上一级", "电影"]);
    assert.deepEqual(await rowNames(), ["第一层", "Clip.mp4"]);
    await goRoot();
    await row("notes.txt").waitFor();
  });

  it("browses four folders deep and back through the breadcrumb", async () => {
    for (const name of ["电影", "第一层", "第二层"]) await enter(name);
    assert.deepEqual(await crumbs(), ["根目录", "返回上一级", "电影", "第一层", "第二层"]);
    await enter("第三层");
    assert.deepEqual(await crumbs(), ["根目录", "返回上一级", "电影", "…", "第二层", "第三层"]);
    assert.equal(await page.locator(".cloud-breadcrumb-gap").getAttribute("aria-label"), "中间目录已省略");
    await row("深处.mkv").waitFor();
    assert.deepEqual(await rowNames(), ["深处.mkv"]);
    await shoot(page, "cloud-breadcrumb");
    await page.getByRole("button", { name: "返回上一级" }).click();
    await page.locator(".cloud-directory-breadcrumb .is-current", { hasText: "第二层" }).waitFor();
    await page.locator(".cloud-directory-breadcrumb button", { hasText: "电影" }).click();
    await page.locator(".cloud-directory-breadcrumb .is-current", { hasText: "电影" }).waitFor();
    await row("Clip.mp4").waitFor();
    assert.deepEqual(await rowNames(), ["第一层", "Clip.mp4"]);
    await goRoot();
    await row("notes.txt").waitFor();
  });

  it("filters by kind and suffix, an iso passing both video and archive", async () => {
    await page.getByRole("button", { name: "视图设置" }).click();
    const settings = page.getByRole("dialog", { name: "视图设置" });
    await settings.getByRole("button", { name: "视频", exact: true }).click();
    assert.deepEqual(await rowNames(), ["电影", "音乐", "Film.2020.mkv", "disc.iso"]);
    await shoot(page, "cloud-view-settings");
    await settings.getByRole("button", { name: "压缩包" }).click();
    assert.deepEqual(await rowNames(), ["电影", "音乐", "disc.iso", "pack.zip"]);
    await settings.getByRole("button", { name: "全部" }).click();
    await settings.getByRole("textbox", { name: "精确后缀" }).fill("..MKV");
    assert.equal(await settings.getByRole("textbox", { name: "精确后缀" }).inputValue(), "MKV");
    assert.deepEqual(await rowNames(), ["电影", "音乐", "Film.2020.mkv"]);
    await settings.getByRole("textbox", { name: "精确后缀" }).fill("");
    await settings.getByRole("button", { name: "A-Z" }).click();
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("zoziveded.cloudViewPreferences")));
    assert.deepEqual(stored, { sortMode: "name-asc", fileFilter: "all", folderFirst: true, showCovers: true, suffix: "" });
    await settings.getByRole("button", { name: "最新" }).click();
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });
  });

  it("renames with each validation text and creates a folder", async () => {
    await select("notes.txt");
    await toolbar().getByRole("button", { name: "重命名" }).click();
    const dialog = page.getByRole("dialog", { name: "重命名" });
    const input = dialog.getByRole("textbox", { name: "新名称" });
    assert.equal(await input.inputValue(), "notes");
    assert.equal(await dialog.locator(".cloud-rename-extension").textContent(), ".txt");
    const confirm = dialog.getByRole("button", { name: "确认重命名" });
    for (const [text, message] of [
      ["  ", "名称不能为空"],
      ["a/b", "名称不能包含斜杠"],
      ["x".repeat(252), "完整名称不能超过 255 个字符"],
    ]) {
      await input.fill(text);
      assert.equal(await dialog.locator(".form-error").textContent(), message);
      assert.equal(await confirm.isDisabled(), true);
    }
    await input.fill("notes ");
    assert.equal(await dialog.locator(".form-error").textContent(), "请输入不同于原名称的新名称");
    await input.fill("记录");
    await shoot(page, "cloud-rename-dialog");
    const renamed = await notices.mark();
    await confirm.click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await notices.after(renamed), "重命名已完成");
    await row("记录.txt").waitFor();
    assert.equal((await nodeNamed("记录.txt"))?.id, "303");

    await page.getByRole("button", { name: "新建文件夹" }).click();
    const create = page.getByRole("dialog", { name: "新建文件夹" });
    assert.equal(await create.getByRole("button", { name: "创建文件夹" }).isDisabled(), true);
    await create.getByRole("textbox", { name: "文件夹名称" }).fill(" 新建的 ");
    await shoot(page, "cloud-create-folder-dialog");
    const created = await notices.mark();
    await create.getByRole("button", { name: "创建文件夹" }).click();
    await create.waitFor({ state: "detached" });
    assert.equal(await notices.after(created), "文件夹已创建");
    await row("新建的").waitFor();
    assert.equal((await nodeNamed("新建的"))?.parentId, "0");
  });

  it("moves and copies with the folder picker", async () => {
    await select("pack.zip");
    await toolbar().getByRole("button", { name: "移动" }).click();
    const picker = page.getByRole("dialog", { name: "选择移动到的文件夹" });
    await picker.getByRole("button", { name: "音乐" }).click();
    await picker.locator(".cloud-picker-state", { hasText: "当前目录没有子文件夹" }).waitFor();
    assert.equal(await picker.locator(".cloud-dialog-footer").textContent(), "当前目标：音乐");
    await shoot(page, "cloud-folder-picker");
    const moved = await notices.mark();
    await picker.getByRole("button", { name: "选择此目录" }).click();
    await picker.waitFor({ state: "detached" });
    assert.equal(await notices.after(moved), "文件已移动");
    await row("pack.zip").waitFor({ state: "detached" });
    assert.equal((await nodeNamed("pack.zip"))?.parentId, "200");

    await select("disc.iso");
    await toolbar().getByRole("button", { name: "复制" }).click();
    const copyPicker = page.getByRole("dialog", { name: "选择复制到的文件夹" });
    await copyPicker.getByRole("button", { name: "电影" }).click();
    await copyPicker.getByRole("button", { name: "第一层" }).waitFor();
    const copied = await notices.mark();
    await copyPicker.getByRole("button", { name: "选择此目录" }).click();
    assert.equal(await notices.after(copied), "文件已复制");
    const copies = (await drive()).nodes.filter((node) => node.name === "disc.iso").map((node) => node.parentId);
    assert.deepEqual(copies.sort(), ["0", "100"]);
  });

  it("stars all, then unstars a selection that is all starred", async () => {
    await page.getByRole("checkbox", { name: "选择全部文件" }).check();
    const starredAll = await notices.mark();
    await toolbar().getByRole("button", { name: "星标" }).click();
    assert.equal(await notices.after(starredAll), "已添加星标");
    const starred = (await drive()).nodes.filter((node) => node.parentId === "0" && node.starred).map((node) => node.name);
    assert.deepEqual(starred.sort(), ["Film.2020.mkv", "disc.iso", "新建的", "电影", "记录.txt", "音乐"].sort());
    await select("记录.txt");
    await select("disc.iso");
    const unstarred = await notices.mark();
    await toolbar().getByRole("button", { name: "星标" }).click();
    assert.equal(await notices.after(unstarred), "已取消星标");
    assert.equal((await nodeNamed("记录.txt"))?.starred, false);
  });

  it("stars a mixed selection, one item starred and one not, as a whole", async () => {
    assert.equal((await nodeNamed("Film.2020.mkv"))?.starred, true);
    assert.equal((await nodeNamed("记录.txt"))?.starred, false);
    const before = (await cloud.requests(UPDATE)).length;
    await select("Film.2020.mkv");
    await select("记录.txt");
    const starredMixed = await notices.mark();
    await toolbar().getByRole("button", { name: "星标" }).click();
    assert.equal(await notices.after(starredMixed), "已添加星标");
    const sent = (await cloud.requests(UPDATE)).slice(before);
    assert.equal(sent.length, 1, "one call for the whole selection");
    assert.equal(sent[0].params.star, "1");
    assert.deepEqual(sent[0].params.file_id.split(",").sort(), ["300", "303"]);
    assert.equal((await nodeNamed("Film.2020.mkv"))?.starred, true);
    assert.equal((await nodeNamed("记录.txt"))?.starred, true);
  });

  it("searches in the folder and everywhere, and deletes two files of two parents with two calls", async () => {
    const box = page.getByRole("searchbox").or(page.getByRole("textbox", { name: "搜索网盘内的文件" })).first();
    await enter("电影");
    await page.getByRole("radio", { name: "当前目录" }).click();
    await box.fill("disc");
    assert.equal(await page.locator(".cloud-search-summary").textContent(), "输入关键词后开始搜索");
    await box.press("Enter");
    await page.locator(".cloud-search-summary", { hasText: "找到 1 个结果" }).waitFor();
    assert.deepEqual(await rowNames(), ["disc.iso"]);
    await page.getByRole("radio", { name: "全盘" }).click();
    await box.press("Enter");
    await page.locator(".cloud-search-summary", { hasText: "找到 2 个结果" }).waitFor();
    await shoot(page, "cloud-search");

    await page.getByRole("checkbox", { name: "选择全部文件" }).check();
    const before = (await cloud.requests(DELETE)).length;
    const deleted = await notices.mark();
    await toolbar().getByRole("button", { name: "删除" }).click();
    assert.equal(await notices.after(deleted), "已移入 Qel 回收站");
    assert.ok(alerts.includes("确认删除已选择的 2 个项目吗？删除后会进入 Qel 回收站。"), alerts.join(" | "));
    const deletes = (await cloud.requests(DELETE)).slice(before);
    assert.equal(deletes.length, 2);
    assert.equal((await drive()).nodes.filter((node) => node.name === "disc.iso").length, 0);
    await box.fill("");
    await goRoot();
    await row("Film.2020.mkv").waitFor();
  });

  it("opens the share dialog and shows the service's refusal without a web session", async () => {
    await select("Film.2020.mkv");
    await toolbar().getByRole("button", { name: "分享" }).click();
    const share = page.getByRole("dialog", { name: "分享文件" });
    await share.getByText("已选择 1 项").waitFor();
    await shoot(page, "cloud-share-dialog");
    await share.getByRole("button", { name: "生成分享" }).click();
    await share.getByRole("alert").waitFor();
    await shoot(page, "cloud-share-dialog-refused");
    await share.getByRole("button", { name: "关闭" }).click();
    await share.waitFor({ state: "detached" });
  });

  it("opens the context menu on a right click with the selection's actions", async () => {
    await page.getByRole("button", { name: "取消" }).click().catch(() => {});
    await row("Film.2020.mkv").click({ button: "right" });
    const menu = page.getByRole("menu");
    assert.equal(await menu.getAttribute("aria-label"), "Film.2020.mkv 的文件操作，已选 1 项");
    assert.deepEqual(await menu.getByRole("menuitem").allTextContents(), ["重命名", "下载", "移动", "复制", "分享", "星标", "删除"]);
    await shoot(page, "cloud-context-menu");
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
  });

  it("keeps a visited folder on screen when its reload fails, and shows the failure of a refresh", async () => {
    const refusal = JSON.stringify({ state: false, code: 990001, message: "目录服务暂时不可用" });
    const rootListings = async () => (await cloud.requests(LIST)).filter((r) => !r.query.includes("cid=")).length;
    // Counts the listing answers the page read as a refusal, one task after
    // it read each: by then the page's handlers of that answer have run.
    await page.evaluate(() => {
      window.__refusedListings = 0;
      const read = Response.prototype.text;
      Response.prototype.text = function () {
        const body = read.call(this);
        if (new URL(this.url).pathname === "/ipc/list_qel_files") {
          body.then(() => setTimeout(() => (window.__refusedListings += 1)), () => {});
        }
        return body;
      };
    });
    const cached = await rowNames();
    // The page's listing calls: how many it sent, how many are not
    // answered yet.
    let listingsSent = 0;
    let listingsInFlight = 0;
    const isListing = (request) => new URL(request.url()).pathname === "/ipc/list_qel_files";
    const answered = (request) => {
      if (isListing(request)) listingsInFlight -= 1;
    };
    page.on("request", (request) => {
      if (!isListing(request)) return;
      listingsSent += 1;
      listingsInFlight += 1;
    });
    page.on("requestfinished", answered);
    page.on("requestfailed", answered);

    // Moving a file of 音乐 to the root changes the root behind the page's
    // back: the page still holds the root as it was.
    await enter("音乐");
    await select("Song.mp3");
    await toolbar().getByRole("button", { name: "移动" }).click();
    const picker = page.getByRole("dialog", { name: "选择移动到的文件夹" });
    await picker.getByRole("button", { name: "音乐" }).waitFor();
    const sentBeforeMove = listingsSent;
    const songMoved = await notices.mark();
    await picker.getByRole("button", { name: "选择此目录" }).click();
    await picker.waitFor({ state: "detached" });
    assert.equal(await notices.after(songMoved), "文件已移动");
    await row("Song.mp3").waitFor({ state: "detached" });
    assert.equal((await nodeNamed("Song.mp3"))?.parentId, "0");
    // The move's own refresh of 音乐 (the folder shows as loading while it
    // runs) is answered before the service is told to refuse the next
    // listing, which is then the root's reload.
    while (listingsSent === sentBeforeMove || listingsInFlight > 0) await new Promise((wake) => setTimeout(wake, 20));

    const listed = await rootListings();
    await cloud.control("fault", { route: LIST, status: 200, body: refusal, times: 1 });
    await goRoot();
    await row("Film.2020.mkv").waitFor();
    await page.waitForFunction(() => window.__refusedListings === 1);
    assert.equal(await rootListings(), listed + 1, "the reload reached the service");
    assert.deepEqual(await rowNames(), cached);
    assert.equal(await page.locator(".state-block.is-error").count(), 0);

    await cloud.control("fault", { route: LIST, status: 200, body: refusal, times: 1 });
    await page.getByRole("button", { name: "刷新列表" }).click();
    const failed = page.locator(".state-block.is-error");
    await failed.waitFor();
    assert.equal(await failed.locator("strong").textContent(), "Qel 接口请求失败（错误码 990001）：目录服务暂时不可用");
    assert.deepEqual(await rowNames(), []);
    await shoot(page, "cloud-listing-failed");
    await failed.getByRole("button", { name: "重试" }).click();
    await row("Song.mp3").waitFor();
    assert.deepEqual((await rowNames()).sort(), [...cached, "Song.mp3"].sort());
    assert.equal(await rootListings(), listed + 3, "both refusals were spent");
    assert.deepEqual(errors, []);
  });
});
