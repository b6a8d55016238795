// Changes to the index from the page's dialogs and menus: an unidentified
// track's tags edited, an album or a track file renamed for real (its
// folder or file, then the index), and a track removed from the index.
// Each reads the snapshot and the open detail again afterwards.
import { errorMessage } from "../shell/transport";
import type { MusicMessages } from "./music-messages";
import type { MusicPageCommands } from "./music-page-deps";
import type { MusicAlbum, TrackRow } from "./music-records";
import type { MusicView } from "./music-view";

export type RenameTarget = { type: "album"; album: MusicAlbum } | { type: "track"; track: TrackRow } | null;

export interface MusicEditsHost {
  commands: Pick<MusicPageCommands, "updateTrack" | "renameAlbum" | "renameTrack" | "removeTrack" | "confirm">;
  view: MusicView;
  reload(): Promise<boolean>;
  messages: MusicMessages;
  onChange(): void;
}

export class MusicEdits {
  // The track whose tags the editor shows, and whether its save runs.
  editing: TrackRow | null = null;
  saving = false;
  renaming: RenameTarget = null;
  renameBusy = false;
  renameError = "";

  constructor(private readonly host: MusicEditsHost) {}

  edit(track: TrackRow | null): void {
    this.editing = track;
    this.host.onChange();
  }

  async saveEdit(title: string, artist: string, album: string): Promise<void> {
    const track = this.editing;
    if (!track) return;
    this.setSaving(true);
    try {
      await this.host.commands.updateTrack(track.fileId, title, artist, album);
      this.edit(null);
      await this.host.reload();
      this.host.view.reload();
    } catch (failure) {
      this.host.messages.fail(failure, "曲目信息保存失败");
    } finally {
      this.setSaving(false);
    }
  }

  // Opens (or, with none, closes) the rename dialog.
  rename(target: RenameTarget): void {
    if (target) this.renameError = "";
    this.renaming = target;
    this.host.onChange();
  }

  async saveRename(name: string): Promise<void> {
    const target = this.renaming;
    if (!target || this.renameBusy) return;
    const { commands, messages, view } = this.host;
    this.renameBusy = true;
    this.renameError = "";
    this.host.onChange();
    try {
      if (target.type === "album") {
        const answer = await commands.renameAlbum(target.album.id, name);
        view.renamed(target.album.id, answer);
        messages.setStatus(`专辑已重命名为“${answer.title}”，云端目录与乐库索引已同步`);
      } else {
        const answer = await commands.renameTrack(target.track.fileId, name);
        view.updateRows((rows) => rows.map((row) => (row.fileId === target.track.fileId ? answer : row)));
        messages.setStatus(`文件已重命名为“${answer.name}”，真实文件与乐库索引已同步`);
      }
      this.rename(null);
      await this.host.reload();
      if (view.detail?.type === "artist") view.reload();
    } catch (failure) {
      this.renameError = errorMessage(failure, "音乐重命名失败");
      this.host.onChange();
    } finally {
      this.renameBusy = false;
      this.host.onChange();
    }
  }

  // Removes a track from the index only (its file stays), once confirmed.
  async remove(track: TrackRow): Promise<void> {
    if (!this.host.commands.confirm(`只从音乐库移除“${track.title || track.name}”，不删除云端文件？`)) return;
    try {
      await this.host.commands.removeTrack(track.fileId);
      this.host.view.updateRows((rows) => rows.filter((row) => row.fileId !== track.fileId));
      await this.host.reload();
      this.host.view.reload();
    } catch (failure) {
      this.host.messages.fail(failure, "音乐库移除失败");
    }
  }

  private setSaving(saving: boolean): void {
    this.saving = saving;
    this.host.onChange();
  }
}
