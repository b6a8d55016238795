import { describe, expect, it } from "vitest";

import type { LibraryEntry } from "./library-commands";
import type { LibraryFilter } from "./library-groups";
import { LibraryListing, displayTitle, remember, stagePostersOf } from "./library-listing";

function film(n: number, fields: Partial<LibraryEntry> = {}): LibraryEntry {
  return {
    id: `e${n}`,
    fileName: `${n}.mkv`,
    title: `影片 ${n}`,
    tmdbId: n,
    kind: "电影",
    sourceType: "local",
    scrapeState: "matched",
    addedAt: n,
    ...fields,
  };
}

const films = (count: number, fields: (n: number) => Partial<LibraryEntry> = () => ({})) =>
  Array.from({ length: count }, (_, i) => film(i + 1, fields(i + 1)));

const NO_FAVORITES = new Set<string>();
const NO_PROGRESS = {};
const NO_ORDER: string[] = [];

function listing() {
  let changes = 0;
  const made = new LibraryListing(() => (changes += 1));
  return { listing: made, changes: () => changes };
}

describe("the listing", () => {
  it("moves between filters, the genres filter folding its facet row when chosen again", () => {
    const { listing: list, changes } = listing();
    list.facetMenu = "genre";
    list.page = 3;
    const steps: [LibraryFilter, { filter: LibraryFilter; facetOpen: boolean }][] = [
      ["genres", { filter: "genres", facetOpen: true }],
      ["genres", { filter: "genres", facetOpen: false }],
      ["genres", { filter: "genres", facetOpen: true }],
      ["movie", { filter: "movie", facetOpen: false }],
      ["genres", { filter: "genres", facetOpen: true }],
    ];
    for (const [id, wanted] of steps) {
      list.chooseFilter(id);
      expect({ filter: list.filter, facetOpen: list.facetOpen }).toEqual(wanted);
      expect([list.page, list.facetMenu]).toEqual([1, null]);
    }
    list.chooseFacet({ category: "genre", value: "剧情" });
    list.chooseFilter("genres");
    expect(list.facet).toEqual({ category: "genre", value: "剧情" });
    list.chooseFilter("tv");
    expect(list.facet).toBeNull();
    expect(changes()).toBe(steps.length + 3);
  });

  it("keeps the page within the pages there are", () => {
    const { listing: list } = listing();
    const table: [number, number, number][] = [
      [0, 5, 1],
      [-3, 5, 1],
      [2.4, 5, 2],
      [9, 5, 5],
      [Number.NaN, 5, 1],
      [3, 0, 1],
    ];
    for (const [asked, pages, page] of table) {
      list.choosePage(asked, pages);
      expect(list.page).toBe(page);
    }
    list.choosePage(4, 4);
    list.keepPage(6);
    expect(list.page).toBe(4);
    list.keepPage(2);
    expect(list.page).toBe(2);
  });

  it("pages the shown groups thirty at a time, the page seen never past the last", () => {
    const { listing: list } = listing();
    const entries = films(65);
    list.page = 9;
    const view = list.view(entries, NO_ORDER, NO_FAVORITES, NO_PROGRESS);
    expect([view.pages, view.currentPage, view.pageGroups.length]).toEqual([3, 3, 5]);
    expect(view.pageGroups[0].entry.id).toBe("e5");
    list.choosePage(1, view.pages);
    expect(list.view(entries, NO_ORDER, NO_FAVORITES, NO_PROGRESS).pageGroups.map((group) => group.entry.id).slice(0, 2)).toEqual(["e65", "e64"]);
    expect(list.view([], NO_ORDER, NO_FAVORITES, NO_PROGRESS)).toMatchObject({ pages: 1, currentPage: 1, pageGroups: [] });
  });

  it("works a list out again only when what it comes from changed", () => {
    const { listing: list } = listing();
    const entries = films(3, (n) => ({ genres: [`题材${n}`] }));
    const first = list.view(entries, NO_ORDER, NO_FAVORITES, NO_PROGRESS);
    const again = list.view(entries, NO_ORDER, NO_FAVORITES, NO_PROGRESS);
    expect(again.facets).toBe(first.facets);
    expect(again.shownGroups).toBe(first.shownGroups);
    expect(again.counts).toBe(first.counts);
    const favourite = list.view(entries, NO_ORDER, new Set(["e1"]), NO_PROGRESS);
    expect(favourite.facets).toBe(first.facets);
    expect(favourite.counts).not.toBe(first.counts);
    expect(favourite.counts.get("favorite")).toBe(1);
    expect(list.view([...entries], NO_ORDER, NO_FAVORITES, NO_PROGRESS).facets).not.toBe(first.facets);
  });

  it("drops a chosen facet value no entry has any more", () => {
    const { listing: list, changes } = listing();
    const with2 = list.view(films(2, (n) => ({ genres: [`题材${n}`] })), NO_ORDER, NO_FAVORITES, NO_PROGRESS);
    list.chooseFilter("genres");
    list.chooseFacet({ category: "genre", value: "题材2" });
    const before = changes();
    list.keepFacet(with2.facets);
    expect(list.facet).not.toBeNull();
    expect(changes()).toBe(before);
    const only1 = list.view(films(1, () => ({ genres: ["题材1"] })), NO_ORDER, NO_FAVORITES, NO_PROGRESS);
    list.keepFacet(only1.facets);
    expect(list.facet).toBeNull();
    expect(changes()).toBe(before + 1);
  });

  it("heads the section by facet, genres or filter and counts what it shows", () => {
    const { listing: list } = listing();
    expect(list.heading()).toBe("最近添加");
    list.chooseFilter("genres");
    expect(list.heading()).toBe("影库内容");
    list.chooseFacet({ category: "country", value: "日本" });
    expect(list.heading()).toBe("国家/地区：日本");
    expect(LibraryListing.countLine(0, true)).toBe("0 部 · 暂无匹配内容");
    expect(LibraryListing.countLine(4, true)).toBe("4 部 · 手动排序 · 每页 30 部");
    expect(LibraryListing.countLine(4, false)).toBe("4 部 · 最新入库在前 · 每页 30 部");
  });

  it("closes an open facet menu on Escape only while one is open", () => {
    const { listing: list } = listing();
    const target = new EventTarget();
    expect(list.listenFacetMenu(target as never)).toBeUndefined();
    list.toggleFacetMenu("genre");
    const stop = list.listenFacetMenu(target as never)!;
    target.dispatchEvent(Object.assign(new Event("keydown"), { key: "Enter" }));
    expect(list.facetMenu).toBe("genre");
    target.dispatchEvent(Object.assign(new Event("keydown"), { key: "Escape" }));
    expect(list.facetMenu).toBeNull();
    stop();
  });
});

describe("helpers of the listing", () => {
  it("gives each stage poster address once, from the poster or else the thumbnail", () => {
    const { listing: list } = listing();
    const entries = [
      film(1, { posterUrl: "https://p/1.jpg" }),
      film(2, { posterUrl: " ", thumbnail: "https://t/2.jpg" }),
      film(3, { posterUrl: "https://p/1.jpg" }),
      film(4),
    ];
    const groups = list.view(entries, NO_ORDER, NO_FAVORITES, NO_PROGRESS).allGroups;
    expect(stagePostersOf(groups).map((poster) => [poster.key, poster.src])).toEqual([
      ["tmdb:movie:3", "https://p/1.jpg"],
      ["tmdb:movie:2", "https://t/2.jpg"],
    ]);
  });

  it("names an entry by its title, else its file", () => {
    expect(displayTitle(film(1, { title: "  " }))).toBe("1.mkv");
    expect(displayTitle(film(1))).toBe("影片 1");
  });

  it("remembers the last answer for the same arguments", () => {
    let runs = 0;
    const twice = remember((value: object) => {
      runs += 1;
      return { value };
    });
    const a = {};
    expect(twice(a)).toBe(twice(a));
    twice({});
    expect(runs).toBe(2);
  });
});
