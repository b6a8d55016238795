// The settings and help dialogs of the main window through the bridge, on
// an application data folder the test fills: the usage per category equals
// the bytes on disk, "一键清理" with both boxes ticked keeps the library
// images and the subtitles, clearing the temporary files is refused while
// an AI subtitle job runs (the stand-in recognition tool sleeping), the
// hardware-acceleration switch reaches the native flag, and the help dialog
// opens from the menu and closes with Escape.
import assert from "node:assert/strict";
import { existsSync, lstatSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, describe, it } from "node:test";

import { bridgeSuite, collectEvents, pageInvoke } from "./harness.mjs";
import { ffmpeg, openMainPage, openSettings, shoot } from "./views-support.mjs";

const KIB = 1024;

// The folders of each category beneath the application data folder.
const CATEGORY_FOLDERS = {
  video: ["cache/video"],
  image: ["cache/local-posters", "cache/remote-images", "posters"],
  subtitle: ["cache/subtitles"],
  library: ["tmdb-cache"],
  download: ["cache/downloads"],
  temporary: ["cache/temp", "cache/ai-subtitles"],
};

// Bytes of the regular files beneath a folder.
function bytesBeneath(folder) {
  if (!existsSync(folder)) return 0;
  let total = 0;
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    const stat = lstatSync(path);
    if (stat.isDirectory()) total += bytesBeneath(path);
    else if (stat.isFile()) total += stat.size;
  }
  return total;
}

// The size as the pages write it.
function sizeText(bytes) {
  if (bytes === 0) return "0 KB";
  if (bytes >= 1024 ** 3) return `${(bytes / 1024 ** 3).toFixed(1)} GB`;
  if (bytes >= 1024 ** 2) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  return `${(bytes / 1024).toFixed(1)} KB`;
}

function fill(dataDir, relative, sizes) {
  const folder = join(dataDir, relative);
  mkdirSync(folder, { recursive: true });
  sizes.forEach((size, index) => writeFileSync(join(folder, `file-${index}.bin`), Buffer.alloc(size, index + 1)));
}

