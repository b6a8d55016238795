// The library page's rules apart from its rendering: the page window of the
// pagination, the merge of progress events into the snapshot, the notices
// of library tasks, the optimistic order save, the summary of an index
// refresh, the card menu's place, the drop position of a drag, the state of
// a source row and the size texts.
import type { LibraryScanProgress, LibraryScrapeProgress } from "../events/events";
import type { LibraryEntry, LibraryIndexReport, LibrarySnapshot, LibrarySource } from "./library-commands";
import { hasEpisodeNumbers, isSeries } from "./library-groups";

export const GROUPS_PER_PAGE = 30;

export type PageButton = number | "gap";

// The buttons of the pagination for `page` of `pages`.
export function paginationWindow(page: number, pages: number): PageButton[] {
  const start = Math.max(1, Math.min(page - 2, pages - 4));
  const end = Math.min(pages, Math.max(page + 2, 5));
  const buttons: PageButton[] = [];
  if (start > 1) {
    buttons.push(1);
    if (start > 2) buttons.push("gap");
  }
  for (let n = start; n <= end; n += 1) buttons.push(n);
  if (end < pages) {
    if (end < pages - 1) buttons.push("gap");
    buttons.push(pages);
  }
  return buttons;
}

export const clampPage = (page: number, pages: number) => Math.min(Math.max(1, Math.round(page) || 1), Math.max(1, pages));

// ---- Events merged into the snapshot ----

function withSource(snapshot: LibrarySnapshot, id: string, change: (source: LibrarySource) => LibrarySource): LibrarySnapshot {
  if (!snapshot.sources.some((source) => source.id === id)) return snapshot;
  return { ...snapshot, sources: snapshot.sources.map((source) => (source.id === id ? change(source) : source)) };
}

// A source whose folder is not there (a drive not mounted) ends its scan
// "unavailable", its entries kept, with the event's message saying so.
const SCAN_STATES: Record<string, string> = { running: "running", completed: "ready", unavailable: "unavailable" };

export function mergeScanProgress(snapshot: LibrarySnapshot, progress: LibraryScanProgress): LibrarySnapshot {
  const scanState = SCAN_STATES[progress.state] ?? "error";
  return withSource(snapshot, progress.sourceId, (source) => ({
    ...source,
    scanState,
    scanError: scanState === "error" || scanState === "unavailable" ? (progress.message ?? null) : null,
  }));
}

const SCRAPE_STATES: Record<string, string> = { running: "running", completed: "ready", cancelled: "pending" };

export function mergeScrapeProgress(snapshot: LibrarySnapshot, progress: LibraryScrapeProgress): LibrarySnapshot {
  let next = snapshot;
  const entry = progress.entry;
  if (entry && typeof entry.id === "string") {
    const at = snapshot.entries.findIndex((item) => item.id === entry.id);
    const entries = [...snapshot.entries];
    if (at >= 0) entries[at] = entry;
    else entries.push(entry);
    next = { ...snapshot, entries };
  }
  return withSource(next, progress.sourceId, (source) => ({
    ...source,
    scrapeState: SCRAPE_STATES[progress.state] ?? "error",
    scrapeError: progress.message ?? null,
    scrapeTotal: progress.total,
    scrapedCount: progress.completed,
    matchedCount: progress.matched,
  }));
}

// ---- Notices of library tasks ----

export interface LibraryNotice {
  title: string;
  detail: string;
  // Set on a notice of something that failed: it carries no success mark.
  failed?: true;
}

export const NOTICE_MS = 3000;

// "正在扫描新文件源" ends as "扫描新文件源完成".
export function finishedLabel(busyLabel: string): string {
  return `${busyLabel.replace(/^正在/, "")}完成`;
}

export interface Timers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const browserTimers: Timers = {
  setTimeout: (run, ms) => window.setTimeout(run, ms),
  clearTimeout: (handle) => window.clearTimeout(handle as number),
};

// The page's status line: each notice shows for 3 s after it was last set.
export class NoticeLine {
  notice: LibraryNotice | null = null;
  private timer: unknown = null;

  constructor(
    private readonly changed: (notice: LibraryNotice | null) => void,
    private readonly timers: Timers = browserTimers,
  ) {}

  show(title: string, detail: string, failed = false): void {
    this.notice = failed ? { title, detail, failed } : { title, detail };
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      this.notice = null;
      this.changed(null);
    }, NOTICE_MS);
    this.changed(this.notice);
  }

  dispose(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }
}

export interface TaskHost {
  notices: NoticeLine;
  setBusy(label: string): void;
  setError(text: string): void;
  apply(snapshot: LibrarySnapshot): void;
  reread(): Promise<LibrarySnapshot>;
  loaded(): void;
}

