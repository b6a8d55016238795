// What the page shows: the tab, and the album or artist opened over it
// with its rows (an artist's albums too) and its loading. A detail's rows
// are taken only while that album or artist is still the one open, and
// only from its latest read.
import type { MusicPageCommands } from "./music-page-deps";
import type { CoverTarget } from "./music-logic";
import type { MusicAlbum, MusicArtist, TrackRow } from "./music-records";
import type { TrackCollection } from "./track-media";

export type MusicTab = "tracks" | "albums" | "artists" | "unmatched" | "folders";

export type MusicDetail = { type: "album"; album: MusicAlbum } | { type: "artist"; artist: MusicArtist } | null;

export interface MusicViewHost {
  commands: Pick<MusicPageCommands, "albumTracks" | "artistTracks" | "artistAlbums">;
  fail(failure: unknown, fallback: string): void;
  onChange(): void;
}

export class MusicView {
  tab: MusicTab = "tracks";
  detail: MusicDetail = null;
  // The open detail's tracks, and an artist's albums.
  tracks: TrackRow[] = [];
  albums: MusicAlbum[] = [];
  loading = false;
  // Counts the reads, so that only the latest one's answer is taken.
  private round = 0;

  constructor(private readonly host: MusicViewHost) {}

  setTab(tab: MusicTab): void {
    this.tab = tab;
    this.host.onChange();
  }

  openAlbum(album: MusicAlbum): void {
    const next: MusicDetail = { type: "album", album };
    this.detail = next;
    this.tracks = [];
    this.tab = "albums";
    this.host.onChange();
    void this.load(next, true);
  }

  openArtist(artist: MusicArtist): void {
    const next: MusicDetail = { type: "artist", artist };
    this.detail = next;
    this.tracks = [];
    this.albums = [];
    this.tab = "artists";
    this.host.onChange();
    void this.load(next, true);
  }

  // Back to the tabs; the rows stay until another detail opens.
  close(): void {
    this.detail = null;
    this.host.onChange();
  }

  // Empties the detail and its rows (another account).
  clear(): void {
    this.detail = null;
    this.tracks = [];
    this.albums = [];
    this.host.onChange();
  }

  // The open detail's rows again, without the loading line.
  reload(): void {
    void this.load(this.detail, false);
  }

  // The album `id`, when open, takes the record its rename answered, and
  // its rows are read again.
  renamed(id: number, album: MusicAlbum): void {
    const open = this.detail;
    if (open?.type !== "album" || open.album.id !== id) return;
    const next: MusicDetail = { type: "album", album };
    this.detail = next;
    this.host.onChange();
    void this.load(next, false);
  }

  // The detail that was open (`open`) shows a new picture at once, when it
  // is the target's.
  showPicture(open: MusicDetail, target: CoverTarget, url: string): void {
    if (target.type === "album" && open?.type === "album" && open.album.id === target.album.id) {
      this.detail = { type: "album", album: { ...open.album, cover: url, fallbackCover: url } };
      this.host.onChange();
    }
    if (target.type === "artist" && open?.type === "artist" && open.artist.id === target.artist.id) {
      this.detail = { type: "artist", artist: { ...open.artist, image: url, fallbackCover: url } };
      this.host.onChange();
    }
  }

  // A change to the detail's rows; the same list back changes nothing.
  updateRows(change: (rows: TrackRow[]) => TrackRow[]): void {
    const next = change(this.tracks);
    if (next === this.tracks) return;
    this.tracks = next;
    this.host.onChange();
  }

  // What a track played from the open detail belongs to.
  collection(): TrackCollection | undefined {
    const open = this.detail;
    if (open?.type === "album") return { musicCollectionType: "album", musicCollectionId: open.album.id, musicCollectionTitle: open.album.title };
    if (open?.type === "artist") return { musicCollectionType: "artist", musicCollectionId: open.artist.id, musicCollectionTitle: open.artist.name };
    return undefined;
  }

  // Reads a detail's rows; `shown` puts up the loading line meanwhile.
  async load(target: MusicDetail, shown: boolean): Promise<void> {
    if (!target) return;
    const round = ++this.round;
    const current = () => round === this.round && sameDetail(this.detail, target);
    if (shown) this.setLoading(true);
    try {
      if (target.type === "album") {
        const rows = await this.host.commands.albumTracks(target.album.id);
        if (current()) this.setRows(rows);
      } else {
        const [rows, owned] = await Promise.all([this.host.commands.artistTracks(target.artist.id), this.host.commands.artistAlbums(target.artist.id)]);
        if (!current()) return;
        this.tracks = rows;
        this.albums = owned;
        this.host.onChange();
      }
    } catch (failure) {
      if (current()) this.host.fail(failure, target.type === "album" ? "专辑曲目读取失败" : "艺人目录读取失败");
    } finally {
      if (round === this.round && this.loading) this.setLoading(false);
    }
  }

  private setRows(rows: TrackRow[]): void {
    this.tracks = rows;
    this.host.onChange();
  }

  private setLoading(loading: boolean): void {
    this.loading = loading;
    this.host.onChange();
  }
}

// Whether two details show the same album or artist (a cover change
// swaps the record but not what is open).
function sameDetail(a: MusicDetail, b: MusicDetail): boolean {
  if (a?.type === "album" && b?.type === "album") return a.album.id === b.album.id;
  if (a?.type === "artist" && b?.type === "artist") return a.artist.id === b.artist.id;
  return false;
}
