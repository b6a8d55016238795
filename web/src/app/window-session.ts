// The main window's state and its parts, made once and wired to each
// other: the recent list and the sign-in state the views share, the
// preferences the settings dialog changes, the frame and the dialogs,
// the search, what plays with the link to the playback window in use, the
// opening of media, the launch inputs, the closing and the music bar. The
// window renders the fields, binds `start` to its lifetime and passes what
// the user does to the parts; `onChange` redraws it.
import type { CloudLoginState } from "../cloud/account-commands";
import { cloudOpening } from "../cloud/cloud-records";
import type { CloudFileItem } from "../cloud/cloud-commands";
import type { CloudSignIn } from "../cloud/sign-in";
import type { EventMap, EventName, PageEvents } from "../events/events";
import { type RecentHistoryEntry, mediaIdentity } from "../media/media-model";
import { type FoundPoster, claimPosterPath } from "../media/poster-lookup";
import { readHardwareAcceleration, readHistoryPreferences, readPlaybackPreferences } from "../media/storage";
import { accountKey } from "../music/music-logic";
import { setFavourites } from "../recent/recent-actions";
import type { BackfillRequest } from "../recent/recent-backfill";
import { validateRecentEntry } from "../recent/recent-history";
import type { RecentStore } from "../recent/recent-store";
import type { CloseRequestHandler } from "../shell/window-events";
import type { SearchItem } from "./global-search";
import { LaunchInputs } from "./launch-inputs";
import { MediaOpening } from "./media-opening";
import { MusicBar } from "./music-bar";
import { NowPlaying } from "./now-playing";
import type { PlaybackLink } from "./playback-link";
import type { ViewName } from "./views";
import { WindowClosing } from "./window-closing";
import { WindowDialogs } from "./window-dialogs";
import { WindowFrame } from "./window-frame";
import { windowKeyHandler } from "./window-keys";
import { WindowSearch } from "./window-search";

export interface MainWindowCommands {
  closePlaybackCore(): Promise<unknown>;
  setHardwareAcceleration(enabled: boolean): Promise<unknown>;
  // The music library's caches follow the account signed in.
  noteMusicAccount(key: string | null): void;
  exitApplication(): Promise<unknown>;
  destroyWindow(): Promise<unknown>;
  setFeaturedTrack(fileId: string, featured: boolean): Promise<unknown>;
  completeCover(fileId: string): Promise<string | null>;
  findLocalPoster(path: string, storeData: boolean): Promise<FoundPoster | null>;
  startBackfill(request: BackfillRequest): () => void;
}

export interface MainWindowEvents {
  subscribe<K extends EventName>(name: K, handler: (payload: EventMap[K]) => void): () => void;
  subscribeConfirmed<K extends EventName>(name: K, handler: (payload: EventMap[K]) => void): Promise<() => void>;
  onCloseRequested(handler: CloseRequestHandler): Promise<() => void>;
  sendToWindow<K extends keyof PageEvents>(label: string, name: K, payload: PageEvents[K]): Promise<void>;
}

export interface MainWindowDeps {
  signIn: Pick<CloudSignIn, "state" | "subscribe" | "readAtStart" | "replace" | "startLogin" | "signOut">;
  store: RecentStore;
  tvMode: boolean;
  commands: MainWindowCommands;
  events: MainWindowEvents;
  desktop(): boolean;
  alert(text: string): void;
  onChange(): void;
}

export class MainWindowSession {
  recent: RecentHistoryEntry[] = [];
  login: CloudLoginState;
  defaultRate = readPlaybackPreferences().defaultPlaybackRate;
  showProgress = readHistoryPreferences().rememberProgress;
  readonly store: RecentStore;
  readonly recentHost: { store: RecentStore; otherWindow(): string | null };
  readonly dialogs: WindowDialogs;
  readonly frame: WindowFrame;
  readonly search: WindowSearch;
  readonly playing: NowPlaying;
  readonly link: PlaybackLink;
  readonly opening: MediaOpening;
  readonly launch: LaunchInputs;
  readonly closing: WindowClosing;
  readonly musicBar: MusicBar;
  // The pick codes the back-fill asked about, until the sign-in state changes.
  private readonly triedPickCodes = new Set<string>();
  private favouritesFor: { recent: RecentHistoryEntry[]; set: Set<string> } | null = null;

