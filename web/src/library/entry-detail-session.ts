// One showing of the detail of a film or series: the release variant chosen
// per episode and the episode view (both kept in local storage), the season
// shown, the source path shown or not, the notice line, the metadata editor
// and the rename history open or not, the asset actions, and the arrow keys
// that move to the neighbouring film. The detail renders their fields,
// binds `start` and `listenKeys` to its lifetime and hands what the user
// does to them; `onChange` redraws it.
import { STORAGE_KEYS, readStoredText, writeStoredText } from "../media/storage";
import { openDialog } from "../shell/shell-commands";
import { type Artwork, type ArtworkCommands, DetailArtwork } from "./detail-artwork";
import {
  type DetailFiles,
  type DetailLayout,
  type EpisodeView,
  type Season,
  type VariantChoices,
  detailFiles,
  detailLayout,
  episodeViewOf,
  variantChoicesOf,
  variantKey,
} from "./entry-detail-model";
import {
  type LibraryEntry,
  type LibrarySnapshot,
  clearLibraryArtwork,
  exportLibraryNfo,
  setLibraryArtwork,
} from "./library-commands";
import { libraryGroupKey } from "./library-groups";
import { type MarkStorage, localMarkStorage } from "./watch-marks";

export const DETAIL_COMMANDS: ArtworkCommands = {
  chooseImage: (word) =>
    openDialog({
      multiple: false,
      directory: false,
      filters: [{ name: `${word}图片`, extensions: ["jpg", "jpeg", "png", "webp"] }],
    }),
  setArtwork: setLibraryArtwork,
  clearArtwork: clearLibraryArtwork,
  exportNfo: exportLibraryNfo,
};

// The marks' storage, with the episode view kept as plain text.
export interface DetailStorage extends MarkStorage {
  readText(key: string): string | null;
  writeText(key: string, value: string): void;
}

export const localDetailStorage: DetailStorage = {
  ...localMarkStorage,
  readText: (key) => readStoredText(key),
  writeText: (key, value) => writeStoredText(key, value),
};

export interface DetailDeps {
  commands: ArtworkCommands;
  storage: DetailStorage;
  confirm(text: string): boolean;
}

export const browserDetailDeps = (): DetailDeps => ({
  commands: DETAIL_COMMANDS,
  storage: localDetailStorage,
  confirm: (text) => window.confirm(text),
});

// What the detail takes from the page around it, read when it is needed.
export interface DetailHost {
  onSnapshot(snapshot: LibrarySnapshot): void;
  // The NFO written beside an entry's file, which the entry now names.
  onNfoWritten?: (entryId: string, path: string) => void;
  onPrevious?: () => void;
  onNext?: () => void;
}

// Where the arrow keys are listened to; a modal open over the page takes them.
export interface KeyDocument {
  addEventListener(type: "keydown", listener: (event: KeyboardEvent) => void): void;
  removeEventListener(type: "keydown", listener: (event: KeyboardEvent) => void): void;
  querySelector(selectors: string): Element | null;
}

const EDITABLE = "input, textarea, select, [contenteditable='true'], [contenteditable='']";

// The neighbour a key moves to: a bare left or right arrow outside a field
// and with no modal open.
export function arrowMove(event: KeyboardEvent, modalOpen: boolean): "previous" | "next" | null {
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return null;
  if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return null;
  const target = event.target as HTMLElement | null;
  if (target?.closest?.(EDITABLE)) return null;
  if (modalOpen) return null;
  return event.key === "ArrowLeft" ? "previous" : "next";
}

export class EntryDetailSession {
  // Replaced, never changed in place.
  choices: VariantChoices;
  view: EpisodeView;
  // The season picked; none shows the first.
  season: number | null = null;
  pathShown = false;
  notice = "";
  editorOpen = false;
  historyOpen = false;

  readonly artwork: DetailArtwork;
  // The NFO files written while the detail shows, by entry id.
  private readonly writtenNfo = new Map<string, string>();
  private files: { entries: LibraryEntry[]; choices: VariantChoices; groupKey: string; files: DetailFiles } | null = null;

