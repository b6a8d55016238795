// The player's online subtitle search against the bridge, the real playback
// core and the subtitles double as a program: the search window with a
// service set up in the page's storage, a fuzzy search, a download with
// visible progress that is applied on its own, the provider manager, a
// provider change made in another window reaching this one, and the
// playing episode's file taken from a season pack.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";

import { startSubtitlesDouble } from "./harness.mjs";
import { localMedia, makeVideo, openPlayer, playerSuite, until } from "./player-support.mjs";
import { shoot } from "./views-support.mjs";

// An SRT file of one cue over the whole video, padded to `size` bytes with
// further cues past its end, so that it arrives in several pieces.
function paddedSrt(text, size) {
  let out = `1\n00:00:00,000 --> 00:03:00,000\n${text}\n\n`;
  for (let n = 2; out.length < size; n += 1) out += `${n}\n00:10:00,000 --> 00:10:01,000\npad ${n}\n\n`;
  return out;
}

describe("the player's online subtitles", () => {
  let video;
  let episode;
  let double;
  const suite = playerSuite(
    (home) => {
      // Both play on under the first cue until each test's end, however
      // slow the machine.
      video = makeVideo(join(home, "影片", "字幕片.2020.1080p.WEB-DL.x264.mp4"), 120);
      episode = makeVideo(join(home, "剧集", "The.Lamp.House.S07E05.720p.HDTV.mp4"), 120);
      double = suite.subtitles;
    },
    { doubles: { subtitles: startSubtitlesDouble } },
  );

  it("searches, downloads with progress and applies the subtitle, and manages the services", async () => {
    await double.control("opensubtitles-item", {
      id: "501",
      language: "zh-cn",
      release: "字幕片 2020 中文",
      downloadCount: 12,
      ratings: 8.5,
      files: [
        {
          fileId: 9001,
          // A release name without an extension, as the service names its
          // files: the row says SRT all the same.
          fileName: "字幕片.2020.1080p.WEB-DL.x264-ZMK",
          text: paddedSrt("在线字幕行", 24_000),
          // Half the file, then held until the test has seen the progress
          // (on a busy machine the whole file could pass between two looks).
          delivery: { chunkBytes: 2000, chunkDelayMs: 120, stallAfter: 12_000 },
        },
      ],
    });
    const storage = {
      "zoziveded.subtitle-providers.v2": {
        assrt: { enabled: false, key: "" },
        opensubtitles: { enabled: true, key: double.openSubtitlesKey },
      },
    };
    const player = await openPlayer(suite.browser, suite.bridge, localMedia(video), { storage });
    const { page, call } = player;
    await until(() => call("get_playback_core_status"), (s) => s.state === "playing" && s.currentTime > 0.5, 20_000, "playing");

    await page.keyboard.press("KeyZ");
    const panel = page.locator(".player-adjust-panel");
    const tabs = panel.getByRole("tablist", { name: "字幕来源" });
    await tabs.getByRole("tab", { name: "搜索" }).click();
    const search = page.locator(".subtitle-search-window");
    await search.waitFor();
    assert.equal(await search.getAttribute("aria-label"), "搜索在线字幕");
    assert.equal(await search.getByLabel("影片名称").inputValue(), "字幕片.2020.1080p.WEB-DL.x264");
    assert.equal(await search.locator(".subtitle-search-status").innerText(), "OpenSubtitles · 等待搜索");

    // A fuzzy search sends the title and the year only.
    await search.getByLabel("匹配方式").selectOption("模糊搜索");
    await search.getByRole("button", { name: "搜索", exact: true }).click();
    const table = search.getByRole("table", { name: "在线字幕搜索结果" });
    await table.waitFor();
    const sent = (await double.control("requests")).filter((r) => r.route === "/opensubtitles/api/v1/subtitles");
    assert.equal(sent.length, 1);
    assert.equal(sent[0].params.query, "字幕片 2020");
    assert.equal(sent[0].params.languages, "zh-cn");
    assert.equal(
      await search.locator(".subtitle-search-status").innerText(),
      "OpenSubtitles · “字幕片.2020.1080p.WEB-DL.x264”找到 1 条字幕",
    );
    const row = table.locator("tbody tr");
    assert.match(await row.innerText(), /字幕片 2020 中文[\s\S]*OpenSubtitles[\s\S]*简体中文[\s\S]*SRT[\s\S]*★★★★★ 8\.5/);
    await shoot(page, "player-subtitle-search-results");

    // The download shows its progress, then the file is applied at once.
    const button = row.getByRole("button");
    await button.click();
    // The button reads "下载 0%" from the click on; the status line names the
    // percent once the first progress event has come.
    await until(() => button.innerText(), (text) => /^下载 \d+%$/.test(text), 90_000, "the download's percent");
    await until(
      () => search.locator(".subtitle-search-status").innerText(),
      (text) => /^正在下载“字幕片 2020 中文” · \d+%$/.test(text),
      90_000,
      "the download's progress line",
    );
    await shoot(page, "player-subtitle-download-progress");
    await double.control("release-stalls", {});
    await until(() => button.innerText(), (text) => text === "已启动", 90_000, "the applied subtitle");
    assert.equal(await search.locator(".subtitle-search-status").innerText(), "已下载并自动启用“字幕片 2020 中文”");
    const cue = page.locator(".player-subtitles");
    await until(() => cue.innerText().catch(() => ""), (text) => text === "在线字幕行", 90_000, "the downloaded cue");
    const download = (await double.control("requests")).filter((r) => r.route === "/opensubtitles/api/v1/download");
    assert.equal(download.length, 1);
    assert.equal(download[0].body, '{"file_id":9001}');

    // The manager view: the services with their switches and keys.
    await search.getByRole("button", { name: "管理字幕源" }).click();
    assert.equal(await search.getAttribute("aria-label"), "管理字幕源");
    assert.match(await search.getAttribute("class"), /is-provider-manager/);
    const cards = search.locator(".subtitle-provider-card");
    assert.equal(await cards.count(), 2);
    const assrt = search.locator('.subtitle-provider-card[data-provider="assrt"]');
    assert.equal(await assrt.getByRole("switch").getAttribute("aria-checked"), "false");
    await assrt.getByRole("switch").click();
    assert.equal(await search.locator(".subtitle-search-status").innerText(), "请先填写 个人 Token");
    assert.equal(await assrt.getByRole("switch").getAttribute("aria-checked"), "false");
    assert.equal(await assrt.locator("input").getAttribute("type"), "password");
    await shoot(page, "player-subtitle-provider-manager");
    await search.getByRole("button", { name: "返回字幕搜索" }).click();

    // Another window turns ASSRT on: this one's list follows.
    const other = await player.context.newPage();
    await other.goto(suite.bridge.url);
    await other.evaluate((token) => {
      const key = "zoziveded.subtitle-providers.v2";
      const stored = JSON.parse(localStorage.getItem(key) ?? "{}");
      localStorage.setItem(key, JSON.stringify({ ...stored, assrt: { enabled: true, key: token } }));
    }, double.assrtToken);
    const services = search.getByLabel("字幕源");
    await until(() => services.locator("option").allInnerTexts(), (texts) => texts.includes("Assrt（中文源）"), 5000, "the other window's change");
    await other.close();

    // ASSRT, chosen there: an entry that offers only archives is refused.
    await double.control("assrt-entry", {
      id: 77,
      nativeName: "字幕片 压缩包",
      subtype: "SRT",
      lang: "简体",
      filename: "字幕片.rar",
      ownFile: { name: "字幕片.rar", text: "Rar!" },
      files: [{ f: "字幕片.zip", text: "PK" }],
    });
    await services.selectOption("assrt");
    assert.equal(await search.locator(".subtitle-search-status").innerText(), "Assrt（中文源） · 等待搜索");
    await search.getByLabel("影片名称").fill("字幕片 压缩包");
    await search.getByLabel("影片名称").press("Enter");
    const archive = table.locator("tbody tr");
    await until(() => archive.allInnerTexts(), (rows) => rows.length === 1 && rows[0].includes("字幕片 压缩包"), 10_000, "the ASSRT entry");
    await archive.getByRole("button").click();
    await until(() => archive.getByRole("button").innerText(), (text) => text === "重试", 10_000, "the refused download");
    assert.equal(
      await search.locator(".subtitle-search-status").innerText(),
      "该 ASSRT 结果只提供压缩包，当前没有可直接加载的字幕文件",
    );
    assert.equal(await cue.innerText(), "在线字幕行");

    // Escape closes the window; the panel's search tab names the service.
    await page.keyboard.press("Escape");
    await search.waitFor({ state: "detached" });
    assert.deepEqual(player.errors, []);
    const secrets = [double.openSubtitlesKey, double.assrtToken];
    const text = await page.locator("body").innerText();
    for (const secret of secrets) assert.ok(!text.includes(secret), "a key is shown on the page");
    await player.context.close();
  });
  it("downloads the playing episode's file of an ASSRT season pack", async () => {
    // A whole season in one entry, as the service lists it: a file per
    // episode and the archive of them all.
    const files = [];
    for (let n = 1; n <= 6; n += 1) {
      const number = String(n).padStart(2, "0");
      files.push({ f: `The.Lamp.House.S07E${number}.1080p.WEB-DL.chs.srt`, text: paddedSrt(`第 ${n} 集的字幕`, 800) });
    }
    await double.control("assrt-entry", {
      id: 618200,
      nativeName: "灯屋第7季全24集The.Lamp.House.S07.1080p.WEB-DL",
      videoname: "The.Lamp.House.S07.1080p.WEB-DL.DD5.1.H.264",
      subtype: "Subrip(srt)",
      lang: "简",
      filename: "The.Lamp.House.S07.1080p.WEB-DL.zip",
      ownFile: { name: "pack.zip", text: "PK" },
      files,
    });
    const storage = {
      "zoziveded.subtitle-providers.v2": {
        assrt: { enabled: true, key: double.assrtToken },
        opensubtitles: { enabled: false, key: "" },
      },
    };
    const player = await openPlayer(suite.browser, suite.bridge, localMedia(episode), { storage });
    const { page, call } = player;
    await until(() => call("get_playback_core_status"), (s) => s.state === "playing", 20_000, "playing");
    await page.keyboard.press("KeyZ");
    const panel = page.locator(".player-adjust-panel");
    await panel.getByRole("tablist", { name: "字幕来源" }).getByRole("tab", { name: "搜索" }).click();
    const search = page.locator(".subtitle-search-window");
    await search.waitFor();
    await search.getByLabel("影片名称").fill("灯屋第7季");
    await search.getByLabel("影片名称").press("Enter");
    const row = search.getByRole("table", { name: "在线字幕搜索结果" }).locator("tbody tr");
    await until(() => row.allInnerTexts(), (rows) => rows.length === 1 && rows[0].includes("灯屋第7季"), 10_000, "the season pack");
    await row.getByRole("button").click();
    await until(() => row.getByRole("button").innerText(), (text) => text === "已启动", 20_000, "the applied subtitle");
    const cue = page.locator(".player-subtitles");
    await until(() => cue.innerText().catch(() => ""), (text) => text === "第 5 集的字幕", 10_000, "the fifth episode's cue");
    const fetched = (await double.control("requests"))
      .map((r) => decodeURIComponent(r.route))
      .filter((route) => route.startsWith("/files/") && route.includes("The.Lamp.House"));
    assert.equal(fetched.length, 1);
    assert.match(fetched[0], /S07E05\.1080p/);
    assert.deepEqual(player.errors, []);
    await player.context.close();
  });
});
