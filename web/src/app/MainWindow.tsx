// The main window: sidebar, top bar, the current view, the dialogs, and the
// state the views share (the recent list, the sign-in state, the current
// media and the playback window in use). The views come from the view
// table, the opening of media from `MediaOpening`, and the rules of the
// navigation and the keys from their modules.
import { useEffect, useMemo, useReducer, useRef, useState } from "preact/hooks";

import { AccountDialog } from "../cloud/AccountDialog";
import type { CloudLoginState } from "../cloud/account-commands";
import { cloudOpening } from "../cloud/cloud-records";
import type { CloudSignIn } from "../cloud/sign-in";
import { sendToWindow, subscribe, subscribeConfirmed, useEvent } from "../events/events";
import { MediaUrlDialog } from "../files/MediaUrlDialog";
import type { ViewMode } from "../local/LocalMediaPage";
import { type MusicMediaUpdate, type RecentHistoryEntry, mediaIdentity, playlistKey } from "../media/media-model";
import { claimPosterPath, findLocalPoster } from "../media/poster-lookup";
import { readHardwareAcceleration, readHistoryPreferences, readPlaybackPreferences } from "../media/storage";
import type { DirectoryRequest } from "../music/MusicLibraryPage";
import { completeMusicTrackCover, noteMusicAccount, setMusicFeaturedTrack } from "../music/music-commands";
import { accountKey } from "../music/music-logic";
import { MusicPlayerBar } from "../player/music/MusicPlayerBar";
import { closePlaybackCore, setHardwareAccelerationEnabled } from "../player/playback-core-commands";
import { setFavourites } from "../recent/recent-actions";
import { startRecentBackfill } from "../recent/recent-backfill";
import { validateRecentEntry } from "../recent/recent-history";
import { RecentStore } from "../recent/recent-store";
import { windowControl } from "../shell/shell-commands";
import { isDesktopShell } from "../shell/transport";
import { onCloseRequested } from "../shell/window-events";
import { AppIcon } from "../ui/AppIcon";
import { HelpDialog } from "../settings/HelpDialog";
import { SettingsDialog } from "../settings/SettingsDialog";
import { WindowControls, startWindowDrag } from "../ui/WindowControls";
import { startAmbientBackdrop } from "../ui/ambient-backdrop";
import { Sidebar } from "./Sidebar";
import { TopBar } from "./TopBar";
import { exitApplication } from "./app-commands";
import type { SearchItem } from "./global-search";
import { MediaOpening } from "./media-opening";
import { backStep, clearsSearch } from "./navigation";
import { NowPlaying } from "./now-playing";
import type { PlaybackLink } from "./playback-link";
import { focusDefault } from "./tv-focus";
import { VIEWS, type ViewContext } from "./view-table";
import type { ViewName } from "./views";
import { windowKeyHandler } from "./window-keys";
import { WindowSearch } from "./window-search";

export interface MainWindowProps {
  signIn: CloudSignIn;
  windowsLook: boolean;
  tvMode: boolean;
}

