// The cloud page with a web session of the account, against the cloud
// double program through the bridge and a real Secret Service (inside
// tests/platform/run_in_keyring_session.sh): a share link shown and copied,
// and a session the service has expired, which the page re-reads so that
// it shows its sign-in gate and the account dialog asks for a new
// authorisation.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { generateShare, startCloudDouble, storeCookie } from "./cloud-double.mjs";
import { bridgeSuite, pageInvoke } from "./harness.mjs";
import { openMainPage, shoot } from "./views-support.mjs";

const LIST = "/open-api/open/ufile/files";
const COOKIE = `UID=20240101_A1; CID=qelsecret-cid-${process.pid}; SEID=qelsecret-seid-${process.pid}; KID=qelsecret-kid`;

const DRIVE = [
  { id: "100", parentId: "0", name: "电影", folder: true, updatedAt: "1700000300" },
  { id: "300", parentId: "0", name: "Film.2020.mkv", pickCode: "pc-film", size: 900000, updatedAt: "1700000100" },
];

describe("the cloud page with a web session", () => {
  let cloud;
  let bridge;
  let browser;
  let page;
  let errors;

  const row = (name) => page.locator(".cloud-directory-row", { has: page.locator(".cloud-row-name", { hasText: name }) });

  const suite = bridgeSuite({ doubles: { cloud: startCloudDouble }, prepare: scriptDrive, started: signIn });
  async function scriptDrive() {
    ({ cloud } = suite);
    await cloud.control("remember-secret", { secret: COOKIE });
    await cloud.control("profile", { user_id: 20240101, user_name: "云端测试用户" });
    await cloud.control("drive/reset", {});
    await cloud.control("drive/items", { items: DRIVE });
    await cloud.control("drive/cookie", { cookie: COOKIE });
  }
  async function signIn() {
    ({ bridge, browser } = suite);
    ({ page, errors } = await openMainPage(browser, bridge));
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    assert.equal((await pageInvoke(page, "begin_qel_login", { forceRefresh: true })).value.state, "authorizing");
    await cloud.control("qr-status", { status: 2 });
    assert.equal((await pageInvoke(page, "poll_qel_login")).value.state, "signedIn");
    storeCookie(COOKIE);
    await page.reload();
    await page.waitForSelector(".account-chip.is-logged");
    await page.locator('.nav-list button[title="云端"]').click();
    await page.getByRole("button", { name: "列表模式" }).click();
    await row("Film.2020.mkv").waitFor();
  }

  it("shares a file and copies its link, code and command, each alone and all three together", async () => {
    await row("Film.2020.mkv").getByRole("checkbox").check();
    await page.getByRole("toolbar", { name: "文件操作" }).getByRole("button", { name: "分享" }).click();
    const share = page.getByRole("dialog", { name: "分享文件" });
    const { url, command } = await generateShare(share, cloud, "300");
    assert.equal(await share.getByRole("button", { name: "重新生成" }).count(), 1);
    await shoot(page, "cloud-share-result");

    const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
    await share.locator(".cloud-share-row", { hasText: "提取码" }).getByRole("button", { name: "复制" }).click();
    await page.waitForFunction(async () => (await navigator.clipboard.readText()) === "k3y9");
    await share.getByRole("button", { name: "复制分享信息" }).click();
    await page.waitForFunction(async () => (await navigator.clipboard.readText()).includes("\n"));
    assert.equal(await clipboard(), [url, "提取码：k3y9", command].join("\n"));
    await share.getByRole("button", { name: "关闭" }).click();
    await share.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "取消" }).click();
  });

  it("re-reads the session when the service asks for a new authorisation, and lists again after signing in", async () => {
    await cloud.control("expire-access-tokens", {});
    await cloud.control("refuse-refresh-tokens", {});
    const listed = await cloud.count(LIST);
    await page.getByRole("button", { name: "刷新列表" }).click();
    // The session read again says the authorisation is gone: the page shows
    // its sign-in gate and the chip is no longer signed in.
    await page.locator(".cloud-directory-gate").waitFor();
    assert.ok((await cloud.count(LIST)) > listed, "the refresh asked the service");
    assert.equal(await page.locator(".account-chip.is-logged").count(), 0);
    await page.getByRole("button", { name: "登录 Qel Lumo" }).click();
    const dialog = page.getByRole("dialog", { name: "Qel Lumo账号" });
    await dialog.getByText("授权暂未完成").waitFor();
    await dialog.getByText("Qel 登录授权已失效，请重新扫码授权").waitFor();
    await shoot(page, "cloud-reauthorization");

    await dialog.getByRole("button", { name: "获取授权二维码" }).click();
    await page.locator(".qr-frame").waitFor();
    await cloud.control("qr-status", { status: 2 });
    await page.waitForSelector(".account-chip.is-logged");
    await dialog.getByRole("button", { name: "关闭" }).click().catch(() => {});
    await row("Film.2020.mkv").waitFor();
    assert.deepEqual(errors, []);
  });
});
