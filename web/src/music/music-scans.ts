// The library scan: one at a time, of a single source or of the whole
// library, with the progress the native side sends on its way, and the
// reload of the snapshot at its end. An unfinished scan the snapshot
// reports is resumed once, over the whole library.
import type { MusicScanProgress } from "../events/events";
import type { MusicMessages } from "./music-messages";
import type { MusicPageCommands } from "./music-page-deps";
import type { MusicLibraryState, MusicScanResult } from "./music-records";

export interface MusicScansHost {
  commands: Pick<MusicPageCommands, "scanAll" | "scanSource" | "cancelScan">;
  library(): MusicLibraryState;
  // The snapshot read after the scan; false when it was not taken.
  reload(): Promise<boolean>;
  messages: MusicMessages;
  onChange(): void;
}

export class MusicScans {
  scanning = false;
  // The source being scanned, none for the whole library.
  scanningId: string | null = null;
  progress: MusicScanProgress | null = null;
  private resumed = false;

  constructor(private readonly host: MusicScansHost) {}

  // A "music://scan-progress" event.
  progressed(progress: MusicScanProgress): void {
    this.progress = progress;
    this.host.onChange();
  }

  // Scans one source, or the whole library when `sourceId` is none or the
  // scan resumes; a resumed scan shows its checkpoint's progress at once.
  async scan(sourceId: string | null, resume = false): Promise<void> {
    if (this.scanning) return;
    this.scanning = true;
    this.scanningId = sourceId;
    const checkpoint = this.host.library().scanResume;
    if (resume && checkpoint) {
      this.progress = { phase: "collect", current: checkpoint.current ?? 0, total: checkpoint.total ?? null, label: checkpoint.label ?? "" };
    }
    this.host.onChange();
    this.host.messages.setError("");
    try {
      const result = (sourceId && !resume ? await this.host.commands.scanSource(sourceId) : await this.host.commands.scanAll()) as
        | MusicScanResult
        | null
        | undefined;
      const reloaded = await this.host.reload();
      // What the scan kept or moved aside follows what the reload told.
      const notices = (result?.notices ?? []).join("；");
      const { messages } = this.host;
      if (!reloaded) messages.setNotice(notices ? `扫描完成，请刷新音乐库；${notices}` : "扫描完成，请刷新音乐库");
      else if (notices) messages.setNotice(messages.notice ? `${messages.notice}；${notices}` : notices);
      const skipped = skippedLine(result?.skipped);
      if (skipped) this.host.messages.setStatus(skipped);
    } catch (failure) {
      this.host.messages.fail(failure, "音乐库扫描失败");
    } finally {
      this.scanning = false;
      this.scanningId = null;
      this.progress = null;
      this.host.onChange();
    }
  }

  async cancel(): Promise<void> {
    try {
      await this.host.commands.cancelScan();
    } catch (failure) {
      this.host.messages.fail(failure, "音乐库扫描取消失败");
    }
  }

  // The snapshot reports an unfinished scan: it is resumed, once.
  resumeIfDue(): void {
    if (this.host.library().scanResume && !this.scanning && !this.resumed) {
      this.resumed = true;
      void this.scan(null, true);
    }
  }
}

// What a scan passed over, in one line; empty when nothing was.
export function skippedLine(skipped: string[] | undefined): string {
  if (!skipped || skipped.length === 0) return "";
  const shown = skipped.slice(0, 3).join("、");
  const more = skipped.length > 3 ? ` 等 ${skipped.length} 处` : "";
  return `已跳过无法读取的位置：${shown}${more}`;
}

// The progress line: shown while a scan runs or progress came; its text
// and its counter.
export function scanLine(progress: MusicScanProgress | null, scanning: boolean): { text: string; counter: string } | null {
  if (progress === null && !scanning) return null;
  let text = progress?.label || "正在准备扫描";
  if (scanning && progress?.phase !== "done") text += " · 请等待文件扫描完成";
  const counter = progress ? (progress.total ? `${progress.current} / ${progress.total}` : `${progress.current}`) : "";
  return { text, counter };
}
