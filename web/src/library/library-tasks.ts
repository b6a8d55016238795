// The library page's tasks: scanning, scraping and removing a source,
// stopping a scrape, removing a group, refreshing the index, re-scraping a
// group, submitting the re-match dialog and setting up TMDB. Each shows a
// busy label and notices, applies the snapshot it is answered and says
// what failed; the source being scanned, the one being stopped and the
// refresh are kept for the page to show.
import { errorMessage } from "../shell/transport";
import type {
  LibraryEntry,
  LibraryIndexReport,
  LibraryMetadataUpdate,
  LibraryRenameAnswer,
  LibrarySnapshot,
  LibrarySource,
  RematchRequest,
} from "./library-commands";
import { type LibraryGroup, groupLibraryEntries } from "./library-groups";
import { displayTitle } from "./library-listing";
import { type NoticeLine, refreshSummary, runLibraryTask } from "./library-page-logic";
import { type RematchSubmission, rescrapeGroup, scopeWord, submitRematch } from "./library-remedies";

// The native commands the page sends, as the page's objects take them.
export interface LibraryPageCommands {
  // The snapshot, once TMDB was set up with the built-in key if it can be.
  ensureConfigured(): Promise<LibrarySnapshot>;
  scan(sourceId: string): Promise<LibrarySnapshot>;
  scrape(sourceId: string): Promise<LibrarySnapshot>;
  cancelScrape(): Promise<unknown>;
  removeSource(sourceId: string): Promise<LibrarySnapshot>;
  removeEntries(entryIds: string[]): Promise<LibrarySnapshot>;
  refresh(): Promise<{ snapshot: LibrarySnapshot; report: LibraryIndexReport }>;
  rematch(request: RematchRequest): Promise<LibraryRenameAnswer>;
  updateMetadata(entryIds: string[], update: LibraryMetadataUpdate): Promise<LibrarySnapshot>;
  saveOrder(groupKeys: string[]): Promise<string[]>;
  saveTmdbKey(apiKey: string): Promise<unknown>;
  testTmdbKey(apiKey: string): Promise<unknown>;
}

export const REMATCH_BUSY = "正在更新名称并重新刮削";

export interface TaskHost {
  readonly commands: LibraryPageCommands;
  readonly notices: NoticeLine;
  confirm(text: string): boolean;
  // The page is still shown.
  alive(): boolean;
  busyLabel(): string;
  setBusy(label: string): void;
  setError(text: string): void;
  apply(snapshot: LibrarySnapshot): void;
  snapshot(): LibrarySnapshot | null;
  reread(): Promise<LibrarySnapshot>;
  loaded(): void;
  clearScrapeProgress(): void;
  openRematch(entry: LibraryEntry, entries: LibraryEntry[], error?: string): void;
  closeRematch(): void;
  setRematchError(text: string): void;
  closeDetail(): void;
  forgetMarks(ids: string[]): void;
  onChange(): void;
}

export class LibraryTasks {
  scanningSource: LibrarySource | null = null;
  stoppingSourceId: string | null = null;
  refreshing = false;

  constructor(private readonly host: TaskHost) {}

  run(operation: () => Promise<LibrarySnapshot>, label?: string): Promise<boolean> {
    const host = this.host;
    return runLibraryTask(
      {
        notices: host.notices,
        setBusy: (busy) => host.setBusy(busy),
        setError: (text) => host.alive() && host.setError(text),
        apply: (snapshot) => host.apply(snapshot),
        reread: () => host.reread(),
        loaded: () => host.alive() && host.loaded(),
      },
      operation,
      label,
    );
  }

  async scanSource(source: LibrarySource, label = `正在扫描 ${source.name}`): Promise<void> {
    this.scanningSource = source;
    this.host.onChange();
    try {
      await this.run(() => this.host.commands.scan(source.id), label);
    } finally {
      if (this.host.alive()) {
        this.scanningSource = null;
        this.host.onChange();
      }
    }
  }

  scrapeSource(source: LibrarySource): void {
    this.host.clearScrapeProgress();
    void this.run(() => this.host.commands.scrape(source.id), `正在刮削 ${source.name}`);
  }

  // The scrape stops after the file in hand; what it did is kept.
  async stopScrape(source: LibrarySource): Promise<void> {
    this.stoppingSourceId = source.id;
    this.host.onChange();
    this.host.notices.show("正在停止刮削", "当前文件处理完成后停止，已处理内容会保留");
    try {
      await this.host.commands.cancelScrape();
    } catch (failure) {
      this.host.setError(errorMessage(failure, "停止刮削失败"));
    } finally {
      if (this.host.alive()) {
        this.stoppingSourceId = null;
        this.host.onChange();
      }
    }
  }

  removeSource(source: LibrarySource): void {
    if (!this.host.confirm(`确定移除“${source.name}”吗？影库中的刮削记录也会一起移除。`)) return;
    void this.run(() => this.host.commands.removeSource(source.id), "正在移除文件源").then(
      () => this.host.alive() && this.host.closeDetail(),
    );
  }

