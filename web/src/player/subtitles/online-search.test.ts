import { afterEach, beforeEach, describe, expect, it } from "vitest";

import type { SubtitleSearchResult } from "./subtitle-commands";
import { STORAGE_KEYS } from "../../media/storage";
import {
  OnlineSubtitleSearch,
  type SubtitleServiceCalls,
  downloadButton,
  downloadRequestId,
  fuzzySubtitleQuery,
  namesEpisode,
  titleWithoutExtension,
} from "./online-search";
import { SubtitleProviderStore } from "./providers";

const NO_KEYS = { tmdbApiKey: "", assrtToken: "", openSubtitlesApiKey: "" };

function result(id: string, title = `字幕 ${id}`): SubtitleSearchResult {
  return { id, fileId: Number(id.replace(/\D/g, "")) || 1, fileName: `${id}.srt`, title, detail: "", language: "简体", format: "SRT", rating: "7.0" };
}

// Services whose answers a test settles by hand.
function services() {
  const calls: { name: string; args: unknown[] }[] = [];
  const pending: { name: string; resolve: (value: unknown) => void; reject: (error: unknown) => void }[] = [];
  const call =
    (name: string) =>
    (...args: unknown[]) =>
      new Promise<never>((resolve, reject) => {
        calls.push({ name, args });
        pending.push({ name, resolve: resolve as (value: unknown) => void, reject });
      });
  const scripted: SubtitleServiceCalls = {
    searchAssrt: call("searchAssrt"),
    searchOpenSubtitles: call("searchOpenSubtitles"),
    downloadAssrt: call("downloadAssrt"),
    downloadOpenSubtitles: call("downloadOpenSubtitles"),
  };
  return {
    calls,
    services: scripted,
    settle(name: string, value: unknown, failed = false) {
      const index = pending.findIndex((entry) => entry.name === name);
      if (index < 0) throw new Error(`no pending ${name}`);
      const [entry] = pending.splice(index, 1);
      if (failed) entry!.reject(value);
      else entry!.resolve(value);
    },
  };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("fuzzySubtitleQuery", () => {
  it.each([
    ["The.Matrix.1999.1080p.WEB-DL.x264", "The Matrix 1999"],
    ["Show_Name-S01E02.720p.BluRay.x265", "Show Name S01E02"],
    ["movie.2160p", "movie"],
    ["A.Film.2020.WEB DL", "A Film 2020"],
    ["A.Film.2020.WEBDL", "A Film 2020"],
    ["A.Film.H.264", "A Film"],
    ["A.Film.h265.aac", "A Film"],
    ["片名...第一季__01", "片名 第一季 01"],
    ["1080p.only", "1080p.only"],
    ["A.Film.WEB_DL.mkv", "A Film WEB DL mkv"],
    ["A.Film.h_264", "A Film h 264"],
    ["plain title", "plain title"],
  ])("%s is sent as %s", (typed, sent) => {
    expect(fuzzySubtitleQuery(typed)).toBe(sent);
  });

  it("keeps titles and names apart", () => {
    expect(titleWithoutExtension("The.Matrix.1999.mkv")).toBe("The.Matrix.1999");
    expect(titleWithoutExtension("Vol.2")).toBe("Vol.2");
    expect(titleWithoutExtension("Mr. Robot")).toBe("Mr. Robot");
    expect(downloadRequestId(1700000000000, "assrt-5", () => 0.5)).toBe("1700000000000-assrt-5-iiiiii");
  });
});

describe("OnlineSubtitleSearch", () => {
  let store: SubtitleProviderStore;
  let fake: ReturnType<typeof services>;
  let applied: { path: string; title: string }[];
  let applyFailure: unknown;
  let search: OnlineSubtitleSearch;
  let playable: boolean;

  beforeEach(() => {
    localStorage.clear();
    store = new SubtitleProviderStore({ builtin: NO_KEYS, target: null });
    fake = services();
    applied = [];
    applyFailure = undefined;
    playable = true;
    search = new OnlineSubtitleSearch({
      store,
      services: fake.services,
      apply: async (path, title) => {
        if (applyFailure) throw applyFailure;
        applied.push({ path, title });
      },
      playable: () => playable,
      now: () => 1700000000000,
      random: () => 0.1,
    });
  });
  afterEach(() => search.dispose());

  it("asks for a service before searching, and opens the manager", async () => {
    search.open("Movie.2020.mkv");
    expect(search.state.status).toBe("尚未启用字幕源");
    expect(search.state.query).toBe("Movie.2020");
    await search.search();
    expect(search.state.status).toBe("请先配置并启用字幕源");
    expect(search.state.managerView).toBe(true);
    expect(fake.calls).toEqual([]);
  });

  it("needs a credential to turn a service on, and chooses it", () => {
    search.setEnabled("assrt", true);
    expect(search.state.status).toBe("请先填写 个人 Token");
    expect(store.settings.assrt.enabled).toBe(false);
    search.setCredential("assrt", "token-1");
    search.setEnabled("assrt", true);
    expect(search.state.chosen?.id).toBe("assrt");
    expect(search.state.status).toBe("Assrt（中文源） · 等待搜索");
    // Typing keeps it on only while the field is not blank.
    search.setCredential("assrt", "  ");
    expect(store.settings.assrt.enabled).toBe(false);
    expect(search.state.chosen).toBeNull();
    search.setCredential("opensubtitles", "key-2");
    search.showManager(true);
    search.save("opensubtitles");
    expect(search.state.managerView).toBe(false);
    expect(search.state.chosen?.id).toBe("opensubtitles");
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.subtitleProviders)!)).toEqual({
      assrt: { key: "  ", enabled: false },
      opensubtitles: { key: "key-2", enabled: true },
    });
    search.setEnabled("opensubtitles", false);
    expect(search.state.chosen).toBeNull();
    expect(search.state.status).toBe("尚未启用字幕源");
  });

  it("searches the chosen service with the mapped language and the fuzzy query", async () => {
    search.setCredential("assrt", "token-1");
    search.setEnabled("assrt", true);
    search.setCredential("opensubtitles", "key-2");
    search.setEnabled("opensubtitles", true);
    search.open("The.Matrix.1999.1080p.WEB-DL.x264.mkv");
    expect(search.state.chosen?.id).toBe("opensubtitles");
    search.setMatchMode("模糊搜索");
    search.setLanguage("中英双语");
    const running = search.search();
    expect(search.state.searching).toBe(true);
    expect(search.state.status).toBe("正在通过 OpenSubtitles 搜索“The.Matrix.1999.1080p.WEB-DL.x264”");
    expect(fake.calls[0]).toEqual({ name: "searchOpenSubtitles", args: ["key-2", "The Matrix 1999", "ze"] });
    fake.settle("searchOpenSubtitles", [result("1"), result("2")]);
    await running;
    expect(search.state.results.map((r) => r.id)).toEqual(["1", "2"]);
    expect(search.state.status).toBe("OpenSubtitles · “The.Matrix.1999.1080p.WEB-DL.x264”找到 2 条字幕");

    search.chooseProvider("assrt");
    search.setLanguage("全部语言");
    search.setMatchMode("精准搜索");
    const second = search.search();
    expect(fake.calls[1]).toEqual({ name: "searchAssrt", args: ["token-1", "The.Matrix.1999.1080p.WEB-DL.x264", ""] });
    fake.settle("searchAssrt", { code: "subtitle_search_rejected", message: "token 无效" }, true);
    await second;
    expect(search.state.status).toBe("token 无效");
    expect(search.state.searching).toBe(false);

    search.setQuery("   ");
    await search.search();
    expect(search.state.status).toBe("请输入影片名称后再搜索");
  });

  it("drops the answer of a search that a provider change overtook", async () => {
    search.setCredential("assrt", "token-1");
    search.setEnabled("assrt", true);
    search.open("Movie");
    const running = search.search();
    search.chooseProvider("assrt");
    fake.settle("searchAssrt", [result("1")]);
    await running;
    expect(search.state.results).toEqual([]);
    expect(search.state.status).toBe("Assrt（中文源） · 等待搜索");
  });

  it("downloads one offer at a time, shows its progress and applies it", async () => {
    search.setCredential("assrt", "token-1");
    search.setEnabled("assrt", true);
    search.open("Movie");
    const offer = result("assrt-5", "片名");
    const running = search.download(offer);
    const requestId = "1700000000000-assrt-5-333333";
    expect(search.state.download).toMatchObject({ requestId, state: "downloading", percent: 0 });
    expect(search.state.status).toBe("正在连接 Assrt（中文源） 下载“片名”");
    expect(fake.calls[0]).toEqual({ name: "downloadAssrt", args: ["token-1", 5, "assrt-5.srt", requestId] });
    // A second download waits for the first.
    await search.download(result("assrt-6"));
    expect(fake.calls).toHaveLength(1);

    search.progress({ requestId: "older", downloadedBytes: 9, totalBytes: 9, percent: 100, state: "saved" });
    expect(search.state.download?.percent).toBe(0);
    search.progress({ requestId, downloadedBytes: 0, totalBytes: null, percent: null, state: "downloading" });
    expect(search.state.status).toBe("正在下载“片名” · 准备中");
    expect(downloadButton(search.state.download, "assrt-5").text).toBe("已下载 -");
    search.progress({ requestId, downloadedBytes: 2048, totalBytes: null, percent: null, state: "downloading" });
    expect(search.state.status).toBe("正在下载“片名” · 2.0 KB");
    expect(downloadButton(search.state.download, "assrt-5").text).toBe("已下载 2.0 KB");
    search.progress({ requestId, downloadedBytes: 2048, totalBytes: 4096, percent: 50, state: "downloading" });
    expect(search.state.status).toBe("正在下载“片名” · 50%");
    expect(downloadButton(search.state.download, "assrt-5")).toEqual({ text: "下载 50%", added: false, progress: 50 });
    expect(downloadButton(search.state.download, "assrt-6").text).toBe("启用");
    search.progress({ requestId, downloadedBytes: 4096, totalBytes: 4096, percent: 100, state: "saved" });
    expect(search.state.status).toBe("“片名”下载完成，正在加载字幕");
    expect(downloadButton(search.state.download, "assrt-5").text).toBe("正在启用");

    fake.settle("downloadAssrt", "/data/subtitles/1700000000000-a.srt");
    await running;
    expect(applied).toEqual([{ path: "/data/subtitles/1700000000000-a.srt", title: "片名" }]);
    expect(search.state.download?.state).toBe("applied");
    expect(search.state.status).toBe("已下载并自动启用“片名”");
    expect(downloadButton(search.state.download, "assrt-5")).toEqual({ text: "已启动", added: true, progress: 100 });
    // A late event does not take the state back.
    search.progress({ requestId, downloadedBytes: 4096, totalBytes: 4096, percent: 100, state: "saved" });
    expect(search.state.download?.state).toBe("applied");
  });

  it("gives an ASSRT download the name of the episode it is for", async () => {
    search.setCredential("assrt", "token-1");
    search.setEnabled("assrt", true);
    search.setCredential("opensubtitles", "key-2");
    search.setEnabled("opensubtitles", true);
    search.chooseProvider("assrt");
    // A season pack holds a file per episode: the video's name picks it.
    search.open("The.Big.Bang.Theory.S07E05.720p.HDTV.X264-DIMENSION.mkv");
    const pack = result("assrt-618200", "天才理论传第7季全24集");
    let running = search.download(pack);
    expect(fake.calls[0]!.args[2]).toBe("The.Big.Bang.Theory.S07E05.720p.HDTV.X264-DIMENSION.mkv");
    fake.settle("downloadAssrt", "/s07e05.srt");
    await running;
    // A video whose name names no episode: the episode typed in the query.
    search.open("天才理论传.mp4");
    search.setQuery("The Big Bang Theory S07E06");
    running = search.download(pack);
    expect(fake.calls[1]!.args[2]).toBe("The Big Bang Theory S07E06");
    fake.settle("downloadAssrt", "/s07e06.srt");
    await running;
    // Neither names one: the offer's own name.
    search.open("Movie.mkv");
    running = search.download(pack);
    expect(fake.calls[2]!.args[2]).toBe("assrt-618200.srt");
    fake.settle("downloadAssrt", "/movie.srt");
    await running;
    // OpenSubtitles names its own files.
    search.chooseProvider("opensubtitles");
    search.open("Show.S01E02.mkv");
    running = search.download(result("12"));
    expect(fake.calls[3]!.name).toBe("downloadOpenSubtitles");
    expect(fake.calls[3]!.args.slice(0, 3)).toEqual(["key-2", 12, "12.srt"]);
    fake.settle("downloadOpenSubtitles", "/12.srt");
    await running;
  });

  it.each([
    ["Show.S07E05.mkv", true],
    ["show s7e5", true],
    ["Show 7x05", true],
    ["生活大爆炸 第7季第5集", true],
    ["Show.S07.1080p", false],
    ["Movie.1920x1080", false],
    ["Movie", false],
  ])("%j names an episode: %s", (name, names) => expect(namesEpisode(name)).toBe(names));

  it("reports a failed download or application and offers a retry", async () => {
    search.setCredential("opensubtitles", "key-2");
    search.setEnabled("opensubtitles", true);
    const offer = result("12");
    const first = search.download(offer);
    fake.settle("downloadOpenSubtitles", { code: "subtitle_file_too_large", message: "字幕文件超过 12 MB 限制" }, true);
    await first;
    expect(search.state.download?.state).toBe("failed");
    expect(search.state.status).toBe("字幕文件超过 12 MB 限制");
    expect(downloadButton(search.state.download, "12").text).toBe("重试");

    applyFailure = "plain text";
    const second = search.download(offer);
    expect(fake.calls[1]!.args.slice(0, 3)).toEqual(["key-2", 12, "12.srt"]);
    fake.settle("downloadOpenSubtitles", "/p.srt");
    await second;
    expect(search.state.status).toBe("字幕下载或加载失败");

    playable = false;
    await search.download(offer);
    expect(fake.calls).toHaveLength(2);
  });

  it("forgets the download of the previous medium", async () => {
    search.setCredential("assrt", "token-1");
    search.setEnabled("assrt", true);
    const running = search.download(result("assrt-5"));
    search.resetForMedium();
    fake.settle("downloadAssrt", "/late.srt");
    await running;
    await flush();
    expect(applied).toEqual([]);
    expect(search.state.download).toBeNull();
  });

  it("reloads the services when another window changes them", () => {
    const shared = new EventTarget();
    const watched = new SubtitleProviderStore({ builtin: NO_KEYS, target: shared as unknown as Window });
    const other = new OnlineSubtitleSearch({ store: watched, services: fake.services, apply: async () => {}, playable: () => true });
    expect(other.state.chosen).toBeNull();
    localStorage.setItem(STORAGE_KEYS.subtitleProviders, JSON.stringify({ assrt: { key: "t", enabled: true } }));
    shared.dispatchEvent(Object.assign(new Event("storage"), { key: STORAGE_KEYS.subtitleProviders }));
    expect(other.state.chosen?.id).toBe("assrt");
    expect(other.state.providers.map((p) => [p.id, p.enabled])).toEqual([
      ["assrt", true],
      ["opensubtitles", false],
    ]);
    other.dispose();
  });
});
