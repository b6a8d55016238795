import { describe, expect, it } from "vitest";

import type { LibraryEntry } from "./library-commands";
import {
  applyGroupOrder,
  buildFacets,
  candidateKindLabel,
  episodeCode,
  episodeLabel,
  episodeVariantsOf,
  filterLibraryEntries,
  groupBySeason,
  groupLibraryEntries,
  isManuallyOrdered,
  libraryFilterCount,
  libraryGroupKey,
  libraryKindLabel,
  moveGroupKey,
  normalizeGroupKey,
  pickEpisodeVariants,
  seasonOf,
  similarNameKey,
  variantScore,
} from "./library-groups";

let next = 0;
function entry(fields: Partial<LibraryEntry>): LibraryEntry {
  next += 1;
  return {
    id: `e${next}`,
    fileName: `file${next}.mkv`,
    sourceType: "local",
    sourcePath: `/v/file${next}.mkv`,
    scrapeState: "matched",
    addedAt: next,
    ...fields,
  };
}

describe("kinds and group keys", () => {
  it("reads kind labels and candidate kinds", () => {
    expect(candidateKindLabel("tv")).toBe("电视剧");
    expect(candidateKindLabel("电视剧")).toBe("电视剧");
    expect(candidateKindLabel("movie")).toBe("电影");
    expect(candidateKindLabel("纪录片")).toBe("其他");
    expect(libraryKindLabel(entry({ kind: "" }))).toBe("其他");
    expect(libraryKindLabel(entry({ kind: "动画电影" }))).toBe("电影");
    expect(libraryKindLabel(entry({ kind: "纪录片" }))).toBe("纪录片");
  });

  it("keys films, series and unmatched series, with the older form", () => {
    expect(libraryGroupKey(entry({ tmdbId: 7, kind: "电影" }))).toBe("tmdb:movie:7");
    expect(libraryGroupKey(entry({ tmdbId: 7, kind: "电视剧" }))).toBe("tmdb:tv:7");
    expect(libraryGroupKey(entry({ id: "x", kind: "电影" }))).toBe("entry:x");
    const a = entry({ kind: "电视剧", title: "  The  Office ", year: "2005" });
    const b = entry({ kind: "电视剧", title: "the office", year: "2005" });
    expect(libraryGroupKey(a)).toBe("legacy-tv:the office:2005");
    expect(libraryGroupKey(b)).toBe(libraryGroupKey(a));
    expect(normalizeGroupKey("tmdb:movie:7")).toBe("tmdb:7");
    expect(normalizeGroupKey("tmdb:tv:9")).toBe("tmdb:9");
    expect(normalizeGroupKey("entry:x")).toBe("entry:x");
    // Two films without a match never share a group.
    expect(groupLibraryEntries([entry({ kind: "电影" }), entry({ kind: "电影" })])).toHaveLength(2);
  });

  it("groups series by episode and the rest newest first", () => {
    const later = entry({ kind: "电视剧", tmdbId: 1, fileName: "Show.S01E02.mkv", addedAt: 50 });
    const first = entry({ kind: "电视剧", tmdbId: 1, fileName: "Show.S01E01.mkv", addedAt: 10 });
    const loose = entry({ kind: "电视剧", tmdbId: 1, fileName: "Show.Special.mkv", addedAt: 60 });
    const film = entry({ kind: "电影", tmdbId: 2, addedAt: 20 });
    const groups = groupLibraryEntries([later, film, loose, first]);
    expect(groups.map((group) => group.key)).toEqual(["tmdb:tv:1", "tmdb:movie:2"]);
    expect(groups[0].entry).toBe(first);
    expect(groups[0].entries).toEqual([first, later, loose]);
    expect(groups[0].latestAddedAt).toBe(60);
  });
});

