// One lyrics panel's state: the lyric shown with its status line and
// loading flag, the fetch of the track's lyric (the stored one when it is
// usable, else the retry chain after a short delay), the re-match and the
// file import, and the two parts it owns, the display settings and the
// search dialog. The panel lives per track; a token drops the answers of
// an earlier fetch, and a failure or an empty answer never replaces a lyric
// already shown. The panel renders the fields and `onChange` redraws it.
import { type MediaItem, withoutMediaExtension } from "../media/media-model";
import { type TimedLine, isUsableLyric, parseLrc, plainLyricLines } from "./lyric-text";
import type { MusicLyricSong } from "../music/music-records";
import type { OpenDialogOptions } from "../shell/shell-commands";
import { errorMessage } from "../shell/transport";
import { LyricDisplay } from "./lyric-display";
import { fetchLyricWithRetries, lyricIdentityKey } from "./lyric-fetch";
import { LyricSearch } from "./lyric-search";

export const FETCH_DELAY_MS = 120;

// What the panel knows of its track.
export interface LyricTrack {
  fileId: string | undefined;
  title: string;
  artist: string;
  durationMs: number | null;
  identity: string;
  // The lyric the library stored with the track, and where it came from.
  storedLyric: string | undefined;
  storedSource: string | undefined;
}

export function lyricTrackOf(media: MediaItem): LyricTrack {
  const title = withoutMediaExtension(media.title);
  const artist = media.musicArtist ?? "";
  return {
    fileId: media.musicFileId,
    title,
    artist,
    durationMs: media.duration && media.duration > 0 ? Math.round(media.duration * 1000) : null,
    identity: lyricIdentityKey(media.musicFileId, title, artist),
    storedLyric: media.musicLyric,
    storedSource: media.musicLyricSource,
  };
}

export interface LyricCommands {
  fetch(fileId: string, title: string, artist: string, durationMs: number | null, force: boolean): Promise<MusicLyricSong | null>;
  importLyric(fileId: string, path: string, title: string, artist: string, durationMs: number | null): Promise<MusicLyricSong>;
  findCandidates(title: string, artist: string, durationMs: number | null, force: boolean): Promise<MusicLyricSong[]>;
  apply(fileId: string, song: MusicLyricSong): Promise<MusicLyricSong>;
  openDialog(options: OpenDialogOptions): Promise<string | string[] | null>;
}

export interface LyricsSessionHost {
  // The track of the panel's latest props.
  track(): LyricTrack;
  commands: LyricCommands;
  wait(ms: number): Promise<void>;
  // Runs `run` after `ms`; gives back what cancels it.
  later(run: () => void, ms: number): () => void;
  onChange(): void;
}

export const LYRIC_FILE_DIALOG: OpenDialogOptions = { multiple: false, filters: [{ name: "歌词文件", extensions: ["lrc", "txt"] }] };

export interface LyricLines {
  timed: TimedLine[];
  // The untimed lines, when the lyric has no timed ones.
  plain: string[];
}

export class LyricsSession {
  lyric: MusicLyricSong | null = null;
  status = "";
  loading = false;
  readonly display: LyricDisplay;
  readonly search: LyricSearch;
  private fetchToken = 0;
  private lastIdentity: string | null = null;
  private searchRequests: number;
  private linesFor: { lyric: MusicLyricSong | null; lines: LyricLines } | null = null;

  // `searchRequests` is the player's count of search requests when the panel opened.
  constructor(
    private readonly host: LyricsSessionHost,
    searchRequests: number,
  ) {
    this.searchRequests = searchRequests;
    this.display = new LyricDisplay(() => host.track().identity, host.onChange);
    this.search = new LyricSearch({
      find: (title, artist, durationMs, force) => host.commands.findCandidates(title, artist, durationMs, force),
      apply: (fileId, song) => host.commands.apply(fileId, song),
      track: () => host.track(),
      applied: (answer, identity) => this.applied(answer, identity),
      onChange: host.onChange,
    });
  }

  // The lines of the lyric shown, parsed once per lyric.
  lines(): LyricLines {
    if (!this.linesFor || this.linesFor.lyric !== this.lyric) {
      const timed = parseLrc(this.lyric?.lyric);
      this.linesFor = { lyric: this.lyric, lines: { timed, plain: timed.length === 0 ? plainLyricLines(this.lyric?.lyric) : [] } };
    }
    return this.linesFor.lines;
  }

