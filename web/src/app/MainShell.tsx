// The main window: sidebar, top bar, the current view, the dialogs, and the
// state the views share (the recent list, the sign-in state, the current
// media and the playback window in use). Every play goes through
// `openMedia` into a playback window, except in TV mode, where the player
// is a view of this window.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { startAmbientBackdrop } from "../ambient/ambient-backdrop";
import { getQelMediaThumbnail, getQelPlaybackHistory } from "../bridge/cloud-bridge";
import { subscribe, useEvent } from "../bridge/events";
import { type LibraryEntry, getLibrarySnapshot } from "../bridge/library-bridge";
import { type LocalMediaEntry, type LocalSource, isLocalPlaybackMediaAvailable, listLocalMediaSiblings } from "../bridge/local-bridge";
import { closePlaybackCore, setHardwareAccelerationEnabled } from "../bridge/playback-core-bridge";
import { type Presentation, exitApplication, openPlaybackWindow, takeOpenArguments, upsertRecentHistory } from "../bridge/shell-bridge";
import { AccountDialog } from "../cloud/AccountDialog";
import "../cloud/account.css";
import type { CloudLoginState } from "../cloud/account-bridge";
import type { CloudSignIn } from "../cloud/sign-in";
import { AppIcon } from "../components/AppIcon";
import { MEDIA_FILE_FILTER, isPlayableName } from "../media/file-kinds";
import { MediaAddressError, isPlayableMedia, localMediaRecord, mediaFromAddress, planLaunch } from "../media/media-builders";
import {
  type MediaItem,
  isPlaceholderPoster,
  mediaIdentity,
  placeholderPoster,
  seriesKeyOf,
  sortPlaylist,
  toPlaybackMedia,
} from "../media/media-model";
import { claimPosterPath, findLocalPoster } from "../media/poster-lookup";
import { type RecentHistoryEntry, validateRecentEntry } from "../media/recent-history";
import { readHardwareAcceleration, readHistoryPreferences, readPlaybackPreferences, recordedPosition } from "../media/storage";
import { PlayerScreen } from "../player/PlayerScreen";
import { openDialog, revealItemInDir, windowControl } from "../shell/shell-commands";
import { errorMessage, isDesktopShell } from "../shell/transport";
import { onCloseRequested } from "../shell/window-events";
import { CloudPage } from "../views/cloud/CloudPage";
import { FilesOverviewPage } from "../views/files/FilesOverviewPage";
import { MediaUrlDialog } from "../views/files/MediaUrlDialog";
import { HomePage } from "../views/home/HomePage";
import { LibraryPage } from "../views/library/LibraryPage";
import { type ViewMode, LocalMediaPage } from "../views/local/LocalMediaPage";
import { MusicLibraryPage } from "../views/music/MusicLibraryPage";
import { RecentPage } from "../views/recent/RecentPage";
import { type SearchItem, buildSearchItems } from "./global-search";
import { type MusicPlayState, PlaybackLink } from "./playback-link";
import { posterResolved, recordProgress, setFavourites } from "./recent-actions";
import { type MusicFieldsUpdate, applyLocalMark, updateMusicEntries, updateMusicMedia } from "./recent-edits";
import { RecentStore } from "./recent-store";
import { SearchHistoryStore } from "./search-history-store";
import { Sidebar } from "./Sidebar";
import { type SearchScope, TopBar } from "./TopBar";
import { type Direction, focusDefault, focusInDirection } from "./tv-focus";
import type { ViewName } from "./views";
import { WindowControls, startWindowDrag } from "./WindowControls";

const BACKFILL_DELAY_MS = 1200;

export interface MainShellProps {
  signIn: CloudSignIn;
  windowsLook: boolean;
  tvMode: boolean;
}

const EMPTY_MEDIA: MediaItem = {
  title: "",
  kind: "视频",
  src: "",
  poster: placeholderPoster("视频"),
  source: "",
  posterOrigin: "fallback",
};

const editable = (target: EventTarget | null) =>
  target instanceof Element && target.closest('input, textarea, select, [contenteditable="true"]') !== null;