  constructor(private readonly deps: MainWindowDeps) {
    const { store, tvMode, commands, events, onChange } = deps;
    this.store = store;
    this.login = deps.signIn.state;
    this.search = new WindowSearch(onChange);
    this.playing = new NowPlaying({
      store,
      open: (media, playlist, presentation) => this.opening.openMedia(media, playlist, presentation),
      onChange,
    });
    const link = (this.link = this.playing.link);
    this.recentHost = { store, otherWindow: () => link.label };
    this.dialogs = new WindowDialogs(onChange);
    this.frame = new WindowFrame({
      tvMode,
      dialogs: this.dialogs,
      clearSearch: () => this.search.clear(),
      leavePlayer: () => {
        void commands.closePlaybackCore().catch(() => {});
        this.playing.setCurrent(null, []);
      },
      onChange,
    });
    this.opening = new MediaOpening({
      tvMode,
      link,
      recent: () => this.recent,
      signedIn: () => this.login.state === "signedIn",
      looping: () => this.playing.looping,
      showAccount: () => this.dialogs.setAccount(true),
      chosen: (media, playlist) => this.playing.chosen(media, playlist),
      showPlayer: () => this.frame.switchView("player"),
      musicStarted: (media) => this.playing.musicStarted(media),
      lookUpPoster: (path) => void this.lookUpPoster(path),
      alert: (text) => deps.alert(text),
    });
    this.launch = new LaunchInputs({
      subscribe: events.subscribe,
      subscribeConfirmed: events.subscribeConfirmed,
      desktop: deps.desktop,
      launchBatch: (inputs) => this.opening.launchBatch(inputs),
      openInputs: (inputs) => this.opening.openInputs(inputs),
      alert: (text) => deps.alert(text),
    });
    this.closing = new WindowClosing({
      flush: () => link.flush(),
      clearHistoryOnExit: () => readHistoryPreferences().clearHistoryOnExit,
      clearHistory: () => store.clearForExit(),
      exitApplication: commands.exitApplication,
      destroyWindow: commands.destroyWindow,
      onCloseRequested: events.onCloseRequested,
      desktop: deps.desktop,
    });
    this.musicBar = new MusicBar({
      playing: this.playing,
      link,
      setFavourites: (items, on) => void setFavourites(this.recentHost, items, on),
      setFeaturedTrack: commands.setFeaturedTrack,
      completeCover: commands.completeCover,
      sendToWindow: events.sendToWindow,
      desktop: deps.desktop,
      onChange,
    });
  }

  // The identities of the recent list's favourites.
  get favourites(): Set<string> {
    if (this.favouritesFor?.recent !== this.recent) {
      this.favouritesFor = { recent: this.recent, set: new Set(this.recent.filter((entry) => entry.favorite).map(mediaIdentity)) };
    }
    return this.favouritesFor.set;
  }