  // The group's entries leave the library (their files stay), and their
  // marks with them once that succeeded.
  removeGroup(group: LibraryGroup): void {
    const ids = group.entries.map((entry) => entry.id);
    if (!this.host.confirm(`从影库中移除“${displayTitle(group.entry)}”及其 ${ids.length} 个文件？原始文件不会被删除。`)) return;
    void this.run(() => this.host.commands.removeEntries(ids), "正在移除影集").then((ok) => {
      if (!ok || !this.host.alive()) return;
      this.host.forgetMarks(ids);
    });
  }

  // Checks the index, the local files and their sidecars; nothing is
  // scanned or scraped. One task at a time.
  async refreshIndex(): Promise<void> {
    const host = this.host;
    if (host.busyLabel()) return;
    host.setBusy("正在刷新影库");
    this.refreshing = true;
    host.setError("");
    host.notices.show("正在刷新影库", "正在核对索引、本地文件和 sidecar 资产…");
    try {
      const answer = await host.commands.refresh();
      host.apply(answer.snapshot);
      const groups = groupLibraryEntries((answer.snapshot?.entries ?? []).filter((entry) => entry.scrapeState === "matched"));
      host.notices.show("影库刷新完成", refreshSummary(answer.report, groups.length));
    } catch (failure) {
      const message = errorMessage(failure, "影库刷新失败");
      host.setError(message);
      host.notices.show("影库刷新失败", message, true);
    } finally {
      host.setBusy("");
      if (host.alive()) {
        this.refreshing = false;
        host.loaded();
      }
    }
  }

  // Matches each file of the group again with its first file's TMDB match;
  // without one, the re-match dialog asks for a candidate.
  async rescrape(group: LibraryGroup): Promise<void> {
    const host = this.host;
    if (host.busyLabel() || group.entries.length === 0) return;
    const first = group.entries[0];
    const scope = scopeWord(first);
    if (first.tmdbId == null) {
      host.openRematch(group.entry, group.entries, `${scope}没有可复用的 TMDB 匹配，请先选择正确候选。`);
      return;
    }
    const n = group.entries.length;
    if (!host.confirm(`仅重新刮削${scope}的 ${n} 个文件，不会扫描或处理整个媒体源。是否继续？`)) return;
    const label = `正在重新刮削${scope}`;
    host.setBusy(label);
    host.setError("");
    host.notices.show(label, `共 ${n} 个文件，将按顺序更新，不会扫描整个媒体源`);
    try {
      const result = await rescrapeGroup(group.entries, host.commands.rematch, (snapshot) => host.apply(snapshot));
      host.notices.show(`${scope}重新刮削完成`, `成功 ${result.ok}/${n}，失败 ${result.failures.length}；可通过“编辑匹配”继续补救`);
      if (host.alive()) {
        host.setError(result.failures.length > 0 ? result.failures.slice(0, 2).join("；") : "");
        if (result.failures.length === 0) host.notices.show(`${scope}重新刮削完成`, `${n} 个文件已更新，整个媒体源未被重新扫描`);
      }
    } finally {
      host.setBusy("");
    }
  }

  // The re-match dialog's submission; done, it closes with the detail.
  async submitRematch(values: RematchSubmission): Promise<void> {
    const host = this.host;
    host.setRematchError("");
    host.setBusy(REMATCH_BUSY);
    try {
      const outcome = await submitRematch(
        {
          snapshot: () => host.snapshot(),
          apply: (snapshot) => host.apply(snapshot),
          rematch: host.commands.rematch,
          updateMetadata: host.commands.updateMetadata,
          reread: () => host.reread(),
        },
        values,
      );
      if (!host.alive()) return;
      if (outcome.kind === "failed") {
        host.setRematchError(outcome.error);
      } else {
        host.closeRematch();
        host.closeDetail();
        if (outcome.kind === "done" && outcome.stayed) host.notices.show("部分附属文件未随之改名", outcome.stayed, true);
        if (outcome.kind === "other") {
          host.notices.show("影库类型已更新", `${outcome.count} 个文件已归为“其他”，原有海报、简介和文件名均已保留`);
        }
      }
    } catch (failure) {
      host.setRematchError(errorMessage(failure, "名称更新或重新刮削失败"));
    } finally {
      host.setBusy("");
    }
  }

  // Tests the key (saved first when asked) and reads the snapshot again.
  tmdb(key: string, save: boolean): void {
    const commands = this.host.commands;
    void this.run(
      async () => {
        if (save) await commands.saveTmdbKey(key);
        await commands.testTmdbKey(key);
        return commands.ensureConfigured();
      },
      save ? "正在保存并验证 TMDB 配置" : "正在测试 TMDB 连接",
    );
  }
}
