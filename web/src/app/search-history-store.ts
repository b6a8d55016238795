// The search history of the main window: a search text that stays the
// same for 700 ms goes first (at least 2 characters), at most 20, and the
// list is written whole after each change once the first read finished.
import { CLIENT_STATE_FILES } from "../media/storage";
import { readClientState, writeClientState } from "../recent/recent-commands";
import { pushSearchHistory, searchHistoryFromStored, searchHistoryText } from "../recent/recent-history";

export const SEARCH_SETTLE_MS = 700;

export class SearchHistoryStore {
  private list: string[] = [];
  private isLoaded = false;
  private timer: ReturnType<typeof setTimeout> | undefined;

  get entries(): string[] {
    return this.list;
  }

  get loaded(): boolean {
    return this.isLoaded;
  }

  async load(): Promise<void> {
    try {
      this.list = searchHistoryFromStored(await readClientState(CLIENT_STATE_FILES.search));
    } catch {
      // Empty.
    }
    this.isLoaded = true;
  }

  // Called on every change of the search text.
  typed(value: string): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
    const text = searchHistoryText(value);
    if (text === null) return;
    this.timer = setTimeout(() => {
      this.timer = undefined;
      this.list = pushSearchHistory(this.list, text);
      if (this.isLoaded) void writeClientState(CLIENT_STATE_FILES.search, this.list).catch(() => {});
    }, SEARCH_SETTLE_MS);
  }

  dispose(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
  }
}
