// One opening of the settings dialog: the record it edits (stored at once on
// every change), the cache usage and its clearing, the TMDB verification and
// the subtitle services' credentials. The native calls come in as
// `SettingsCommands`; a failure of any of them becomes a line of the dialog
// and never stops the others.
import type { TmdbStatus } from "../media/library-records";
import {
  type Settings,
  readSettings,
  writeHardwareAcceleration,
  writeSettings,
} from "../media/storage";
import {
  type SubtitleProviderId,
  SubtitleProviderStore,
  hasCredential,
  withCredential,
  withEnabled,
} from "../player/subtitles/providers";
import { errorMessage } from "../shell/transport";
import {
  type CacheConfirmation,
  type CacheTarget,
  type CacheUsage,
  clearFailedMessage,
  clearedMessage,
  clearingPlan,
  keptMessage,
  openConfirmation,
  usageAvailable,
} from "./settings-model";

export type SettingsTab = "general" | "playback" | "library" | "subtitles" | "about";

export interface SettingsCommands {
  appVersion(): Promise<string>;
  cacheInfo(): Promise<unknown>;
  clearCategory(category: string): Promise<unknown>;
  // The TMDB status of the library's snapshot.
  tmdbStatus(): Promise<TmdbStatus | null | undefined>;
  testTmdbKey(apiKey: string): Promise<TmdbStatus>;
  setHardwareAcceleration(enabled: boolean): Promise<unknown>;
}

// What the main window takes from the dialog.
export interface SettingsHost {
  rateChanged(rate: number): void;
  showProgressChanged(show: boolean): void;
}

export interface SettingsState {
  tab: SettingsTab;
  // The version text; empty while it is read.
  version: string;
  settings: Settings;
  usage: CacheUsage | null;
  usageLoading: boolean;
  clearing: CacheTarget | null;
  confirmation: CacheConfirmation | null;
  cacheMessage: string;
  tmdb: TmdbStatus;
  tmdbTesting: boolean;
  tmdbMessage: string;
  tmdbField: string;
}

export const TMDB_VERIFIED = "TMDB 配置已验证并保存";
export const TMDB_FIELD_EMPTY = "请填写 TMDB API Key 或 Read Access Token";
export const TMDB_FAILED = "TMDB 连接失败，请检查 Key 是否正确或网络是否可用";

const asUsage = (value: unknown): CacheUsage | null =>
  typeof value === "object" && value !== null && !Array.isArray(value) ? (value as CacheUsage) : null;

const asStatus = (value: unknown): TmdbStatus | null => {
  if (typeof value !== "object" || value === null) return null;
  const status = value as Record<string, unknown>;
  return {
    configured: status.configured === true,
    verified: status.verified === true,
    message: typeof status.message === "string" ? status.message : "",
  };
};

export class SettingsSession {
  state: SettingsState;
  readonly providers: SubtitleProviderStore;
  private readonly commands: SettingsCommands;
  private readonly host: SettingsHost;
  private readonly changed: () => void;
  private closed = false;
  private readonly stopProviders: () => void;

  constructor(options: {
    commands: SettingsCommands;
    host: SettingsHost;
    onChange: () => void;
    providers?: SubtitleProviderStore;
  }) {
    this.commands = options.commands;
    this.host = options.host;
    this.changed = options.onChange;
    this.providers = options.providers ?? new SubtitleProviderStore();
    this.state = {
      tab: "general",
      version: "",
      settings: readSettings(),
      usage: null,
      usageLoading: true,
      clearing: null,
      confirmation: null,
      cacheMessage: "",
      tmdb: { configured: false, verified: false, message: "" },
      tmdbTesting: false,
      tmdbMessage: "",
      tmdbField: "",
    };
    this.stopProviders = this.providers.subscribe(() => this.changed());
  }

  private set(change: Partial<SettingsState>): void {
    if (this.closed) return;
    this.state = { ...this.state, ...change };
    this.changed();
  }