describe("saved order", () => {
  const a = entry({ tmdbId: 1, kind: "电影", addedAt: 30 });
  const b = entry({ tmdbId: 2, kind: "电影", addedAt: 20 });
  const c = entry({ tmdbId: 3, kind: "电视剧", addedAt: 10 });
  const groups = groupLibraryEntries([a, b, c]);
  const keys = (list: { key: string }[]) => list.map((group) => group.key);

  it("places saved groups by index, new ones first, older keys too", () => {
    expect(keys(applyGroupOrder(groups, []))).toEqual(["tmdb:movie:1", "tmdb:movie:2", "tmdb:tv:3"]);
    expect(keys(applyGroupOrder(groups, ["tmdb:3", "tmdb:movie:2"]))).toEqual(["tmdb:movie:1", "tmdb:tv:3", "tmdb:movie:2"]);
    expect(isManuallyOrdered(groups, ["tmdb:3"])).toBe(true);
    // An order naming no current group leaves newest first and is not manual.
    expect(keys(applyGroupOrder(groups, ["tmdb:movie:99"]))).toEqual(keys(groups));
    expect(isManuallyOrdered(groups, ["tmdb:movie:99"])).toBe(false);
    expect(isManuallyOrdered(groups, [])).toBe(false);
  });

  it("moves a key before or after another", () => {
    const list = ["a", "b", "c", "d"];
    expect(moveGroupKey(list, "d", "b", "before")).toEqual(["a", "d", "b", "c"]);
    expect(moveGroupKey(list, "a", "c", "after")).toEqual(["b", "c", "a", "d"]);
    expect(moveGroupKey(list, "b", "b", "after")).toBe(list);
    expect(moveGroupKey(list, "a", "zz", "before")).toBe(list);
  });
});

describe("filters and facets", () => {
  const watched = entry({ tmdbId: 10, kind: "电视剧", fileName: "A.S01E01.mkv", genres: ["剧情"] });
  const startedEp = entry({ tmdbId: 10, kind: "电视剧", fileName: "A.S01E02.mkv", genres: ["科幻"] });
  const film = entry({
    tmdbId: 11,
    kind: "电影",
    genres: ["科幻"],
    metadata: { countries: ["美国"], technical: { resolution: "2160p", hasSubtitleHint: true } },
  });
  const extra = entry({ tmdbId: 11, kind: "电影", metadata: { mediaRole: "extra", extraType: "" } });
  const other = entry({ kind: "纪录片" });
  const all = [watched, startedEp, film, extra, other];
  const progress = { [watched.id]: 1, [startedEp.id]: 0.4 };

  it("continue and favourites take whole groups", () => {
    const shown = filterLibraryEntries(all, "continue", new Set(), progress, null);
    expect(new Set(shown.map((e) => e.id))).toEqual(new Set([watched.id, startedEp.id]));
    const favs = filterLibraryEntries(all, "favorite", new Set([extra.id]), {}, null);
    expect(new Set(favs.map((e) => e.id))).toEqual(new Set([film.id, extra.id]));
    expect(filterLibraryEntries(all, "other", new Set(), {}, null)).toEqual([]);
    expect(filterLibraryEntries(all, "recent", new Set(), {}, null).map((e) => e.id)).toEqual(
      [...all].reverse().map((e) => e.id),
    );
  });

  it("counts groups that qualify", () => {
    expect(libraryFilterCount(all, "recent", new Set(), {})).toBe(3);
    expect(libraryFilterCount(all, "continue", new Set(), progress)).toBe(1);
    expect(libraryFilterCount(all, "movie", new Set(), {})).toBe(1);
    expect(libraryFilterCount(all, "genres", new Set(), {})).toBe(0);
  });

  it("builds facets over groups and filters by one", () => {
    const facets = buildFacets(all);
    expect(facets.map((facet) => facet.id)).toEqual(["genre", "country", "resolution", "subtitle", "extra"]);
    expect(facets[0].options).toEqual([
      { value: "剧情", count: 1 },
      { value: "科幻", count: 2 },
    ]);
    expect(facets.at(-1)!.options).toEqual([{ value: "其他", count: 1 }]);
    const shown = filterLibraryEntries(all, "genres", new Set(), {}, { category: "extra", value: "其他" });
    expect(new Set(shown.map((e) => e.id))).toEqual(new Set([film.id, extra.id]));
  });

  it("sorts facet options with digit runs as numbers", () => {
    const list = ["第10部", "第2部", "第1部"].map((c) => entry({ kind: "电影", metadata: { collectionName: c } }));
    expect(buildFacets(list)[0].options.map((o) => o.value)).toEqual(["第1部", "第2部", "第10部"]);
  });
});