describe("the settings dialog", () => {
  let bridge;
  let browser;
  let dataDir;
  let video;
  let controlFile;

  const diskBytes = () =>
    Object.fromEntries(
      Object.entries(CATEGORY_FOLDERS).map(([category, folders]) => [
        category,
        folders.reduce((sum, folder) => sum + bytesBeneath(join(dataDir, folder)), 0),
      ]),
    );

  const fillCaches = () => {
    fill(dataDir, "cache/video", [3 * 1024 * KIB, 200 * KIB]);
    fill(dataDir, "cache/local-posters", [10 * KIB]);
    fill(dataDir, "cache/remote-images", [20 * KIB, 5 * KIB]);
    fill(dataDir, "posters", [30 * KIB]);
    fill(dataDir, "cache/subtitles/cloudqel", [5 * KIB]);
    fill(dataDir, "tmdb-cache/images", [40 * KIB]);
    fill(dataDir, "cache/downloads", [2 * 1024 * KIB]);
    fill(dataDir, "cache/temp", [7 * KIB]);
    fill(dataDir, "cache/ai-subtitles/old-job", [1 * KIB]);
  };

  const suite = bridgeSuite({
    prepare: ({ environment }) => {
      dataDir = join(environment.home, "roaming", "com.zoziveded.desktop");
      fillCaches();
      video = join(environment.home, "AI任务.mp4");
      ffmpeg([
        "-f", "lavfi", "-i", "testsrc=duration=20:size=160x120:rate=5",
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=20",
        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "32k", video,
      ]);
      controlFile = join(environment.home, "standin-control.json");
      writeFileSync(controlFile, JSON.stringify({}));
      Object.assign(environment.env, {
        ZOZIVEDED_VIDEOCAPTIONER_BIN: process.env.ZOZ_VIDEOCAPTIONER_STANDIN,
        ZOZ_VIDEOCAPTIONER_STANDIN_CONTROL: controlFile,
      });
    },
  });
  before(() => ({ bridge, browser } = suite));

  const rowValue = (dialog, category) => dialog.locator(`[data-category="${category}"] .settings-cache-value`).innerText();

  it("shows the bytes on disk per category and clears all but the kept parts", async () => {
    const { page, errors } = await openMainPage(browser, bridge);
    const dialog = await openSettings(page);
    const disk = diskBytes();
    await dialog.locator(".settings-cache-total").filter({ hasNotText: "读取中" }).waitFor();
    for (const [category, bytes] of Object.entries(disk)) {
      assert.equal(await rowValue(dialog, category), sizeText(bytes), category);
    }
    const total = Object.values(disk).reduce((sum, bytes) => sum + bytes, 0);
    assert.equal(await dialog.locator(".settings-cache-total").innerText(), sizeText(total));
    await shoot(page, "settings-general");

    await dialog.getByRole("button", { name: "一键清理" }).click();
    const confirm = page.getByRole("dialog", { name: "确认清理全部缓存" });
    await confirm.waitFor();
    assert.equal(await confirm.getByRole("checkbox", { name: /保留影库海报和图片/ }).isChecked(), true);
    assert.equal(await confirm.getByRole("checkbox", { name: /保留字幕缓存/ }).isChecked(), true);
    await shoot(page, "settings-cache-confirm");
    await confirm.getByRole("button", { name: "确认清理" }).click();
    await dialog.getByText("可清理缓存已清理，已保留影库海报和图片、字幕缓存。").waitFor();

    const left = diskBytes();
    assert.deepEqual(
      { video: left.video, download: left.download, temporary: left.temporary },
      { video: 0, download: 0, temporary: 0 },
    );
    assert.deepEqual(
      { image: left.image, library: left.library, subtitle: left.subtitle },
      { image: disk.image, library: disk.library, subtitle: disk.subtitle },
    );
    for (const category of ["video", "download", "temporary"]) assert.equal(await rowValue(dialog, category), "0 KB");
    assert.equal(await rowValue(dialog, "image"), sizeText(disk.image));
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it("refuses to clear the temporary files while an AI subtitle job runs", async () => {
    fillCaches();
    writeFileSync(controlFile, JSON.stringify({ transcribe: { sleepMs: 60_000 } }));
    const { page } = await openMainPage(browser, bridge);
    await collectEvents(page, "ai-subtitle-progress");
    const requestId = "settings-busy-job";
    const job = pageInvoke(page, "generate_ai_subtitle_window", {
      request: {
        requestId,
        mediaPath: video,
        startSeconds: 0,
        windowSeconds: 300,
        engine: "jianying",
        language: "auto",
        subtitleLanguage: "original",
        translator: "bing",
      },
    });
    await page.waitForFunction(
      () => (window.__collected?.["ai-subtitle-progress"] ?? []).some((event) => event.state === "transcribing"),
      null,
    );

    const dialog = await openSettings(page);
    const clear = dialog.getByRole("button", { name: "清理临时缓存" });
    await page.waitForFunction(() => document.querySelector('[data-category="temporary"] button')?.disabled === false);
    await clear.click();
    await page.getByRole("dialog", { name: "确认清理临时缓存" }).getByRole("button", { name: "确认清理" }).click();
    await dialog.getByText("临时缓存清理失败，请稍后重试。").waitFor();
    assert.ok(diskBytes().temporary > 0);
    await shoot(page, "settings-cache-busy");

    await pageInvoke(page, "cancel_ai_subtitle", { requestId });
    const answer = await job;
    assert.equal(answer.value.code, "ai_subtitle_cancelled");
    await clear.click();
    await page.getByRole("dialog", { name: "确认清理临时缓存" }).getByRole("button", { name: "确认清理" }).click();
    await dialog.getByText("临时缓存已清理。").waitFor();
    assert.equal(diskBytes().temporary, 0);
    writeFileSync(controlFile, JSON.stringify({}));
    await page.context().close();
  });

  it("switches hardware acceleration natively and shows every tab", async () => {
    const { page } = await openMainPage(browser, bridge);
    const dialog = await openSettings(page);
    await dialog.getByRole("tab", { name: "播放" }).click();
    assert.equal(await dialog.locator(".settings-rate-value").innerText(), "1.0x");
    const toggle = dialog.getByRole("switch", { name: "启用硬件加速" });
    assert.equal(await toggle.getAttribute("aria-checked"), "true");
    await toggle.click();
    assert.equal(await toggle.getAttribute("aria-checked"), "false");
    const nativeFlag = async () => (await pageInvoke(page, "get_hardware_acceleration_enabled")).value;
    for (let tries = 0; (await nativeFlag()) !== false; tries += 1) {
      assert.ok(tries < 50, "the native flag stayed on");
      await page.waitForTimeout(100);
    }
    assert.equal(await page.evaluate(() => localStorage.getItem("zoziveded.hardwareAcceleration")), "false");
    await dialog.getByRole("slider", { name: "默认播放速度" }).evaluate((slider) => {
      slider.value = "1.25";
      slider.dispatchEvent(new Event("input", { bubbles: true }));
    });
    assert.equal(await dialog.locator(".settings-rate-value").innerText(), "1.25x");
    assert.equal(await toggle.getAttribute("aria-checked"), "false");
    await shoot(page, "settings-playback");
    await toggle.click();
    for (let tries = 0; (await nativeFlag()) !== true; tries += 1) {
      assert.ok(tries < 50, "the native flag stayed off");
      await page.waitForTimeout(100);
    }

    await dialog.getByRole("tab", { name: "影库" }).click();
    await dialog.getByText("TMDB 配置", { exact: true }).waitFor();
    await shoot(page, "settings-library");
    await dialog.getByRole("tab", { name: "字幕" }).click();
    await dialog.getByRole("heading", { name: "字幕搜索 · Assrt（中文源）" }).waitFor();
    await dialog.getByLabel("OpenSubtitles API Key").fill("my-opensubtitles-key");
    await dialog.getByRole("button", { name: "保存并启用" }).nth(1).click();
    assert.equal(await dialog.getByRole("switch", { name: "启用OpenSubtitles" }).getAttribute("aria-checked"), "true");
    const providers = await page.evaluate(() => JSON.parse(localStorage.getItem("zoziveded.subtitle-providers.v2")));
    assert.deepEqual(providers.opensubtitles, { enabled: true, key: "my-opensubtitles-key" });
    await shoot(page, "settings-subtitles");
    await dialog.getByRole("tab", { name: "关于" }).click();
    await dialog.locator(".settings-version").filter({ hasText: /^v/ }).waitFor();
    await shoot(page, "settings-about");

    // Reopened, the dialog reads what was stored.
    await dialog.getByRole("button", { name: "完成" }).click();
    await dialog.waitFor({ state: "detached" });
    const again = await openSettings(page);
    await again.getByRole("tab", { name: "播放" }).click();
    assert.equal(await again.locator(".settings-rate-value").innerText(), "1.25x");
    await page.keyboard.press("Escape");
    await again.waitFor({ state: "detached" });
    await page.context().close();
  });

  it("opens the help centre from the menu and closes it with Escape", async () => {
    const { page } = await openMainPage(browser, bridge);
    await page.getByRole("button", { name: "菜单" }).click();
    await page.getByRole("menuitem", { name: "帮助中心" }).click();
    const help = page.getByRole("dialog", { name: "帮助中心" });
    await help.getByText("播放时可从底部工具栏调整画面、声音和字幕。").waitFor();
    await shoot(page, "help-dialog");
    await page.keyboard.press("Escape");
    await help.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "菜单" }).click();
    await page.getByRole("menuitem", { name: "帮助中心" }).click();
    await help.getByRole("button", { name: "知道了" }).click();
    await help.waitFor({ state: "detached" });
    await page.context().close();
  });
});
