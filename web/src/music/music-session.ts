// The signed-in music page's state, made once per page: the library
// snapshot and its loads (a late answer, or one for another account, is
// dropped), the lists derived from it, the featured marks and orders, and
// the parts it wires together: what is shown (`MusicView`), the scan, the
// sources, the cover flows, the edits, the context menu and the page's
// lines. The page renders their fields and passes what the user does to
// them; `onChange` redraws it.
import type { CloudLoginState } from "../cloud/account-commands";
import type { RecentHistoryEntry } from "../media/media-model";
import { MusicCovers } from "./music-covers";
import { MusicEdits, type RenameTarget } from "./music-edits";
import { MusicFolders } from "./music-folders";
import {
  type CoverTarget,
  type TrackSearchIndex,
  accountKey,
  buildTrackSearchIndex,
  likedIdentities,
  likedTracks,
} from "./music-logic";
import { type MenuActions, type MenuPress, MusicMenu } from "./music-menu";
import { MusicMessages } from "./music-messages";
import { MUSIC_PAGE_COMMANDS, MUSIC_SUBSCRIBE, type MusicPageCommands, type MusicSubscribe } from "./music-page-deps";
import type { MusicAlbum, MusicArtist, MusicFeatured, MusicLibraryState, MusicReorderKind, MusicSnapshot, TrackRow } from "./music-records";
import { MusicScans } from "./music-scans";
import { MusicView } from "./music-view";
import type { TrackCollection } from "./track-media";

// The shell's request to open an album or an artist, by id or by name.
export interface DirectoryRequest {
  type: "album" | "artist";
  id?: number;
  title: string;
  nonce: number;
}

export interface MusicLibraryPageProps {
  login: CloudLoginState;
  onOpenAccount: () => void;
  recent?: RecentHistoryEntry[];
  searchText?: string;
  backSignal?: number;
  coverUpdates?: ReadonlyMap<string, string>;
  directoryRequest?: DirectoryRequest | null;
  onDirectoryHandled?: (nonce: number) => void;
  onPlay?: (track: TrackRow, queue: TrackRow[], collection?: TrackCollection) => void;
  onSetLiked?: (track: TrackRow, liked: boolean) => void;
  onTrackCoverChanged?: (fileId: string, url: string) => void;
  onDetailOpen?: (open: boolean) => void;
}

// Why the snapshot is read: the refresh button (and the edits), the first
// view, another page's change, the end of a scan.
export type LoadReason = "manual" | "initial" | "event" | "scan";

export interface MusicSessionDeps {
  commands?: MusicPageCommands;
  subscribe?: MusicSubscribe;
  viewport?: () => { width: number; height: number };
  now?: () => number;
}

const EMPTY_FEATURED: MusicFeatured = { albums: [], tracks: [] };
const EMPTY_LIBRARY: MusicLibraryState = { folders: [], scanResume: null };

// A value computed again only when one of its inputs is another object.
function remembered<A extends unknown[], R>(compute: (...inputs: A) => R): (...inputs: A) => R {
  let last: A | null = null;
  let value!: R;
  return (...inputs: A) => {
    if (!last || inputs.some((input, index) => input !== last![index])) {
      last = inputs;
      value = compute(...inputs);
    }
    return value;
  };
}

export class MusicSession implements MenuActions {
  library: MusicLibraryState;
  tracks: TrackRow[];
  albums: MusicAlbum[];
  artists: MusicArtist[];
  featured: MusicFeatured;
  refreshing = false;
  // The pages the album and artist tabs were left at.
  albumPage = 1;
  artistPage = 1;

  readonly messages: MusicMessages;
  readonly view: MusicView;
  readonly scans: MusicScans;
  readonly folders: MusicFolders;
  readonly covers: MusicCovers;
  readonly edits: MusicEdits;
  readonly menu: MusicMenu;

  private readonly commands: MusicPageCommands;
  private readonly subscribe: MusicSubscribe;
  // Whether a snapshot was stored when the page came.
  private readonly cached: boolean;
  private request = 0;
  private previousKey: string | null = null;
  private handledNonce = -1;

