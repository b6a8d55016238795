// The top bar's search of the main window: the text with its history, the
// scope and the searches sent in the cloud view, and the library entries
// searched besides the recent list. A plain object: the window renders its
// fields and `onChange` redraws it.
import { type LibraryEntry, getLibrarySnapshot } from "../library/library-commands";
import type { RecentHistoryEntry } from "../media/media-model";
import type { SearchScope } from "./TopBar";
import { type SearchItem, buildSearchItems } from "./global-search";
import { SearchHistoryStore } from "./search-history-store";

export class WindowSearch {
  text = "";
  scope: SearchScope = "all";
  // Searches sent with Enter in the cloud view.
  cloudSearches = 0;
  library: LibraryEntry[] = [];
  libraryLoaded = false;
  private readonly history = new SearchHistoryStore();
  private itemsFor: { recent: RecentHistoryEntry[]; library: LibraryEntry[]; items: SearchItem[] } | null = null;

  constructor(private readonly onChange: () => void) {}

  loadHistory(): void {
    void this.history.load();
  }

  loadLibrary(): void {
    getLibrarySnapshot().then(
      (snapshot) => this.libraryRead(Array.isArray(snapshot?.entries) ? snapshot.entries : []),
      () => this.libraryRead([]),
    );
  }

  // Stops the history's pending write.
  dispose(): void {
    this.history.dispose();
  }

  // The entries of the library page's latest snapshot.
  libraryChanged(entries: LibraryEntry[]): void {
    if (entries !== this.library) this.libraryRead(entries);
  }

  private libraryRead(entries: LibraryEntry[]): void {
    this.library = entries;
    this.libraryLoaded = true;
    this.onChange();
  }

  setText(text: string): void {
    if (text === this.text) return;
    this.text = text;
    this.history.typed(text);
    this.onChange();
  }

  // Leaving or entering a view that searches on its own.
  clear(): void {
    this.cloudSearches = 0;
    if (this.text !== "") {
      this.text = "";
      this.history.typed("");
    }
    this.onChange();
  }

  setScope(scope: SearchScope): void {
    this.scope = scope;
    this.onChange();
  }

  searchCloud(): void {
    this.cloudSearches += 1;
    this.onChange();
  }

  // What the search runs over, built again only when the lists change.
  items(recent: RecentHistoryEntry[]): SearchItem[] {
    if (this.itemsFor?.recent !== recent || this.itemsFor.library !== this.library) {
      this.itemsFor = { recent, library: this.library, items: buildSearchItems(recent, this.library) };
    }
    return this.itemsFor.items;
  }
}
