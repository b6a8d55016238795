// The player's online subtitle search window as a plain object: the chosen
// service among the enabled ones, the search form and its status line, the
// results, one download at a time with its progress and automatic use, and
// the manager view where services get their credentials and switches. The
// view renders `state` and calls the actions; every change is told to the
// listeners. Answers that arrive after the window was reset or a newer
// search began are dropped, and so are progress events of other downloads.
import type {
  SubtitleDownloadProgress,
  SubtitleSearchResult,
} from "./subtitle-commands";
import { fileExtension, isPlayableName } from "../../media/file-kinds";
import { formatSize } from "../../media/format";
import type { SubtitleProviders } from "../../media/storage";
import { errorMessage } from "../../shell/transport";
import {
  SUBTITLE_PROVIDER_INFO,
  type SubtitleProviderEntry,
  type SubtitleProviderId,
  type SubtitleProviderStore,
  credentialRequest,
  hasCredential,
  withCredential,
  withEnabled,
} from "./providers";

export const SEARCH_LANGUAGES = ["简体中文", "全部语言", "中英双语", "English"] as const;
export type SearchLanguage = (typeof SEARCH_LANGUAGES)[number];
export const MATCH_MODES = ["精准搜索", "模糊搜索"] as const;
export type MatchMode = (typeof MATCH_MODES)[number];

const LANGUAGE_CODES: Record<SearchLanguage, string> = {
  简体中文: "zh-cn",
  全部语言: "",
  中英双语: "ze",
  English: "en",
};

export const searchLanguageCode = (language: SearchLanguage) => LANGUAGE_CODES[language];

// Release tags that end the title of a file-style name, with the
// separators they may carry in it.
const RELEASE_TAG = /2160p|1080p|720p|web[- ]?dl|bluray|h\.?26[45]|x26[45]/i;

// The query of a fuzzy search: everything from the first release tag on is
// cut and runs of ".", "_" and "-" become spaces; the query as typed when
// nothing is left.
export function fuzzySubtitleQuery(query: string): string {
  const tag = RELEASE_TAG.exec(query);
  const title = tag ? query.slice(0, tag.index) : query;
  const cut = title.replace(/[._-]+/g, " ").trim();
  return cut === "" ? query : cut;
}

// The title without the extension of a playable file (the search window's
// first query).
export function titleWithoutExtension(title: string): string {
  if (!isPlayableName(title)) return title;
  return title.slice(0, title.length - fileExtension(title).length - 1);
}

// A season and episode mark ("S07E05", "7x05", "第7季第5集") standing
// apart from ASCII letters and digits, as the native download reads it.
const EPISODE_MARK =
  /(?:^|[^A-Za-z0-9])(?:[Ss]\d{1,2}[ ._-]?[Ee]\d{1,3}(?![A-DF-Za-df-z0-9])|\d{1,2}[xX]\d{2,3}(?![A-Za-z0-9]))|第\s*\d{1,3}\s*季\s*第\s*\d{1,3}\s*集/;

// Whether a name names a season and an episode.
export function namesEpisode(name: string): boolean {
  return EPISODE_MARK.test(name);
}

export type DownloadStage = "downloading" | "saved" | "applying" | "applied" | "failed";

export interface SubtitleDownloadState {
  requestId: string;
  resultId: string;
  title: string;
  downloadedBytes: number;
  totalBytes: number | null;
  percent: number | null;
  state: DownloadStage;
}

export interface OnlineSearchState {
  open: boolean;
  managerView: boolean;
  providers: SubtitleProviderEntry[];
  // The choice among the enabled services; `chosen` is what a search uses.
  selectedId: SubtitleProviderId | null;
  chosen: SubtitleProviderEntry | null;
  language: SearchLanguage;
  matchMode: MatchMode;
  query: string;
  status: string;
  searching: boolean;
  results: SubtitleSearchResult[];
  download: SubtitleDownloadState | null;
}

export interface SubtitleServiceCalls {
  searchAssrt: (token: string, query: string, language: string) => Promise<SubtitleSearchResult[]>;
  searchOpenSubtitles: (apiKey: string, query: string, language: string) => Promise<SubtitleSearchResult[]>;
  downloadAssrt: (token: string, subtitleId: number, fileName: string, requestId: string) => Promise<string>;
  downloadOpenSubtitles: (apiKey: string, fileId: number, fileName: string, requestId: string) => Promise<string>;
}

export interface OnlineSearchOptions {
  store: SubtitleProviderStore;
  services: SubtitleServiceCalls;
  // Loads a saved file as the external subtitle (source "搜索", the title
  // as its label); rejects with the failure.
  apply: (path: string, title: string) => Promise<void>;
  // Whether a medium is open that can take a subtitle.
  playable: () => boolean;
  now?: () => number;
  random?: () => number;
}

export type OnlineSearchListener = (state: OnlineSearchState) => void;

const IDLE_STATUS = "尚未启用字幕源";
const busy = (download: SubtitleDownloadState | null) =>
  download !== null && (download.state === "downloading" || download.state === "saved" || download.state === "applying");

