// The lyric search dialog: whether it is open, the typed title and artist,
// the running search (by the key of its words), the candidates or the
// failure, and the candidate being applied. A search's answer is dropped
// once the dialog closed, the words changed or a newer search began; an
// applied candidate goes to the panel through `applied`.
import type { MusicLyricSong } from "../music/music-records";
import { errorMessage } from "../shell/transport";

export interface LyricSearchHost {
  find(title: string, artist: string, durationMs: number | null, force: boolean): Promise<MusicLyricSong[]>;
  apply(fileId: string, song: MusicLyricSong): Promise<MusicLyricSong>;
  // The music file id and the identity of the track shown now.
  track(): { fileId: string | undefined; identity: string };
  // The candidate's lyric as the library stored it, for the track of `identity`.
  applied(answer: MusicLyricSong, identity: string): void;
  onChange(): void;
}

export const searchKey = (title: string, artist: string): string => `${title.trim().toLowerCase()}${artist.trim().toLowerCase()}`;

export class LyricSearch {
  open = false;
  title = "";
  artist = "";
  candidates: MusicLyricSong[] | null = null;
  // The key of the words being searched, null while no search runs.
  searchingKey: string | null = null;
  error = "";
  // The index of the candidate being applied.
  applying: number | null = null;
  private token = 0;

  constructor(private readonly host: LyricSearchHost) {}

  get searching(): boolean {
    return this.searchingKey !== null;
  }

  // Whether the running search is the one of the words typed now.
  get searchingTyped(): boolean {
    return this.searchingKey === searchKey(this.title, this.artist);
  }

  // Opens with the words of the track and searches them at once.
  openFor(title: string, artist: string): void {
    this.open = true;
    this.title = title;
    this.artist = artist;
    this.candidates = null;
    this.searchingKey = null;
    this.error = "";
    this.applying = null;
    this.host.onChange();
    void this.run(title, artist);
  }

  submit(): Promise<void> {
    return this.run(this.title, this.artist);
  }

  async run(title: string, artist: string): Promise<void> {
    if (!title.trim()) {
      this.error = "请输入歌曲名称";
      this.candidates = null;
      this.host.onChange();
      return;
    }
    const token = ++this.token;
    this.searchingKey = searchKey(title, artist);
    this.error = "";
    this.candidates = null;
    this.host.onChange();
    let found: MusicLyricSong[];
    try {
      found = await this.host.find(title.trim(), artist.trim(), null, true);
    } catch (failure) {
      if (this.token !== token) return;
      this.searchingKey = null;
      this.candidates = null;
      this.error = errorMessage(failure, "歌词搜索失败");
      this.host.onChange();
      return;
    }
    if (this.token !== token) return;
    this.searchingKey = null;
    this.candidates = found;
    this.error = found.length ? "" : "没有找到匹配歌词";
    this.host.onChange();
  }

  close(): void {
    this.token += 1;
    this.open = false;
    this.searchingKey = null;
    this.host.onChange();
  }

  // Typing drops the running search.
  edit(patch: { title?: string; artist?: string }): void {
    if (this.searchingKey !== null) this.token += 1;
    if (patch.title !== undefined) this.title = patch.title;
    if (patch.artist !== undefined) this.artist = patch.artist;
    this.searchingKey = null;
    this.host.onChange();
  }

  // The dialog closes on success; a failure stays in it.
  async apply(candidate: MusicLyricSong, index: number): Promise<void> {
    const { fileId, identity } = this.host.track();
    if (!fileId) return;
    this.applying = index;
    this.error = "";
    this.host.onChange();
    try {
      const answer = await this.host.apply(fileId, candidate);
      this.host.applied(answer, identity);
      this.open = false;
      this.applying = null;
    } catch (failure) {
      this.applying = null;
      this.error = errorMessage(failure, "歌词应用失败");
    }
    this.host.onChange();
  }

  // The track needs its lyric fetched: the dialog closes and its search is
  // dropped (the caller redraws).
  reset(): void {
    this.token += 1;
    this.open = false;
    this.candidates = null;
    this.searchingKey = null;
  }

  // Answers still on their way go with the panel.
  dispose(): void {
    this.token += 1;
  }
}
