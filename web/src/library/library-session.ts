// One showing of the signed-in library page: the snapshot with its first
// read, its error line and the busy label of the task in hand, the notices,
// and the page's parts wired to each other — the user's marks, the
// listing, the progress events, the open dialogs, the tasks, the order
// save and the drag. The page renders their fields, binds `start` to its
// lifetime and hands what the user does to them; `onChange` redraws it.
import { subscribe } from "../events/events";
import { errorMessage } from "../shell/transport";
import { GroupDrag, type DragSurface } from "./group-drag";
import {
  type LibraryEntry,
  type LibrarySnapshot,
  type LibrarySource,
  cancelScrapeLibrary,
  ensureTmdbConfigured,
  refreshLibraryIndex,
  rematchLibraryEntry,
  removeLibraryEntries,
  removeLibrarySource,
  saveLibraryGroupOrder,
  saveTmdbApiKey,
  scanLibrarySource,
  scrapeLibrarySource,
  testTmdbApiKey,
  updateLibraryMetadata,
} from "./library-commands";
import { LibraryDialogs, type Viewport, windowViewport } from "./library-dialogs";
import { type LibraryFilter, type LibraryGroup, libraryGroupKey, moveGroupKey } from "./library-groups";
import { LibraryListing, type ListingView } from "./library-listing";
import {
  GroupOrderSaver,
  type LibraryNotice,
  NoticeLine,
  type Timers,
  browserTimers,
  statusButtonText,
} from "./library-page-logic";
import { LibraryProgress, type Subscribe } from "./library-progress";
import { type LibraryPageCommands, LibraryTasks } from "./library-tasks";
import { type MarkStorage, WatchMarks, localMarkStorage } from "./watch-marks";

export const LIBRARY_PAGE_COMMANDS: LibraryPageCommands = {
  ensureConfigured: ensureTmdbConfigured,
  scan: scanLibrarySource,
  scrape: scrapeLibrarySource,
  cancelScrape: cancelScrapeLibrary,
  removeSource: removeLibrarySource,
  removeEntries: removeLibraryEntries,
  refresh: refreshLibraryIndex,
  rematch: rematchLibraryEntry,
  updateMetadata: updateLibraryMetadata,
  saveOrder: saveLibraryGroupOrder,
  saveTmdbKey: saveTmdbApiKey,
  testTmdbKey: testTmdbApiKey,
};

export interface LibraryDeps {
  commands: LibraryPageCommands;
  subscribe: Subscribe;
  storage: MarkStorage;
  confirm(text: string): boolean;
  timers: Timers;
  viewport(): Viewport;
  surface?: DragSurface;
}

export const browserDeps = (): LibraryDeps => ({
  commands: LIBRARY_PAGE_COMMANDS,
  subscribe,
  storage: localMarkStorage,
  confirm: (text) => window.confirm(text),
  timers: browserTimers,
  viewport: windowViewport,
});

// What the page takes from the window around it.
export interface LibraryHost {
  play?: (entry: LibraryEntry, queue: LibraryEntry[], known: LibraryEntry[]) => Promise<void>;
}

const EMPTY: never[] = [];

// An answered snapshot with its lists made sure.
export function normalSnapshot(next: LibrarySnapshot): LibrarySnapshot {
  return {
    sources: Array.isArray(next.sources) ? next.sources : [],
    entries: Array.isArray(next.entries) ? next.entries : [],
    tmdb: next.tmdb ?? { configured: false, verified: false, message: "" },
    groupOrder: Array.isArray(next.groupOrder) ? next.groupOrder : [],
  };
}

export class LibrarySession {
  snapshot: LibrarySnapshot | null = null;
  loading = true;
  error = "";
  busyLabel = "";
  notice: LibraryNotice | null = null;
  // An entry whose play is being prepared; one at a time.
  opening: string | null = null;
  savingOrder = false;

  readonly notices: NoticeLine;
  readonly marks: WatchMarks;
  readonly listing: LibraryListing;
  readonly progress: LibraryProgress;
  readonly dialogs: LibraryDialogs;
  readonly tasks: LibraryTasks;
  readonly orders: GroupOrderSaver;
  readonly drag: GroupDrag;
  private alive = false;