  constructor(
    private readonly host: () => DetailHost,
    private readonly onChange: () => void,
    private readonly deps: DetailDeps = browserDetailDeps(),
  ) {
    this.choices = variantChoicesOf(deps.storage.read(STORAGE_KEYS.libraryEpisodeVariants));
    this.view = episodeViewOf(deps.storage.readText(STORAGE_KEYS.libraryEpisodeView));
    this.artwork = new DetailArtwork({
      commands: deps.commands,
      confirm: (text) => deps.confirm(text),
      notice: (text) => this.setNotice(text),
      snapshot: (next) => this.host().onSnapshot(next),
      nfoWritten: (entryId, path) => {
        this.writtenNfo.set(entryId, path);
        this.host().onNfoWritten?.(entryId, path);
        onChange();
      },
      onChange,
    });
  }

  // ---- what the detail shows ----

  // The same files for the same entries, choices and group, so the detail
  // can tell when its seasons changed.
  layout(entry: LibraryEntry, entries: LibraryEntry[]): DetailLayout {
    const groupKey = libraryGroupKey(entry);
    const kept = this.files;
    if (!kept || kept.entries !== entries || kept.choices !== this.choices || kept.groupKey !== groupKey) {
      this.files = { entries, choices: this.choices, groupKey, files: detailFiles(entries, this.choices, groupKey) };
    }
    return detailLayout(entry, this.files!.files);
  }

  // What the entry's NFO is: the one just written, one found beside the
  // file, or none.
  nfoText(entry: LibraryEntry): string {
    if (this.writtenNfo.has(entry.id)) return "已写出";
    return entry.metadata?.nfoPath ? "已导入" : "未发现";
  }

  // ---- lifetime ----

  // The choices and the view as read, written back.
  start(): void {
    this.deps.storage.write(STORAGE_KEYS.libraryEpisodeVariants, this.choices);
    this.deps.storage.writeText(STORAGE_KEYS.libraryEpisodeView, this.view);
  }

  // The arrow keys move to the previous or next film; the returned function
  // stops that.
  listenKeys(doc: KeyDocument): () => void {
    const key = (event: KeyboardEvent) => {
      const direction = arrowMove(event, doc.querySelector(".modal-backdrop") !== null);
      if (!direction) return;
      const host = this.host();
      const move = direction === "previous" ? host.onPrevious : host.onNext;
      if (move) {
        event.preventDefault();
        move();
      }
    };
    doc.addEventListener("keydown", key);
    return () => doc.removeEventListener("keydown", key);
  }

  // ---- what happens ----

  // Another entry shown: its source path folded.
  entryShown(): void {
    this.pathShown = false;
    this.onChange();
  }

  // Another group shown: no notice, the first season.
  groupShown(): void {
    this.notice = "";
    this.season = null;
    this.onChange();
  }

  // A picked season that is gone goes back to none.
  keepSeason(seasons: Season[]): void {
    if (this.season !== null && !seasons.some((item) => item.season === this.season)) this.chooseSeason(null);
  }

  chooseSeason(season: number | null): void {
    this.season = season;
    this.onChange();
  }

  chooseVariant(groupKey: string, code: string, id: string): void {
    this.choices = { ...this.choices, [variantKey(groupKey, code)]: id };
    this.deps.storage.write(STORAGE_KEYS.libraryEpisodeVariants, this.choices);
    this.onChange();
  }

  showEpisodes(view: EpisodeView): void {
    if (view === this.view) return;
    this.view = view;
    this.deps.storage.writeText(STORAGE_KEYS.libraryEpisodeView, view);
    this.onChange();
  }

  togglePath(): void {
    this.pathShown = !this.pathShown;
    this.onChange();
  }

  showEditor(open: boolean): void {
    this.editorOpen = open;
    this.onChange();
  }

  showHistory(open: boolean): void {
    this.historyOpen = open;
    this.onChange();
  }

  // The editor's saved snapshot: applied, the editor closed.
  metadataSaved(next: LibrarySnapshot): void {
    this.host().onSnapshot(next);
    this.editorOpen = false;
    this.setNotice("元数据与字段锁定已保存。");
  }

  // A rename rolled back from the history, which stays open.
  renameRolledBack(next: LibrarySnapshot): void {
    this.host().onSnapshot(next);
    this.setNotice("真实文件名与影库索引已回滚。");
  }

  changeArtwork(kind: Artwork, ids: string[]): Promise<void> {
    return this.artwork.change(kind, ids);
  }

  restoreArtwork(kind: Artwork, ids: string[]): Promise<void> {
    return this.artwork.restore(kind, ids);
  }

  writeNfo(current: LibraryEntry): Promise<void> {
    return this.artwork.writeNfo(current);
  }

  private setNotice(text: string): void {
    this.notice = text;
    this.onChange();
  }
}