// "<ms>-<result id>-<six base-36 characters>".
export function downloadRequestId(now: number, resultId: string, random: () => number): string {
  let tail = "";
  while (tail.length < 6) tail += Math.floor(random() * 36).toString(36);
  return `${now}-${resultId}-${tail}`;
}

// The text of a result's download button, and whether it shows "added".
export function downloadButton(
  download: SubtitleDownloadState | null,
  resultId: string,
): { text: string; added: boolean; progress: number } {
  if (!download || download.resultId !== resultId) return { text: "启用", added: false, progress: 0 };
  const progress = download.percent ?? 0;
  switch (download.state) {
    case "applied":
      return { text: "已启动", added: true, progress: 100 };
    case "applying":
    case "saved":
      return { text: "正在启用", added: false, progress: 100 };
    case "downloading":
      return {
        text: download.percent !== null ? `下载 ${download.percent}%` : `已下载 ${formatSize(download.downloadedBytes)}`,
        added: false,
        progress,
      };
    case "failed":
      return { text: "重试", added: false, progress: 0 };
  }
}

// The status line while a download runs.
export function downloadStatus(download: SubtitleDownloadState): string {
  const title = download.title || "在线字幕";
  if (download.state === "saved") return `“${title}”下载完成，正在加载字幕`;
  if (download.percent !== null) return `正在下载“${title}” · ${download.percent}%`;
  if (download.downloadedBytes > 0) return `正在下载“${title}” · ${formatSize(download.downloadedBytes)}`;
  return `正在下载“${title}” · 准备中`;
}

export class OnlineSubtitleSearch {
  private current: OnlineSearchState;
  private readonly listeners = new Set<OnlineSearchListener>();
  // Advanced by every search, reset and provider change: answers of an
  // older generation are dropped.
  private searchGeneration = 0;
  private downloadGeneration = 0;
  // The medium's title the window was opened for.
  private mediaTitle = "";
  private readonly now: () => number;
  private readonly random: () => number;
  private readonly stopStore: () => void;

  constructor(private readonly options: OnlineSearchOptions) {
    this.now = options.now ?? (() => Date.now());
    this.random = options.random ?? Math.random;
    this.current = {
      open: false,
      managerView: false,
      providers: options.store.entries,
      selectedId: null,
      chosen: null,
      language: "简体中文",
      matchMode: "精准搜索",
      query: "",
      status: IDLE_STATUS,
      searching: false,
      results: [],
      download: null,
    };
    this.current.chosen = this.choose(this.current.providers, null);
    this.stopStore = options.store.subscribe((settings) => this.providersChanged(settings));
  }

  get state(): OnlineSearchState {
    return this.current;
  }

