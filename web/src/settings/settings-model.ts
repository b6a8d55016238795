// The rules of the settings dialog that need no page: the cache categories
// with the values they show, the clearing plan and its messages, and the
// default rate's reading.
import { formatSize } from "../media/format";

export type CacheCategoryId = "video" | "image" | "subtitle" | "library" | "download" | "temporary";
export type CacheTarget = CacheCategoryId | "all";

// The usage the native side answers; members may be missing in older or
// partial answers.
export type CacheUsage = Record<string, unknown>;

export interface CacheCategory {
  id: CacheCategoryId;
  label: string;
  description: string;
}

export const CACHE_CATEGORIES: readonly CacheCategory[] = [
  { id: "video", label: "视频缓存", description: "视频播放产生的临时片段" },
  { id: "image", label: "图片缓存", description: "本地封面、远程图片和历史海报" },
  { id: "subtitle", label: "字幕缓存", description: "字幕搜索和本地字幕的临时文件" },
  { id: "library", label: "影库缓存", description: "TMDB 元数据图片和索引资源" },
  { id: "download", label: "下载缓存", description: "云下载任务产生的临时内容" },
  { id: "temporary", label: "临时缓存", description: "应用运行及 AI 字幕生成产生的临时文件" },
];

const number = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) ? value : null;

// Values count only when the usage has a numeric total.
export const usageAvailable = (usage: CacheUsage | null): usage is CacheUsage =>
  usage !== null && number(usage.totalBytes) !== null;

// The bytes of one category, or null when unavailable.
export function cacheValue(usage: CacheUsage | null, id: CacheCategoryId): number | null {
  if (!usageAvailable(usage)) return null;
  switch (id) {
    case "video":
      return number(usage.videoCacheBytes);
    case "image":
      return number(usage.imageCacheBytes) ?? (number(usage.localPosterBytes) ?? 0) + (number(usage.legacyPosterBytes) ?? 0);
    case "subtitle":
      return number(usage.subtitleCacheBytes);
    case "library":
      return number(usage.libraryCacheBytes) ?? number(usage.remoteImageBytes);
    case "download":
      return number(usage.downloadCacheBytes);
    case "temporary":
      return number(usage.temporaryCacheBytes);
  }
}

export function bytesText(bytes: number | null, loading: boolean): string {
  if (loading) return "读取中";
  if (bytes === null) return "不可用";
  if (bytes === 0) return "0 KB";
  return formatSize(bytes);
}

export const cacheValueText = (usage: CacheUsage | null, loading: boolean, id: CacheCategoryId) =>
  bytesText(cacheValue(usage, id), loading);

export const cacheTotalText = (usage: CacheUsage | null, loading: boolean) =>
  bytesText(usageAvailable(usage) ? number(usage.totalBytes) : null, loading);

export const targetLabel = (target: CacheTarget) =>
  target === "all" ? "全部缓存" : (CACHE_CATEGORIES.find((category) => category.id === target)?.label ?? target);

export interface CacheConfirmation {
  category: CacheTarget;
  preserveLibrary: boolean;
  preserveSubtitle: boolean;
}

// Which boxes the confirmation offers for a target.
export const offersPreserveLibrary = (target: CacheTarget) => target === "all" || target === "image" || target === "library";
export const offersPreserveSubtitle = (target: CacheTarget) => target === "all" || target === "subtitle";

// A confirmation as it opens: the offered boxes ticked.
export const openConfirmation = (category: CacheTarget): CacheConfirmation => ({
  category,
  preserveLibrary: offersPreserveLibrary(category),
  preserveSubtitle: offersPreserveSubtitle(category),
});

// The categories to clear, in order: none when the only one is kept; for
// "all", "all" itself when nothing is kept, else the parts not kept.
export function clearingPlan({ category, preserveLibrary, preserveSubtitle }: CacheConfirmation): string[] {
  const keepLibrary = preserveLibrary && offersPreserveLibrary(category);
  const keepSubtitle = preserveSubtitle && offersPreserveSubtitle(category);
  if (category !== "all") {
    if ((category === "image" || category === "library") && keepLibrary) return [];
    if (category === "subtitle" && keepSubtitle) return [];
    return [category];
  }
  if (!keepLibrary && !keepSubtitle) return ["all"];
  return [
    "video",
    "download",
    "temporary",
    ...(keepLibrary ? [] : ["image", "library"]),
    ...(keepSubtitle ? [] : ["subtitle"]),
  ];
}

// The message when the plan is empty and nothing is called.
export const keptMessage = (category: CacheTarget) =>
  category === "subtitle" ? "已保留字幕缓存，未执行清理。" : "已保留影库海报和图片缓存，未执行清理。";

// The message after every category of the plan was cleared.
export function clearedMessage({ category, preserveLibrary, preserveSubtitle }: CacheConfirmation): string {
  if (category === "all" && (preserveLibrary || preserveSubtitle)) {
    const kept = [...(preserveLibrary ? ["影库海报和图片"] : []), ...(preserveSubtitle ? ["字幕"] : [])];
    return `可清理缓存已清理，已保留${kept.join("、")}缓存。`;
  }
  return `${targetLabel(category)}已清理。`;
}

export const clearFailedMessage = (category: CacheTarget) => `${targetLabel(category)}清理失败，请稍后重试。`;

// The default rate with two decimals and one trailing zero removed, and "x".
export function rateText(rate: number): string {
  const fixed = rate.toFixed(2);
  return `${fixed.endsWith("0") ? fixed.slice(0, -1) : fixed}x`;
}

// How much of the slider is filled, 0 to 1.
export const rateFill = (rate: number) => Math.min(1, Math.max(0, (rate - 0.5) / 2.5));

export const RATE_TICKS = ["0.5x", "1x", "2x", "3x"] as const;