describe("episodes and variants", () => {
  it("labels episodes", () => {
    expect(episodeLabel(entry({ fileName: "Show.E07.1080p.mkv" }), 0)).toBe("S01 · E07");
    expect(episodeLabel(entry({ fileName: "Show.Special.mkv" }), 3)).toBe("第 4 集");
    expect(episodeLabel(entry({ fileName: "show.s1e5.mkv" }), 0)).toBe("S01 · E05");
    expect(episodeCode(entry({ fileName: "Show.S01E05.mkv" }))).toBe("S1E5");
    expect(seasonOf(entry({ fileName: "Show.S00E01.mkv" }))).toBe(0);
    expect(seasonOf(entry({ fileName: "Show.Special.mkv" }))).toBe(1);
    const seasons = groupBySeason([entry({ fileName: "a.S02E01.mkv" }), entry({ fileName: "a.S00E01.mkv" })]);
    expect(seasons.map((s) => s.season)).toEqual([0, 2]);
  });

  it("picks the best variant per episode", () => {
    const subbed = entry({ fileName: "Show.S01E02.mkv", directory: "Show 简繁英双语字幕" });
    const remux = entry({ fileName: "Show.S01E02.BluRay.REMUX.mkv", directory: "Show" });
    const ep1 = entry({ fileName: "Show.S01E01.mkv" });
    const loose = entry({ fileName: "Show.Extra.mkv" });
    const copy = { ...ep1, id: "copy" };
    expect(variantScore(subbed)).toBe(80);
    expect(variantScore(remux)).toBe(-5);
    expect(variantScore(entry({ fileName: "x.WEB-DL.中字.mkv" }))).toBe(70);
    expect(pickEpisodeVariants([remux, loose, ep1, subbed, copy])).toEqual([ep1, subbed, loose]);
    const tieA = entry({ fileName: "Show.S01E03.a.mkv" });
    const tieB = entry({ fileName: "Show.S01E03.b.mkv" });
    expect(pickEpisodeVariants([tieB, tieA])).toEqual([tieB]);
    expect(episodeVariantsOf([remux, subbed, ep1], remux)).toEqual([subbed, remux]);
    expect(episodeVariantsOf([remux, loose], loose)).toEqual([loose]);
  });

  it("keys similar names", () => {
    expect(similarNameKey("Show.S01E01.1080p.mkv")).toBe("show");
    expect(similarNameKey("show s01e02 720p.mp4")).toBe("show");
    expect(similarNameKey("王国.EP03.mkv")).toBe("王国");
    expect(similarNameKey("Kingdom-Episode12-2160p.mkv")).toBe("kingdom");
    expect(similarNameKey("Se7en.mkv")).toBe("se7en");
  });
});

