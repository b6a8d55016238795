// The recent list a window holds: filled from the legacy storage list and
// the client-state file, merged with entries other windows report, and (in
// the main window) written back whole 800 ms after the last change.
import { type RecentHistoryEntry, mediaIdentity } from "../media/media-model";
import { CLIENT_STATE_FILES, STORAGE_KEYS, readStored, removeStored } from "../media/storage";
import { readClientState, writeClientState } from "./recent-commands";
import { mergeRecentEntry, mergeStoredRecent, recentForWriting, recentFromStored } from "./recent-history";

export const RECENT_WRITE_DELAY_MS = 800;

type Listener = (entries: RecentHistoryEntry[]) => void;

export class RecentStore {
  private list: RecentHistoryEntry[] = [];
  private isLoaded = false;
  private dirty = false;
  private changedBeforeLoad = false;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private lastWritten: string | undefined;
  private readonly listeners = new Set<Listener>();

  constructor(private readonly writes: boolean) {}

  get entries(): RecentHistoryEntry[] {
    return this.list;
  }

  get loaded(): boolean {
    return this.isLoaded;
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // The legacy list first, then the file merged in; the first read counts
  // as finished also when it fails.
  async load(): Promise<void> {
    this.list = recentFromStored(readStored(STORAGE_KEYS.legacyRecent));
    this.notify();
    try {
      const stored = await readClientState(CLIENT_STATE_FILES.recent);
      this.list = mergeStoredRecent(this.list, stored);
      this.lastWritten = JSON.stringify(recentForWriting(this.list));
    } catch {
      // The list stays as it is.
    }
    this.isLoaded = true;
    this.notify();
    if (this.changedBeforeLoad) this.scheduleWrite();
  }

  // Merges the file again (the window came back into view). Skipped while
  // a write is pending, so entries just deleted do not come back.
  async reread(): Promise<void> {
    if (!this.isLoaded || this.timer !== undefined) return;
    try {
      const stored = await readClientState(CLIENT_STATE_FILES.recent);
      if (this.timer !== undefined) return;
      this.replace(mergeStoredRecent(this.list, stored));
    } catch {
      // Unchanged.
    }
  }

  merge(entry: RecentHistoryEntry): void {
    this.replace(mergeRecentEntry(this.list, entry));
  }

  // `emptied` marks a clearing or deletion, after which an empty list is
  // written too.
  replace(list: RecentHistoryEntry[], emptied = false): void {
    this.list = list;
    if (emptied) this.dirty = true;
    this.notify();
    this.scheduleWrite();
  }

  clearAll(): void {
    this.replace([], true);
  }

  deleteKeys(keys: Iterable<string>): void {
    const gone = new Set(keys);
    this.replace(
      this.list.filter((entry) => !gone.has(mediaIdentity(entry))),
      true,
    );
  }

  // Closing with the history cleared: empty list, legacy key removed, the
  // empty file written at once.
  async clearForExit(): Promise<void> {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
    this.dirty = true;
    this.list = [];
    this.notify();
    removeStored(STORAGE_KEYS.legacyRecent);
    try {
      await writeClientState(CLIENT_STATE_FILES.recent, []);
    } catch {
      // Exit goes on.
    }
  }

  private scheduleWrite(): void {
    if (!this.writes) return;
    if (!this.isLoaded) {
      this.changedBeforeLoad = true;
      return;
    }
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = undefined;
      void this.write();
    }, RECENT_WRITE_DELAY_MS);
  }

  private async write(): Promise<void> {
    if (this.list.length === 0 && !this.dirty) return;
    const list = recentForWriting(this.list);
    const text = JSON.stringify(list);
    if (text === this.lastWritten && !this.dirty) return;
    this.dirty = false;
    try {
      await writeClientState(CLIENT_STATE_FILES.recent, list);
      this.lastWritten = text;
    } catch {
      // The next change writes again.
    }
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener(this.list);
  }
}
