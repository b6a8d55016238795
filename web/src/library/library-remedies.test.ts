import { describe, expect, it } from "vitest";

import type { LibraryEntry, LibrarySnapshot, RematchRequest } from "./library-commands";
import {
  lockSummary,
  metadataFormOf,
  parseListText,
  parseYear,
  rematchProgressView,
  rescrapeGroup,
  keptSidecarsText,
  submitRematch,
  toggleLock,
} from "./library-remedies";

const entries: LibraryEntry[] = [1, 2, 3, 4, 5].map((n) => ({
  id: `cloudqel:root|${n}`,
  fileName: n % 2 ? `王国.S01E0${n}.mkv` : `Kingdom.S01E0${n}.mkv`,
  sourceType: "cloudqel",
  kind: "电视剧",
  scrapeState: "unmatched",
}));
const snapshot: LibrarySnapshot = { sources: [], entries, tmdb: { configured: true, verified: true }, groupOrder: [] };

function commands(fail: (request: RematchRequest) => unknown | null) {
  const sent: RematchRequest[] = [];
  let rereads = 0;
  return {
    sent,
    rereads: () => rereads,
    commands: {
      snapshot: () => snapshot,
      apply: () => {},
      rematch: async (request: RematchRequest) => {
        sent.push(request);
        const error = fail(request);
        if (error) throw error;
        return snapshot;
      },
      updateMetadata: async () => snapshot,
      reread: async () => {
        rereads += 1;
        return snapshot;
      },
    },
  };
}

describe("metadata form", () => {
  it("builds the form from an entry", () => {
    const form = metadataFormOf({
      id: "a",
      fileName: "Film.2020.mkv",
      year: 2020,
      kind: "动画电影",
      director: { name: "某导演" },
      cast: [{ name: "甲", role: "主角" }, { name: "乙" }],
      metadata: { collectionName: "三部曲", mediaRole: "main", lockedFields: ["collection"] },
    });
    expect(form).toMatchObject({
      title: "Film.2020",
      year: "2020",
      kind: "电影",
      director: "某导演",
      cast: ["甲", "乙"],
      rating: null,
      genres: [],
      collectionName: "三部曲",
      lockedFields: ["collection"],
    });
  });

  it("parses lists and years", () => {
    expect(parseListText("剧情，科幻，剧情")).toEqual(["剧情", "科幻"]);
    expect(parseListText("甲, 乙；丙\n丁;;")).toEqual(["甲", "乙", "丙", "丁"]);
    expect(parseYear("20a26b")).toBe("2026");
    expect(parseYear("202612")).toBe("2026");
  });

  it("locks the collection under its own key", () => {
    const locked = toggleLock(["title"], "collection");
    expect(locked).toEqual(["title", "collection"]);
    expect(lockSummary(locked)).toBe("标题、合集");
    expect(lockSummary(toggleLock(locked, "collection").filter((k) => k !== "title"))).toBe(
      "未锁定，后续刮削可以更新全部字段",
    );
  });
});