  // The reads of the opening, side by side; resolves when all have ended.
  async open(): Promise<void> {
    const version = this.commands.appVersion().then(
      (text) => this.set({ version: typeof text === "string" && text !== "" ? text : "未知" }),
      () => this.set({ version: "未知" }),
    );
    const usage = (async () => {
      try {
        this.set({ usage: asUsage(await this.commands.cacheInfo()) });
      } catch {
        this.set({ cacheMessage: "缓存占用暂时无法读取" });
      }
      this.set({ usageLoading: false });
      try {
        const status = asStatus(await this.commands.tmdbStatus());
        if (status) this.set({ tmdb: status });
      } catch {
        this.set({ tmdbMessage: "影库配置暂时无法读取，请检查应用权限" });
      }
    })();
    await Promise.all([version, usage]);
  }

  close(): void {
    this.closed = true;
    this.stopProviders();
  }

  setTab(tab: SettingsTab): void {
    this.set({ tab });
  }

  // ---- The record -----------------------------------------------------

  change<K extends keyof Settings>(member: K, value: Settings[K]): void {
    const settings = { ...this.state.settings, [member]: value };
    writeSettings(settings);
    writeHardwareAcceleration(settings.hardwareAcceleration);
    this.set({ settings });
    if (member === "hardwareAcceleration") {
      void this.commands.setHardwareAcceleration(value as boolean).catch(() => {});
    } else if (member === "rememberProgress") {
      this.host.showProgressChanged(value as boolean);
    } else if (member === "defaultPlaybackRate") {
      this.host.rateChanged(value as number);
    }
  }

  // ---- The cache ------------------------------------------------------

  get clearingDisabled(): boolean {
    return this.state.usageLoading || !usageAvailable(this.state.usage) || this.state.clearing !== null;
  }

  askToClear(category: CacheTarget): void {
    if (this.clearingDisabled) return;
    this.set({ confirmation: openConfirmation(category) });
  }

  setPreserve(member: "preserveLibrary" | "preserveSubtitle", value: boolean): void {
    const confirmation = this.state.confirmation;
    if (confirmation) this.set({ confirmation: { ...confirmation, [member]: value } });
  }

  cancelClearing(): void {
    this.set({ confirmation: null });
  }

  async confirmClearing(): Promise<void> {
    const confirmation = this.state.confirmation;
    if (!confirmation) return;
    const plan = clearingPlan(confirmation);
    if (plan.length === 0) {
      this.set({ confirmation: null, cacheMessage: keptMessage(confirmation.category) });
      return;
    }
    this.set({ confirmation: null, clearing: confirmation.category, cacheMessage: "" });
    let usage: CacheUsage | null = null;
    try {
      for (const category of plan) {
        usage = asUsage(await this.commands.clearCategory(category)) ?? usage;
      }
      this.set({ cacheMessage: clearedMessage(confirmation) });
    } catch {
      this.set({ cacheMessage: clearFailedMessage(confirmation.category) });
    } finally {
      this.set(usage ? { usage, clearing: null } : { clearing: null });
    }
  }

  // ---- TMDB -----------------------------------------------------------

  setTmdbField(text: string): void {
    this.set({ tmdbField: text });
  }

  async verifyTmdb(): Promise<void> {
    if (this.state.tmdbTesting) return;
    const key = this.state.tmdbField.trim();
    if (key === "") {
      this.set({ tmdbMessage: TMDB_FIELD_EMPTY });
      return;
    }
    this.set({ tmdbTesting: true, tmdbMessage: "" });
    try {
      const status = asStatus(await this.commands.testTmdbKey(key)) ?? this.state.tmdb;
      if (status.verified) this.set({ tmdb: status, tmdbMessage: TMDB_VERIFIED, tmdbField: "" });
      else this.set({ tmdb: status, tmdbMessage: status.message || TMDB_FAILED });
    } catch (failure) {
      // A refused key answers the service's own words.
      this.set({ tmdbMessage: errorMessage(failure, TMDB_FAILED) });
    } finally {
      this.set({ tmdbTesting: false });
    }
  }

  // ---- Subtitle services ----------------------------------------------

  setProviderEnabled(id: SubtitleProviderId, enabled: boolean): void {
    this.providers.update((settings) => withEnabled(settings, id, enabled));
  }

  setProviderKey(id: SubtitleProviderId, key: string): void {
    this.providers.update((settings) => withCredential(settings, id, key));
  }

  saveProvider(id: SubtitleProviderId): void {
    if (!hasCredential(this.providers.settings, id)) return;
    this.providers.update((settings) => withEnabled(settings, id, true));
  }
}
