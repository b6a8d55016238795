// The main window's music bar: when it shows (in the music view outside TV
// mode, while a music window plays and the bar was not put away) and what
// its controls do to the playback window in use, the recent list and the
// music library.
import type { PageEvents } from "../events/events";
import { type MediaItem, type MusicMediaUpdate, playlistKey } from "../media/media-model";
import type { BarControl } from "../player/music/music-bar-props";
import type { NowPlaying } from "./now-playing";
import type { PlaybackLink } from "./playback-link";
import type { ViewName } from "./views";

export type MusicBarLink = Pick<PlaybackLink, "label" | "restore" | "selectTrack" | "step" | "toggle" | "seek" | "replaceQueue" | "toggleLooping">;

export interface MusicBarHost {
  playing: Pick<NowPlaying, "current" | "musicWindowClosed" | "musicBarDismissed" | "musicChanged">;
  link: MusicBarLink;
  setFavourites(items: MediaItem[], favourite: boolean): void;
  setFeaturedTrack(fileId: string, featured: boolean): Promise<unknown>;
  completeCover(fileId: string): Promise<string | null>;
  sendToWindow<K extends keyof PageEvents>(label: string, name: K, payload: PageEvents[K]): Promise<void>;
  desktop(): boolean;
  onChange(): void;
}

export class MusicBar {
  constructor(private readonly host: MusicBarHost) {}

  shown(view: ViewName, tvMode: boolean): boolean {
    const { playing, link } = this.host;
    const media = playing.current.media;
    if (view !== "music-library" || tvMode || !media || media.kind !== "音乐" || !link.label) return false;
    return !playing.musicWindowClosed && !playing.musicBarDismissed;
  }

  // The music window comes back (or opens again).
  open(): void {
    void this.host.link.restore().catch(() => {});
  }

  dismiss(): void {
    this.host.playing.musicBarDismissed = true;
    this.host.onChange();
  }

  select(item: MediaItem): void {
    void this.host.link.selectTrack(item);
  }

  control(control: BarControl): void {
    const link = this.host.link;
    if (control.action === "previous") void link.step(-1);
    else if (control.action === "next") void link.step(1);
    else if (control.action === "toggle") void link.toggle().catch(() => {});
    else void link.seek(control.value).catch(() => {});
  }

  setFavourites(items: MediaItem[], favourite: boolean): void {
    this.host.setFavourites(items, favourite);
  }

  // A track of the library becomes featured; the desktop's main page hears
  // that its library changed.
  async recommend(item: MediaItem): Promise<void> {
    if (!item.musicFileId) throw new Error("当前音频尚未进入音乐库索引");
    await this.host.setFeaturedTrack(item.musicFileId, true);
    if (this.host.desktop()) void this.host.sendToWindow("main", "zoziveded:music-library-updated", { reason: "featured" }).catch(() => {});
  }

  musicUpdated(fileId: string, update: MusicMediaUpdate): void {
    this.host.playing.musicChanged(fileId, update);
  }

  // The queue keeps only the track playing.
  clearQueue(media: MediaItem): void {
    void this.host.link.replaceQueue([media]);
  }

  remove(playlist: MediaItem[], item: MediaItem): void {
    void this.host.link.replaceQueue(playlist.filter((entry) => playlistKey(entry) !== playlistKey(item)));
  }

  toggleLooping(): void {
    void this.host.link.toggleLooping().catch(() => {});
  }

  completeCover(fileId: string): Promise<string | null> {
    return this.host.completeCover(fileId);
  }
}
