// The page's local storage: every key the pages use, the settings record
// with its defaults and repairs, the readers of the playback and history
// preferences, and the subtitle-provider keys. Reads never throw: a
// missing key, unreadable JSON or a value of the wrong type gives the
// defaults, and a member of the wrong type falls back alone.

export const STORAGE_KEYS = {
  settings: "zoziveded.settings.v2",
  hardwareAcceleration: "zoziveded.hardwareAcceleration",
  subtitleProviders: "zoziveded.subtitle-providers.v2",
  playerRuntime: "zoziveded.player-runtime.v1",
  seriesSkipRules: "zoziveded.series-skip-rules.v1",
  cloudViewPreferences: "zoziveded.cloudViewPreferences",
  libraryFavorites: "zoziveded.library.favorites",
  libraryProgress: "zoziveded.library.progress",
  libraryEpisodeVariants: "zoziveded.library.episodeVariants",
  libraryEpisodeView: "zoziveded.library.episodeView",
  lyricsPreferences: "zoziveded.music-lyrics.preferences.v2",
  legacyLyricsPreferences: "zoziveded.music-lyrics.preferences.v1",
  legacyRecent: "zoziveded.recent",
} as const;

// Session storage: read only while the v2 key is absent.
export const LEGACY_SESSION_SUBTITLE_PROVIDERS = "zoziveded.subtitle-providers";

export const CLIENT_STATE_FILES = {
  recent: "recent-history.json",
  search: "search-history.json",
} as const;
export type ClientStateName = (typeof CLIENT_STATE_FILES)[keyof typeof CLIENT_STATE_FILES];

function storage(kind: "local" | "session"): Storage | null {
  try {
    return kind === "local" ? window.localStorage : window.sessionStorage;
  } catch {
    return null;
  }
}

