// How the main window opens media: a record with its play list (completed
// from the recent list's series when none is given), a local path with the
// playable files beside it, an entry of the local page, a file chosen in
// the dialog, an address, and the launch arguments and dropped files, one
// batch after the other. Every play goes into a playback window, except in
// TV mode, where the player is a view of the main window.
import { type LibraryEntry, ensureTmdbConfigured } from "../library/library-commands";
import { planLibraryPlay } from "../library/library-play";
import type { LocalMediaEntry, LocalSource } from "../local/local-commands";
import { MEDIA_FILE_FILTER, isPlayableName } from "../media/file-kinds";
import { MediaAddressError, isPlayableMedia, localMediaRecord, mediaFromAddress, planLaunch } from "../media/media-builders";
import { isLocalPlaybackMediaAvailable, listLocalMediaSiblings } from "../media/media-commands";
import { type MediaItem, type RecentHistoryEntry, seriesKeyOf, sortPlaylist, toPlaybackMedia } from "../media/media-model";
import { localPathOf, mediaSource } from "../media/media-source";
import { recordedPosition } from "../media/storage";
import { type Presentation, openPlaybackWindow } from "../player/playback-window-commands";
import { openDialog } from "../shell/shell-commands";
import { errorMessage } from "../shell/transport";
import { takeOpenArguments } from "./app-commands";
import type { PlaybackLink } from "./playback-link";

export interface MediaOpeningHost {
  tvMode: boolean;
  link: PlaybackLink;
  recent(): RecentHistoryEntry[];
  signedIn(): boolean;
  looping(): boolean;
  // The account dialog, for cloud media while signed out.
  showAccount(): void;
  // The chosen media and its play list became the current ones.
  chosen(media: MediaItem, playlist: MediaItem[]): void;
  // TV mode: the player view shows the current media.
  showPlayer(): void;
  // A music window opened and was asked to play.
  musicStarted(media: MediaItem): void;
  // The poster of a local file opened, looked up once.
  lookUpPoster(path: string): void;
  alert(text: string): void;
}

export class MediaOpening {
  private launches: Promise<void> = Promise.resolve();

  constructor(private readonly host: MediaOpeningHost) {}

  async openMedia(media: MediaItem, playlist: MediaItem[] = [], presentation: Presentation = "window"): Promise<void> {
    const host = this.host;
    if (!isPlayableMedia(media)) {
      host.alert("该文件不是支持的视频或音乐文件");
      return;
    }
    if (mediaSource(media).type === "cloud" && !host.signedIn()) {
      host.showAccount();
      return;
    }
    const chosen = { ...media, position: recordedPosition(media.position) };
    const series = seriesKeyOf(chosen);
    const base =
      playlist.length > 0 || !series
        ? playlist
        : host.recent().map(toPlaybackMedia).filter((item) => seriesKeyOf(item) === series);
    const list = sortPlaylist([
      ...base.filter(isPlayableMedia).map((item) => ({ ...item, position: recordedPosition(item.position) })),
      chosen,
    ]);
    host.chosen(chosen, list);
    if (host.tvMode) {
      host.showPlayer();
      return;
    }
    try {
      const { label } = await openPlaybackWindow(chosen, list, chosen.kind === "视频" ? "window" : presentation);
      host.link.label = label;
      if (chosen.kind === "音乐") {
        host.musicStarted(chosen);
        void host.link.sendControl("play").catch(() => {});
        if (host.looping()) void host.link.sendControl("loop", 1).catch(() => {});
      }
    } catch (error) {
      host.alert(errorMessage(error, "播放窗口打开失败"));
    }
  }