  private readonly albumIdsOf = remembered((featured: MusicFeatured) => new Set(featured.albums.map((album) => album.id)));
  private readonly trackIdsOf = remembered((featured: MusicFeatured) => new Set(featured.tracks.map((track) => track.fileId)));
  private readonly likedOf = remembered((recent: RecentHistoryEntry[] | undefined) => likedIdentities(recent ?? []));
  private readonly likedListOf = remembered((recent: RecentHistoryEntry[] | undefined, tracks: TrackRow[]) => likedTracks(recent ?? [], tracks));
  private readonly unmatchedOf = remembered((tracks: TrackRow[]) => tracks.filter((track) => track.state === "unmatched"));
  private readonly searchIndexOf = remembered((tracks: TrackRow[]) => buildTrackSearchIndex(tracks));

  constructor(
    private readonly props: () => MusicLibraryPageProps,
    private readonly onChange: () => void,
    deps: MusicSessionDeps = {},
  ) {
    this.commands = deps.commands ?? MUSIC_PAGE_COMMANDS;
    this.subscribe = deps.subscribe ?? MUSIC_SUBSCRIBE;
    const commands = this.commands;
    const stored = commands.snapshot.peek();
    this.cached = stored !== null;
    this.library = stored?.library ?? EMPTY_LIBRARY;
    this.tracks = stored?.tracks ?? [];
    this.albums = stored?.albums ?? [];
    this.artists = stored?.artists ?? [];
    this.featured = stored?.featured ?? EMPTY_FEATURED;

    const messages = (this.messages = new MusicMessages(onChange));
    const fail = (failure: unknown, fallback: string) => messages.fail(failure, fallback);
    const reload = () => this.load();
    const view = (this.view = new MusicView({ commands, fail, onChange }));
    this.scans = new MusicScans({ commands, library: () => this.library, reload: () => this.load("scan"), messages, onChange });
    this.folders = new MusicFolders({
      commands,
      setLibrary: (library) => this.setLibrary(library),
      scan: (sourceId) => this.scans.scan(sourceId),
      reload,
      messages,
      onChange,
    });
    this.covers = new MusicCovers({
      commands,
      view,
      messages,
      reload: () => this.load("event"),
      trackCoverChanged: (fileId, url) => this.props().onTrackCoverChanged?.(fileId, url),
      now: deps.now ?? Date.now,
      onChange,
    });
    this.edits = new MusicEdits({ commands, view, reload, messages, onChange });
    this.menu = new MusicMenu(deps.viewport ?? (() => ({ width: window.innerWidth, height: window.innerHeight })), onChange);
  }

  // ---- what the page shows ----

  get key(): string {
    return accountKey(this.props().login);
  }

  get signedIn(): boolean {
    return this.props().login.state === "signedIn";
  }

  get searchText(): string {
    return (this.props().searchText ?? "").trim();
  }

  get featuredAlbumIds(): Set<number> {
    return this.albumIdsOf(this.featured);
  }

  get featuredTrackIds(): Set<string> {
    return this.trackIdsOf(this.featured);
  }

  // The identities of the liked tracks, and the liked tracks themselves.
  get liked(): Set<string> {
    return this.likedOf(this.props().recent);
  }

  get likedList(): TrackRow[] {
    return this.likedListOf(this.props().recent, this.tracks);
  }

  get unmatched(): TrackRow[] {
    return this.unmatchedOf(this.tracks);
  }

  get searchIndex(): TrackSearchIndex {
    return this.searchIndexOf(this.tracks);
  }

  // Whether the track tables offer the like button.
  get canLike(): boolean {
    return Boolean(this.props().onSetLiked);
  }

  // ---- the snapshot ----

