// Wrappers of the online and AI subtitle commands the player calls, and
// their records: the searches of both subtitle services and their
// downloads (which answer the saved file's path and report progress as
// "subtitle-download-progress" with the download's request id), and the
// AI subtitle windows with their capability, cache, cancel and clearing.
import { invoke } from "../../shell/transport";

export type { AiSubtitleProgress, AiSubtitleProgressState, SubtitleDownloadProgress } from "../../events/events";

// One offer, the same shape for both services. `fileId` is what the
// service's download takes.
export interface SubtitleSearchResult {
  id: string;
  fileId: number;
  fileName: string;
  title: string;
  detail: string;
  language: string;
  format: string;
  rating: string;
}

export const searchOpenSubtitles = (apiKey: string, query: string, language: string) =>
  invoke<SubtitleSearchResult[]>("search_opensubtitles", { apiKey, query, language });

export const searchAssrt = (token: string, query: string, language: string) =>
  invoke<SubtitleSearchResult[]>("search_assrt", { token, query, language });

// `subtitleId` is the offer's `fileId`.
export const downloadAssrt = (token: string, subtitleId: number, fileName: string, requestId: string) =>
  invoke<string>("download_assrt", { token, subtitleId, fileName, requestId });

// A same-name subtitle file of a cloud video's folder, cached locally.
export interface PreparedCloudSubtitle {
  id: string;
  label: string;
  language: string;
  format: string;
  path: string;
}

export const prepareQelMatchingSubtitles = (pickCode: string, parentId: string, videoFileName: string) =>
  invoke<PreparedCloudSubtitle[]>("prepare_qel_matching_subtitles", { pickCode, parentId, videoFileName });
// The name the player's subtitle list knows it by.
export type CloudSubtitle = PreparedCloudSubtitle;

export const downloadOpenSubtitles = (apiKey: string, fileId: number, fileName: string, requestId: string) =>
  invoke<string>("download_opensubtitles", { apiKey, fileId, fileName, requestId });

// Whether the speech-recognition tools are there, and why not.
export interface AiRuntimeCapability {
  available: boolean;
  message: string;
  [key: string]: unknown;
}

export type AiEngine = "jianying" | "bijian" | "whisper-api" | "whisper-cpp";
export type AiSpokenLanguage = "auto" | "zh" | "en" | "ja" | "ko";
export type AiSubtitleLanguage = "zh-cn" | "bilingual" | "original";
export type AiTranslator = "bing" | "llm";

export interface AiSubtitleRequest {
  requestId: string;
  mediaPath?: string;
  cloudPickCode?: string;
  engine: AiEngine;
  language: AiSpokenLanguage;
  subtitleLanguage: AiSubtitleLanguage;
  translator: AiTranslator;
  startSeconds: number;
  windowSeconds: number;
}

export interface AiSubtitleCue {
  startSeconds: number;
  endSeconds: number;
  text: string;
}

export interface AiSubtitleWindowResult {
  requestId: string;
  path: string;
  windowStart: number;
  windowEnd: number;
  cached: boolean;
  degraded: boolean;
  fallbackStart: number | null;
  message: string;
  cues: AiSubtitleCue[];
}

export interface AiSubtitleCacheResult {
  path: string;
  engine: string;
  language: string;
  subtitleLanguage: string;
  translator: string;
  windowSeconds: number;
  windowStart: number;
  windowEnd: number;
  degraded: boolean;
  fallbackStart: number | null;
  message: string;
  cues: AiSubtitleCue[];
}

export interface AiMediaKey {
  mediaPath?: string;
  cloudPickCode?: string;
}

export const getAiSubtitleCapability = () => invoke<AiRuntimeCapability>("get_ai_subtitle_capability");

export const generateAiSubtitleWindow = (request: AiSubtitleRequest) =>
  invoke<AiSubtitleWindowResult>("generate_ai_subtitle_window", { request });

export const loadAiSubtitleCache = (media: AiMediaKey, currentSeconds: number) =>
  invoke<AiSubtitleCacheResult | null>("load_ai_subtitle_cache", {
    mediaPath: media.mediaPath,
    cloudPickCode: media.cloudPickCode,
    currentSeconds,
  });

export const cancelAiSubtitle = (requestId: string) => invoke<null>("cancel_ai_subtitle", { requestId });

export const clearAiSubtitles = (requestId: string | undefined, media: AiMediaKey) =>
  invoke<boolean>("clear_ai_subtitles", {
    requestId,
    mediaPath: media.mediaPath,
    cloudPickCode: media.cloudPickCode,
  });
