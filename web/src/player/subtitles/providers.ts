// The subtitle services a user can search, in their fixed order, with their
// texts, and the settings the user keeps for each: the personal credential
// and whether the service is enabled. The settings live in the page's
// storage under "zoziveded.subtitle-providers.v2"; every change is stored at
// once, and a change made by another window reaches the store's listeners.
// A service is only ever enabled with a credential that is not blank.
import {
  BUILTIN_SERVICE_KEYS,
  type BuiltinServiceKeys,
  STORAGE_KEYS,
  type SubtitleProviders,
  readSubtitleProviders,
  writeSubtitleProviders,
} from "../../media/storage";

export type SubtitleProviderId = keyof SubtitleProviders;

export const SUBTITLE_PROVIDER_ORDER: readonly SubtitleProviderId[] = ["assrt", "opensubtitles"];

export interface SubtitleProviderInfo {
  id: SubtitleProviderId;
  label: string;
  badge: string;
  description: string;
  quota: string;
  credentialLabel: string;
  placeholder: string;
  privacyNote: string;
  // Where a user obtains a credential.
  site: { name: string; url: string };
}

export const SUBTITLE_PROVIDER_INFO: Record<SubtitleProviderId, SubtitleProviderInfo> = {
  assrt: {
    id: "assrt",
    label: "Assrt（中文源）",
    badge: "中文社区源",
    description: "中文和双语字幕覆盖较好，使用 ASSRT 官方个人 API。",
    quota: "免费配额 20 次 / 分钟",
    credentialLabel: "个人 Token",
    placeholder: "输入 32 位 ASSRT Token",
    privacyNote: "Token 只保存在本机，只随搜索和下载请求发送给 ASSRT。",
    site: { name: "assrt.net", url: "https://assrt.net/usercp.php" },
  },
  opensubtitles: {
    id: "opensubtitles",
    label: "OpenSubtitles",
    badge: "国际主源",
    description: "覆盖电影与剧集的多语言字幕，使用官方 REST API。",
    quota: "下载配额按 OpenSubtitles 账号计算",
    credentialLabel: "API Key",
    placeholder: "输入 OpenSubtitles API Key",
    privacyNote: "API Key 只保存在本机，只随搜索和下载请求发送给 OpenSubtitles。",
    site: { name: "opensubtitles.com", url: "https://www.opensubtitles.com/consumers" },
  },
};

// A service with the user's settings, as the views list it.
export interface SubtitleProviderEntry extends SubtitleProviderInfo {
  credential: string;
  enabled: boolean;
}

export function providerEntries(settings: SubtitleProviders): SubtitleProviderEntry[] {
  return SUBTITLE_PROVIDER_ORDER.map((id) => ({
    ...SUBTITLE_PROVIDER_INFO[id],
    credential: settings[id].key,
    enabled: settings[id].enabled,
  }));
}

export const hasCredential = (settings: SubtitleProviders, id: SubtitleProviderId) =>
  settings[id].key.trim() !== "";

// The text asking for a missing credential.
export const credentialRequest = (id: SubtitleProviderId) =>
  `请先填写 ${SUBTITLE_PROVIDER_INFO[id].credentialLabel || "字幕源凭据"}`;

// Typing a credential keeps the service enabled only while it is not blank.
export function withCredential(settings: SubtitleProviders, id: SubtitleProviderId, key: string): SubtitleProviders {
  return { ...settings, [id]: { key, enabled: settings[id].enabled && key.trim() !== "" } };
}

// The switch: on only with a credential.
export function withEnabled(settings: SubtitleProviders, id: SubtitleProviderId, enabled: boolean): SubtitleProviders {
  return { ...settings, [id]: { ...settings[id], enabled: enabled && hasCredential(settings, id) } };
}

export type ProviderListener = (settings: SubtitleProviders) => void;

export interface ProviderStoreOptions {
  builtin?: BuiltinServiceKeys;
  // The page's window, whose "storage" events tell of other windows'
  // changes (none in tests that do not need them).
  target?: Pick<Window, "addEventListener" | "removeEventListener"> | null;
}

// The settings of one page, read at first use.
export class SubtitleProviderStore {
  private current: SubtitleProviders;
  private readonly listeners = new Set<ProviderListener>();
  private readonly builtin: BuiltinServiceKeys;
  private readonly target: ProviderStoreOptions["target"];
  private watching = false;

  constructor(options: ProviderStoreOptions = {}) {
    this.builtin = options.builtin ?? BUILTIN_SERVICE_KEYS;
    this.target = options.target === undefined ? (typeof window === "undefined" ? null : window) : options.target;
    this.current = readSubtitleProviders(this.builtin);
  }

  get settings(): SubtitleProviders {
    return this.current;
  }

  get entries(): SubtitleProviderEntry[] {
    return providerEntries(this.current);
  }

  // Stores the new settings at once and tells the listeners.
  update(change: (settings: SubtitleProviders) => SubtitleProviders): SubtitleProviders {
    this.current = change(this.current);
    writeSubtitleProviders(this.current);
    this.notify();
    return this.current;
  }

  // Reads the stored settings again (another window changed them).
  reload(): void {
    this.current = readSubtitleProviders(this.builtin);
    this.notify();
  }

  subscribe(listener: ProviderListener): () => void {
    this.listeners.add(listener);
    this.watch();
    return () => {
      this.listeners.delete(listener);
      if (this.listeners.size === 0) this.unwatch();
    };
  }

  private readonly onStorage = (event: Event) => {
    const key = (event as StorageEvent).key;
    // A cleared storage has no key.
    if (key === STORAGE_KEYS.subtitleProviders || key === null) this.reload();
  };

  private watch(): void {
    if (this.watching || !this.target) return;
    this.target.addEventListener("storage", this.onStorage);
    this.watching = true;
  }

  private unwatch(): void {
    if (!this.watching || !this.target) return;
    this.target.removeEventListener("storage", this.onStorage);
    this.watching = false;
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener(this.current);
  }
}