const messageOf = (error: unknown): string => {
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  if (typeof error === "string") return error;
  return "";
};

// Runs one library task: busy label and notice first, the answer replaces
// the snapshot, a failure shows its message and the snapshot is read again;
// the completion notice replaces only a notice that is still the task's.
export async function runLibraryTask(
  host: TaskHost,
  operation: () => Promise<LibrarySnapshot>,
  label = "正在更新影库",
): Promise<boolean> {
  host.setBusy(label);
  host.setError("");
  host.notices.show(label, "正在处理影库数据，请稍候…");
  let ok = false;
  try {
    host.apply(await operation());
    ok = true;
  } catch (error) {
    const message = messageOf(error);
    host.setError(message || "影库操作失败");
    host.notices.show("影库操作失败", message || "请稍后重试", true);
    try {
      host.apply(await host.reread());
    } catch {
      // the page keeps what it shows
    }
  } finally {
    host.setBusy("");
    host.loaded();
    if (host.notices.notice?.title === label) host.notices.show(finishedLabel(label), "影库数据已更新");
  }
  return ok;
}

// ---- The saved order ----

export interface OrderHost {
  snapshot(): LibrarySnapshot | null;
  apply(snapshot: LibrarySnapshot): void;
  save(keys: string[]): Promise<string[]>;
  saving(active: boolean): void;
  // `failed` marks a notice of a failure.
  notice(title: string, detail: string, failed?: boolean): void;
}

// Saves a new group order: shown at once, the stored list on success, the
// previous order back on failure. One save at a time.
export class GroupOrderSaver {
  busy = false;

  constructor(private readonly host: OrderHost) {}

  async save(keys: string[]): Promise<boolean> {
    const current = this.host.snapshot();
    if (this.busy || !current) return false;
    const previous = current.groupOrder;
    this.busy = true;
    this.host.saving(true);
    this.host.apply({ ...current, groupOrder: keys });
    try {
      const stored = await this.host.save(keys);
      const now = this.host.snapshot();
      if (now) this.host.apply({ ...now, groupOrder: Array.isArray(stored) ? stored : keys });
      return true;
    } catch (error) {
      const now = this.host.snapshot();
      if (now) this.host.apply({ ...now, groupOrder: previous });
      this.host.notice("排序保存失败", messageOf(error) || "已恢复原来的影集顺序", true);
      return false;
    } finally {
      this.busy = false;
      this.host.saving(false);
    }
  }
}

// ---- Texts ----

export function refreshSummary(report: LibraryIndexReport, groups: number): string {
  const parts = [`${groups} 部影集`, `${report.matchedEntries} 个已匹配文件`];
  const counted: [number, (n: number) => string][] = [
    [report.migratedEntries, (n) => `更新 ${n} 个旧索引条目`],
    [report.technicalUpdated, (n) => `补充 ${n} 个技术标签`],
    [report.extrasClassified, (n) => `识别 ${n} 个附加视频`],
    [report.restoredSidecars, (n) => `恢复 ${n} 项本地资产`],
    [report.missingLocalFiles, (n) => `${n} 个本地文件缺失`],
    [report.missingArtwork, (n) => `${n} 个条目缺少海报`],
  ];
  for (const [count, say] of counted) if (count) parts.push(say(count));
  return `已核对 ${report.checkedEntries} 个索引条目：${parts.join("，")}`;
}

export function sizeText(size: number | null | undefined): string {
  if (typeof size !== "number" || !(size > 0)) return "-";
  if (size >= 1024 ** 3) return `${(size / 1024 ** 3).toFixed(1)} GB`;
  if (size >= 1024 ** 2) return `${(size / 1024 ** 2).toFixed(1)} MB`;
  return `${(size / 1024).toFixed(1)} KB`;
}

// ---- Pointer geometry ----

export const MENU_SIZE = { width: 190, height: 284 };

export function menuPosition(x: number, y: number, windowWidth: number, windowHeight: number): { left: number; top: number } {
  const place = (at: number, size: number, room: number) =>
    at + size <= room ? at : Math.max(0, Math.min(room - size, at - size));
  return { left: place(x, MENU_SIZE.width, windowWidth), top: place(y, MENU_SIZE.height, windowHeight) };
}

export const DRAG_THRESHOLD = 6;

export function dragStarted(dx: number, dy: number): boolean {
  return Math.hypot(dx, dy) >= DRAG_THRESHOLD;
}

export function dropPosition(
  x: number,
  y: number,
  rect: { left: number; top: number; width: number; height: number },
): "before" | "after" {
  const centre = rect.top + rect.height / 2;
  const band = rect.height * 0.2;
  if (y < centre - band) return "before";
  if (y > centre + band) return "after";
  return x < rect.left + rect.width / 2 ? "before" : "after";
}

