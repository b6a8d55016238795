// The form of the re-match dialog: the match name, kind, year and TMDB id
// with the candidates found for them and the one chosen, the file name (or
// a batch's find and replace) with the preview of how it reads, and the
// rename the user must confirm. The dialog renders its fields and hands
// what the user does to it; `onChange` redraws it. Only the newest search
// and the preview of the name shown are kept.
import { errorMessage } from "../shell/transport";
import {
  type LibraryEntry,
  type LibraryFileNamePreview,
  type LibraryMatchCandidate,
  previewLibraryFileName,
  searchLibraryMatchCandidates,
} from "./library-commands";
import { candidateKindLabel, libraryKindLabel } from "./library-groups";
import { type Timers, browserTimers } from "./library-page-logic";
import { type RematchSubmission, initialMatchName, parseYear } from "./library-remedies";

export const PREVIEW_DELAY_MS = 180;

export interface RematchHost {
  searchCandidates(query: string, kind: string, year: string | null, tmdbId: number | null): Promise<LibraryMatchCandidate[]>;
  previewFileName(fileName: string, directory: string | null): Promise<LibraryFileNamePreview>;
  confirm(text: string): boolean;
  timers: Timers;
}

export const REMATCH_HOST: RematchHost = {
  searchCandidates: (query, kind, year, tmdbId) => searchLibraryMatchCandidates(query, kind, year, tmdbId),
  previewFileName: (fileName, directory) => previewLibraryFileName(fileName, directory),
  confirm: (text) => window.confirm(text),
  timers: browserTimers,
};

// What the dialog is shown for.
export interface RematchTarget {
  entry: LibraryEntry;
  // The group's files; none for one file.
  entries: LibraryEntry[];
  busy: boolean;
  onSubmit(values: RematchSubmission): void;
}

export class RematchSession {
  matchName = "";
  fileName = "";
  find = "";
  replacement = "";
  rename = false;
  kind = "电影";
  year = "";
  tmdbId = "";
  candidates: LibraryMatchCandidate[] = [];
  selection: LibraryMatchCandidate | null = null;
  searching = false;
  searchError = "";
  preview: LibraryFileNamePreview | null = null;
  private searchNumber = 0;

  constructor(
    private readonly target: () => RematchTarget,
    private readonly host: RematchHost,
    private readonly onChange: () => void,
  ) {
    this.fill();
  }

  get batch(): LibraryEntry[] {
    const { entry, entries } = this.target();
    return entries.length > 0 ? entries : [entry];
  }

  get isBatch(): boolean {
    return this.batch.length > 1;
  }

  // Filed under "其他": no TMDB, no rename.
  get other(): boolean {
    return this.kind === "其他";
  }

  // The name the preview reads: a batch's shown file, else the one typed.
  get previewName(): string {
    return this.isBatch ? this.target().entry.fileName : this.fileName;
  }

  // How many of a batch's file names hold the find text.
  get matches(): number {
    return this.isBatch && this.find ? this.batch.filter((item) => item.fileName.includes(this.find)).length : 0;
  }

  get submitDisabled(): boolean {
    const renameTarget = this.isBatch ? this.find : this.fileName.trim();
    return this.target().busy || this.searching || !this.matchName.trim() || (this.rename && !this.other && !renameTarget);
  }

  get searchDisabled(): boolean {
    return this.target().busy || this.searching || (!this.matchName.trim() && !this.tmdbId.trim());
  }

  get submitLabel(): string {
    if (this.target().busy) return "处理中";
    if (this.other) return this.isBatch ? "批量保存为其他" : "保存为其他";
    return this.isBatch ? "批量保存并刮削" : "保存并重新刮削";
  }

  // The form as the shown entry has it (a new entry starts it again; a
  // search still running for the previous one is dropped).
  start(): void {
    this.fill();
    this.onChange();
  }

  private fill(): void {
    const { entry } = this.target();
    this.matchName = initialMatchName(entry);
    this.fileName = entry.fileName;
    this.find = "";
    this.replacement = "";
    this.rename = false;
    this.kind = candidateKindLabel(libraryKindLabel(entry));
    this.year = entry.year != null ? parseYear(String(entry.year)) : "";
    this.tmdbId = "";
    this.candidates = [];
    this.selection = null;
    this.searchError = "";
    this.searchNumber += 1;
    this.searching = false;
  }