  constructor(
    private readonly host: () => LibraryHost,
    private readonly onChange: () => void,
    private readonly deps: LibraryDeps = browserDeps(),
  ) {
    const changed = () => this.changed();
    this.notices = new NoticeLine((notice) => {
      this.notice = notice;
      changed();
    }, deps.timers);
    this.marks = new WatchMarks(deps.storage, changed);
    this.listing = new LibraryListing(changed);
    this.progress = new LibraryProgress({
      snapshot: () => this.snapshot,
      replace: (next) => this.replace(next),
      reread: () => void this.reread().then((next) => this.apply(next), () => {}),
      onChange: changed,
    });
    this.dialogs = new LibraryDialogs(changed, deps.viewport);
    this.tasks = new LibraryTasks({
      commands: deps.commands,
      notices: this.notices,
      confirm: (text) => deps.confirm(text),
      alive: () => this.alive,
      busyLabel: () => this.busyLabel,
      setBusy: (label) => this.setBusy(label),
      setError: (text) => this.setError(text),
      apply: (next) => this.apply(next),
      snapshot: () => this.snapshot,
      reread: () => this.reread(),
      loaded: () => this.setLoaded(),
      clearScrapeProgress: () => this.progress.clearScrape(),
      openRematch: (entry, entries, error) => this.openRematch(entry, entries, error),
      closeRematch: () => this.dialogs.closeRematch(),
      setRematchError: (text) => this.dialogs.setRematchError(text),
      closeDetail: () => this.dialogs.open(null),
      forgetMarks: (ids) => this.marks.forget(ids),
      onChange: changed,
    });
    this.orders = new GroupOrderSaver({
      snapshot: () => this.snapshot,
      apply: (next) => this.apply(next),
      save: (keys) => deps.commands.saveOrder(keys),
      saving: (active) => {
        if (!this.alive) return;
        this.savingOrder = active;
        changed();
      },
      notice: (title, detail, failed) => this.notices.show(title, detail, failed),
    });
    this.drag = new GroupDrag(
      {
        saving: () => this.savingOrder,
        shownGroups: () => this.view().shownGroups,
        move: (key, target, position) => this.moveGroup(key, target, position),
        onChange: changed,
      },
      deps.surface,
    );
  }

  // ---- what the page shows ----

  get busy(): boolean {
    return this.busyLabel !== "";
  }

  get tmdbVerified(): boolean {
    return this.snapshot?.tmdb?.verified === true;
  }

  get sources(): LibrarySource[] {
    return this.snapshot?.sources ?? EMPTY;
  }

  get entries(): LibraryEntry[] {
    return this.snapshot?.entries ?? EMPTY;
  }

  view(): ListingView {
    return this.listing.view(this.entries, this.snapshot?.groupOrder ?? EMPTY, this.marks.favorites, this.marks.progress);
  }

  status(): ReturnType<typeof statusButtonText> {
    return statusButtonText(this.progress.scrape, this.progress.scan, this.tasks.scanningSource, this.sources);
  }

  // The open entry's group (the entry alone when it is in none), the entry
  // shown of it, and its neighbours among the shown groups.
  detail(): { group: LibraryGroup; shown: LibraryEntry; previous: LibraryEntry | null; next: LibraryEntry | null } | null {
    const entry = this.dialogs.openEntry;
    if (!entry) return null;
    const { allGroups, shownGroups } = this.view();
    const group = allGroups.find((item) => item.entries.some((other) => other.id === entry.id)) ?? {
      key: libraryGroupKey(entry),
      entry,
      entries: [entry],
      latestAddedAt: entry.addedAt ?? 0,
    };
    const shown = group.entries.find((item) => item.id === entry.id) ?? group.entries[0] ?? entry;
    const at = shownGroups.findIndex((item) => item.key === group.key);
    const previous = at > 0 ? shownGroups[at - 1].entry : null;
    const next = at >= 0 && at < shownGroups.length - 1 ? shownGroups[at + 1].entry : null;
    return { group, shown, previous, next };
  }

