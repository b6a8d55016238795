// What the player does for an item besides playing it: its favourite mark,
// and for a track the featured tracks of the music library and completing a
// missing cover, the cover dialog and the rename of a track's file (which
// the other window hears about through `onMusicUpdated`).
import { sendToWindow } from "../events/events";
import { type MediaItem, isPlaceholderPoster, mediaIdentity } from "../media/media-model";
import { completeMusicTrackCover, setMusicFeaturedTrack } from "../music/music-commands";
import { errorMessage, isDesktopShell } from "../shell/transport";
import type { Notices } from "./notices";
import type { RenamedTrackUpdate } from "./music/track-rename";
import type { PlayerScreenProps } from "./player-contract";

export interface MediaActionsHost {
  props(): PlayerScreenProps;
  notices: Notices;
  message(text: string): void;
  closeSettings(): void;
  onChange(): void;
}

export class MediaActions {
  // The track whose cover dialog is open, and the track being renamed.
  coverDialog: MediaItem | null = null;
  renaming: MediaItem | null = null;

  constructor(private readonly host: MediaActionsHost) {}

  openCoverDialog(item: MediaItem | null): void {
    this.coverDialog = item;
    this.host.onChange();
  }

  openRename(item: MediaItem | null): void {
    this.renaming = item;
    this.host.onChange();
  }

  // A cover chosen in the dialog: the record takes it.
  coverApplied(item: MediaItem, url: string): void {
    if (item.musicFileId) this.host.props().onMusicUpdated?.(item.musicFileId, { poster: url, posterOrigin: "remote" });
    this.coverDialog = null;
    this.host.notices.show("歌曲封面已更新", item.title);
  }

  // The renamed file: the record follows, and the main window reloads its
  // music view.
  renamed(fileId: string, update: RenamedTrackUpdate, name: string): void {
    this.host.props().onMusicUpdated?.(fileId, update);
    if (isDesktopShell()) void sendToWindow("main", "zoziveded:music-library-updated", { reason: "rename" }).catch(() => {});
    this.renaming = null;
    this.host.notices.show("文件名称已修改", name);
  }

  isFavourite(item: MediaItem): boolean {
    return this.host.props().favoriteIdentities.has(mediaIdentity(item));
  }

  toggleFavourite(item: MediaItem): void {
    const next = !this.isFavourite(item);
    this.host.props().onSetFavorites([item], next);
    if (item.kind === "音乐") this.host.notices.show(next ? "已加入我喜欢的音乐" : "已取消喜欢", item.title);
  }

  // Marks the track featured; from the settings panel the panel closes,
  // from the play list a notice says so.
  async recommend(item: MediaItem, fromPanel: boolean): Promise<void> {
    try {
      if (!item.musicFileId) throw new Error("当前音频尚未进入音乐库索引");
      await setMusicFeaturedTrack(item.musicFileId, true);
      if (isDesktopShell()) void sendToWindow("main", "zoziveded:music-library-updated", { reason: "featured" }).catch(() => {});
      if (fromPanel) this.host.closeSettings();
      else this.host.notices.show("已加入精选", item.title);
    } catch (error) {
      this.host.message(errorMessage(error, fromPanel ? "设为推荐失败" : "加入精选失败"));
    }
  }

  async completeCover(item: MediaItem): Promise<void> {
    const notices = this.host.notices;
    if (!item.musicFileId) {
      this.host.message("当前音乐尚未进入乐库索引，无法补全封面。");
      return;
    }
    if (item.poster && !isPlaceholderPoster(item.poster)) {
      this.openCoverDialog(item);
      return;
    }
    notices.show("正在补全歌曲封面", `正在为“${item.title}”查找可靠封面`);
    let url: string | null = null;
    try {
      url = await completeMusicTrackCover(item.musicFileId);
    } catch {
      url = null;
    }
    if (!url) {
      notices.clear();
      this.openCoverDialog(item);
      return;
    }
    this.host.props().onMusicUpdated?.(item.musicFileId, { poster: url, posterOrigin: "remote" });
    notices.show("歌曲封面已补全", `“${item.title}”已应用匹配封面`);
  }
}