export function MainShell({ signIn, windowsLook, tvMode }: MainShellProps) {
  const [view, setView] = useState<ViewName>("home");
  const [collapsed, setCollapsed] = useState(false);
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [filesExpanded, setFilesExpanded] = useState(true);
  const [menuOpen, setMenuOpen] = useState(false);
  const [urlDialogOpen, setUrlDialogOpen] = useState(false);
  const [accountOpen, setAccountOpen] = useState(false);
  const [searchText, setSearchText] = useState("");
  const [, setCloudSearchCounter] = useState(0);
  const [searchScope, setSearchScope] = useState<SearchScope>("all");
  const [viewMode, setViewMode] = useState<ViewMode>("grid");
  const [defaultRate] = useState(() => readPlaybackPreferences().defaultPlaybackRate);
  const [showProgress] = useState(() => readHistoryPreferences().rememberProgress);
  const store = useMemo(() => new RecentStore(true), []);
  const searchHistory = useMemo(() => new SearchHistoryStore(), []);
  const [recent, setRecent] = useState<RecentHistoryEntry[]>([]);
  const [login, setLogin] = useState<CloudLoginState>(signIn.state);
  const [libraryEntries, setLibraryEntries] = useState<LibraryEntry[]>([]);
  const [libraryLoaded, setLibraryLoaded] = useState(false);
  const [lastMedia, setLastMedia] = useState<MediaItem>(EMPTY_MEDIA);
  const [current, setCurrentState] = useState<{ media: MediaItem | null; playlist: MediaItem[] }>({ media: null, playlist: [] });
  const [playState, setPlayState] = useState<MusicPlayState>({ playing: false, currentTime: 0, duration: 0 });
  const [looping, setLooping] = useState(false);
  const [, setMusicWindowClosed] = useState(false);
  const [, setMusicBarDismissed] = useState(false);
  const [recentHidden, setRecentHidden] = useState(false);
  const shellElement = useRef<HTMLElement>(null);
  const closing = useRef(false);
  const triedPickCodes = useRef(new Set<string>());
  const launchChain = useRef<Promise<void>>(Promise.resolve());

  // The latest values for the asynchronous steps.
  const live = useRef({ recent, login, current, playState, looping, view, libraryEntries });
  live.current = { recent, login, current, playState, looping, view, libraryEntries };

  const setCurrent = (media: MediaItem | null, playlist: MediaItem[]) => {
    live.current.current = { media, playlist };
    setCurrentState({ media, playlist });
  };

  const link = useMemo(
    () =>
      new PlaybackLink({
        current: () => live.current.current,
        setCurrent,
        playState: () => live.current.playState,
        setPlayState,
        looping: () => live.current.looping,
        setLooping: (on) => {
          live.current.looping = on;
          setLooping(on);
        },
        open: (media, playlist, presentation) => openMedia(media, playlist, presentation),
      }),
    [],
  );
  const recentHost = useMemo(() => ({ store, otherWindow: () => link.label }), []);

  // ---- Opening media --------------------------------------------------

  const openMedia = async (media: MediaItem, playlist: MediaItem[] = [], presentation: Presentation = "window") => {
    if (!isPlayableMedia(media)) {
      window.alert("该文件不是支持的视频或音乐文件");
      return;
    }
    if (media.cloudPickCode && live.current.login.state !== "signedIn") {
      setAccountOpen(true);
      return;
    }
    const chosen = { ...media, position: recordedPosition(media.position) };
    setLastMedia(chosen);
    const series = seriesKeyOf(chosen);
    const base =
      playlist.length > 0 || !series
        ? playlist
        : live.current.recent.map(toPlaybackMedia).filter((item) => seriesKeyOf(item) === series);
    const list = sortPlaylist([
      ...base.filter(isPlayableMedia).map((item) => ({ ...item, position: recordedPosition(item.position) })),
      chosen,
    ]);
    setCurrent(chosen, list);
    if (chosen.kind === "音乐") {
      setMusicWindowClosed(false);
      setMusicBarDismissed(false);
    }
    if (tvMode) {
      switchView("player");
      return;
    }
    try {
      const { label } = await openPlaybackWindow(chosen, list, chosen.kind === "视频" ? "window" : presentation);
      link.label = label;
      if (chosen.kind === "音乐") {
        setPlayState({ playing: true, currentTime: chosen.position ?? 0, duration: chosen.duration ?? 0 });
        void link.sendControl("play").catch(() => {});
        if (live.current.looping) void link.sendControl("loop", 1).catch(() => {});
      }
    } catch (error) {
      window.alert(errorMessage(error, "播放窗口打开失败"));
    }
  };

  const applyPoster = (path: string, poster: string, origin: string) => {
    store.replace(store.entries.map((entry) => (entry.path === path ? { ...entry, poster, posterOrigin: origin } : entry)));
    setLastMedia((media) => (media.path === path ? { ...media, poster, posterOrigin: origin } : media));
  };

  const lookUpPoster = async (path: string) => {
    if (!claimPosterPath(path)) return;
    const found = await findLocalPoster(path, false);
    if (found) applyPoster(path, found.poster, found.origin);
  };

  const openLocalPath = async (rawPath: string, list?: string[]) => {
    const path = rawPath.trim();
    if (!path || !isPlayableName(path)) return;
    let available = false;
    try {
      available = await isLocalPlaybackMediaAvailable(path);
    } catch {
      available = false;
    }
    if (!available) {
      window.alert("本地媒体文件不存在或当前不可读取");
      return;
    }
    let paths: string[] = [];
    if (list) paths = list.filter(isPlayableName);
    else {
      try {
        paths = (await listLocalMediaSiblings(path)).map((item) => item.path);
      } catch {
        paths = [];
      }
    }
    const recentByPath = new Map(live.current.recent.filter((entry) => entry.path).map((entry) => [entry.path!, entry]));
    const records = paths.map((item) => {
      const entry = recentByPath.get(item);
      return localMediaRecord(item, { position: recordedPosition(entry?.position), duration: entry?.duration ?? 0 });
    });
    const own = recentByPath.get(path);
    const media =
      records.find((record) => record.path === path) ??
      localMediaRecord(path, { source: "本地文件", position: recordedPosition(own?.position), duration: own?.duration ?? 0 });
    await openMedia(media, records.length > 0 ? records : [media]);
    void lookUpPoster(path);
  };

  const openFile = async () => {
    try {
      const chosen = await openDialog({ multiple: false, directory: false, filters: [MEDIA_FILE_FILTER] });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (path) await openLocalPath(path);
    } catch {
      // A dialog that cannot open changes nothing.
    }
  };

  const openAddress = async (address: string) => {
    let media: MediaItem;
    try {
      media = mediaFromAddress(address);
    } catch (error) {
      window.alert(error instanceof MediaAddressError ? error.message : "网络媒体地址无法播放");
      return;
    }
    await openMedia(media, [media]);
  };

  const handleInputs = async (inputs: string[]) => {
    const plan = planLaunch(inputs);
    if (plan.kind === "address") await openAddress(plan.address);
    else if (plan.kind === "local") await openLocalPath(plan.path, plan.list);
  };

  // Launch arguments: one batch after the other, each joined with what is
  // still pending on the native side.
  const launchBatch = (eventInputs: string[]) => {
    launchChain.current = launchChain.current.then(async () => {
      let pending: string[] = [];
      try {
        pending = await takeOpenArguments();
      } catch {
        pending = [];
      }
      await handleInputs([...new Set([...eventInputs, ...pending])]);
    }).catch(() => {});
  };

  const playLocalEntry = async (entry: LocalMediaEntry, source: LocalSource, playlist: MediaItem[]) => {
    const own = live.current.recent.find((item) => item.path === entry.path);
    const media =
      playlist.find((item) => item.path === entry.path) ??
      localMediaRecord(entry.path, {
        source: `本地文件 / ${source.name}`,
        position: recordedPosition(own?.position),
        duration: own?.duration ?? 0,
      });
    await openMedia({ ...media, position: recordedPosition(media.position) }, playlist.length > 0 ? playlist : [media]);
    void lookUpPoster(entry.path);
  };

  const revealPath = async (path: string) => {
    try {
      await revealItemInDir([path]);
    } catch {
      window.alert("无法打开该文件所在目录，请确认文件仍然存在。");
    }
  };

  const localMark = (entry: LocalMediaEntry, source: LocalSource, mark: { favorite?: boolean; watched?: boolean }) => {
    const next = applyLocalMark(
      store.entries,
      { path: entry.path, fileName: entry.fileName, kind: entry.mediaType === "audio" ? "音乐" : "视频", sourceName: source.name },
      mark,
      Date.now(),
    );
    if (next) store.replace(next);
  };

  const openMusicCollection = (entry: RecentHistoryEntry) => {
    const type = entry.musicCollectionType ?? (entry.musicAlbum ? "album" : entry.musicArtist ? "artist" : undefined);
    const title = (entry.musicCollectionTitle ?? (type === "album" ? entry.musicAlbum : entry.musicArtist) ?? "").trim();
    if (!type || !title) {
      window.alert("这条音乐记录没有可用的专辑或艺人目录信息。");
      return;
    }
    switchView("music-library");
  };

  const setFavouritesByKeys = (keys: string[], favorite: boolean) => {
    const wanted = new Set(keys);
    const medias = store.entries.filter((entry) => wanted.has(mediaIdentity(entry))).map(toPlaybackMedia);
    void setFavourites(recentHost, medias, favorite);
  };

  // ---- Views and keys -------------------------------------------------

  const switchView = (next: ViewName) => {
    const from = live.current.view;
    if (next === "cloud" || from === "cloud" || (next !== "music-library" && from === "music-library")) {
      setSearchText("");
      setCloudSearchCounter(0);
    }
    live.current.view = next;
    setView(next);
    setMenuOpen(false);
    setDrawerOpen(false);
  };

  const back = () => {
    if (tvMode && drawerOpen) return setDrawerOpen(false);
    if (urlDialogOpen) return setUrlDialogOpen(false);
    if (accountOpen) return setAccountOpen(false);
    if (menuOpen) return setMenuOpen(false);
    if (view === "player") {
      void closePlaybackCore().catch(() => {});
      setCurrent(null, []);
      return switchView("home");
    }
    if (view === "home") {
      if (tvMode) setDrawerOpen(true);
      return;
    }
    switchView("home");
  };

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
      live.current.login = next;
      setLogin(next);
    });
    void store.load();
    void searchHistory.load();
    void signIn.readAtStart();
    getLibrarySnapshot().then(
      (snapshot) => {
        setLibraryEntries(Array.isArray(snapshot?.entries) ? snapshot.entries : []);
        setLibraryLoaded(true);
      },
      () => {
        setLibraryEntries([]);
        setLibraryLoaded(true);
      },
    );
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
      subscribe("zoziveded:open-arguments", (inputs) => launchBatch(Array.isArray(inputs) ? inputs : [])),
      subscribe("zoz://drag-drop", (payload) => void handleInputs(payload?.paths ?? [])),
    ];
    // The close request of the window: once the closing sequence runs,
    // later requests pass through and close the window.
    let stopClose: (() => void) | undefined;
    let unmounted = false;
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
    if (isDesktopShell()) launchBatch([]);
    return () => {
      stopRecent();
      stopLogin();
      searchHistory.dispose();
      window.removeEventListener("focus", reread);
      document.removeEventListener("visibilitychange", onVisible);
      stops.forEach((stop) => stop());
      unmounted = true;
      stopClose?.();
    };
  }, []);

  useEvent("zoziveded:recent-updated", (payload) => {
    const entry = validateRecentEntry(payload);
    if (entry) store.merge(entry);
  });

  useEvent("zoziveded:playback-state", (payload) => {
    if (!payload?.media || payload.media.kind !== "音乐") return;
    setCurrent(payload.media, live.current.current.playlist);
    setPlayState({ playing: payload.playing, currentTime: payload.currentTime, duration: payload.duration });
  });

  useEvent("zoziveded:music-playback-window", (payload) => {
    if (payload?.mode === "mini") {
      setMusicWindowClosed(false);
      setMusicBarDismissed(false);
    } else if (payload?.mode === "closed") {
      setMusicWindowClosed(true);
      if (live.current.current.media?.kind === "音乐") setCurrent(null, []);
      else setCurrent(live.current.current.media, []);
      link.label = null;
      setPlayState({ playing: false, currentTime: 0, duration: 0 });
    }
  });

  // A track changed in the playback window (its name or cover).
  const applyMusicUpdate = (fileId: string, update: MusicFieldsUpdate) => {
    const { media, playlist } = live.current.current;
    setCurrent(media ? updateMusicMedia(media, fileId, update) : null, playlist.map((item) => updateMusicMedia(item, fileId, update)));
    setLastMedia((last) => updateMusicMedia(last, fileId, update));
    const entries = updateMusicEntries(store.entries, fileId, update);
    if (entries) store.replace(entries);
  };
  useEvent("zoziveded:music-media-updated", (payload) => {
    if (payload?.fileId && payload.update) applyMusicUpdate(payload.fileId, payload.update);
  });
  useEvent("zoziveded:music-cover-updated", (payload) => {
    if (payload?.fileId && payload.url) applyMusicUpdate(payload.fileId, { poster: payload.url, posterOrigin: "remote" });
  });

  // The search history follows the search text.
  useEffect(() => searchHistory.typed(searchText), [searchText]);

  // The ambient backdrop restarts when the view or the poster changes.
  useEffect(() => {
    const element = shellElement.current;
    if (!element) return undefined;
    return startAmbientBackdrop(element);
  }, [view, lastMedia.poster]);

  // The sign-in state's changes empty the pick codes tried by the back-fill.
  useEffect(() => {
    if (login.state === "signedIn" || login.state === "signedOut") triedPickCodes.current.clear();
  }, [login.state]);

  // Posters and cloud positions of the entries shown on home and recent.
  useEffect(() => {
    if (view !== "home" && view !== "recent") return undefined;
    let still = true;
    const timer = setTimeout(() => {
      const local = recent.filter((entry) => entry.path && entry.posterOrigin !== "metadata").slice(0, view === "home" ? 3 : 12);
      for (const entry of local) {
        const path = entry.path!;
        if (!claimPosterPath(path)) continue;
        void findLocalPoster(path, true).then((found) => {
          if (still && found) applyPoster(path, found.poster, found.origin);
        });
      }
      if (login.state !== "signedIn" || login.retryAfterMs) return;
      const cloud = recent
        .filter((entry) => entry.cloudPickCode && ((entry.position ?? 0) === 0 || isPlaceholderPoster(entry.poster)))
        .slice(0, 6);
      for (const entry of cloud) {
        const pickCode = entry.cloudPickCode!;
        if (triedPickCodes.current.has(pickCode)) continue;
        triedPickCodes.current.add(pickCode);
        void (async () => {
          const history = (entry.position ?? 0) === 0 ? await getQelPlaybackHistory(pickCode, entry.kind).catch(() => null) : null;
          let poster = entry.poster;
          if (isPlaceholderPoster(poster)) {
            poster = (await getQelMediaThumbnail(pickCode, entry.kind, history?.thumb).catch(() => null)) ?? "";
          }
          if (!still || (!poster && !history)) return;
          const updated: RecentHistoryEntry = { ...entry };
          if (poster && poster !== entry.poster) {
            updated.poster = poster;
            updated.posterOrigin = "remote";
          }
          if ((entry.position ?? 0) === 0 && history && typeof history.time === "number") updated.position = history.time;
          if (history && typeof history.addTime === "number") updated.updatedAt = Math.max(entry.updatedAt, history.addTime * 1000);
          store.replace(store.entries.map((item) => (item.cloudPickCode === pickCode ? updated : item)));
          void upsertRecentHistory(updated).catch((error) => console.error("最近播放记录保存失败", error));
        })();
      }
    }, BACKFILL_DELAY_MS);
    return () => {
      still = false;
      clearTimeout(timer);
    };
  }, [view, recent, login]);

  // TV mode: the default element after every change of view, and the keys.
  useEffect(() => {
    if (!tvMode) return undefined;
    const timer = setTimeout(() => focusDefault(), 0);
    return () => clearTimeout(timer);
  }, [view, tvMode]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.metaKey || event.ctrlKey || event.altKey || editable(event.target)) return;
      const state = live.current;
      if (!tvMode) {
        if (state.view === "music-library" && event.key === " " && !event.repeat) {
          event.preventDefault();
          void link.toggle().catch(() => {});
        }
        return;
      }
      const directions: Record<string, Direction> = { ArrowLeft: "left", ArrowRight: "right", ArrowUp: "up", ArrowDown: "down" };
      const direction = directions[event.key];
      const playerPanel = () =>
        document.querySelector(".player-adjust-panel.is-open, .playlist-panel.is-open, .subtitle-search-layer, .shortcut-help-layer");
      if (direction) {
        const drawer = document.querySelector(".app-shell.is-tv-sidebar-open");
        if (drawer) {
          event.preventDefault();
          if (direction === "right") {
            setDrawerOpen(false);
            document.querySelector<HTMLElement>(".screen button, .screen [tabindex]")?.focus({ preventScroll: true });
          } else focusInDirection(direction);
          return;
        }
        if (direction === "left" && state.view !== "player" && !document.querySelector(".modal-layer, .modal-backdrop, .subtitle-search-layer")) {
          event.preventDefault();
          setDrawerOpen(true);
          setTimeout(() => document.querySelector<HTMLElement>(".tv-sidebar .nav-item")?.focus({ preventScroll: true }), 0);
          return;
        }
        if (state.view === "player" && !playerPanel()) return;
        if (focusInDirection(direction)) event.preventDefault();
        return;
      }
      if (["Escape", "Backspace", "BrowserBack", "GoBack"].includes(event.key)) {
        if ((event.key === "Escape" || event.key === "Backspace") && state.view === "player" && playerPanel()) return;
        event.preventDefault();
        backRef.current();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);
  const backRef = useRef(back);
  backRef.current = back;

  // ---- Rendering ------------------------------------------------------

  const searchItems = useMemo(() => buildSearchItems(recent, libraryEntries), [recent, libraryEntries]);
  const favourites = useMemo(() => new Set(recent.filter((entry) => entry.favorite).map(mediaIdentity)), [recent]);
  const openSearchResult = (item: SearchItem) => {
    setSearchText("");
    if (item.media) void openMedia(item.media);
  };
  const openAccount = () => setAccountOpen(true);

  const shellClasses = ["app-shell"];
  if (windowsLook) shellClasses.push("is-windows");
  if (collapsed) shellClasses.push("is-sidebar-collapsed");
  if (tvMode && drawerOpen) shellClasses.push("is-tv-sidebar-open");
  const drag = windowsLook && !tvMode ? startWindowDrag : undefined;
  const musicPlaying = current.media?.kind === "音乐" && playState.playing;

  let page: preact.JSX.Element;
  switch (view) {
    case "files-overview":
      page = <FilesOverviewPage onSwitch={switchView} />;
      break;
    case "cloud":
      page = <CloudPage login={login} onOpenAccount={openAccount} />;
      break;
    case "local":
      page = (
        <LocalMediaPage
          viewMode={viewMode}
          onViewMode={setViewMode}
          recent={recent}
          onOpenFile={() => void openFile()}
          onPlayEntry={(entry, source, playlist) => void playLocalEntry(entry, source, playlist)}
          onRevealPath={(path) => void revealPath(path)}
          onSetFavorite={(entry, source, favorite) => localMark(entry, source, { favorite })}
          onMarkWatched={(entry, source, watched) => localMark(entry, source, { watched })}
        />
      );
      break;
    case "recent":
      page = (
        <RecentPage
          onOpenMedia={(media) => void openMedia(media)}
          onOpenFile={() => void openFile()}
          onOpenUrl={() => setUrlDialogOpen(true)}
          recent={recent}
          showProgress={showProgress}
          onClearAll={() => store.clearAll()}
          onDeleteKey={(key) => store.deleteKeys([key])}
          onDeleteKeys={(keys) => store.deleteKeys(keys)}
          onSetFavorites={setFavouritesByKeys}
          onRevealPath={(path) => void revealPath(path)}
          onOpenMusicCollection={openMusicCollection}
        />
      );
      break;
    case "library":
      page = <LibraryPage login={login} onOpenAccount={openAccount} />;
      break;
    case "music-library":
      page = <MusicLibraryPage login={login} onOpenAccount={openAccount} />;
      break;
    case "player":
      page = current.media ? (
        <PlayerScreen
          media={current.media}
          playlist={current.playlist}
          favoriteIdentities={favourites}
          defaultRate={defaultRate}
          nativeVideoAvailable={false}
          nativeVideoReady={false}
          inline
          onAddFile={() => void openFile()}
          onSelectMedia={(media) => {
            if (!isPlayableMedia(media)) return;
            setCurrent(media, current.playlist);
            setLastMedia(media);
          }}
          onSetFavorites={(medias, favorite) => void setFavourites(recentHost, medias, favorite)}
          onPosterResolved={(poster, origin) => {
            const media = live.current.current.media;
            if (media) void posterResolved(recentHost, media, poster, origin, false);
          }}
          onRecordProgress={(position, duration) => {
            const media = live.current.current.media;
            return media ? recordProgress(recentHost, media, position, duration) : Promise.resolve();
          }}
          onChooseSubtitleFile={async () => null}
          onMusicUpdated={(fileId, update) => applyMusicUpdate(fileId, update)}
          onFlushHandler={() => {}}
        />
      ) : (
        <div />
      );
      break;
    default:
      page = (
        <HomePage
          onOpenFile={() => void openFile()}
          onOpenUrl={() => setUrlDialogOpen(true)}
          onOpenMedia={(media) => void openMedia(media)}
          recent={recent}
          recentHidden={recentHidden}
          onToggleRecentHidden={() => setRecentHidden(!recentHidden)}
          onShowRecent={() => switchView("recent")}
          showProgress={showProgress}
        />
      );
  }

  const backLabel = "返回首页";
  return (
    <main ref={shellElement} class={shellClasses.join(" ")} data-view={view}>
      {windowsLook && !tvMode ? <div class="windows-drag-strip" onMouseDown={drag} /> : null}
      {windowsLook && !tvMode ? <WindowControls onClose={() => void closeSequence()} /> : null}
      {tvMode && drawerOpen ? (
        <button type="button" class="tv-sidebar-scrim" aria-label="关闭导航" onClick={() => setDrawerOpen(false)} />
      ) : null}
      <Sidebar
        view={view}
        filesExpanded={filesExpanded}
        musicPlaying={musicPlaying}
        tvMode={tvMode}
        tvOpen={drawerOpen}
        onSelect={switchView}
        onToggleFiles={() => {
          setFilesExpanded(!filesExpanded);
          switchView("files-overview");
        }}
        onMembership={() => setMenuOpen(false)}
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
          searchText={searchText}
          onSearchText={setSearchText}
          onCloudSearch={() => setCloudSearchCounter((count) => count + 1)}
          searchScope={searchScope}
          onSearchScope={setSearchScope}
          searchItems={searchItems}
          libraryLoaded={libraryLoaded}
          onSearchResult={openSearchResult}
          login={login}
          onOpenAccount={openAccount}
          menuOpen={menuOpen}
          onMenuOpen={setMenuOpen}
          onHelp={() => setMenuOpen(false)}
          onSettings={() => setMenuOpen(false)}
          onMouseDown={drag}
        />
        <div class="screen is-current" key={view}>
          {page}
        </div>
      </section>
      {urlDialogOpen ? (
        <MediaUrlDialog onClose={() => setUrlDialogOpen(false)} onSubmit={(media) => void openMedia(media, [media])} />
      ) : null}
      {accountOpen ? (
        <AccountDialog
          login={login}
          onStartLogin={() => void signIn.startLogin()}
          onSignOut={() => void signIn.signOut()}
          onClose={() => setAccountOpen(false)}
        />
      ) : null}
    </main>
  );
}
