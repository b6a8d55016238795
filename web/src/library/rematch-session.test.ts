import { describe, expect, it, vi } from "vitest";

import type { LibraryEntry, LibraryFileNamePreview, LibraryMatchCandidate } from "./library-commands";
import type { RematchSubmission } from "./library-remedies";
import { PREVIEW_DELAY_MS, type RematchHost, RematchSession, type RematchTarget } from "./rematch-session";

const entry = (id: string, fileName: string, extra: Partial<LibraryEntry> = {}): LibraryEntry =>
  ({ id, fileName, title: "Kingdom", kind: "电视剧", sourceType: "local", directory: "/v", year: 2019, ...extra }) as LibraryEntry;

const candidate = (tmdbId: number, title: string, kind = "tv"): LibraryMatchCandidate =>
  ({ tmdbId, title, kind, year: "2019", posterUrl: null, overview: "" }) as unknown as LibraryMatchCandidate;

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

function setUp(target: Partial<RematchTarget> = {}, confirm = true) {
  const searches: { query: string; kind: string; year: string | null; tmdbId: number | null; answer: ReturnType<typeof deferred<LibraryMatchCandidate[]>> }[] = [];
  const timers: { run: () => void; ms: number; cleared: boolean }[] = [];
  const previews: string[] = [];
  const submitted: RematchSubmission[] = [];
  const asked: string[] = [];
  const host: RematchHost = {
    searchCandidates: (query, kind, year, tmdbId) => {
      const answer = deferred<LibraryMatchCandidate[]>();
      searches.push({ query, kind, year, tmdbId, answer });
      return answer.promise;
    },
    previewFileName: async (name) => {
      previews.push(name);
      return { matchQuery: name } as LibraryFileNamePreview;
    },
    confirm: (text) => {
      asked.push(text);
      return confirm;
    },
    timers: {
      setTimeout: (run, ms) => {
        const timer = { run, ms, cleared: false };
        timers.push(timer);
        return timer;
      },
      clearTimeout: (handle) => {
        (handle as { cleared: boolean }).cleared = true;
      },
    },
  };
  const full: RematchTarget = {
    entry: entry("a", "Kingdom.S01E01.mkv"),
    entries: [],
    busy: false,
    onSubmit: (values) => submitted.push(values),
    ...target,
  };
  const onChange = vi.fn();
  const session = new RematchSession(() => full, host, onChange);
  return { session, searches, timers, previews, submitted, asked, onChange, target: full };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("re-match form", () => {
  it("starts from the entry and keeps only the newest search's answer", async () => {
    const { session, searches } = setUp();
    expect(session.kind).toBe("电视剧");
    expect(session.year).toBe("2019");
    expect(session.fileName).toBe("Kingdom.S01E01.mkv");

    void session.search();
    session.setMatchName("Kingdom 2019");
    void session.search();
    expect(searches.map((search) => search.query)).toEqual(["Kingdom", "Kingdom 2019"]);
    searches[1]!.answer.resolve([candidate(1, "Kingdom"), candidate(2, "Kingdom Come")]);
    await settle();
    searches[0]!.answer.resolve([candidate(9, "Old answer")]);
    await settle();
    expect(session.candidates.map((found) => found.tmdbId)).toEqual([1, 2]);
    expect(session.searching).toBe(false);
    expect(session.selection).toBeNull();
  });

  it("drops a search still running when another entry is shown", async () => {
    const { session, searches, target } = setUp();
    const running = session.search();
    target.entry = entry("b", "Supergirl.S01E01.mkv", { title: "Supergirl" });
    session.start();
    expect(session.searching).toBe(false);
    searches[0]!.answer.resolve([candidate(1, "Kingdom")]);
    await running;
    expect(session.candidates).toEqual([]);
    expect(session.matchName).toBe("Supergirl");
    expect(session.searching).toBe(false);
  });

  it("tells a bad id, no candidates and a failed search; an id finding one chooses it", async () => {
    const { session, searches } = setUp();
    session.setTmdbId("0");
    await session.search();
    expect(session.searchError).toBe("TMDB ID 必须是正整数");
    expect(searches).toHaveLength(0);

    session.setTmdbId("12a3");
    expect(session.tmdbId).toBe("123");
    const byId = session.search();
    expect(searches[0]!.tmdbId).toBe(123);
    searches[0]!.answer.resolve([candidate(123, "王国", "movie")]);
    await byId;
    expect(session.selection?.tmdbId).toBe(123);
    expect(session.matchName).toBe("王国");
    expect(session.kind).toBe("电影");

    const none = session.search();
    searches[1]!.answer.resolve([]);
    await none;
    expect(session.searchError).toBe("没有找到候选结果，请调整名称、年份或类型后重试");

    const failed = session.search();
    searches[2]!.answer.reject(new Error("服务不可用"));
    await failed;
    expect(session.candidates).toEqual([]);
    expect(session.searchError).toBe("服务不可用");
    expect(session.searching).toBe(false);
  });

  it("files under 其他 without an id or a rename", () => {
    const { session, submitted, asked } = setUp();
    session.setTmdbId("42");
    session.toggleRename();
    session.setKind("其他");
    expect(session.tmdbId).toBe("");
    expect(session.rename).toBe(false);
    expect(session.submitLabel).toBe("保存为其他");
    session.submit();
    expect(asked).toEqual([]);
    expect(submitted[0]).toMatchObject({ entryIds: ["a"], kind: "其他", rename: false, candidate: null });
  });

  it("asks before renaming real files and sends nothing when refused", () => {
    const refused = setUp({}, false);
    refused.session.toggleRename();
    refused.session.submit();
    expect(refused.asked[0]).toContain("确认修改原始文件名吗？");
    expect(refused.submitted).toEqual([]);

    const batch = setUp({
      entry: entry("a", "王国 E01.mkv"),
      entries: [entry("a", "王国 E01.mkv"), entry("b", "王国 E02.mkv", { sourceType: "cloudqel" }), entry("c", "Other.mkv")],
    });
    const { session } = batch;
    expect(session.isBatch).toBe(true);
    session.toggleRename();
    expect(session.submitDisabled).toBe(true); // nothing to find yet
    session.set("find", "王国");
    session.set("replacement", "Kingdom");
    expect(session.matches).toBe(2);
    session.submit();
    expect(batch.asked[0]).toContain("批量修改 3 个文件");
    expect(batch.asked[0]).toContain("Qel 云端文件");
    expect(batch.submitted[0]).toMatchObject({ entryIds: ["a", "b", "c"], find: "王国", replacement: "Kingdom", rename: true });
  });

  it("previews the shown name a while after its last change, the newest only", async () => {
    const { session, timers, previews } = setUp();
    const drop = session.showPreview();
    expect(timers[0]!.ms).toBe(PREVIEW_DELAY_MS);
    drop();
    expect(timers[0]!.cleared).toBe(true);
    session.set("fileName", "Kingdom.2019.mkv");
    session.showPreview();
    timers[1]!.run();
    await settle();
    expect(previews).toEqual(["Kingdom.2019.mkv"]);
    expect(session.preview?.matchQuery).toBe("Kingdom.2019.mkv");

    session.set("fileName", "  ");
    session.showPreview();
    expect(session.preview).toBeNull();
    expect(timers).toHaveLength(2);
  });
});