  subscribe(listener: OnlineSearchListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  dispose(): void {
    this.stopStore();
    this.listeners.clear();
    this.searchGeneration += 1;
    this.downloadGeneration += 1;
  }

  // ---- the window ----

  open(title: string): void {
    this.searchGeneration += 1;
    this.mediaTitle = title;
    this.set({
      open: true,
      managerView: false,
      query: titleWithoutExtension(title),
      results: [],
      searching: false,
      status: this.waitingStatus(this.current.chosen),
    });
  }

  close(): void {
    this.set({ open: false });
  }

  // A new medium: the download and the results of the old one go.
  resetForMedium(): void {
    this.searchGeneration += 1;
    this.downloadGeneration += 1;
    this.set({ download: null, results: [], searching: false, status: this.waitingStatus(this.current.chosen) });
  }

  chooseProvider(id: SubtitleProviderId | null): void {
    this.searchGeneration += 1;
    const chosen = this.choose(this.current.providers, id);
    this.set({ selectedId: id, chosen, results: [], searching: false, status: this.waitingStatus(chosen) });
  }

  setLanguage(language: SearchLanguage): void {
    this.set({ language });
  }

  setMatchMode(matchMode: MatchMode): void {
    this.set({ matchMode });
  }

  setQuery(query: string): void {
    this.set({ query });
  }

  // ---- searching ----

  async search(): Promise<void> {
    const provider = this.current.chosen;
    if (!provider) {
      this.set({ status: "请先配置并启用字幕源", managerView: true });
      return;
    }
    const query = this.current.query.trim();
    if (query === "") {
      this.set({ status: "请输入影片名称后再搜索" });
      return;
    }
    const generation = ++this.searchGeneration;
    const sent = this.current.matchMode === "模糊搜索" ? fuzzySubtitleQuery(query) : query;
    const language = searchLanguageCode(this.current.language);
    this.set({ searching: true, results: [], status: `正在通过 ${provider.label} 搜索“${query}”` });
    try {
      const results =
        provider.id === "assrt"
          ? await this.options.services.searchAssrt(provider.credential, sent, language)
          : await this.options.services.searchOpenSubtitles(provider.credential, sent, language);
      if (generation !== this.searchGeneration) return;
      this.set({
        searching: false,
        results,
        status: `${provider.label} · “${query}”找到 ${results.length} 条字幕`,
      });
    } catch (error) {
      if (generation !== this.searchGeneration) return;
      this.set({ searching: false, status: errorMessage(error, "在线字幕搜索失败") });
    }
  }

  // ---- downloading ----

  get downloadBusy(): boolean {
    return busy(this.current.download);
  }

  async download(result: SubtitleSearchResult): Promise<void> {
    const provider = this.current.chosen;
    if (!provider || !this.options.playable() || busy(this.current.download)) return;
    const generation = ++this.downloadGeneration;
    const requestId = downloadRequestId(this.now(), result.id, this.random);
    const title = result.title;
    this.set({
      download: {
        requestId,
        resultId: result.id,
        title,
        downloadedBytes: 0,
        totalBytes: null,
        percent: 0,
        state: "downloading",
      },
      status: `正在连接 ${provider.label} 下载“${title}”`,
    });
    try {
      const path =
        provider.id === "assrt"
          ? await this.options.services.downloadAssrt(provider.credential, result.fileId, this.assrtName(result), requestId)
          : await this.options.services.downloadOpenSubtitles(provider.credential, result.fileId, result.fileName, requestId);
      if (generation !== this.downloadGeneration) return;
      this.updateDownload({ state: "applying", percent: 100 }, `“${title}”下载完成，正在自动启用`);
      await this.options.apply(path, title);
      if (generation !== this.downloadGeneration) return;
      this.updateDownload({ state: "applied", percent: 100 }, `已下载并自动启用“${title}”`);
    } catch (error) {
      if (generation !== this.downloadGeneration) return;
      this.updateDownload({ state: "failed" }, errorMessage(error, "字幕下载或加载失败"));
    }
  }

  // A "subtitle-download-progress" event; only the current download's count.
  progress(event: SubtitleDownloadProgress): void {
    const download = this.current.download;
    if (!download || event.requestId !== download.requestId) return;
    // The command's answer may arrive before its last events: a download
    // being applied or done keeps its state.
    if (download.state !== "downloading" && download.state !== "saved") return;
    const next: SubtitleDownloadState = {
      ...download,
      downloadedBytes: event.downloadedBytes,
      totalBytes: event.totalBytes,
      percent: event.percent,
      state: event.state,
    };
    this.set({ download: next, status: downloadStatus(next) });
  }

  // ---- the manager view ----

  showManager(shown: boolean): void {
    this.set({ managerView: shown });
  }

  setCredential(id: SubtitleProviderId, key: string): void {
    this.options.store.update((settings) => withCredential(settings, id, key));
  }

  // The switch of a service: on needs a credential and chooses the
  // service; turning the chosen one off clears the choice.
  setEnabled(id: SubtitleProviderId, enabled: boolean): void {
    if (enabled && !hasCredential(this.options.store.settings, id)) {
      this.set({ status: credentialRequest(id) });
      return;
    }
    this.options.store.update((settings) => withEnabled(settings, id, enabled));
    if (enabled) {
      this.chooseProvider(id);
    } else if (this.current.chosen?.id === id) {
      this.chooseProvider(null);
    }
  }

  // "保存并启用" / "更新凭据": enables and chooses the service and goes back
  // to the search.
  save(id: SubtitleProviderId): void {
    if (!hasCredential(this.options.store.settings, id)) {
      this.set({ status: credentialRequest(id) });
      return;
    }
    this.options.store.update((settings) => withEnabled(settings, id, true));
    this.chooseProvider(id);
    this.set({ managerView: false });
  }

  // ---- internals ----

  private providersChanged(settings: SubtitleProviders): void {
    const providers = this.options.store.entries;
    const chosen = this.choose(providers, this.current.selectedId);
    const changed = chosen?.id !== this.current.chosen?.id;
    this.set({ providers, chosen, ...(changed && !this.current.searching ? { status: this.waitingStatus(chosen) } : {}) });
    void settings;
  }

  // The selected service when it is enabled, else the first enabled one.
  private choose(providers: SubtitleProviderEntry[], selected: SubtitleProviderId | null): SubtitleProviderEntry | null {
    const usable = providers.filter((provider) => provider.enabled);
    return usable.find((provider) => provider.id === selected) ?? usable[0] ?? null;
  }

  // The name an ASSRT download goes by: an ASSRT entry may be a whole
  // season's pack, of which the episode the video's name (or else the
  // query) names is taken; the offer's own name when neither names one.
  private assrtName(result: SubtitleSearchResult): string {
    for (const name of [this.mediaTitle, this.current.query]) {
      if (namesEpisode(name)) return name;
    }
    return result.fileName;
  }

  private waitingStatus(chosen: SubtitleProviderEntry | null): string {
    return chosen ? `${SUBTITLE_PROVIDER_INFO[chosen.id].label} · 等待搜索` : IDLE_STATUS;
  }

  private updateDownload(change: Partial<SubtitleDownloadState>, status: string): void {
    const download = this.current.download;
    if (!download) return;
    this.set({ download: { ...download, ...change }, status });
  }

  private set(change: Partial<OnlineSearchState>): void {
    this.current = { ...this.current, ...change };
    for (const listener of [...this.listeners]) listener(this.current);
  }
}