export function readStored(key: string, kind: "local" | "session" = "local"): unknown {
  try {
    const text = storage(kind)?.getItem(key);
    return text === null || text === undefined ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function readStoredText(key: string): string | null {
  try {
    return storage("local")?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: unknown): void {
  try {
    storage("local")?.setItem(key, JSON.stringify(value));
  } catch {
    // A full or refused storage keeps the previous value.
  }
}

export function writeStoredText(key: string, value: string): void {
  try {
    storage("local")?.setItem(key, value);
  } catch {
    // As above.
  }
}

export function removeStored(key: string): void {
  try {
    storage("local")?.removeItem(key);
  } catch {
    // Nothing to do.
  }
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

export type MusicWindowCloseAction = "ask" | "stop" | "mini";
export type WindowMode = "adaptive" | "fit-video" | "fullscreen";

export interface Settings {
  clearHistoryOnExit: boolean;
  rememberProgress: boolean;
  recordPosition: boolean;
  musicWindowCloseAction: MusicWindowCloseAction;
  hardwareAcceleration: boolean;
  defaultPlaybackRate: number;
  windowMode: WindowMode;
  cacheDirectory: string;
  screenshotDirectory: string;
  cacheLimit: string;
  appLock: boolean;
}

export const DEFAULT_SETTINGS: Settings = {
  clearHistoryOnExit: false,
  rememberProgress: true,
  recordPosition: true,
  musicWindowCloseAction: "ask",
  hardwareAcceleration: true,
  defaultPlaybackRate: 1,
  windowMode: "adaptive",
  cacheDirectory: "系统默认",
  screenshotDirectory: "系统默认",
  cacheLimit: "1 GB",
  appLock: false,
};

// 0.5 to 3 in steps of 0.05; 1 for anything that is not a number.
export function clampPlaybackRate(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return 1;
  const clamped = Math.min(3, Math.max(0.5, value));
  return Math.round(Math.round(clamped / 0.05) * 0.05 * 100) / 100;
}

const oneOf = <T extends string>(value: unknown, values: readonly T[], fallback: T): T =>
  typeof value === "string" && (values as readonly string[]).includes(value) ? (value as T) : fallback;

const bool = (value: unknown, fallback: boolean) => (typeof value === "boolean" ? value : fallback);
const str = (value: unknown, fallback: string) => (typeof value === "string" ? value : fallback);

export function readSettings(): Settings {
  const stored = readStored(STORAGE_KEYS.settings);
  const value = isObject(stored) ? stored : {};
  return {
    clearHistoryOnExit: bool(value.clearHistoryOnExit, DEFAULT_SETTINGS.clearHistoryOnExit),
    rememberProgress: bool(value.rememberProgress, DEFAULT_SETTINGS.rememberProgress),
    recordPosition: bool(value.recordPosition, DEFAULT_SETTINGS.recordPosition),
    musicWindowCloseAction: oneOf(value.musicWindowCloseAction, ["ask", "stop", "mini"] as const, "ask"),
    hardwareAcceleration: bool(value.hardwareAcceleration, DEFAULT_SETTINGS.hardwareAcceleration),
    defaultPlaybackRate: clampPlaybackRate(value.defaultPlaybackRate),
    windowMode: oneOf(value.windowMode, ["adaptive", "fit-video", "fullscreen"] as const, "adaptive"),
    cacheDirectory: str(value.cacheDirectory, DEFAULT_SETTINGS.cacheDirectory),
    screenshotDirectory: str(value.screenshotDirectory, DEFAULT_SETTINGS.screenshotDirectory),
    cacheLimit: str(value.cacheLimit, DEFAULT_SETTINGS.cacheLimit),
    appLock: bool(value.appLock, DEFAULT_SETTINGS.appLock),
  };
}

// Stores the whole settings record (without the members that live under
// keys of their own).
export function writeSettings(settings: Settings & Record<string, unknown>): void {
  const { tmdbApiKey: _tmdb, subtitleProviders: _providers, ...rest } = settings;
  writeStored(STORAGE_KEYS.settings, rest);
}

// Changes one member of the stored record (an unreadable record becomes an
// object with that member alone).
export function writeSettingsMember<K extends keyof Settings>(member: K, value: Settings[K]): void {
  const stored = readStored(STORAGE_KEYS.settings);
  const next = isObject(stored) ? { ...stored } : {};
  next[member] = value;
  writeStored(STORAGE_KEYS.settings, next);
}

export interface PlaybackPreferences {
  defaultPlaybackRate: number;
  windowMode: WindowMode;
}

export function readPlaybackPreferences(): PlaybackPreferences {
  const { defaultPlaybackRate, windowMode } = readSettings();
  return { defaultPlaybackRate, windowMode };
}

export interface HistoryPreferences {
  clearHistoryOnExit: boolean;
  rememberProgress: boolean;
  recordPosition: boolean;
  musicWindowCloseAction: MusicWindowCloseAction;
}

export function readHistoryPreferences(): HistoryPreferences {
  const stored = readStored(STORAGE_KEYS.settings);
  const value = isObject(stored) ? stored : {};
  return {
    clearHistoryOnExit: value.clearHistoryOnExit === true,
    rememberProgress: value.rememberProgress !== false,
    recordPosition: value.recordPosition !== false,
    musicWindowCloseAction: oneOf(value.musicWindowCloseAction, ["ask", "stop", "mini"] as const, "ask"),
  };
}

// The position to remember: the position itself while positions are
// recorded, else 0.
export function recordedPosition(position: number | undefined): number {
  if (!readHistoryPreferences().recordPosition) return 0;
  return typeof position === "number" && Number.isFinite(position) && position > 0 ? position : 0;
}

// Anything but "false" means on.
export function readHardwareAcceleration(): boolean {
  return readStoredText(STORAGE_KEYS.hardwareAcceleration) !== "false";
}

export function writeHardwareAcceleration(enabled: boolean): void {
  writeStoredText(STORAGE_KEYS.hardwareAcceleration, enabled ? "true" : "false");
}

export interface SubtitleProvider {
  enabled: boolean;
  key: string;
}
export interface SubtitleProviders {
  assrt: SubtitleProvider;
  opensubtitles: SubtitleProvider;
}

export interface BuiltinServiceKeys {
  assrtToken: string;
  openSubtitlesApiKey: string;
}

// The subtitle services' keys supplied with the build (the variables
// VITE_ZOZIVEDED_ASSRT_TOKEN and VITE_ZOZIVEDED_OPENSUBTITLES_API_KEY when the
// front end is built), trimmed; empty when not supplied, which is the
// default: no key is built into the source. The built-in TMDB key is the
// library's (`BUILTIN_TMDB_KEY`, from the build setting ZOZ_BUILTIN_TMDB_KEY).
const buildSetting = (value: unknown) => (typeof value === "string" ? value.trim() : "");
export const BUILTIN_SERVICE_KEYS: BuiltinServiceKeys = {
  assrtToken: buildSetting(import.meta.env.VITE_ZOZIVEDED_ASSRT_TOKEN),
  openSubtitlesApiKey: buildSetting(import.meta.env.VITE_ZOZIVEDED_OPENSUBTITLES_API_KEY),
};

export function readSubtitleProviders(builtin: BuiltinServiceKeys = BUILTIN_SERVICE_KEYS): SubtitleProviders {
  let stored = readStored(STORAGE_KEYS.subtitleProviders);
  if (stored === undefined) stored = readStored(LEGACY_SESSION_SUBTITLE_PROVIDERS, "session");
  const value = isObject(stored) ? stored : {};
  const provider = (name: keyof SubtitleProviders, fallbackKey: string): SubtitleProvider => {
    const member = value[name];
    if (!isObject(member)) return { enabled: fallbackKey.trim() !== "", key: fallbackKey };
    const key = typeof member.key === "string" ? member.key : "";
    return { enabled: member.enabled === true && key.trim() !== "", key };
  };
  return {
    assrt: provider("assrt", builtin.assrtToken.trim()),
    opensubtitles: provider("opensubtitles", builtin.openSubtitlesApiKey.trim()),
  };
}

export function writeSubtitleProviders(providers: SubtitleProviders): void {
  writeStored(STORAGE_KEYS.subtitleProviders, providers);
}
