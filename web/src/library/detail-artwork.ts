// The detail's asset actions: a custom poster or backdrop chosen from a
// file and copied in, the automatic one restored, and the NFO written out
// beside a local file. The artwork actions keep the buttons busy while they
// run; each ends with a notice, and a changed snapshot goes to the page.
import { errorMessage } from "../shell/transport";
import type { LibraryEntry, LibrarySnapshot } from "./library-commands";

export type Artwork = "poster" | "backdrop";

// The native commands the asset actions send.
export interface ArtworkCommands {
  // The file dialog: a path, a list of them, or none when cancelled.
  chooseImage(word: string): Promise<string | string[] | null>;
  setArtwork(entryIds: string[], imagePath: string, kind: Artwork): Promise<LibrarySnapshot>;
  clearArtwork(entryIds: string[], kind: Artwork): Promise<LibrarySnapshot>;
  exportNfo(entryId: string, overwrite: boolean): Promise<string>;
}

export interface ArtworkHost {
  readonly commands: ArtworkCommands;
  confirm(text: string): boolean;
  notice(text: string): void;
  snapshot(next: LibrarySnapshot): void;
  // The NFO written beside the entry's file.
  nfoWritten(entryId: string, path: string): void;
  onChange(): void;
}

export const artworkWord = (kind: Artwork) => (kind === "poster" ? "海报" : "背景");

export class DetailArtwork {
  busy = false;

  constructor(private readonly host: ArtworkHost) {}

  // Asks for an image and sets it as the group's custom artwork.
  async change(kind: Artwork, ids: string[]): Promise<void> {
    const word = artworkWord(kind);
    let chosen: string | string[] | null;
    try {
      chosen = await this.host.commands.chooseImage(word);
    } catch (failure) {
      this.host.notice(errorMessage(failure, "自定义图片更新失败"));
      return;
    }
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    this.setBusy(true);
    try {
      this.host.snapshot(await this.host.commands.setArtwork(ids, path, kind));
      this.host.notice(`自定义${word}已复制到应用缓存并锁定，后续自动刮削不会覆盖。`);
    } catch (failure) {
      this.host.notice(errorMessage(failure, "自定义图片更新失败"));
    } finally {
      this.setBusy(false);
    }
  }

  // Back to the scraped artwork, once confirmed.
  async restore(kind: Artwork, ids: string[]): Promise<void> {
    const word = artworkWord(kind);
    if (!this.host.confirm(`确认恢复自动${word}吗？后续重新刮削可以再次更新该图片。`)) return;
    this.setBusy(true);
    try {
      this.host.snapshot(await this.host.commands.clearArtwork(ids, kind));
      this.host.notice(`已恢复自动${word}。`);
    } catch (failure) {
      this.host.notice(errorMessage(failure, "恢复图片失败"));
    } finally {
      this.setBusy(false);
    }
  }

  // Writes the file's NFO; one already there is overwritten once confirmed.
  async writeNfo(current: LibraryEntry): Promise<void> {
    const existing = Boolean(current.metadata?.nfoPath);
    if (existing && !this.host.confirm("同名 NFO 已存在，确认使用当前影库信息覆盖吗？")) return;
    try {
      const path = await this.host.commands.exportNfo(current.id, existing);
      this.host.nfoWritten(current.id, path);
      this.host.notice(`NFO 已写入：${path}`);
    } catch (failure) {
      this.host.notice(errorMessage(failure, "NFO 导出失败"));
    }
  }

  private setBusy(busy: boolean): void {
    this.busy = busy;
    this.host.onChange();
  }
}
