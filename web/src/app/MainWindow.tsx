// The main window: sidebar, top bar, the current view, the music bar and
// the dialogs. The window renders; its state and logic live in a
// `MainWindowSession` (the recent list, the sign-in state, the frame and
// dialogs, the search, the current media with the playback window in use,
// the opening of media, the launch inputs and the closing), whose lifetime
// the effects here bind to the window's.
import { useEffect, useMemo, useReducer, useRef } from "preact/hooks";

import type { CloudSignIn } from "../cloud/sign-in";
import { sendToWindow, subscribe, subscribeConfirmed } from "../events/events";
import { findLocalPoster } from "../media/poster-lookup";
import { completeMusicTrackCover, noteMusicAccount, setMusicFeaturedTrack } from "../music/music-commands";
import { closePlaybackCore, setHardwareAccelerationEnabled } from "../player/playback-core-commands";
import { startRecentBackfill } from "../recent/recent-backfill";
import { RecentStore } from "../recent/recent-store";
import { windowControl } from "../shell/shell-commands";
import { isDesktopShell } from "../shell/transport";
import { onCloseRequested } from "../shell/window-events";
import { AppIcon } from "../ui/AppIcon";
import { WindowControls, startWindowDrag } from "../ui/WindowControls";
import { startAmbientBackdrop } from "../ui/ambient-backdrop";
import { MainWindowDialogs } from "./MainWindowDialogs";
import { Sidebar } from "./Sidebar";
import { TopBar } from "./TopBar";
import { WindowMusicBar } from "./WindowMusicBar";
import { exitApplication } from "./app-commands";
import { focusDefault } from "./tv-focus";
import { VIEWS } from "./view-table";
import { viewContext } from "./window-context";
import { type MainWindowCommands, type MainWindowEvents, MainWindowSession } from "./window-session";

export interface MainWindowProps {
  signIn: CloudSignIn;
  windowsLook: boolean;
  tvMode: boolean;
}

// The native commands and the shell's events the window's parts use.
const WINDOW_COMMANDS: MainWindowCommands = {
  closePlaybackCore,
  setHardwareAcceleration: setHardwareAccelerationEnabled,
  noteMusicAccount,
  exitApplication,
  destroyWindow: () => windowControl.destroy(),
  setFeaturedTrack: setMusicFeaturedTrack,
  completeCover: (fileId) => completeMusicTrackCover(fileId),
  findLocalPoster,
  startBackfill: startRecentBackfill,
};
const WINDOW_EVENTS: MainWindowEvents = { subscribe, subscribeConfirmed, onCloseRequested, sendToWindow };

export function MainWindow({ signIn, windowsLook, tvMode }: MainWindowProps) {
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const session = useMemo(
    () =>
      new MainWindowSession({
        signIn,
        store: new RecentStore(true),
        tvMode,
        commands: WINDOW_COMMANDS,
        events: WINDOW_EVENTS,
        desktop: isDesktopShell,
        alert: (text) => window.alert(text),
        onChange: () => redraw(0),
      }),
    [],
  );
  const { frame, dialogs, search, playing, recent, login } = session;
  const { view, drawerOpen, collapsed } = frame;
  const frameElement = useRef<HTMLElement>(null);

  useEffect(() => session.start(), []);

  // The ambient backdrop restarts when the view or the poster changes.
  useEffect(() => {
    const element = frameElement.current;
    if (!element) return undefined;
    return startAmbientBackdrop(element);
  }, [view, playing.lastMedia.poster]);

  useEffect(() => session.loginShown(login.state), [login.state]);
  useEffect(() => session.backfill(view, recent, login), [view, recent, login]);

  // TV mode: the default element after every change of view.
  useEffect(() => {
    if (!tvMode) return undefined;
    const timer = setTimeout(() => focusDefault(), 0);
    return () => clearTimeout(timer);
  }, [view, tvMode]);

  useEffect(() => {
    const onKey = session.keyHandler();
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  const frameClasses = ["app-shell"];
  if (windowsLook) frameClasses.push("is-windows");
  if (collapsed) frameClasses.push("is-sidebar-collapsed");
  if (tvMode && drawerOpen) frameClasses.push("is-tv-sidebar-open");
  const drag = windowsLook && !tvMode ? startWindowDrag : undefined;

  return (
    <main ref={frameElement} class={frameClasses.join(" ")} data-view={view}>
      {windowsLook && !tvMode ? <div class="windows-drag-strip" onMouseDown={drag} /> : null}
      {windowsLook && !tvMode ? <WindowControls onClose={() => void session.closing.close()} /> : null}
      {tvMode && drawerOpen ? (
        <button type="button" class="tv-sidebar-scrim" aria-label="关闭导航" onClick={() => frame.setDrawerOpen(false)} />
      ) : null}
      <Sidebar
        view={view}
        filesExpanded={frame.filesExpanded}
        musicPlaying={playing.musicPlaying}
        tvMode={tvMode}
        tvOpen={drawerOpen}
        onSelect={(next) => frame.switchView(next)}
        onToggleFiles={() => frame.toggleFiles()}
        onMembership={() => dialogs.showSettings()}
        onMouseDown={drag}
      />
      {!tvMode ? (
        <button
          type="button"
          class="sidebar-fold"
          aria-pressed={collapsed}
          aria-label={collapsed ? "展开侧边栏" : "收起侧边栏"}
          title={collapsed ? "展开侧边栏" : "收起侧边栏"}
          onClick={() => frame.toggleCollapsed()}
        >
          <AppIcon name="panel" />
        </button>
      ) : null}
      <section class="workspace">
        <TopBar
          view={view}
          tvMode={tvMode}
          backLabel={frame.backLabel}
          onBack={() => frame.back()}
          onOpenDrawer={() => frame.setDrawerOpen(true)}
          searchText={search.text}
          onSearchText={(text) => search.setText(text)}
          onCloudSearch={() => search.searchCloud()}
          searchScope={search.scope}
          onSearchScope={(scope) => search.setScope(scope)}
          searchItems={search.items(recent)}
          libraryLoaded={search.libraryLoaded}
          onSearchResult={(item) => session.openSearchResult(item)}
          login={login}
          onOpenAccount={() => dialogs.setAccount(true)}
          menuOpen={dialogs.menu}
          onMenuOpen={(open) => dialogs.setMenu(open)}
          onHelp={() => dialogs.showHelp()}
          onSettings={() => dialogs.showSettings()}
          onMouseDown={drag}
        />
        <div class="screen is-current" key={view}>
          {VIEWS[view](viewContext(session))}
        </div>
        <WindowMusicBar session={session} view={view} tvMode={tvMode} />
      </section>
      <MainWindowDialogs session={session} />
    </main>
  );
}
