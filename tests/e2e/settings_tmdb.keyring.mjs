// The TMDB credential of the settings dialog through the bridge, against the
// TMDB double program and a real Secret Service, where the key is kept (this
// file runs inside tests/platform/run_in_keyring_session.sh): a refused key
// shows the service's words, a good one "TMDB 配置已验证并保存" with the
// field emptied and the status mark "已验证".
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { before, describe, it } from "node:test";

import { bridgeSuite } from "./harness.mjs";
import { openMainPage, shoot } from "./views-support.mjs";

// The double prints one JSON line and serves until its standard input closes.
async function startTmdbDouble() {
  const child = spawn(process.env.ZOZ_TMDB_DOUBLE_BIN, [], { stdio: ["pipe", "pipe", "inherit"] });
  const line = await new Promise((resolve, reject) => {
    child.on("exit", (code) => reject(new Error(`the TMDB double ended with ${code}`)));
    createInterface({ input: child.stdout }).once("line", resolve);
  });
  const info = JSON.parse(line);
  return {
    ...info,
    requests: async () => (await fetch(`${info.control}requests`)).json(),
    stop: () => child.stdin.end(),
  };
}

describe("the TMDB credential in the settings dialog", () => {
  let tmdb;
  let bridge;
  let browser;

  const suite = bridgeSuite({ doubles: { tmdb: startTmdbDouble } });
  before(() => ({ tmdb, bridge, browser } = suite));

  it("verifies and stores a key, and shows a refusal's words", async () => {
    const { page, errors } = await openMainPage(browser, bridge);
    await page.getByRole("button", { name: "菜单" }).click();
    await page.getByRole("menuitem", { name: "设置" }).click();
    const dialog = page.getByRole("dialog", { name: "设置" });
    await dialog.getByRole("tab", { name: "影库" }).click();
    const mark = dialog.locator(".settings-section-head .settings-mark");
    await mark.filter({ hasText: "未配置" }).waitFor();
    const field = dialog.getByLabel("API Key / Read Access Token");
    assert.equal(await field.getAttribute("type"), "password");

    // A blank field asks nothing of the service.
    const before = (await tmdb.requests()).length;
    await dialog.getByRole("button", { name: "验证并保存" }).click();
    await dialog.getByText("请填写 TMDB API Key 或 Read Access Token").waitFor();
    assert.equal((await tmdb.requests()).length, before);

    await field.fill("not-a-key");
    await dialog.getByRole("button", { name: "验证并保存" }).click();
    const status = dialog.locator(".settings-status");
    await status.filter({ hasText: "Invalid API key" }).waitFor();
    assert.match(await status.innerText(), /^TMDB 凭证验证失败：.*Invalid API key/);
    assert.equal(await field.inputValue(), "not-a-key");
    await mark.filter({ hasText: "未配置" }).waitFor();

    await field.fill(`  ${tmdb.v3Key}  `);
    await dialog.getByRole("button", { name: "验证并保存" }).click();
    await status.filter({ hasText: "TMDB 配置已验证并保存" }).waitFor();
    assert.equal(await field.inputValue(), "");
    assert.equal(await mark.innerText(), "已验证");
    assert.equal(await field.getAttribute("placeholder"), "已保存配置，重新输入可更新");
    const tested = (await tmdb.requests()).filter((request) => request.route.endsWith("/configuration"));
    assert.ok(tested.some((request) => request.params.api_key === tmdb.v3Key));
    await shoot(page, "settings-library-verified");

    // Reopened, the field stays empty and the status is read again.
    await dialog.getByRole("button", { name: "完成" }).click();
    await page.getByRole("button", { name: "菜单" }).click();
    await page.getByRole("menuitem", { name: "设置" }).click();
    await dialog.getByRole("tab", { name: "影库" }).click();
    await mark.filter({ hasText: "已验证" }).waitFor();
    assert.equal(await field.inputValue(), "");
    assert.deepEqual(errors, []);
  });
});
