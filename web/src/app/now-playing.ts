// What the main window plays: the current media with its play list, the
// last media opened (whose poster tints the backdrop), the music's play
// state as the music window reports it, looping, the music bar's flags,
// and the link to the playback window in use. A plain object: the window
// renders its fields and calls `onChange`'s redraw.
import type { PageEvents } from "../events/events";
import { type MediaItem, type MusicMediaUpdate, placeholderPoster } from "../media/media-model";
import type { Presentation } from "../player/playback-window-commands";
import { updateMusicEntries, updateMusicMedia } from "../recent/recent-edits";
import type { RecentStore } from "../recent/recent-store";
import { type MusicPlayState, PlaybackLink } from "./playback-link";

const EMPTY_MEDIA: MediaItem = {
  title: "",
  kind: "视频",
  src: "",
  poster: placeholderPoster("视频"),
  source: "",
  posterOrigin: "fallback",
};

export interface Current {
  media: MediaItem | null;
  playlist: MediaItem[];
}

export interface NowPlayingHost {
  store: RecentStore;
  // Opens the media in a playback window (the window's media opening).
  open(media: MediaItem, playlist: MediaItem[], presentation: Presentation): Promise<void>;
  onChange(): void;
}

export class NowPlaying {
  current: Current = { media: null, playlist: [] };
  lastMedia: MediaItem = EMPTY_MEDIA;
  playState: MusicPlayState = { playing: false, currentTime: 0, duration: 0 };
  looping = false;
  // The music bar: whether the music window closed, and whether the bar
  // was put away.
  musicWindowClosed = false;
  musicBarDismissed = false;
  // The covers tracks took in this run, by music file id: the music library
  // shows them on every list that holds the track. A new map on each change.
  coverUpdates: ReadonlyMap<string, string> = new Map();
  readonly link: PlaybackLink;

  constructor(private readonly host: NowPlayingHost) {
    this.link = new PlaybackLink({
      current: () => this.current,
      setCurrent: (media, playlist) => this.setCurrent(media, playlist),
      playState: () => this.playState,
      setPlayState: (state) => this.setPlayState(state),
      looping: () => this.looping,
      setLooping: (on) => {
        this.looping = on;
        this.host.onChange();
      },
      open: (media, playlist, presentation) => this.host.open(media, playlist, presentation),
    });
  }

  get musicPlaying(): boolean {
    return this.current.media?.kind === "音乐" && this.playState.playing;
  }

  setCurrent(media: MediaItem | null, playlist: MediaItem[]): void {
    this.current = { media, playlist };
    this.host.onChange();
  }

  setPlayState(state: MusicPlayState): void {
    this.playState = state;
    this.host.onChange();
  }

  // Media chosen to play, with its play list.
  chosen(media: MediaItem, playlist: MediaItem[]): void {
    this.lastMedia = media;
    this.current = { media, playlist };
    if (media.kind === "音乐") {
      this.musicWindowClosed = false;
      this.musicBarDismissed = false;
    }
    this.host.onChange();
  }

  // Another item of the play list, chosen in the player of TV mode.
  select(media: MediaItem): void {
    this.current = { media, playlist: this.current.playlist };
    this.lastMedia = media;
    this.host.onChange();
  }

  // A music window opened and was asked to play.
  musicStarted(media: MediaItem): void {
    this.setPlayState({ playing: true, currentTime: media.position ?? 0, duration: media.duration ?? 0 });
  }

  // The music window's state, reported as it plays.
  playbackState(payload: PageEvents["zoziveded:playback-state"]): void {
    if (!payload?.media || payload.media.kind !== "音乐") return;
    this.current = { media: payload.media, playlist: this.current.playlist };
    this.playState = { playing: payload.playing, currentTime: payload.currentTime, duration: payload.duration };
    this.host.onChange();
  }

  // The music window went mini, or closed.
  musicWindow(payload: PageEvents["zoziveded:music-playback-window"]): void {
    if (payload?.mode === "mini") {
      this.musicWindowClosed = false;
      this.musicBarDismissed = false;
    } else if (payload?.mode === "closed") {
      this.musicWindowClosed = true;
      const media = this.current.media;
      this.current = { media: media?.kind === "音乐" ? null : media, playlist: [] };
      this.link.label = null;
      this.playState = { playing: false, currentTime: 0, duration: 0 };
    } else return;
    this.host.onChange();
  }

  // A track changed in the playback window (its name or cover).
  musicUpdated(fileId: string, update: MusicMediaUpdate): void {
    const { media, playlist } = this.current;
    const store = this.host.store;
    this.current = {
      media: media ? updateMusicMedia(media, fileId, update) : null,
      playlist: playlist.map((item) => updateMusicMedia(item, fileId, update)),
    };
    this.lastMedia = updateMusicMedia(this.lastMedia, fileId, update);
    if (update.poster && this.coverUpdates.get(fileId) !== update.poster) {
      this.coverUpdates = new Map(this.coverUpdates).set(fileId, update.poster);
    }
    this.host.onChange();
    const entries = updateMusicEntries(store.entries, fileId, update);
    if (entries) store.replace(entries);
  }

  // A track changed in this window (the music bar or the music library
  // changed its name or its cover): applied here and told to the window
  // in use.
  musicChanged(fileId: string, update: MusicMediaUpdate): void {
    this.musicUpdated(fileId, update);
    void this.link.tellMusicChange(fileId, update);
  }

  // A poster found for a local file: its recent entries and the last media
  // take it.
  posterFound(path: string, poster: string, origin: string): void {
    const store = this.host.store;
    store.replace(store.entries.map((entry) => (entry.path === path ? { ...entry, poster, posterOrigin: origin } : entry)));
    if (this.lastMedia.path === path) {
      this.lastMedia = { ...this.lastMedia, poster, posterOrigin: origin };
      this.host.onChange();
    }
  }
}