describe("episodes by the numbers the scan gave them", () => {
  // A show folder as the native scan answers it: each episode with the
  // numbers it read (NxM names, an anime number in a season folder, an
  // obfuscated file in its release folder, an NFO's own numbers), beside
  // an entry of an older snapshot that carries none.
  const zoo = (fileName: string, directory: string, numbers: Partial<LibraryEntry>) =>
    entry({ fileName, directory, kind: "电视剧", tmdbId: 62427, title: "Zoo", ...numbers });
  const nxm = zoo("Zoo.1x09.720p.HDTV.mkv", "剧集/Zoo/Season 1", { season: 1, episode: 9 });
  const spaced = zoo("Zoo 1x10.mkv", "剧集/Zoo/Season 1", { season: 1, episode: 10 });
  const obfuscated = zoo("160725_02.mkv", "剧集/Zoo/Zoo.S02E05.1080p.WEB-DL-NTb", { season: 2, episode: 5 });
  const anime = zoo("[Group] Zoo - 06 [720p].mkv", "剧集/Zoo/Season 2", { season: 2, episode: 6 });
  const byNfo = zoo("Zoo.Escape.mkv", "剧集/Zoo/Season 2", { season: 2, episode: 7, episodeTitle: "Escape" });
  const special = zoo("Zoo.S02E99.mkv", "剧集/Zoo/Specials", { season: 0, episode: 1 });
  const absolute = zoo("[HorribleSubs] Zoo - 136 [720p].mkv", "剧集/Zoo", { season: 1, episode: 136 });
  const older = zoo("Zoo.S01E11.mkv", "剧集/Zoo/Season 1", {});
  const shuffled = [anime, older, special, obfuscated, absolute, nxm, byNfo, spaced];

  it("groups them into their seasons in episode order", () => {
    const [group] = groupLibraryEntries([...shuffled]);
    expect(group.entries).toEqual([special, nxm, spaced, older, absolute, obfuscated, anime, byNfo]);
    const seasons = groupBySeason(group.entries);
    expect(seasons.map((s) => [s.season, s.entries.map((e) => e.fileName)])).toEqual([
      [0, ["Zoo.S02E99.mkv"]],
      [1, ["Zoo.1x09.720p.HDTV.mkv", "Zoo 1x10.mkv", "Zoo.S01E11.mkv", "[HorribleSubs] Zoo - 136 [720p].mkv"]],
      [2, ["160725_02.mkv", "[Group] Zoo - 06 [720p].mkv", "Zoo.Escape.mkv"]],
    ]);
  });

  it("labels and codes them by those numbers", () => {
    const labels = [special, nxm, spaced, older, absolute, obfuscated, anime, byNfo].map((e, i) => episodeLabel(e, i));
    expect(labels).toEqual([
      "S00 · E01",
      "S01 · E09",
      "S01 · E10",
      "S01 · E11",
      "S01 · E136",
      "S02 · E05",
      "S02 · E06",
      "S02 · E07",
    ]);
    expect([special, obfuscated, older].map(episodeCode)).toEqual(["S0E1", "S2E5", "S1E11"]);
    // The entry's numbers over what its name would say.
    expect(seasonOf(special)).toBe(0);
    expect(seasonOf(absolute)).toBe(1);
    // An episode carried without a season is of season 1; numbers that
    // are no counts are not read.
    expect(episodeLabel(entry({ fileName: "x.mkv", episode: 4 }), 0)).toBe("S01 · E04");
    expect(episodeLabel(entry({ fileName: "x.mkv", season: 2, episode: -1 }), 2)).toBe("第 3 集");
    expect(episodeLabel(entry({ fileName: "x.S03E04.mkv", season: null, episode: null }), 0)).toBe("S03 · E04");
  });

  it("picks one variant per numbered episode", () => {
    const other = zoo("Zoo.S01E09.1080p.WEB-DL.中字.mkv", "剧集/Zoo", { season: 1, episode: 9 });
    expect(pickEpisodeVariants([nxm, other, obfuscated, anime])).toEqual([other, obfuscated, anime]);
    expect(episodeVariantsOf([nxm, other, anime], nxm)).toEqual([other, nxm]);
  });
});

describe("the shown list", () => {
  it("equals filtering, grouping and ordering the entries", async () => {
    const { orderedGroups, shownGroupsOf } = await import("./library-groups");
    const list: LibraryEntry[] = [];
    for (let i = 0; i < 60; i += 1) {
      list.push(
        entry({
          tmdbId: i % 3 === 0 ? 500 + (i % 9) : undefined,
          kind: i % 4 === 0 ? "电视剧" : i % 5 === 0 ? "纪录片" : "电影",
          title: `T${i % 6}`,
          fileName: `T${i % 6}.S01E0${i % 7}.mkv`,
          addedAt: 1000 + (i % 11),
          genres: [i % 2 ? "剧情" : "科幻"],
        }),
      );
    }
    const favorites = new Set([list[3].id, list[17].id]);
    const progress = { [list[5].id]: 0.5, [list[8].id]: 1 };
    const order = [libraryGroupKey(list[9]), "tmdb:501", libraryGroupKey(list[2])];
    const all = orderedGroups(list, order);
    const cases: [string, { category: "genre"; value: string } | null][] = [
      ["recent", null],
      ["continue", null],
      ["favorite", null],
      ["movie", null],
      ["tv", null],
      ["other", null],
      ["genres", null],
      ["genres", { category: "genre", value: "剧情" }],
    ];
    for (const [filter, facet] of cases) {
      const slow = applyGroupOrder(
        groupLibraryEntries(filterLibraryEntries(list, filter as never, favorites, progress, facet)),
        order,
      );
      const fast = shownGroupsOf(all, list, filter as never, favorites, progress, facet, order);
      expect(fast.map((g) => [g.key, g.entry.id, g.entries.length]), filter).toEqual(
        slow.map((g) => [g.key, g.entry.id, g.entries.length]),
      );
    }
  });
});