// ---- Source rows ----

export interface SourceRowState {
  scraping: boolean;
  scanning: boolean;
  total: number;
  done: number;
  percent: number;
  titlesMissing: number;
  failures: LibraryEntry[];
  matched: number;
  complete: boolean;
}

export function sourceRowState(
  source: LibrarySource,
  entries: LibraryEntry[],
  scrape: LibraryScrapeProgress | null,
  scan: LibraryScanProgress | null,
  scanningSourceId: string | null,
): SourceRowState {
  const own = entries.filter((entry) => entry.sourceId === source.id);
  const scraping = scrape?.sourceId === source.id && scrape.state === "running";
  const scanning =
    (scan?.sourceId === source.id && scan.state === "running") ||
    scanningSourceId === source.id ||
    source.scanState === "running";
  const total = scraping ? scrape!.total : (source.scrapeTotal ?? 0);
  const done = scraping ? scrape!.completed : (source.scrapedCount ?? 0);
  const percent = total > 0 ? Math.min(100, Math.round((done * 100) / total)) : 0;
  const titlesMissing = own.filter(
    (entry) =>
      entry.scrapeState === "matched" &&
      isSeries(entry) &&
      !(entry.episodeTitle ?? "").trim() &&
      hasEpisodeNumbers(entry),
  ).length;
  const failures = own.filter((entry) => entry.scrapeState === "unmatched" || entry.scrapeState === "error");
  const matched = source.matchedCount ?? own.filter((entry) => entry.scrapeState === "matched").length;
  const complete =
    source.scanState === "ready" && total > 0 && done >= total && matched >= total && failures.length === 0 && titlesMissing === 0;
  return { scraping, scanning, total, done, percent, titlesMissing, failures, matched, complete };
}

// The scrape button's label, the first that applies.
export function scrapeButtonLabel(source: LibrarySource, row: SourceRowState): string {
  if (source.scanState === "error" || source.scanState === "unavailable") return "先重扫";
  if (row.titlesMissing > 0) return `补充分集标题 ${row.titlesMissing}`;
  if (row.complete) return "刮削完成";
  if (row.failures.length > 0) return "重试刮削";
  if (row.done > 0) return "继续刮削";
  return "开始刮削";
}

export function scanButtonLabel(source: LibrarySource, scanning: boolean): string {
  if (scanning) return "扫描中";
  if (source.scanState === "ready") return "重新扫描";
  if (source.scanState === "error" || source.scanState === "unavailable") return "重试扫描";
  return "扫描";
}

export function sourceStateWord(source: LibrarySource, row: SourceRowState): string {
  if (row.scanning) return "扫描中";
  if (row.scraping) return "刮削中";
  if (source.scanState === "ready") return "已扫描";
  if (source.scanState === "error") return "扫描需重试";
  if (source.scanState === "unavailable") return "来源不可用";
  return "未扫描";
}

// Sources newest first; on equal times the later one in the snapshot first.
export function sortedSources(sources: LibrarySource[]): LibrarySource[] {
  return sources
    .map((source, index) => ({ source, index }))
    .sort((a, b) => (b.source.addedAt ?? 0) - (a.source.addedAt ?? 0) || b.index - a.index)
    .map((item) => item.source);
}

// The status button of the page head.
export function statusButtonText(
  scrape: LibraryScrapeProgress | null,
  scan: LibraryScanProgress | null,
  scanningSource: LibrarySource | null,
  sources: LibrarySource[],
): { text: string; progress: "ring" | "spin" | null; percent: number } {
  if (scrape?.state === "running") {
    const percent = scrape.total > 0 ? Math.round((scrape.completed * 100) / scrape.total) : 0;
    return {
      text: `刮削中 · ${scrape.completed}/${scrape.total} · ${scrape.currentFile || "准备中"}`,
      progress: "ring",
      percent,
    };
  }
  if (scan?.state === "running") {
    return {
      text: `扫描中 · 已读 ${scan.directoriesVisited} 个目录 · 发现 ${scan.mediaFound} 个视频`,
      progress: "spin",
      percent: 0,
    };
  }
  const running = scanningSource ?? sources.find((source) => source.scanState === "running") ?? null;
  if (running) return { text: `扫描中 · ${running.name} · 正在读取目录`, progress: "spin", percent: 0 };
  return { text: "媒体来源", progress: null, percent: 0 };
}

// ---- The poster stage ----

export const STAGE_BASE_SECONDS = 48;
export const STAGE_SECONDS_PER_POSTER = 2.8;

export function immersionDuration(posters: number, speed: number): number {
  return Math.max(STAGE_BASE_SECONDS, STAGE_SECONDS_PER_POSTER * posters) / speed;
}