describe("re-match submission", () => {
  const ids = entries.map((e) => e.id);
  const base = { entryIds: ids, matchName: "Kingdom", kind: "电视剧", candidate: null };

  it("an empty replacement removes the keyword and leaves other names", async () => {
    const { commands: c, sent } = commands(() => null);
    const outcome = await submitRematch(c, { ...base, find: "王国", replacement: "", rename: true });
    expect(outcome).toEqual({ kind: "done", count: 5 });
    expect(sent.map((r) => r.fileName)).toEqual([
      ".S01E01.mkv",
      "Kingdom.S01E02.mkv",
      ".S01E03.mkv",
      "Kingdom.S01E04.mkv",
      ".S01E05.mkv",
    ]);
    expect(sent.every((r) => r.renameOriginal && r.tmdbKind === "电视剧" && r.tmdbId === null)).toBe(true);
  });

  it("tells the companion files that stayed behind their renamed videos", async () => {
    const { commands: c } = commands(() => null);
    let call = 0;
    const answered = {
      ...c,
      rematch: async (request: RematchRequest) => {
        await c.rematch(request);
        call += 1;
        const keptSidecars = call === 2 ? [{ path: "/v/王国.S01E02.en.srt", reason: "目标文件名已被占用" }] : [];
        return { ...snapshot, keptSidecars };
      },
    };
    const outcome = await submitRematch(answered, { ...base, find: "王国", replacement: "Kingdom", rename: true });
    expect(outcome).toEqual({ kind: "done", count: 5, stayed: "以下附属文件未随之改名：王国.S01E02.en.srt（目标文件名已被占用）" });
    expect(keptSidecarsText([])).toBe("");
    expect(keptSidecarsText(null)).toBe("");
  });

  it("a batch of five stops at a cloud sign-in failure on the third", async () => {
    const { commands: c, sent, rereads } = commands((r) =>
      r.entryId.endsWith("|3") ? { code: "cloud_not_signed_in", message: "请先登录 Qel Lumo" } : null,
    );
    const outcome = await submitRematch(c, { ...base, find: "", replacement: "", rename: false });
    expect(sent).toHaveLength(3);
    expect(rereads()).toBe(1);
    expect(outcome).toEqual({
      kind: "failed",
      error:
        "已处理 2/5 个文件。王国.S01E03.mkv：请先登录 Qel Lumo；Qel 开放平台授权已失效，已停止后续 2 个文件的云端改名。重新授权后可再次批量处理未完成项。",
    });
  });

  it("other failures go on and summarise the first two", async () => {
    const { commands: c, sent } = commands((r) => (r.entryId.endsWith("|2") ? null : { code: "x", message: "" }));
    const outcome = await submitRematch(c, { ...base, find: "", replacement: "", rename: false });
    expect(sent).toHaveLength(5);
    expect(outcome).toEqual({
      kind: "failed",
      error: "已处理 1/5 个文件。王国.S01E01.mkv：处理失败；王国.S01E03.mkv：处理失败；其余失败项请稍后重试",
    });
  });

  it("kind other updates metadata with title and kind locked", async () => {
    let update: unknown = null;
    const c = {
      ...commands(() => null).commands,
      updateMetadata: async (_ids: string[], u: unknown) => {
        update = u;
        return snapshot;
      },
    };
    expect(await submitRematch(c, { ...base, kind: "其他", find: "", replacement: "", rename: true })).toEqual({
      kind: "other",
      count: 5,
    });
    expect(update).toMatchObject({ title: "Kingdom", kind: "其他", lockedFields: ["title", "kind"] });
    expect(await submitRematch(c, { ...base, entryIds: ["gone"], kind: "其他", find: "", replacement: "", rename: false })).toEqual({
      kind: "failed",
      error: "找不到要批量更新的影库条目",
    });
  });

  it("re-scrapes a group with its first match and collects failures", async () => {
    const group: LibraryEntry[] = [
      { id: "a", fileName: "a.mkv", tmdbId: 5, kind: "电影", matchName: "Alpha" },
      { id: "b", fileName: "b.mkv", tmdbId: 6, kind: "电影", title: "Beta" },
    ];
    const sent: RematchRequest[] = [];
    const result = await rescrapeGroup(
      group,
      async (r) => {
        sent.push(r);
        if (r.entryId === "b") throw { message: "" };
        return snapshot;
      },
      () => {},
    );
    expect(result).toEqual({ ok: 1, failures: ["b.mkv：重新刮削失败"] });
    expect(sent.map((r) => [r.matchName, r.tmdbId, r.tmdbKind])).toEqual([
      ["Alpha", 5, "电影"],
      ["Alpha", 5, "电影"],
    ]);
  });

  it("shows re-match progress", () => {
    expect(rematchProgressView(null, true)).toEqual({ percent: 8, current: 1, total: 4 });
    expect(rematchProgressView({ step: 3, totalSteps: 4 }, true)).toEqual({ percent: 75, current: 3, total: 4 });
    expect(rematchProgressView({ step: 9, totalSteps: 0 }, true)).toEqual({ percent: 100, current: 4, total: 4 });
    expect(rematchProgressView(null, false).percent).toBe(0);
  });
});
