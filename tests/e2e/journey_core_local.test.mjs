// Two journeys through one program run, as a user makes them in the main
// window and the playback windows it opens (the bridge, the real playback
// core playing into a PulseAudio null sink, files made by the ffmpeg tool):
// a local folder is added and scanned on the local page; a video of it
// plays, seeks, changes its audio track and its subtitle track and closes;
// a piece of music plays, seeks and closes; the settings dialog then shows
// the caches that playing filled and clears them.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, realpathSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";

import { askToClose, playbackPageOpenedBy, windowClosed } from "./journey-support.mjs";
import { canvasGrey, counterReader, ffmpeg, makeMusic, playerSuite, until, writeCues } from "./player-support.mjs";
import { openMainPage, openSettings, queueDialog, recordTexts, recordedTexts, shoot } from "./views-support.mjs";

const VIDEO_SECONDS = 60;
// The two audio tracks' tones, each at the centre of a band of the core's
// spectrum (220 Hz the fourth, 4000 Hz the eleventh).
const TONES = [
  { hertz: 220, band: 3 },
  { hertz: 4000, band: 10 },
];

// A testsrc video with two audio tracks of different tones and two text
// subtitle tracks.
function makeTwoTrackVideo(home, path) {
  mkdirSync(join(path, ".."), { recursive: true });
  const chinese = writeCues(join(home, "zh.srt"), VIDEO_SECONDS, 2, "中文");
  const english = writeCues(join(home, "en.srt"), VIDEO_SECONDS, 2, "English");
  ffmpeg([
    "-f", "lavfi", "-i", `testsrc=duration=${VIDEO_SECONDS}:size=320x240:rate=10`,
    ...TONES.flatMap(({ hertz }) => ["-f", "lavfi", "-i", `sine=frequency=${hertz}:sample_rate=22050:duration=${VIDEO_SECONDS}`]),
    "-i", chinese, "-i", english,
    "-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3:s", "-map", "4:s",
    "-metadata:s:a:0", "language=chi", "-metadata:s:a:0", "title=国语",
    "-metadata:s:a:1", "language=eng", "-metadata:s:a:1", "title=English",
    "-metadata:s:s:0", "title=中文", "-metadata:s:s:1", "title=English",
    "-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-pix_fmt", "yuv420p",
    "-c:a", "aac", "-b:a", "32k", "-c:s", "srt", path,
  ]);
  return path;
}

const loudestBand = (spectrum) => spectrum.bands.indexOf(Math.max(...spectrum.bands));

// Bytes of the regular files beneath a folder.
function bytesBeneath(folder) {
  if (!existsSync(folder)) return 0;
  return readdirSync(folder, { recursive: true })
    .map((name) => statSync(join(folder, name)))
    .filter((stat) => stat.isFile())
    .reduce((sum, stat) => sum + stat.size, 0);
}

// A size below a megabyte as the settings write it.
const kilobytes = (bytes) => {
  assert.ok(bytes < 1024 * 1024, `${bytes} bytes`);
  return bytes === 0 ? "0 KB" : `${(bytes / 1024).toFixed(1)} KB`;
};

