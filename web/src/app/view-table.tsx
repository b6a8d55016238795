// The main window's views by name: each renders its page from what the
// window shares with its views (and the player view of TV mode builds its
// player's props). A new view is a name in views.ts and a row here.
import type { ComponentType, JSX } from "preact";

import { CloudPage } from "../cloud/CloudPage";
import type { CloudLoginState } from "../cloud/account-commands";
import type { CloudFileItem } from "../cloud/cloud-commands";
import { FilesOverviewPage } from "../files/FilesOverviewPage";
import { HomePage } from "../home/HomePage";
import { LibraryPage } from "../library/LibraryPage";
import type { LibraryEntry } from "../library/library-commands";
import { LocalMediaPage } from "../local/LocalMediaPage";
import type { LocalMediaEntry, LocalSource } from "../local/local-commands";
import type { ViewMode } from "../local/view-mode";
import { isPlayableMedia } from "../media/media-builders";
import { type MediaItem, type RecentHistoryEntry, mediaIdentity, toPlaybackMedia } from "../media/media-model";
import { type DirectoryRequest, MusicLibraryPage } from "../music/MusicLibraryPage";
import { trackToMedia } from "../music/track-media";
import { PlayerScreen } from "../player/PlayerScreen";
import { RecentPage } from "../recent/RecentPage";
import { type RecentActionsHost, posterResolved, recordProgress, setFavourites } from "../recent/recent-actions";
import { type LocalMark, applyLocalMark } from "../recent/recent-edits";
import { revealItemInDir } from "../shell/shell-commands";
import type { SearchScope } from "./TopBar";
import type { NowPlaying } from "./now-playing";
import type { ViewName } from "./views";

// What the views share: the window's state and the actions they start.
export interface ViewContext {
  recent: RecentHistoryEntry[];
  // The recent list the window writes, with the window it reports to.
  recentHost: RecentActionsHost;
  favourites: Set<string>;
  login: CloudLoginState;
  showProgress: boolean;
  recentHidden: boolean;
  localViewMode: ViewMode;
  defaultRate: number;
  playing: NowPlaying;
  switchView(view: ViewName): void;
  openMedia(media: MediaItem): void;
  openFile(): void;
  openUrlDialog(): void;
  openAccount(): void;
  // The sign-in state read again by a view.
  setLogin(login: CloudLoginState): void;
  // A cloud file with the items shown beside it as its play list.
  openCloudItem(item: CloudFileItem, visible: CloudFileItem[]): void;
  searchText: string;
  setSearchText(text: string): void;
  cloudSearches: number;
  searchScope: SearchScope;
  toggleRecentHidden(): void;
  setLocalViewMode(mode: ViewMode): void;
  playLocalEntry(entry: LocalMediaEntry, source: LocalSource, playlist: MediaItem[]): void;
  playLibraryEntry(entry: LibraryEntry, queue: LibraryEntry[], known: LibraryEntry[]): Promise<void>;
  libraryEntries(entries: LibraryEntry[]): void;
  openMediaWith(media: MediaItem, playlist: MediaItem[]): void;
  // Back presses that close the music view's detail, and its report.
  musicBack: number;
  setMusicDetailOpen(open: boolean): void;
  // An album or artist the music view is asked to open, and its report.
  musicDirectory: DirectoryRequest | null;
  openMusicDirectory(request: DirectoryRequest | null): void;
}

async function revealPath(path: string): Promise<void> {
  try {
    await revealItemInDir([path]);
  } catch {
    window.alert("无法打开该文件所在目录，请确认文件仍然存在。");
  }
}

// A favourite or watched mark on an entry of the local page.
function markLocal({ recentHost: { store } }: ViewContext, entry: LocalMediaEntry, source: LocalSource, mark: LocalMark): void {
  const next = applyLocalMark(
    store.entries,
    { path: entry.path, fileName: entry.fileName, kind: entry.mediaType === "audio" ? "音乐" : "视频", sourceName: source.name },
    mark,
    Date.now(),
  );
  if (next) store.replace(next);
}

function setFavouritesByKeys(context: ViewContext, keys: string[], favorite: boolean): void {
  const wanted = new Set(keys);
  const medias = context.recentHost.store.entries.filter((entry) => wanted.has(mediaIdentity(entry))).map(toPlaybackMedia);
  void setFavourites(context.recentHost, medias, favorite);
}

// A music entry of the recent list opens the music view when it names its
// album or artist.
function openMusicCollection(context: ViewContext, entry: RecentHistoryEntry): void {
  const type = entry.musicCollectionType ?? (entry.musicAlbum ? "album" : entry.musicArtist ? "artist" : undefined);
  const title = (entry.musicCollectionTitle ?? (type === "album" ? entry.musicAlbum : entry.musicArtist) ?? "").trim();
  if (!type || !title) {
    window.alert("这条音乐记录没有可用的专辑或艺人目录信息。");
    return;
  }
  const request: DirectoryRequest = { type, title, nonce: Date.now() };
  if (entry.musicCollectionType === type && typeof entry.musicCollectionId === "number") request.id = entry.musicCollectionId;
  context.openMusicDirectory(request);
  context.switchView("music-library");
}

