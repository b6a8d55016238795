// What the main window hands its views (the view table's `ViewContext`),
// built from the window's session for each render.
import type { MainWindowSession } from "./window-session";
import type { ViewContext } from "./view-table";

export function viewContext(session: MainWindowSession): ViewContext {
  const { frame, dialogs, search, opening, playing } = session;
  return {
    recent: session.recent,
    recentHost: session.recentHost,
    favourites: session.favourites,
    login: session.login,
    showProgress: session.showProgress,
    recentHidden: frame.recentHidden,
    localViewMode: frame.localViewMode,
    defaultRate: session.defaultRate,
    playing,
    switchView: (next) => frame.switchView(next),
    openMedia: (media) => void opening.openMedia(media),
    openFile: () => void opening.openFile(),
    openUrlDialog: () => dialogs.setUrl(true),
    openAccount: () => dialogs.setAccount(true),
    setLogin: (next) => session.setLogin(next),
    openCloudItem: (item, visible) => session.openCloudItem(item, visible),
    searchText: search.text,
    setSearchText: (text) => search.setText(text),
    cloudSearches: search.cloudSearches,
    searchScope: search.scope,
    toggleRecentHidden: () => frame.toggleRecentHidden(),
    setLocalViewMode: (mode) => frame.setLocalViewMode(mode),
    playLocalEntry: (entry, source, playlist) => void opening.openLocalEntry(entry, source, playlist),
    playLibraryEntry: (entry, queue, known) => opening.openLibraryEntry(entry, queue, known),
    libraryEntries: (entries) => search.libraryChanged(entries),
    openMediaWith: (media, playlist) => void opening.openMedia(media, playlist),
    musicBack: frame.musicBack,
    setMusicDetailOpen: (open) => frame.setMusicDetailOpen(open),
    musicDirectory: frame.musicDirectory,
    openMusicDirectory: (request) => frame.openMusicDirectory(request),
  };
}