  // ---- lifetime ----

  // The first read, the progress events and the marks written back; the
  // returned function ends them, and no answer is taken after it.
  start(): () => void {
    this.alive = true;
    this.deps.commands.ensureConfigured().then(
      (first) => {
        if (!this.alive) return;
        this.apply(first);
        this.setLoaded();
      },
      (failure) => {
        if (!this.alive) return;
        this.setError(errorMessage(failure, "影库配置读取失败"));
        this.setLoaded();
      },
    );
    const stop = this.progress.listen(this.deps.subscribe);
    this.marks.persist();
    return () => {
      this.alive = false;
      stop();
      this.notices.dispose();
    };
  }

  // ---- what happens ----

  // An answered snapshot replaces the page's copy while the page is shown.
  apply(next: LibrarySnapshot): void {
    if (!this.alive || !next || typeof next !== "object") return;
    this.replace(normalSnapshot(next));
  }

  // An NFO written beside an entry's file: the page's copy names it, as
  // the stored entry does.
  nfoWritten(entryId: string, path: string): void {
    const snapshot = this.snapshot;
    if (!this.alive || !snapshot) return;
    const entries = snapshot.entries.map((entry) =>
      entry.id === entryId ? { ...entry, metadata: { ...entry.metadata, nfoPath: path } } : entry,
    );
    this.replace({ ...snapshot, entries });
  }

  setError(text: string): void {
    this.error = text;
    this.changed();
  }

  // Plays an entry (with the queue after it) through the window; the
  // entry counts as started.
  async play(entry: LibraryEntry, queue: LibraryEntry[] = []): Promise<void> {
    if (this.opening) return;
    this.opening = entry.id;
    this.changed();
    this.marks.markStarted(entry.id);
    try {
      await this.host().play?.(entry, queue, this.snapshot?.entries ?? []);
    } finally {
      this.opening = null;
      this.changed();
    }
  }

  chooseFilter(id: LibraryFilter): void {
    this.dialogs.closeMenu();
    this.listing.chooseFilter(id);
  }

  openRematch(entry: LibraryEntry, entries: LibraryEntry[], error = ""): void {
    this.progress.clearRematch();
    this.dialogs.openRematch(entry, entries, error);
  }

  // The add dialog's new source: its snapshot shown, the manager back and
  // the source scanned at once.
  sourceAdded(next: LibrarySnapshot, sourceId: string): void {
    this.apply(next);
    this.dialogs.added();
    this.progress.clearScrape();
    const source = next.sources.find((item) => item.id === sourceId) ?? {
      id: sourceId,
      name: sourceId,
      sourceType: sourceId.startsWith("local:") ? "local" : "cloudqel",
      root: "",
    };
    void this.tasks.scanSource(source, "正在扫描新文件源");
  }

  // Moves a group before or after another in the whole order and saves
  // that at once; nothing while a save runs or when nothing moves.
  moveGroup(key: string, target: string, position: "before" | "after"): void {
    if (this.savingOrder || this.orders.busy || !this.snapshot) return;
    const keys = this.view().allGroups.map((group) => group.key);
    const next = moveGroupKey(keys, key, target, position);
    if (next === keys || next.join("\n") === keys.join("\n")) return;
    void this.orders.save(next);
  }

  // Back to newest first.
  resetOrder(): void {
    void this.orders.save([]);
  }

  dispose(): void {
    this.drag.dispose();
  }

  private reread(): Promise<LibrarySnapshot> {
    return this.deps.commands.ensureConfigured();
  }

  private replace(next: LibrarySnapshot): void {
    this.snapshot = next;
    this.changed();
  }

  private setBusy(label: string): void {
    this.busyLabel = label;
    this.changed();
  }

  private setLoaded(): void {
    this.loading = false;
    this.changed();
  }

  // Nothing is drawn once the page is gone.
  private changed(): void {
    if (this.alive) this.onChange();
  }
}