// The player of TV mode, a view of the main window while it has media.
function inlinePlayer(context: ViewContext): JSX.Element {
  const { playing, recentHost } = context;
  const { media, playlist } = playing.current;
  if (!media) return <div />;
  return (
    <PlayerScreen
      media={media}
      playlist={playlist}
      favoriteIdentities={context.favourites}
      defaultRate={context.defaultRate}
      nativeVideoAvailable={false}
      nativeVideoReady={false}
      inline
      onAddFile={context.openFile}
      onSelectMedia={(item) => {
        if (isPlayableMedia(item)) playing.select(item);
      }}
      onSetFavorites={(medias, favorite) => void setFavourites(recentHost, medias, favorite)}
      onPosterResolved={(poster, origin) => {
        const shown = playing.current.media;
        return shown ? posterResolved(recentHost, shown, poster, origin, false) : undefined;
      }}
      onRecordProgress={(position, duration) => {
        const shown = playing.current.media;
        return shown ? recordProgress(recentHost, shown, position, duration) : Promise.resolve();
      }}
      onChooseSubtitleFile={async () => null}
      onMusicUpdated={(fileId, update) => playing.musicUpdated(fileId, update)}
      onFlushHandler={() => {}}
    />
  );
}

// A view's row: its page with the props it takes from the context.
function view<P extends object>(Page: ComponentType<P>, props: (context: ViewContext) => P): (context: ViewContext) => JSX.Element {
  return (context) => <Page {...props(context)} />;
}

export const VIEWS: Record<ViewName, (context: ViewContext) => JSX.Element> = {
  home: view(HomePage, (context) => ({
    onOpenFile: context.openFile,
    onOpenUrl: context.openUrlDialog,
    onOpenMedia: context.openMedia,
    recent: context.recent,
    recentHidden: context.recentHidden,
    onToggleRecentHidden: context.toggleRecentHidden,
    onShowRecent: () => context.switchView("recent"),
    showProgress: context.showProgress,
  })),
  "files-overview": view(FilesOverviewPage, (context) => ({ onSwitch: context.switchView })),
  cloud: view(CloudPage, (context) => ({
    login: context.login,
    onLogin: context.setLogin,
    onOpenAccount: context.openAccount,
    viewMode: context.localViewMode,
    onViewMode: context.setLocalViewMode,
    onOpenFile: context.openCloudItem,
    searchText: context.searchText,
    onSearchText: context.setSearchText,
    searchRequests: context.cloudSearches,
    searchScope: context.searchScope,
  })),
  local: view(LocalMediaPage, (context) => ({
    viewMode: context.localViewMode,
    onViewMode: context.setLocalViewMode,
    recent: context.recent,
    onOpenFile: context.openFile,
    onPlayEntry: context.playLocalEntry,
    onRevealPath: (path) => void revealPath(path),
    onSetFavorite: (entry, source, favorite) => markLocal(context, entry, source, { favorite }),
    onMarkWatched: (entry, source, watched) => markLocal(context, entry, source, { watched }),
  })),
  recent: view(RecentPage, (context) => ({
    onOpenMedia: context.openMedia,
    onOpenFile: context.openFile,
    onOpenUrl: context.openUrlDialog,
    recent: context.recent,
    showProgress: context.showProgress,
    onClearAll: () => context.recentHost.store.clearAll(),
    onDeleteKey: (key) => context.recentHost.store.deleteKeys([key]),
    onDeleteKeys: (keys) => context.recentHost.store.deleteKeys(keys),
    onSetFavorites: (keys, favorite) => setFavouritesByKeys(context, keys, favorite),
    onRevealPath: (path) => void revealPath(path),
    onOpenMusicCollection: (entry) => openMusicCollection(context, entry),
  })),
  library: view(LibraryPage, (context) => ({
    login: context.login,
    onOpenAccount: context.openAccount,
    onPlay: context.playLibraryEntry,
    onEntries: context.libraryEntries,
    showProgress: context.showProgress,
  })),
  "music-library": view(MusicLibraryPage, (context) => ({
    login: context.login,
    onOpenAccount: context.openAccount,
    recent: context.recent,
    coverUpdates: context.playing.coverUpdates,
    searchText: context.searchText,
    backSignal: context.musicBack,
    onDetailOpen: context.setMusicDetailOpen,
    directoryRequest: context.musicDirectory,
    onDirectoryHandled: () => context.openMusicDirectory(null),
    onPlay: (track, queue, collection) => {
      const media = trackToMedia(track, collection);
      const list = queue.map((row) => (row.fileId === track.fileId ? media : trackToMedia(row, collection)));
      context.openMediaWith(media, list);
    },
    onSetLiked: (track, liked) => void setFavourites(context.recentHost, [trackToMedia(track)], liked),
    onTrackCoverChanged: (fileId, url) => context.playing.musicChanged(fileId, { poster: url, posterOrigin: "remote" }),
  })),
  player: inlinePlayer,
};
