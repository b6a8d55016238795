// The cover flows. A target without a picture runs the automatic
// completion first and lands in the chooser when it finds nothing; one
// with a picture goes to the chooser at once, which searches by name or
// takes an address. An album's track covers are completed one by one, with
// the progress the album's detail shows.
import { errorMessage } from "../shell/transport";
import type { MusicMessages } from "./music-messages";
import { type CoverTarget, albumImage, batchCoverText, coverFlowStep, coverTargetArtist, coverTargetWhat, trackTitle } from "./music-logic";
import type { MusicPageCommands } from "./music-page-deps";
import type { MusicAlbum, MusicCoverCandidate } from "./music-records";
import type { MusicView } from "./music-view";

export interface CoverBatchProgress {
  albumId: number;
  current: number;
  total: number;
  matched: number;
  failed: number;
  title: string;
}

export interface CoverChooserState {
  target: CoverTarget;
  error: string;
  // A new chooser each time it opens.
  nonce: number;
}

export interface MusicCoversHost {
  commands: Pick<
    MusicPageCommands,
    | "albumTracks"
    | "completeAlbumCover"
    | "completeArtistImage"
    | "completeTrackCover"
    | "setAlbumCover"
    | "setArtistImage"
    | "setTrackCover"
    | "albumCoverCandidates"
    | "trackCoverCandidates"
    | "artistImageCandidates"
  >;
  view: MusicView;
  messages: MusicMessages;
  // The snapshot read again after a cover changed.
  reload(): Promise<boolean>;
  // A track's cover changed (the shell's player and bar show it too).
  trackCoverChanged(fileId: string, url: string): void;
  now(): number;
  onChange(): void;
}

export class MusicCovers {
  chooser: CoverChooserState | null = null;
  batch: CoverBatchProgress | null = null;
  private batchRunning = false;

  constructor(private readonly host: MusicCoversHost) {}

  openChooser(target: CoverTarget, error = ""): void {
    this.chooser = { target, error, nonce: this.host.now() };
    this.host.onChange();
  }

  closeChooser(): void {
    this.chooser = null;
    this.host.onChange();
  }

  async find(target: CoverTarget): Promise<void> {
    if (coverFlowStep(target) === "chooser") {
      this.openChooser(target);
      return;
    }
    const { commands, messages, view } = this.host;
    const what = coverTargetWhat(target);
    messages.setStatus(`正在自动补全${what}的封面…`);
    messages.setError("");
    try {
      const url =
        target.type === "album"
          ? await commands.completeAlbumCover(target.album.id)
          : target.type === "artist"
            ? await commands.completeArtistImage(target.artist.id)
            : await commands.completeTrackCover(target.track.fileId, false);
      if (!url) {
        messages.setStatus("");
        this.openChooser(target, "自动检索没有找到可靠匹配，请按名称搜索或粘贴图片地址。");
        return;
      }
      // The open detail shows the picture at once, as after a chosen one.
      view.showPicture(view.detail, target, url);
      if (target.type === "track") this.host.trackCoverChanged(target.track.fileId, url);
      await this.host.reload();
      view.reload();
      messages.setStatus(`${what}封面已自动补全`);
    } catch (failure) {
      messages.setStatus("");
      this.openChooser(target, errorMessage(failure, "自动封面补全失败，请手动检索"));
    }
  }

  // The chooser's search by name.
  search(target: CoverTarget, name: string): Promise<MusicCoverCandidate[]> {
    const { commands } = this.host;
    return target.type === "artist"
      ? commands.artistImageCandidates(name)
      : target.type === "track"
        ? commands.trackCoverCandidates(name, coverTargetArtist(target))
        : commands.albumCoverCandidates(name, coverTargetArtist(target));
  }

  // The chooser's choice; a failure rejects (the chooser shows it).
  async apply(target: CoverTarget, url: string): Promise<void> {
    const { commands, view } = this.host;
    const open = view.detail;
    if (target.type === "album") {
      await commands.setAlbumCover(target.album.id, url);
      view.showPicture(open, target, url);
    } else if (target.type === "artist") {
      await commands.setArtistImage(target.artist.id, url);
      view.showPicture(open, target, url);
    } else {
      await commands.setTrackCover(target.track.fileId, url);
      this.host.trackCoverChanged(target.track.fileId, url);
      view.updateRows((rows) => rows.map((row) => (row.fileId === target.track.fileId ? { ...row, cover: url } : row)));
    }
    this.closeChooser();
    await this.host.reload();
    view.reload();
    this.host.messages.setStatus("封面已应用");
  }

  // Completes the cover of each of an album's tracks (the album's own
  // picture stored first, when it has one); one batch at a time.
  async completeTracks(album: MusicAlbum): Promise<void> {
    if (this.batchRunning) return;
    this.batchRunning = true;
    const { commands, messages, view } = this.host;
    messages.setStatus("");
    messages.setError("");
    try {
      const open = view.detail;
      const rows = open?.type === "album" && open.album.id === album.id ? view.tracks : await commands.albumTracks(album.id);
      if (rows.length === 0) {
        messages.setStatus("该专辑没有可补全封面的歌曲");
        return;
      }
      const image = albumImage(album);
      if (image) await commands.setAlbumCover(album.id, image);
      const progress: CoverBatchProgress = { albumId: album.id, current: 0, total: rows.length, matched: 0, failed: 0, title: "正在准备歌曲封面检索" };
      this.setBatch({ ...progress });
      for (let index = 0; index < rows.length; index++) {
        const row = rows[index]!;
        const title = trackTitle(row);
        this.setBatch({ ...progress, current: index, title: `正在检索：${title}` });
        try {
          const url = await commands.completeTrackCover(row.fileId, true);
          if (url) {
            progress.matched += 1;
            view.updateRows((list) => list.map((item) => (item.fileId === row.fileId ? { ...item, cover: url } : item)));
            this.host.trackCoverChanged(row.fileId, url);
          } else progress.failed += 1;
        } catch {
          progress.failed += 1;
        }
        this.setBatch({ ...progress, current: index + 1, title: `已处理：${title}` });
      }
      await this.host.reload();
      view.reload();
      messages.setStatus(batchCoverText(progress.matched, progress.failed));
    } catch (failure) {
      messages.fail(failure, "批量补全歌曲封面失败");
    } finally {
      this.batchRunning = false;
      this.setBatch(null);
    }
  }

  private setBatch(batch: CoverBatchProgress | null): void {
    this.batch = batch;
    this.host.onChange();
  }
}