export function MainWindow({ signIn, windowsLook, tvMode }: MainWindowProps) {
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const [view, setView] = useState<ViewName>("home");
  const [collapsed, setCollapsed] = useState(false);
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [filesExpanded, setFilesExpanded] = useState(true);
  const [menuOpen, setMenuOpen] = useState(false);
  const [urlDialogOpen, setUrlDialogOpen] = useState(false);
  const [accountOpen, setAccountOpen] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [viewMode, setViewMode] = useState<ViewMode>("grid");
  const [defaultRate, setDefaultRate] = useState(() => readPlaybackPreferences().defaultPlaybackRate);
  const [showProgress, setShowProgress] = useState(() => readHistoryPreferences().rememberProgress);
  const [recentHidden, setRecentHidden] = useState(false);
  // The music view's detail: whether one is open, and the count of Back
  // presses that close it.
  const [musicDetailOpen, setMusicDetailOpen] = useState(false);
  const [musicBack, setMusicBack] = useState(0);
  const [musicDirectory, setMusicDirectory] = useState<DirectoryRequest | null>(null);
  const store = useMemo(() => new RecentStore(true), []);
  const [recent, setRecent] = useState<RecentHistoryEntry[]>([]);
  const [login, setLogin] = useState<CloudLoginState>(signIn.state);
  const search = useMemo(() => new WindowSearch(() => redraw(0)), []);
  const playing = useMemo<NowPlaying>(
    () =>
      new NowPlaying({
        store,
        open: (media, playlist, presentation): Promise<void> => opening.openMedia(media, playlist, presentation),
        onChange: () => redraw(0),
      }),
    [],
  );
  const link: PlaybackLink = playing.link;
  const frameElement = useRef<HTMLElement>(null);
  const closing = useRef(false);
  const triedPickCodes = useRef(new Set<string>());

  // The latest values for the asynchronous steps.
  const live = useRef({ recent, login, view });
  live.current = { recent, login, view };

  const recentHost = useMemo(() => ({ store, otherWindow: () => link.label }), []);

  const lookUpPoster = async (path: string) => {
    if (!claimPosterPath(path)) return;
    const found = await findLocalPoster(path, false);
    if (found) playing.posterFound(path, found.poster, found.origin);
  };

  const opening = useMemo<MediaOpening>(
    () =>
      new MediaOpening({
        tvMode,
        link,
        recent: () => live.current.recent,
        signedIn: () => live.current.login.state === "signedIn",
        looping: () => playing.looping,
        showAccount: () => setAccountOpen(true),
        chosen: (media, playlist) => playing.chosen(media, playlist),
        showPlayer: () => switchView("player"),
        musicStarted: (media) => playing.musicStarted(media),
        lookUpPoster: (path) => void lookUpPoster(path),
        alert: (text) => window.alert(text),
      }),
    [],
  );

  // ---- Views and keys -------------------------------------------------

  const switchView = (next: ViewName) => {
    if (clearsSearch(live.current.view, next)) search.clear();
    live.current.view = next;
    setView(next);
    setMenuOpen(false);
    setDrawerOpen(false);
  };

  const back = () => {
    if (view === "music-library" && musicDetailOpen && !tvMode) {
      setMusicBack((count) => count + 1);
      return;
    }
    switch (backStep({ view, tvMode, drawerOpen, urlDialogOpen, accountOpen, helpOpen, settingsOpen, menuOpen })) {
      case "close-drawer":
        return setDrawerOpen(false);
      case "close-url-dialog":
        return setUrlDialogOpen(false);
      case "close-account":
        return setAccountOpen(false);
      case "close-help":
        return setHelpOpen(false);
      case "close-settings":
        return setSettingsOpen(false);
      case "close-menu":
        return setMenuOpen(false);
      case "leave-player":
        void closePlaybackCore().catch(() => {});
        playing.setCurrent(null, []);
        return switchView("home");
      case "open-drawer":
        return setDrawerOpen(true);
      case "stay":
        return;
      case "home":
        return switchView("home");
    }
  };
  const backRef = useRef(back);
  backRef.current = back;

  const closeSequence = async () => {
    if (closing.current) return;
    closing.current = true;
    await link.flush();
    if (readHistoryPreferences().clearHistoryOnExit) await store.clearForExit();
    try {
      await exitApplication();
    } catch {
      await windowControl.destroy().catch(() => {});
    }
  };

  // ---- Start-up -------------------------------------------------------

  useEffect(() => {
    const stopRecent = store.subscribe((entries) => {
      live.current.recent = entries;
      setRecent(entries);
    });
    const stopLogin = signIn.subscribe((next) => {
      // Before any view renders with the new state.
      noteMusicAccount(next.state === "signedIn" ? accountKey(next) : null);
      live.current.login = next;
      setLogin(next);
    });
    void store.load();
    search.loadHistory();
    void signIn.readAtStart();
    search.loadLibrary();
    if (isDesktopShell()) {
      void setHardwareAccelerationEnabled(readHardwareAcceleration()).catch(() => {});
    }
    const reread = () => void store.reread();
    const onVisible = () => {
      if (document.visibilityState === "visible") reread();
    };
    window.addEventListener("focus", reread);
    document.addEventListener("visibilitychange", onVisible);
    const stops = [
      subscribe("zoziveded:open-arguments", (inputs) => opening.launchBatch(Array.isArray(inputs) ? inputs : [])),
      subscribe("zoz://drag-drop", (payload) => void opening.openInputs(payload?.paths ?? [])),
    ];
    // The close request of the window: once the closing sequence runs,
    // later requests pass through and close the window.
    let stopClose: (() => void) | undefined;
    let unmounted = false;
    // The first launch's refused arguments are told to the page that takes
    // the arguments, once: take them only when that event reaches this page.
    let stopRefused: (() => void) | undefined;
    const refusedHeard = subscribeConfirmed("zoziveded:open-arguments-refused", (refused) => {
      if (refused?.message) window.alert(refused.message);
    }).then(
      (stop) => (unmounted ? stop() : (stopRefused = stop)),
      () => {},
    );
    if (isDesktopShell()) {
      onCloseRequested((request) => {
        if (closing.current) return;
        request.preventDefault();
        void closeSequence();
      }).then(
        (stop) => (unmounted ? stop() : (stopClose = stop)),
        () => {},
      );
    }
    if (isDesktopShell()) void refusedHeard.then(() => !unmounted && opening.launchBatch([]));
    return () => {
      stopRecent();
      stopLogin();
      search.dispose();
      window.removeEventListener("focus", reread);
      document.removeEventListener("visibilitychange", onVisible);
      stops.forEach((stop) => stop());
      unmounted = true;
      stopClose?.();
      stopRefused?.();
    };
  }, []);

  useEvent("zoziveded:recent-updated", (payload) => {
    const entry = validateRecentEntry(payload);
    if (entry) store.merge(entry);
  });

  useEvent("zoziveded:playback-state", (payload) => playing.playbackState(payload));
  useEvent("zoziveded:music-playback-window", (payload) => playing.musicWindow(payload));
  useEvent("zoziveded:music-media-updated", (payload) => {
    if (payload?.fileId && payload.update) playing.musicUpdated(payload.fileId, payload.update);
  });
  useEvent("zoziveded:music-cover-updated", (payload) => {
    if (payload?.fileId && payload.url) playing.musicUpdated(payload.fileId, { poster: payload.url, posterOrigin: "remote" });
  });

  // The ambient backdrop restarts when the view or the poster changes.
  useEffect(() => {
    const element = frameElement.current;
    if (!element) return undefined;
    return startAmbientBackdrop(element);
  }, [view, playing.lastMedia.poster]);

  // The sign-in state's changes empty the pick codes tried by the back-fill.
  useEffect(() => {
    if (login.state === "signedIn" || login.state === "signedOut") triedPickCodes.current.clear();
  }, [login.state]);

  // Posters and cloud positions of the entries shown on home and recent.
  useEffect(() => {
    if (view !== "home" && view !== "recent") return undefined;
    return startRecentBackfill({
      page: view,
      entries: recent,
      cloudReady: login.state === "signedIn" && !login.retryAfterMs,
      tried: triedPickCodes.current,
      store,
      applyPoster: (path, poster, origin) => playing.posterFound(path, poster, origin),
    });
  }, [view, recent, login]);

  // TV mode: the default element after every change of view, and the keys.
  useEffect(() => {
    if (!tvMode) return undefined;
    const timer = setTimeout(() => focusDefault(), 0);
    return () => clearTimeout(timer);
  }, [view, tvMode]);

  useEffect(() => {
    const onKey = windowKeyHandler({
      tvMode,
      view: () => live.current.view,
      toggleMusic: () => void link.toggle().catch(() => {}),
      setDrawerOpen,
      back: () => backRef.current(),
    });
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  // ---- Rendering ------------------------------------------------------

  const favourites = useMemo(() => new Set(recent.filter((entry) => entry.favorite).map(mediaIdentity)), [recent]);
  const openSearchResult = (item: SearchItem) => {
    search.setText("");
    if (item.media) void opening.openMedia(item.media);
  };
  const openAccount = () => setAccountOpen(true);

  const frameClasses = ["app-shell"];
  if (windowsLook) frameClasses.push("is-windows");
  if (collapsed) frameClasses.push("is-sidebar-collapsed");
  if (tvMode && drawerOpen) frameClasses.push("is-tv-sidebar-open");
  const drag = windowsLook && !tvMode ? startWindowDrag : undefined;

  const context: ViewContext = {
    recent,
    recentHost,
    favourites,
    login,
    showProgress,
    recentHidden,
    localViewMode: viewMode,
    defaultRate,
    playing,
    switchView,
    openMedia: (media) => void opening.openMedia(media),
    openFile: () => void opening.openFile(),
    openUrlDialog: () => setUrlDialogOpen(true),
    openAccount,
    setLogin: (next) => signIn.replace(next),
    openCloudItem: (item, visible) => {
      const chosen = cloudOpening(item, visible, store.entries);
      if (!chosen) return;
      if ("failure" in chosen) {
        window.alert(chosen.failure);
        return;
      }
      if (chosen.forgetPickCode !== undefined) {
        const kept = store.entries.filter((entry) => entry.cloudPickCode !== chosen.forgetPickCode);
        if (kept.length !== store.entries.length) store.replace(kept, true);
      }
      void opening.openMedia(chosen.media, chosen.playlist);
    },
    searchText: search.text,
    setSearchText: (text) => search.setText(text),
    cloudSearches: search.cloudSearches,
    searchScope: search.scope,
    toggleRecentHidden: () => setRecentHidden(!recentHidden),
    setLocalViewMode: setViewMode,
    playLocalEntry: (entry, source, playlist) => void opening.openLocalEntry(entry, source, playlist),
    playLibraryEntry: (entry, queue, known) => opening.openLibraryEntry(entry, queue, known),
    libraryEntries: (entries) => search.libraryChanged(entries),
    openMediaWith: (media, playlist) => void opening.openMedia(media, playlist),
    musicBack,
    setMusicDetailOpen,
    musicDirectory,
    openMusicDirectory: setMusicDirectory,
  };

  // The music player bar: in the music view while a music window plays.
  const musicBar = () => {
    const { media, playlist } = playing.current;
    if (view !== "music-library" || tvMode || !media || media.kind !== "音乐" || !link.label) return null;
    if (playing.musicWindowClosed || playing.musicBarDismissed) return null;
    const tellWindow = (fileId: string, update: MusicMediaUpdate) => playing.musicChanged(fileId, update);
    return (
      <MusicPlayerBar
        media={media}
        playlist={playlist}
        favourites={favourites}
        state={playing.playState}
        looping={playing.looping}
        onOpen={() => void link.restore().catch(() => {})}
        onClose={() => {
          playing.musicBarDismissed = true;
          redraw(0);
        }}
        onSelect={(item) => void link.selectTrack(item)}
        onControl={(control) => {
          if (control.action === "previous") void link.step(-1);
          else if (control.action === "next") void link.step(1);
          else if (control.action === "toggle") void link.toggle().catch(() => {});
          else void link.seek(control.value).catch(() => {});
        }}
        onSetFavourites={(items, on) => void setFavourites(recentHost, items, on)}
        onRecommend={async (item) => {
          if (!item.musicFileId) throw new Error("当前音频尚未进入音乐库索引");
          await setMusicFeaturedTrack(item.musicFileId, true);
          if (isDesktopShell()) void sendToWindow("main", "zoziveded:music-library-updated", { reason: "featured" }).catch(() => {});
        }}
        onMusicUpdated={tellWindow}
        onClearQueue={() => void link.replaceQueue([media])}
        onRemove={(item) => void link.replaceQueue(playlist.filter((entry) => playlistKey(entry) !== playlistKey(item)))}
        onToggleLooping={() => void link.toggleLooping().catch(() => {})}
        completeCover={(fileId) => completeMusicTrackCover(fileId)}
      />
    );
  };

  const backLabel = view === "music-library" && musicDetailOpen ? "返回音乐库列表" : "返回首页";
  return (
    <main ref={frameElement} class={frameClasses.join(" ")} data-view={view}>
      {windowsLook && !tvMode ? <div class="windows-drag-strip" onMouseDown={drag} /> : null}
      {windowsLook && !tvMode ? <WindowControls onClose={() => void closeSequence()} /> : null}
      {tvMode && drawerOpen ? (
        <button type="button" class="tv-sidebar-scrim" aria-label="关闭导航" onClick={() => setDrawerOpen(false)} />
      ) : null}
      <Sidebar
        view={view}
        filesExpanded={filesExpanded}
        musicPlaying={playing.musicPlaying}
        tvMode={tvMode}
        tvOpen={drawerOpen}
        onSelect={switchView}
        onToggleFiles={() => {
          setFilesExpanded(!filesExpanded);
          switchView("files-overview");
        }}
        onMembership={() => {
          setMenuOpen(false);
          setSettingsOpen(true);
        }}
        onMouseDown={drag}
      />
      {!tvMode ? (
        <button
          type="button"
          class="sidebar-fold"
          aria-pressed={collapsed}
          aria-label={collapsed ? "展开侧边栏" : "收起侧边栏"}
          title={collapsed ? "展开侧边栏" : "收起侧边栏"}
          onClick={() => setCollapsed(!collapsed)}
        >
          <AppIcon name="panel" />
        </button>
      ) : null}
      <section class="workspace">
        <TopBar
          view={view}
          tvMode={tvMode}
          backLabel={backLabel}
          onBack={back}
          onOpenDrawer={() => setDrawerOpen(true)}
          searchText={search.text}
          onSearchText={(text) => search.setText(text)}
          onCloudSearch={() => search.searchCloud()}
          searchScope={search.scope}
          onSearchScope={(scope) => search.setScope(scope)}
          searchItems={search.items(recent)}
          libraryLoaded={search.libraryLoaded}
          onSearchResult={openSearchResult}
          login={login}
          onOpenAccount={openAccount}
          menuOpen={menuOpen}
          onMenuOpen={setMenuOpen}
          onHelp={() => {
            setMenuOpen(false);
            setHelpOpen(true);
          }}
          onSettings={() => {
            setMenuOpen(false);
            setSettingsOpen(true);
          }}
          onMouseDown={drag}
        />
        <div class="screen is-current" key={view}>
          {VIEWS[view](context)}
        </div>
        {musicBar()}
      </section>
      {urlDialogOpen ? (
        <MediaUrlDialog onClose={() => setUrlDialogOpen(false)} onSubmit={(media) => void opening.openMedia(media, [media])} />
      ) : null}
      {accountOpen ? (
        <AccountDialog
          login={login}
          onStartLogin={() => void signIn.startLogin()}
          onSignOut={() => void signIn.signOut()}
          onClose={() => setAccountOpen(false)}
        />
      ) : null}
      {helpOpen ? <HelpDialog onClose={() => setHelpOpen(false)} /> : null}
      {settingsOpen ? (
        <SettingsDialog
          onClose={() => setSettingsOpen(false)}
          onRateChange={setDefaultRate}
          onShowProgressChange={setShowProgress}
        />
      ) : null}
    </main>
  );
}
