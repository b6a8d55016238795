// The main window's link to the playback window in use: sending controls
// (opening the media again when the window is gone), flushing its progress
// before exit, and the queue operations of the music player.
import { type PlaybackControlAction, sendToWindow, subscribeConfirmed } from "../events/events";
import { type MediaItem, type MusicMediaUpdate, playlistKey, stepPlaylist } from "../media/media-model";
import { type Presentation, replacePlaybackWindowMedia } from "../player/playback-window-commands";

export const FLUSH_TIMEOUT_MS = 2000;

export interface MusicPlayState {
  playing: boolean;
  currentTime: number;
  duration: number;
}

export interface LinkHost {
  current(): { media: MediaItem | null; playlist: MediaItem[] };
  setCurrent(media: MediaItem | null, playlist: MediaItem[]): void;
  setPlayState(state: MusicPlayState): void;
  playState(): MusicPlayState;
  looping(): boolean;
  setLooping(on: boolean): void;
  // Opens the media in a playback window (the main window's openMedia).
  open(media: MediaItem, playlist: MediaItem[], presentation: Presentation): Promise<void>;
}

export function flushRequestId(now = Date.now()): string {
  return `${now}-${Math.random().toString(36).slice(2, 10)}`;
}

export class PlaybackLink {
  label: string | null = null;

  constructor(private readonly host: LinkHost) {}

  private reopen(): Promise<void> {
    const { media, playlist } = this.host.current();
    if (!media) return Promise.resolve();
    return this.host.open(media, playlist, media.kind === "音乐" ? "mini" : "window");
  }

  async sendControl(action: PlaybackControlAction, value?: number): Promise<void> {
    if (!this.label) return this.reopen();
    try {
      await sendToWindow(this.label, "zoziveded:playback-control", value === undefined ? { action } : { action, value });
    } catch {
      this.label = null;
      await this.reopen();
    }
  }

  restore(): Promise<void> {
    const { media, playlist } = this.host.current();
    if (!this.label && media) return this.host.open(media, playlist, "window");
    return this.sendControl("restore");
  }

  toggle(): Promise<void> {
    return this.sendControl("toggle");
  }

  seek(seconds: number): Promise<void> {
    return this.sendControl("seek", seconds);
  }

  toggleLooping(): Promise<void> {
    const on = !this.host.looping();
    this.host.setLooping(on);
    return this.sendControl("loop", on ? 1 : 0);
  }

  step(direction: 1 | -1): Promise<void> {
    const { media, playlist } = this.host.current();
    if (!media) return Promise.resolve();
    const music = playlist.filter((item) => item.kind === "音乐");
    const next = stepPlaylist(music, media, direction, this.host.looping());
    return next ? this.selectTrack(next) : Promise.resolve();
  }

  async selectTrack(track: MediaItem): Promise<void> {
    const { playlist } = this.host.current();
    if (!this.label) return this.host.open(track, playlist, "mini");
    this.host.setCurrent(track, playlist);
    this.host.setPlayState({ playing: true, currentTime: track.position ?? 0, duration: track.duration ?? 0 });
    try {
      await replacePlaybackWindowMedia(track, playlist, this.label);
    } catch {
      this.label = null;
      await this.host.open(track, playlist, "mini");
    }
  }

  async replaceQueue(list: MediaItem[]): Promise<void> {
    const { media } = this.host.current();
    if (!media) return;
    const key = playlistKey(media);
    const playlist = list.some((item) => playlistKey(item) === key) ? list : [media, ...list];
    this.host.setCurrent(media, playlist);
    if (!this.label) return;
    try {
      await replacePlaybackWindowMedia({ ...media, position: this.host.playState().currentTime }, playlist, this.label);
    } catch {
      this.label = null;
    }
  }

  // Tells the window in use of a track's change made here (its name or its
  // cover), so that what it plays and reports carries the change.
  async tellMusicChange(fileId: string, update: MusicMediaUpdate): Promise<void> {
    const label = this.label;
    if (!label) return;
    try {
      await sendToWindow(label, "zoziveded:music-media-updated", { fileId, update });
      if (update.poster) await sendToWindow(label, "zoziveded:music-cover-updated", { fileId, url: update.poster });
    } catch {
      // A window that went away hears nothing; the next play opens another.
    }
  }

  // Asks the window in use to record its progress; finishes on its answer,
  // after 2 s, or when listening or sending fails.
  async flush(timeoutMs = FLUSH_TIMEOUT_MS): Promise<void> {
    const label = this.label;
    if (!label) return;
    const requestId = flushRequestId();
    let finished = false;
    let stop: (() => void) | undefined;
    await new Promise<void>((resolve) => {
      const finish = () => {
        if (finished) return;
        finished = true;
        clearTimeout(timer);
        stop?.();
        resolve();
      };
      const timer = setTimeout(finish, timeoutMs);
      subscribeConfirmed("zoziveded:playback-progress-flushed", (payload) => {
        if (payload?.requestId === requestId) finish();
      }).then(
        (unlisten) => {
          if (finished) return unlisten();
          stop = unlisten;
          sendToWindow(label, "zoziveded:playback-progress-flush-request", { requestId }).catch(finish);
        },
        finish,
      );
    });
  }
}