  // The track's words changed (or the panel opened): the stored lyric when
  // it is usable, a lyric already shown for the same track, else the chain
  // after a short delay. Gives back what cancels the delayed start.
  trackChanged(): (() => void) | undefined {
    const track = this.host.track();
    const token = ++this.fetchToken;
    const changed = this.lastIdentity !== track.identity;
    this.lastIdentity = track.identity;
    if (changed) {
      this.lyric = null;
      this.display.load(track.identity);
    }
    if (isUsableLyric(track.storedLyric, track.title)) {
      this.lyric = {
        title: track.title,
        artist: track.artist,
        lyric: track.storedLyric!,
        source: track.storedSource || "本地缓存",
        durationMs: track.durationMs,
      };
      this.status = "";
      this.loading = false;
      this.host.onChange();
      return undefined;
    }
    if (!changed && this.lyric && isUsableLyric(this.lyric.lyric, track.title)) return undefined;
    this.lyric = null;
    this.search.reset();
    if (!track.fileId) {
      this.status = "当前曲目没有可用的音乐文件标识";
      this.loading = false;
      this.host.onChange();
      return undefined;
    }
    this.status = "正在获取歌词";
    this.loading = true;
    this.host.onChange();
    return this.host.later(() => void this.runChain(token, false, track), FETCH_DELAY_MS);
  }

  // The chain again, past the page's cache.
  rematch(): void {
    const token = ++this.fetchToken;
    if (!this.lyric) {
      this.loading = true;
      this.status = "正在获取歌词";
      this.host.onChange();
    }
    void this.runChain(token, true, this.host.track());
  }

  // A lyric file chosen in the dialog, imported into the library.
  async importFile(): Promise<void> {
    const { fileId, title, artist, durationMs } = this.host.track();
    if (!fileId) return;
    let chosen: string | string[] | null = null;
    try {
      chosen = await this.host.commands.openDialog(LYRIC_FILE_DIALOG);
    } catch {
      return;
    }
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    const token = this.fetchToken;
    this.status = "正在导入歌词…";
    this.host.onChange();
    try {
      const answer = await this.host.commands.importLyric(fileId, path, title, artist, durationMs);
      if (this.fetchToken !== token) return;
      this.lyric = answer;
      this.status = "";
      this.loading = false;
    } catch (failure) {
      if (this.fetchToken !== token) return;
      this.status = errorMessage(failure, "歌词导入失败");
    }
    this.host.onChange();
  }

  // The player asked for the search dialog (its count went up).
  searchRequested(count: number): void {
    if (count === this.searchRequests) return;
    this.searchRequests = count;
    if (this.host.track().fileId) this.openSearch();
  }

  openSearch(): void {
    const { title, artist } = this.host.track();
    this.search.openFor(title, artist);
  }

  // Every outdated answer goes with the panel.
  dispose(): void {
    this.fetchToken += 1;
    this.search.dispose();
  }

  // A candidate applied from the search replaces whatever is shown or
  // still being fetched.
  private applied(answer: MusicLyricSong, identity: string): void {
    this.fetchToken += 1;
    this.lyric = answer;
    this.status = "";
    this.loading = false;
    this.display.clearOffset(identity);
  }

  private async runChain(token: number, force: boolean, track: LyricTrack): Promise<void> {
    const current = () => this.fetchToken === token;
    try {
      const answer = await fetchLyricWithRetries({
        fileId: track.fileId,
        title: track.title,
        artist: track.artist,
        durationMs: track.durationMs,
        force,
        current,
        fetch: (...args) => this.host.commands.fetch(...args),
        wait: (ms) => this.host.wait(ms),
        retrying: () => {
          if (!current()) return;
          this.status = "正在重试获取歌词";
          this.host.onChange();
        },
      });
      if (!current()) return;
      if (answer) {
        this.lyric = answer;
        this.status = "";
      } else if (!this.lyric) this.status = "没有找到匹配歌词";
      else this.status = "";
    } catch (failure) {
      if (!current()) return;
      this.status = this.lyric ? "" : errorMessage(failure, "歌词请求失败，请稍后重试");
    } finally {
      if (current()) {
        this.loading = false;
        this.host.onChange();
      }
    }
  }
}