  // The account the page shows: on a change, everything of the earlier
  // one goes before the new snapshot is read; the first account reads one
  // unless a stored snapshot was shown.
  accountChanged(key: string): void {
    const before = this.previousKey;
    this.previousKey = key;
    if (before !== null && before !== key) {
      this.request += 1;
      this.clearAll();
      void this.load("initial", true);
    } else if (before === null) {
      if (!this.cached) void this.load("initial", false);
    }
  }

  // Follows the scan's progress and the other pages' changes of the
  // library; the returned function stops.
  listen(): () => void {
    const stops = [
      this.subscribe("music://scan-progress", (progress) => this.scans.progressed(progress)),
      this.subscribe("zoziveded:music-cover-updated", () => void this.load("event", true)),
      this.subscribe("zoziveded:music-library-updated", () => void this.load("event", true)),
    ];
    return () => stops.forEach((stop) => stop());
  }

  // Reads the snapshot; true when its answer was taken. Only the latest
  // request of the same account is.
  async load(reason: LoadReason = "manual", force = true): Promise<boolean> {
    if (!this.signedIn) return false;
    const key = this.key;
    const request = ++this.request;
    const { messages } = this;
    if (!(reason === "initial" && this.commands.snapshot.peek())) this.setRefreshing(true);
    messages.setError("");
    if (reason !== "initial" && reason !== "event") messages.setNotice("");
    try {
      const answer = await this.commands.snapshot.read(force);
      if (request !== this.request || key !== this.key) return false;
      this.apply(answer);
      if (reason === "scan") {
        messages.setNotice(`扫描完成，音乐库已自动刷新 · ${answer.tracks.length} 首音乐 · ${answer.albums.length} 张专辑 · ${answer.artists.length} 位艺人`);
      } else if (reason === "manual") messages.setNotice(`已更新 ${answer.tracks.length} 首音乐 · ${answer.albums.length} 张专辑`);
      return true;
    } catch (failure) {
      if (request === this.request && key === this.key) messages.fail(failure, "音乐库读取失败");
      return false;
    } finally {
      if (request === this.request) this.setRefreshing(false);
    }
  }

  // The shell's cover updates reach every list that shows the track.
  coverUpdates(updates: ReadonlyMap<string, string> | undefined): void {
    if (!updates || updates.size === 0) return;
    const take = (rows: TrackRow[]) => {
      let changed = false;
      const next = rows.map((row) => {
        const url = updates.get(row.fileId);
        if (url && url !== row.cover) {
          changed = true;
          return { ...row, cover: url };
        }
        return row;
      });
      return changed ? next : rows;
    };
    this.tracks = take(this.tracks);
    this.view.updateRows(take);
    const featuredTracks = take(this.featured.tracks);
    if (featuredTracks !== this.featured.tracks) this.featured = { ...this.featured, tracks: featuredTracks };
    this.onChange();
  }

  // The shell asks for an album or an artist (by id, else by name): it
  // opens once the lists hold it, and the request is reported handled.
  directoryRequested(request: DirectoryRequest | null | undefined): void {
    if (!request || request.nonce === this.handledNonce) return;
    if (request.type === "album") {
      const album =
        this.albums.find((item) => request.id !== undefined && item.id === request.id) ?? this.albums.find((item) => item.title === request.title);
      if (!album) return;
      this.handledNonce = request.nonce;
      this.view.openAlbum(album);
    } else {
      const artist =
        this.artists.find((item) => request.id !== undefined && item.id === request.id) ?? this.artists.find((item) => item.name === request.title);
      if (!artist) return;
      this.handledNonce = request.nonce;
      this.view.openArtist(artist);
    }
    this.props().onDirectoryHandled?.(request.nonce);
  }

  // ---- what happens ----

  openAlbum(album: MusicAlbum): void {
    this.view.openAlbum(album);
  }

  openArtist(artist: MusicArtist): void {
    this.view.openArtist(artist);
  }

  openArtistOfAlbum(album: MusicAlbum): void {
    const artist = this.artists.find((item) => item.id === album.artistId) ?? this.artists.find((item) => item.name === album.artist);
    if (artist) this.view.openArtist(artist);
  }

