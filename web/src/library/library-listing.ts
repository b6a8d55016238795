// The poster grid's listing: the filter, the facet with its open menu and
// the page the user chose, and what they show of the snapshot. Each list is
// worked out again only when what it comes from changed, so the same
// snapshot and marks give the same lists (the page's effects compare them).
import type { LibraryEntry } from "./library-commands";
import {
  FACET_CATEGORIES,
  type Facet,
  type FacetCategory,
  type FacetSelection,
  type LibraryFilter,
  type LibraryGroup,
  type WatchMap,
  buildFacets,
  isManuallyOrdered,
  libraryFilterCount,
  orderedGroups,
  shownGroupsOf,
} from "./library-groups";
import { libraryImageAddress } from "./library-images";
import { GROUPS_PER_PAGE, clampPage } from "./library-page-logic";
import type { ImmersionPoster } from "./ImmersionStage";

export const FILTERS: { id: LibraryFilter; label: string }[] = [
  { id: "continue", label: "继续观看" },
  { id: "recent", label: "最近添加" },
  { id: "movie", label: "电影" },
  { id: "tv", label: "电视剧" },
  { id: "other", label: "其他" },
  { id: "favorite", label: "收藏夹" },
  { id: "genres", label: "类型" },
];

export const displayTitle = (entry: LibraryEntry) => (entry.title ?? "").trim() || entry.fileName;

export interface ListingView {
  matched: LibraryEntry[];
  allGroups: LibraryGroup[];
  // The saved order differs from newest first.
  manual: boolean;
  facets: Facet[];
  shownGroups: LibraryGroup[];
  counts: Map<LibraryFilter, number>;
  pages: number;
  currentPage: number;
  pageGroups: LibraryGroup[];
  stagePosters: ImmersionPoster[];
}

// The last answer of `compute`, kept while its arguments are the same ones.
export function remember<A extends unknown[], R>(compute: (...args: A) => R): (...args: A) => R {
  let last: { args: A; value: R } | null = null;
  return (...args: A) => {
    if (last && last.args.length === args.length && last.args.every((value, index) => value === args[index])) return last.value;
    const value = compute(...args);
    last = { args, value };
    return value;
  };
}

// The stage's posters: one per group with a picture, each address once.
export function stagePostersOf(groups: LibraryGroup[]): ImmersionPoster[] {
  const seen = new Set<string>();
  const posters: ImmersionPoster[] = [];
  for (const group of groups) {
    const reference = (group.entry.posterUrl ?? "").trim() || (group.entry.thumbnail ?? "").trim();
    if (!reference) continue;
    const src = libraryImageAddress(reference);
    if (seen.has(src)) continue;
    seen.add(src);
    posters.push({ key: group.key, src, title: displayTitle(group.entry), entry: group.entry });
  }
  return posters;
}

export interface KeyTarget {
  addEventListener(type: "keydown", listener: (event: KeyboardEvent) => void): void;
  removeEventListener(type: "keydown", listener: (event: KeyboardEvent) => void): void;
}

export class LibraryListing {
  filter: LibraryFilter = "recent";
  facet: FacetSelection | null = null;
  facetOpen = false;
  facetMenu: FacetCategory | null = null;
  page = 1;

  private readonly matchedOf = remember((entries: LibraryEntry[]) => entries.filter((entry) => entry.scrapeState === "matched"));
  private readonly groupsOf = remember((matched: LibraryEntry[], order: string[]) => orderedGroups(matched, order));
  private readonly manualOf = remember((groups: LibraryGroup[], order: string[]) => isManuallyOrdered(groups, order));
  private readonly facetsOf = remember((matched: LibraryEntry[]) => buildFacets(matched));
  private readonly shownOf = remember(
    (
      groups: LibraryGroup[],
      matched: LibraryEntry[],
      filter: LibraryFilter,
      favorites: Set<string>,
      progress: WatchMap,
      facet: FacetSelection | null,
      order: string[],
    ) => shownGroupsOf(groups, matched, filter, favorites, progress, facet, order),
  );
  private readonly countsOf = remember(
    (matched: LibraryEntry[], favorites: Set<string>, progress: WatchMap) =>
      new Map(FILTERS.map((item) => [item.id, libraryFilterCount(matched, item.id, favorites, progress)])),
  );
  private readonly postersOf = remember(stagePostersOf);

  constructor(private readonly onChange: () => void) {}

  view(entries: LibraryEntry[], order: string[], favorites: Set<string>, progress: WatchMap): ListingView {
    const matched = this.matchedOf(entries);
    const allGroups = this.groupsOf(matched, order);
    const shownGroups = this.shownOf(allGroups, matched, this.filter, favorites, progress, this.facet, order);
    const pages = Math.max(1, Math.ceil(shownGroups.length / GROUPS_PER_PAGE));
    const currentPage = Math.min(this.page, pages);
    return {
      matched,
      allGroups,
      manual: this.manualOf(allGroups, order),
      facets: this.facetsOf(matched),
      shownGroups,
      counts: this.countsOf(matched, favorites, progress),
      pages,
      currentPage,
      pageGroups: shownGroups.slice((currentPage - 1) * GROUPS_PER_PAGE, currentPage * GROUPS_PER_PAGE),
      stagePosters: this.postersOf(allGroups),
    };
  }

  // The heading over the grid: the facet, the genres' own heading or the
  // filter's label.
  heading(): string {
    const facet = this.facet;
    if (facet) return `${FACET_CATEGORIES.find((item) => item.id === facet.category)?.label ?? "类型"}：${facet.value}`;
    if (this.filter === "genres") return "影库内容";
    return FILTERS.find((item) => item.id === this.filter)?.label ?? "";
  }

  static countLine(shown: number, manual: boolean): string {
    return shown === 0 ? `${shown} 部 · 暂无匹配内容` : `${shown} 部 · ${manual ? "手动排序" : "最新入库在前"} · 每页 30 部`;
  }

  // A filter starts at page one with the menus closed; the genres filter
  // opens its facet row, and chosen again folds it.
  chooseFilter(id: LibraryFilter): void {
    this.facetMenu = null;
    this.page = 1;
    if (id === "genres") {
      this.facetOpen = this.filter === "genres" ? !this.facetOpen : true;
      this.filter = "genres";
    } else {
      this.filter = id;
      this.facet = null;
      this.facetOpen = false;
    }
    this.onChange();
  }

  chooseFacet(facet: FacetSelection | null): void {
    this.facet = facet;
    this.facetMenu = null;
    this.page = 1;
    this.onChange();
  }

  toggleFacetMenu(id: FacetCategory): void {
    this.facetMenu = this.facetMenu === id ? null : id;
    this.onChange();
  }

  choosePage(page: number, pages: number): void {
    this.page = clampPage(page, pages);
    this.onChange();
  }

  // Fewer pages than the chosen one: the last page is chosen.
  keepPage(pages: number): void {
    if (this.page <= pages) return;
    this.page = pages;
    this.onChange();
  }

  // A chosen facet value that no entry has any more is dropped.
  keepFacet(facets: Facet[]): void {
    const facet = this.facet;
    if (!facet) return;
    const still = facets.find((item) => item.id === facet.category)?.options.some((option) => option.value === facet.value);
    if (still) return;
    this.facet = null;
    this.onChange();
  }

  // While a facet menu is open, Escape closes it.
  listenFacetMenu(target: KeyTarget): (() => void) | undefined {
    if (!this.facetMenu) return undefined;
    const key = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      this.facetMenu = null;
      this.onChange();
    };
    target.addEventListener("keydown", key);
    return () => target.removeEventListener("keydown", key);
  }
}