  // The window's lifetime: the recent list and the sign-in state followed,
  // both read, the library read for the search, the hardware decoding set
  // on the desktop, the recent list read again when the window comes back,
  // the launch inputs and close requests taken, and the other windows'
  // events heard. Gives back what stops it all.
  start(): () => void {
    const { store, signIn, commands, events, onChange } = this.deps;
    const playing = this.playing;
    const stopRecent = store.subscribe((entries) => {
      this.recent = entries;
      onChange();
    });
    const stopLogin = signIn.subscribe((next) => {
      // Before any view renders with the new state.
      commands.noteMusicAccount(next.state === "signedIn" ? accountKey(next) : null);
      this.login = next;
      onChange();
    });
    void store.load();
    this.search.loadHistory();
    void signIn.readAtStart();
    this.search.loadLibrary();
    if (this.deps.desktop()) void commands.setHardwareAcceleration(readHardwareAcceleration()).catch(() => {});
    const reread = () => void store.reread();
    const onVisible = () => {
      if (document.visibilityState === "visible") reread();
    };
    window.addEventListener("focus", reread);
    document.addEventListener("visibilitychange", onVisible);
    const stopLaunch = this.launch.listen();
    const stopClose = this.closing.listen();
    const stops = [
      events.subscribe("zoziveded:recent-updated", (payload) => {
        const entry = validateRecentEntry(payload);
        if (entry) store.merge(entry);
      }),
      events.subscribe("zoziveded:playback-state", (payload) => playing.playbackState(payload)),
      events.subscribe("zoziveded:music-playback-window", (payload) => playing.musicWindow(payload)),
      events.subscribe("zoziveded:music-media-updated", (payload) => {
        if (payload?.fileId && payload.update) playing.musicUpdated(payload.fileId, payload.update);
      }),
      events.subscribe("zoziveded:music-cover-updated", (payload) => {
        if (payload?.fileId && payload.url) playing.musicUpdated(payload.fileId, { poster: payload.url, posterOrigin: "remote" });
      }),
    ];
    return () => {
      stopRecent();
      stopLogin();
      this.search.dispose();
      window.removeEventListener("focus", reread);
      document.removeEventListener("visibilitychange", onVisible);
      stopLaunch();
      stopClose();
      stops.forEach((stop) => stop());
    };
  }

  // The sign-in state the window shows: a change to signed in or out
  // empties the pick codes tried by the back-fill.
  loginShown(state: CloudLoginState["state"]): void {
    if (state === "signedIn" || state === "signedOut") this.triedPickCodes.clear();
  }

  // Posters and cloud positions of the entries home and recent show, for
  // the view, list and sign-in state the window rendered.
  backfill(view: ViewName, recent: RecentHistoryEntry[], login: CloudLoginState): (() => void) | undefined {
    if (view !== "home" && view !== "recent") return undefined;
    return this.deps.commands.startBackfill({
      page: view,
      entries: recent,
      cloudReady: login.state === "signedIn" && !login.retryAfterMs,
      tried: this.triedPickCodes,
      store: this.store,
      applyPoster: (path, poster, origin) => this.playing.posterFound(path, poster, origin),
    });
  }

  keyHandler(): (event: KeyboardEvent) => void {
    return windowKeyHandler({
      tvMode: this.deps.tvMode,
      view: () => this.frame.view,
      toggleMusic: () => void this.link.toggle().catch(() => {}),
      setDrawerOpen: (open) => this.frame.setDrawerOpen(open),
      back: () => this.frame.back(),
    });
  }

  // ---- what the views and the frame ask for ----

  setLogin(next: CloudLoginState): void {
    this.deps.signIn.replace(next);
  }

  startLogin(): void {
    void this.deps.signIn.startLogin();
  }

  signOut(): void {
    void this.deps.signIn.signOut();
  }

  setDefaultRate(rate: number): void {
    if (rate === this.defaultRate) return;
    this.defaultRate = rate;
    this.deps.onChange();
  }

  setShowProgress(on: boolean): void {
    if (on === this.showProgress) return;
    this.showProgress = on;
    this.deps.onChange();
  }

  openSearchResult(item: SearchItem): void {
    this.search.setText("");
    if (item.media) void this.opening.openMedia(item.media);
  }

  // A cloud file with the items shown beside it; a hidden file's recent
  // entries are forgotten.
  openCloudItem(item: CloudFileItem, visible: CloudFileItem[]): void {
    const store = this.store;
    const chosen = cloudOpening(item, visible, store.entries);
    if (!chosen) return;
    if ("failure" in chosen) {
      this.deps.alert(chosen.failure);
      return;
    }
    if (chosen.forgetPickCode !== undefined) {
      const kept = store.entries.filter((entry) => entry.cloudPickCode !== chosen.forgetPickCode);
      if (kept.length !== store.entries.length) store.replace(kept, true);
    }
    void this.opening.openMedia(chosen.media, chosen.playlist);
  }

  // The poster of a local file opened, looked up once per path.
  private async lookUpPoster(path: string): Promise<void> {
    if (!claimPosterPath(path)) return;
    const found = await this.deps.commands.findLocalPoster(path, false);
    if (found) this.playing.posterFound(path, found.poster, found.origin);
  }
}