describe("journeys of the playback core and the local media", () => {
  let root;
  let video;
  let counter;
  let dataDir;
  let main;

  const suite = playerSuite((home) => {
    root = join(home, "影音");
    video = makeTwoTrackVideo(home, join(root, "电影", "双语影片.mkv"));
    makeMusic(join(root, "音乐", "晨光.mp3"), 60);
    root = realpathSync(root);
    counter = counterReader(video, VIDEO_SECONDS);
    dataDir = join(home, "roaming", "com.zoziveded.desktop");
  });

  const imageCacheFolders = () => ["cache/local-posters", "cache/remote-images", "posters"].map((folder) => join(dataDir, folder));
  const imageCacheBytes = () => imageCacheFolders().reduce((sum, folder) => sum + bytesBeneath(folder), 0);
  const temporaryCacheBytes = () => ["cache/temp", "cache/ai-subtitles"].reduce((sum, folder) => sum + bytesBeneath(join(dataDir, folder)), 0);
  const cacheValue = (dialog, category) => dialog.locator(`[data-category="${category}"] .settings-cache-value`).innerText();
  const card = (name) => main.page.getByRole("button", { name, exact: true });

  it("adds a folder on the local page and scans it with its progress shown", async () => {
    main = await openMainPage(suite.browser, suite.bridge);
    const { page } = main;

    // Before anything played, the image cache is empty.
    const settings = await openSettings(page);
    await settings.locator(".settings-cache-total").filter({ hasNotText: "读取中" }).waitFor();
    assert.equal(await cacheValue(settings, "image"), "0 KB");
    await shoot(page, "journey-settings-cache-empty");
    await settings.getByRole("button", { name: "完成" }).click();
    await settings.waitFor({ state: "detached" });

    await page.locator('.nav-list button[title="本地"]').click();
    await page.getByText("还没有本地媒体").waitFor();
    await recordTexts(page, ".local-state");
    await queueDialog(suite.bridge, root);
    await page.locator(".local-library-head").getByRole("button", { name: "添加文件夹" }).click();
    await page.waitForFunction(() => document.querySelector(".local-state")?.textContent === "1 个目录 · 2 项");
    const states = await recordedTexts(page);
    assert.ok(states.includes("正在添加本地目录"), JSON.stringify(states));
    assert.ok(states.includes("正在扫描 影音"), JSON.stringify(states));
    assert.deepEqual((await page.locator(".local-media-card .media-card-title").allTextContents()).sort(), ["双语影片.mkv", "晨光.mp3"]);
    assert.match(await card("双语影片.mkv").locator(".media-card-line").innerText(), / · 影音$/);
    await shoot(page, "journey-local-scanned");
  });

  it("plays a video, seeks it, changes its audio and subtitle tracks and closes it", async () => {
    const player = await playbackPageOpenedBy(main.page, suite.bridge, () => card("双语影片.mkv").click());
    const { page, call } = player;
    assert.equal(await page.locator(".player-title").innerText(), "双语影片");
    await page.locator("canvas.player-core-canvas.is-ready").waitFor();

    // Moving pictures: the counter testsrc draws advances.
    const shownSecond = async () => counter.secondOf(await canvasGrey(page));
    const first = await shownSecond();
    await until(shownSecond, (second) => second >= first + 1, 10_000, "the picture to move on");
    const cue = page.locator(".player-subtitles");
    await until(() => cue.innerText().catch(() => ""), (text) => /^中文 \d+$/.test(text), 10_000, "the first subtitle track's cue");
    await page.mouse.move(560, 300);
    await shoot(page, "journey-video-playing");

    // Over two fifths of the timeline the frame at 24 s shows above the
    // pointer; a click there seeks to it: the readout and the picture follow.
    const timeline = page.locator(".timeline-scrubber");
    const box = await timeline.boundingBox();
    const at = { x: box.width * 0.4, y: box.height / 2 };
    await timeline.hover({ position: at });
    const preview = page.locator(".timeline-preview.is-ready");
    await preview.locator(".timeline-preview-frame img").waitFor();
    assert.equal(await preview.locator(".timeline-preview-time").innerText(), "00:24");
    await shoot(page, "journey-video-preview");
    await timeline.click({ position: at });
    await until(() => page.locator(".time-readout").innerText(), (text) => /^00:(2[4-9]|3\d) \/ 01:00$/.test(text), 10_000, "the readout after the seek");
    await until(shownSecond, (second) => second >= 23 && second <= 30, 10_000, "the picture after the seek");
    await shoot(page, "journey-video-sought");

    // The sound is the first track's tone; the second track's replaces it.
    const spectrum = () => call("get_playback_core_audio_spectrum");
    await until(spectrum, (s) => loudestBand(s) === TONES[0].band, 10_000, "the first track's tone");
    await page.mouse.move(560, 300);
    await page.getByRole("button", { name: "播放设置" }).click();
    const panel = page.locator(".player-adjust-panel");
    await panel.getByRole("button", { name: "声音" }).click();
    await panel.getByText("2 条可用音轨").waitFor();
    const tracks = panel.getByRole("combobox", { name: "音轨" });
    assert.deepEqual(await tracks.locator("option").allInnerTexts(), ["1. 国语 · aac · 单声道", "2. English · aac · 单声道"]);
    await tracks.selectOption({ label: "2. English · aac · 单声道" });
    await until(spectrum, (s) => loudestBand(s) === TONES[1].band, 10_000, "the second track's tone");
    assert.equal(await tracks.locator("option:checked").innerText(), "2. English · aac · 单声道");
    await shoot(page, "journey-video-audio-track");

    // The second subtitle track: its cue of the playing position shows.
    await panel.getByRole("button", { name: "返回设置" }).click();
    await panel.getByRole("button", { name: "字幕" }).click();
    const subtitleTracks = panel.getByRole("radiogroup", { name: "内嵌轨道" }).getByRole("radio");
    await until(() => subtitleTracks.allInnerTexts(), (texts) => texts.length === 2, 10_000, "the subtitle tracks");
    assert.deepEqual(await subtitleTracks.allInnerTexts(), ["1. 中文 · 文本字幕", "2. English · 文本字幕"]);
    await subtitleTracks.nth(1).click();
    const english = await until(() => cue.innerText().catch(() => ""), (text) => /^English \d+$/.test(text), 10_000, "the second track's cue");
    const position = (await call("get_playback_core_status")).currentTime;
    assert.ok(Math.abs(Number(english.split(" ")[1]) - (Math.floor(position / 2) + 1)) <= 2, `cue ${english} at ${position} s`);
    await until(() => subtitleTracks.nth(1).getAttribute("aria-checked"), (checked) => checked === "true", 10_000, "the confirmed track");
    await shoot(page, "journey-video-subtitle-track");

    // Closed, the window goes and the local page offers to go on watching.
    await page.keyboard.press("Escape");
    await askToClose(main.page, player.label);
    await windowClosed(suite.bridge, player.label);
    await until(() => card("双语影片.mkv").locator(".media-card-line").innerText(), (text) => /^继续观看 \d\d:\d\d/.test(text), 10_000, "the progress on the card");
    assert.ok(await card("双语影片.mkv").locator(".local-progress").isVisible());
    await shoot(main.page, "journey-video-closed");
    assert.deepEqual(player.errors, []);
    await page.close();
  });

  it("plays music, seeks it and closes it after the player asks", async () => {
    const player = await playbackPageOpenedBy(main.page, suite.bridge, () => card("晨光.mp3").click());
    const { page, call } = player;
    await page.locator(".player-immersive-visual .music-turntable[data-playing='true']").waitFor();
    await until(() => call("get_playback_core_status"), (s) => s.firstAudioFrame && s.currentTime > 0.5, 15_000, "the music sounding");
    const readout = () => page.locator(".time-readout").innerText();
    const started = await readout();
    await until(readout, (text) => text !== started && /^00:\d\d \/ 01:00$/.test(text), 10_000, "the readout moving");
    await shoot(page, "journey-music-playing");

    await page.mouse.move(560, 300);
    const timeline = page.locator(".timeline-scrubber");
    const box = await timeline.boundingBox();
    const clicked = Date.now();
    await timeline.click({ position: { x: box.width * 0.5, y: box.height / 2 } });
    // The seek lands at 30 s and the song plays on from there while the
    // test looks: 30 s and on, not beyond what has been played since.
    const played = () => 10 + (Date.now() - clicked) / 1000;
    const shown = (text) => {
      const [, seconds] = /^00:(\d\d) \/ 01:00$/.exec(text) ?? [];
      return seconds === undefined ? -1 : Number(seconds);
    };
    await until(readout, (text) => shown(text) >= 30 && shown(text) < 30 + played(), 10_000, "the readout after the seek");
    const landed = await until(() => call("get_playback_core_status"), (s) => s.currentTime >= 29.5 && s.state === "playing", 10_000, "the sound after the seek");
    assert.ok(landed.currentTime < 30 + played(), `landed at ${landed.currentTime}`);
    await shoot(page, "journey-music-sought");

    await askToClose(main.page, player.label);
    const dialog = page.getByRole("dialog", { name: "关闭音乐播放窗口" });
    await dialog.waitFor();
    await shoot(page, "journey-music-close-asked");
    await dialog.getByRole("button", { name: "关闭播放" }).click();
    await windowClosed(suite.bridge, player.label);
    assert.deepEqual(player.errors, []);
    await page.close();
  });

  it("shows the caches the playing filled in the settings and clears them", async () => {
    const { page } = main;
    // The video's poster, taken from its picture once it had played a while,
    // and the timeline's frame preview.
    await until(() => Promise.resolve(imageCacheBytes()), (bytes) => bytes > 0, 10_000, "a cached poster");
    const images = imageCacheBytes();
    const temporary = temporaryCacheBytes();
    assert.ok(temporary > 0, "no frame preview was kept");
    const settings = await openSettings(page);
    const total = settings.locator(".settings-cache-total");
    await total.filter({ hasNotText: "读取中" }).waitFor();
    assert.equal(await cacheValue(settings, "image"), kilobytes(images));
    assert.equal(await cacheValue(settings, "temporary"), kilobytes(temporary));
    assert.equal(await total.innerText(), kilobytes(images + temporary));
    await shoot(page, "journey-settings-cache");

    // The images, without keeping the library's.
    await settings.getByRole("button", { name: "清理图片缓存" }).click();
    const confirmImages = page.getByRole("dialog", { name: "确认清理图片缓存" });
    const keep = confirmImages.getByRole("checkbox", { name: /保留影库海报和图片/ });
    assert.equal(await keep.isChecked(), true);
    await confirmImages.getByText("当前选项会保留全部相关缓存。").waitFor();
    await keep.uncheck();
    await confirmImages.getByText("未勾选的缓存将被清理。").waitFor();
    await shoot(page, "journey-settings-cache-confirm");
    await confirmImages.getByRole("button", { name: "确认清理" }).click();
    await settings.getByText("图片缓存已清理。").waitFor();
    assert.equal(await cacheValue(settings, "image"), "0 KB");
    assert.equal(await total.innerText(), kilobytes(temporary));
    for (const folder of imageCacheFolders()) assert.equal(existsSync(folder), false, `${folder} is still there`);

    // Everything else that may go, keeping what the boxes keep.
    await settings.getByRole("button", { name: "一键清理" }).click();
    await page.getByRole("dialog", { name: "确认清理全部缓存" }).getByRole("button", { name: "确认清理" }).click();
    await settings.getByText("可清理缓存已清理，已保留影库海报和图片、字幕缓存。").waitFor();
    assert.equal(await cacheValue(settings, "temporary"), "0 KB");
    assert.equal(await total.innerText(), "0 KB");
    assert.equal(existsSync(join(dataDir, "cache", "temp")), false);
    await shoot(page, "journey-settings-cache-cleared");
    assert.deepEqual(main.errors, []);
    assert.deepEqual(main.alerts, []);
    await page.context().close();
  });
});