  async toggleFeaturedAlbum(album: MusicAlbum, on: boolean): Promise<void> {
    try {
      this.setFeatured(await this.commands.setFeaturedAlbum(album.id, on));
    } catch (failure) {
      this.messages.fail(failure, on ? "加入精选失败" : "移出精选失败");
    }
  }

  async toggleFeaturedTrack(track: TrackRow, on: boolean): Promise<void> {
    try {
      this.setFeatured(await this.commands.setFeaturedTrack(track.fileId, on));
    } catch (failure) {
      this.messages.fail(failure, on ? "加入精选失败" : "移出精选失败");
    }
  }

  // A card or row dropped on another of its kind: the order is saved, then
  // the album or artist list read again.
  async reorder(kind: string, itemId: string, targetId: string): Promise<void> {
    try {
      this.setFeatured(await this.commands.reorder(kind as MusicReorderKind, itemId, targetId));
      if (kind === "album") this.setAlbums(await this.commands.listAlbums());
      if (kind === "artist") this.setArtists(await this.commands.listArtists());
      this.messages.setStatus("排序已保存");
    } catch (failure) {
      this.messages.fail(failure, "音乐排序保存失败");
    }
  }

  // A tab's page, kept for when the tab shows again; nothing to redraw.
  setAlbumPage(page: number): void {
    this.albumPage = page;
  }

  setArtistPage(page: number): void {
    this.artistPage = page;
  }

  // A track played from a table, with the open detail as its collection.
  play(track: TrackRow, queue: TrackRow[]): void {
    this.props().onPlay?.(track, queue, this.view.collection());
  }

  playFromMenu(track: TrackRow, queue: TrackRow[], collection: TrackCollection | undefined): void {
    this.props().onPlay?.(track, queue, collection);
  }

  setLiked(track: TrackRow, liked: boolean): void {
    this.props().onSetLiked?.(track, liked);
  }

  findCover(target: CoverTarget): void {
    void this.covers.find(target);
  }

  completeTrackCovers(album: MusicAlbum): void {
    void this.covers.completeTracks(album);
  }

  rename(target: RenameTarget): void {
    this.edits.rename(target);
  }

  edit(track: TrackRow): void {
    this.edits.edit(track);
  }

  remove(track: TrackRow): void {
    void this.edits.remove(track);
  }

  trackMenu(press: MenuPress, track: TrackRow): void {
    this.menu.show(press, { type: "track", item: track, collection: this.view.collection() });
  }

  albumMenu(press: MenuPress, album: MusicAlbum): void {
    this.menu.show(press, { type: "album", item: album });
  }

  artistMenu(press: MenuPress, artist: MusicArtist): void {
    this.menu.show(press, { type: "artist", item: artist });
  }

  // ---- the lists ----

  private apply(answer: MusicSnapshot): void {
    this.library = answer.library ?? EMPTY_LIBRARY;
    this.tracks = answer.tracks ?? [];
    this.albums = answer.albums ?? [];
    this.artists = answer.artists ?? [];
    this.featured = answer.featured ?? EMPTY_FEATURED;
    this.onChange();
  }

  private clearAll(): void {
    this.apply({ library: EMPTY_LIBRARY, tracks: [], albums: [], artists: [], featured: EMPTY_FEATURED });
    this.view.clear();
    this.setRefreshing(false);
    this.messages.setError("");
    this.messages.setNotice("");
  }

  private setLibrary(library: MusicLibraryState): void {
    this.library = library;
    this.onChange();
  }

  private setFeatured(featured: MusicFeatured): void {
    this.featured = featured;
    this.onChange();
  }

  private setAlbums(albums: MusicAlbum[]): void {
    this.albums = albums;
    this.onChange();
  }

  private setArtists(artists: MusicArtist[]): void {
    this.artists = artists;
    this.onChange();
  }

  private setRefreshing(refreshing: boolean): void {
    this.refreshing = refreshing;
    this.onChange();
  }
}