  // A local file with `list` as its play list, or the playable files of its
  // folder; positions come from the recent list.
  async openLocalPath(rawPath: string, list?: string[]): Promise<void> {
    const path = rawPath.trim();
    if (!path || !isPlayableName(path)) return;
    let available = false;
    try {
      available = await isLocalPlaybackMediaAvailable(path);
    } catch {
      available = false;
    }
    if (!available) {
      this.host.alert("本地媒体文件不存在或当前不可读取");
      return;
    }
    let paths: string[] = [];
    if (list) paths = list.filter(isPlayableName);
    else {
      try {
        paths = (await listLocalMediaSiblings(path)).map((item) => item.path);
      } catch {
        paths = [];
      }
    }
    const recentByPath = new Map(this.host.recent().filter((entry) => entry.path).map((entry) => [entry.path!, entry]));
    const records = paths.map((item) => {
      const entry = recentByPath.get(item);
      return localMediaRecord(item, { position: recordedPosition(entry?.position), duration: entry?.duration ?? 0 });
    });
    const own = recentByPath.get(path);
    const media =
      records.find((record) => record.path === path) ??
      localMediaRecord(path, { source: "本地文件", position: recordedPosition(own?.position), duration: own?.duration ?? 0 });
    await this.openMedia(media, records.length > 0 ? records : [media]);
    this.host.lookUpPoster(path);
  }

  // An entry of the local page with the play list the page built.
  async openLocalEntry(entry: LocalMediaEntry, source: LocalSource, playlist: MediaItem[]): Promise<void> {
    const own = this.host.recent().find((item) => item.path === entry.path);
    const media =
      playlist.find((item) => item.path === entry.path) ??
      localMediaRecord(entry.path, {
        source: `本地文件 / ${source.name}`,
        position: recordedPosition(own?.position),
        duration: own?.duration ?? 0,
      });
    await this.openMedia({ ...media, position: recordedPosition(media.position) }, playlist.length > 0 ? playlist : [media]);
    this.host.lookUpPoster(entry.path);
  }

  // A library entry with its queue (or the entries of its folder), read
  // from a fresh snapshot when one can be read.
  async openLibraryEntry(entry: LibraryEntry, queue: LibraryEntry[], known: LibraryEntry[]): Promise<void> {
    let entries = known;
    try {
      const snapshot = await ensureTmdbConfigured();
      if (Array.isArray(snapshot?.entries)) entries = snapshot.entries;
    } catch {
      // played from the entries the window holds
    }
    try {
      const plan = planLibraryPlay(entry, queue, entries, this.host.recent());
      if (!plan.media) {
        this.host.alert(plan.missing);
        return;
      }
      await this.openMedia(plan.media, plan.playlist);
      const path = localPathOf(plan.media);
      if (path && plan.media.posterOrigin === "fallback") this.host.lookUpPoster(path);
    } catch (error) {
      this.host.alert(errorMessage(error, "影库影片地址获取失败"));
    }
  }

  async openFile(): Promise<void> {
    try {
      const chosen = await openDialog({ multiple: false, directory: false, filters: [MEDIA_FILE_FILTER] });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (path) await this.openLocalPath(path);
    } catch {
      // A dialog that cannot open changes nothing.
    }
  }

  async openAddress(address: string): Promise<void> {
    let media: MediaItem;
    try {
      media = mediaFromAddress(address);
    } catch (error) {
      this.host.alert(error instanceof MediaAddressError ? error.message : "网络媒体地址无法播放");
      return;
    }
    await this.openMedia(media, [media]);
  }

  // Launch arguments or dropped files: the first address alone, else the
  // first playable path with the others as its play list.
  async openInputs(inputs: string[]): Promise<void> {
    const plan = planLaunch(inputs);
    if (plan.kind === "address") await this.openAddress(plan.address);
    else if (plan.kind === "local") await this.openLocalPath(plan.path, plan.list);
  }

  // Launch arguments: one batch after the other, each joined with what is
  // still pending on the native side.
  launchBatch(eventInputs: string[]): void {
    this.launches = this.launches
      .then(async () => {
        let pending: string[] = [];
        try {
          pending = await takeOpenArguments();
        } catch {
          pending = [];
        }
        await this.openInputs([...new Set([...eventInputs, ...pending])]);
      })
      .catch(() => {});
  }
}