  // The preview of the name shown, a short while after it last changed;
  // the returned function drops it (the name changed again).
  showPreview(): () => void {
    const name = this.previewName;
    if (!name.trim()) {
      this.preview = null;
      this.onChange();
      return () => {};
    }
    let current = true;
    const show = (preview: LibraryFileNamePreview | null) => {
      if (!current) return;
      this.preview = preview;
      this.onChange();
    };
    const timer = this.host.timers.setTimeout(() => {
      this.host.previewFileName(name, this.target().entry.directory ?? null).then(show, () => show(null));
    }, PREVIEW_DELAY_MS);
    return () => {
      current = false;
      this.host.timers.clearTimeout(timer);
    };
  }

  // ---- what the user types ----

  setMatchName(value: string): void {
    this.matchName = value;
    this.selection = null;
    this.onChange();
  }

  // Keeps the digits of a year (four at most) and returns them.
  setYear(value: string): string {
    this.year = parseYear(value);
    this.selection = null;
    this.onChange();
    return this.year;
  }

  // Keeps the digits of an id and returns them.
  setTmdbId(value: string): string {
    this.tmdbId = value.replace(/\D/g, "");
    this.selection = null;
    this.onChange();
    return this.tmdbId;
  }

  // Another kind drops the candidates; "其他" drops the id and the rename.
  setKind(kind: string): void {
    this.kind = kind;
    this.selection = null;
    this.candidates = [];
    this.searchError = "";
    if (kind === "其他") {
      this.tmdbId = "";
      this.rename = false;
    }
    this.onChange();
  }

  set(field: "fileName" | "find" | "replacement", value: string): void {
    this[field] = value;
    this.onChange();
  }

  toggleRename(): void {
    this.rename = !this.rename;
    this.onChange();
  }

  // ---- candidates ----

  // Candidates for the name, kind, year or id; an id that finds one
  // chooses it.
  async search(): Promise<void> {
    const id = this.tmdbId.trim();
    if (id && !/^[1-9]\d*$/.test(id)) {
      this.searchError = "TMDB ID 必须是正整数";
      this.onChange();
      return;
    }
    const number = ++this.searchNumber;
    this.searching = true;
    this.searchError = "";
    this.onChange();
    try {
      const found = await this.host.searchCandidates(this.matchName.trim(), this.kind, this.year.trim() || null, id ? Number(id) : null);
      if (number !== this.searchNumber) return;
      const list = Array.isArray(found) ? found : [];
      this.candidates = list;
      this.selection = null;
      if (list.length === 0) this.searchError = "没有找到候选结果，请调整名称、年份或类型后重试";
      else if (id && list.length === 1) this.choose(list[0]!);
    } catch (failure) {
      if (number !== this.searchNumber) return;
      this.candidates = [];
      this.searchError = errorMessage(failure, "候选结果查询失败");
    } finally {
      if (number === this.searchNumber) this.searching = false;
      this.onChange();
    }
  }

  // A chosen candidate fills the name, kind, year and id.
  choose(candidate: LibraryMatchCandidate): void {
    this.selection = candidate;
    this.matchName = candidate.title;
    this.kind = candidateKindLabel(candidate.kind);
    this.year = candidate.year ? parseYear(String(candidate.year)) : "";
    this.tmdbId = String(candidate.tmdbId);
    this.onChange();
  }

  isChosen(candidate: LibraryMatchCandidate): boolean {
    return this.selection?.tmdbId === candidate.tmdbId && this.selection.kind === candidate.kind;
  }

  // ---- the submission ----

  // Sends the form; a rename of the real files asks first.
  submit(): void {
    if (this.submitDisabled) return;
    const { batch, isBatch } = this;
    const renaming = this.rename && !this.other;
    if (renaming) {
      const question = isBatch ? `确认批量修改 ${batch.length} 个文件的原始文件名吗？` : "确认修改原始文件名吗？";
      const tail = batch.some((item) => item.sourceType === "cloudqel")
        ? " 其中包含 Qel 云端文件，确认后会同步修改真实云端文件名。"
        : " 修改后会影响本地文件路径。";
      if (!this.host.confirm(question + tail)) return;
    }
    this.target().onSubmit({
      entryIds: batch.map((item) => item.id),
      matchName: this.matchName.trim(),
      kind: this.kind,
      find: isBatch ? this.find : "",
      replacement: isBatch ? this.replacement : this.fileName.trim(),
      rename: renaming,
      candidate: this.selection,
    });
  }
}
