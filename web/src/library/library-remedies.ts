// The library's remedies apart from their dialogs: the metadata form with
// its locks, the list and year fields, the re-match submission file by file
// (a batch stops at a cloud authorisation failure; the companion files that
// stayed behind their renamed videos are told), the re-scrape of a
// group, and the progress display of a re-match.
import type {
  LibraryEntry,
  LibraryKeptSidecar,
  LibraryMatchCandidate,
  LibraryMetadataUpdate,
  LibraryRenameAnswer,
  LibrarySnapshot,
  RematchRequest,
} from "./library-commands";
import { candidateKindLabel, isSeries, libraryKindLabel, withoutExtension } from "./library-groups";

export const LOCK_FIELDS = [
  ["title", "标题"],
  ["originalTitle", "原始标题"],
  ["year", "年份"],
  ["kind", "类型"],
  ["overview", "简介"],
  ["rating", "评分"],
  ["genres", "题材"],
  ["director", "导演"],
  ["cast", "演员"],
  ["certification", "分级"],
  ["collection", "合集"],
  ["productionCompanies", "制片公司"],
  ["countries", "国家地区"],
  ["originalLanguage", "原始语言"],
  ["languages", "语言"],
  ["tags", "标签"],
  ["mediaRole", "媒体角色"],
] as const;

export const CLOUD_AUTHORIZATION_CODES = new Set([
  "cloud_reauthorization_required",
  "cloud_authorization_expired",
  "cloud_refresh_token_invalid",
  "cloud_not_signed_in",
]);

const text = (value: unknown): string => (typeof value === "string" ? value : value == null ? "" : String(value));
const list = (value: unknown): string[] => (Array.isArray(value) ? value.map(text) : []);

export function metadataFormOf(entry: LibraryEntry): LibraryMetadataUpdate {
  const metadata = entry.metadata ?? {};
  const kind = libraryKindLabel(entry);
  return {
    title: text(entry.title) || withoutExtension(text(entry.fileName)),
    originalTitle: text(entry.originalTitle),
    year: parseYear(text(entry.year)),
    kind: kind === "电影" || kind === "电视剧" ? kind : "其他",
    overview: text(entry.overview),
    rating: typeof entry.rating === "number" ? entry.rating : null,
    genres: list(entry.genres),
    director: text(entry.director?.name),
    cast: (entry.cast ?? []).map((person) => text(person?.name)).filter(Boolean),
    certification: text(metadata.certification),
    collectionName: text(metadata.collectionName),
    productionCompanies: list(metadata.productionCompanies),
    countries: list(metadata.countries),
    originalLanguage: text(metadata.originalLanguage),
    languages: list(metadata.languages),
    tags: list(metadata.tags),
    mediaRole: metadata.mediaRole === "extra" ? "extra" : "main",
    extraType: text(metadata.extraType),
    lockedFields: list(metadata.lockedFields),
  };
}

// A list field's text: split at commas, semicolons and line breaks, each
// piece trimmed, empty ones and repeats dropped.
export function parseListText(value: string): string[] {
  const seen = new Set<string>();
  for (const piece of value.split(/[，,;；\r\n]/)) {
    const item = piece.trim();
    if (item) seen.add(item);
  }
  return [...seen];
}

export const listText = (items: string[]) => items.join("，");

// Digits only, at most four.
export const parseYear = (value: string) => value.replace(/\D/g, "").slice(0, 4);

export function toggleLock(locked: string[], key: string): string[] {
  return locked.includes(key) ? locked.filter((item) => item !== key) : [...locked, key];
}

export function lockSummary(locked: string[]): string {
  const labels = LOCK_FIELDS.filter(([key]) => locked.includes(key)).map(([, label]) => label);
  return labels.length > 0 ? labels.join("、") : "未锁定，后续刮削可以更新全部字段";
}

export function parseRating(value: string): number | null {
  const trimmed = value.trim();
  if (!trimmed) return null;
  const number = Number(trimmed);
  return Number.isFinite(number) ? number : null;
}

// ---- Re-match ----

export function initialMatchName(entry: LibraryEntry): string {
  return text(entry.matchName) || text(entry.title) || withoutExtension(text(entry.fileName));
}

// The new name of one batch file: every occurrence of the find text
// replaced (an empty replacement removes it).
export function renamedFileName(fileName: string, find: string, replacement: string): string {
  return find ? fileName.split(find).join(replacement) : fileName;
}

export interface RematchSubmission {
  entryIds: string[];
  matchName: string;
  kind: string;
  find: string;
  replacement: string;
  rename: boolean;
  candidate: LibraryMatchCandidate | null;
}

// "以下附属文件未随之改名：a.srt（目标文件名已被占用）", or "" when none stayed.
export function keptSidecarsText(kept: readonly LibraryKeptSidecar[] | null | undefined): string {
  if (!Array.isArray(kept) || kept.length === 0) return "";
  const named = kept.map((file) => `${String(file?.path ?? "").split("/").pop()}（${String(file?.reason ?? "")}）`);
  return `以下附属文件未随之改名：${named.join("、")}`;
}

export interface RematchCommands {
  snapshot(): LibrarySnapshot | null;
  apply(snapshot: LibrarySnapshot): void;
  rematch(request: RematchRequest): Promise<LibraryRenameAnswer>;
  updateMetadata(entryIds: string[], update: LibraryMetadataUpdate): Promise<LibrarySnapshot>;
  reread(): Promise<LibrarySnapshot>;
}

// `stayed` names the companion files that did not move with their videos.
export type RematchOutcome =
  | { kind: "other"; count: number }
  | { kind: "done"; count: number; stayed?: string }
  | { kind: "failed"; error: string };

const errorOf = (error: unknown): { code: string; message: string } => {
  const value = (error ?? {}) as { code?: unknown; message?: unknown };
  return { code: text(value.code), message: typeof error === "string" ? error : text(value.message) };
};

// The page's submission of the re-match dialog.
export async function submitRematch(commands: RematchCommands, submission: RematchSubmission): Promise<RematchOutcome> {
  const wanted = new Set(submission.entryIds);
  const entries = (commands.snapshot()?.entries ?? []).filter((entry) => wanted.has(entry.id));
  if (submission.kind === "其他") {
    if (entries.length === 0) return { kind: "failed", error: "找不到要批量更新的影库条目" };
    const form = metadataFormOf(entries[0]);
    const lockedFields = [...form.lockedFields];
    for (const key of ["title", "kind"]) if (!lockedFields.includes(key)) lockedFields.push(key);
    const update = { ...form, title: submission.matchName, kind: "其他", lockedFields };
    try {
      commands.apply(await commands.updateMetadata(submission.entryIds, update));
    } catch (error) {
      return { kind: "failed", error: errorOf(error).message || "名称更新或重新刮削失败" };
    }
    return { kind: "other", count: entries.length };
  }
  const failures: string[] = [];
  const kept: LibraryKeptSidecar[] = [];
  let ok = 0;
  let stopped = false;
  for (const entry of entries) {
    let fileName: string | null = null;
    if (submission.rename) {
      fileName = submission.find
        ? renamedFileName(entry.fileName, submission.find, submission.replacement)
        : submission.replacement || null;
    }
    try {
      const answer = await commands.rematch({
        entryId: entry.id,
        matchName: submission.matchName,
        fileName,
        renameOriginal: submission.rename,
        tmdbId: submission.candidate?.tmdbId ?? null,
        tmdbKind: submission.candidate?.kind ?? submission.kind,
      });
      commands.apply(answer);
      if (Array.isArray(answer?.keptSidecars)) kept.push(...answer.keptSidecars);
      ok += 1;
    } catch (error) {
      const { code, message } = errorOf(error);
      failures.push(`${entry.fileName}：${message || "处理失败"}`);
      if (CLOUD_AUTHORIZATION_CODES.has(code)) {
        stopped = true;
        break;
      }
    }
  }
  const stayed = keptSidecarsText(kept);
  if (failures.length === 0) return stayed ? { kind: "done", count: ok, stayed } : { kind: "done", count: ok };
  try {
    commands.apply(await commands.reread());
  } catch {
    // the finished files keep the state their answers gave
  }
  let error = `已处理 ${ok}/${entries.length} 个文件。${failures.slice(0, 2).join("；")}`;
  if (stopped) {
    const remaining = entries.length - ok - failures.length;
    error += `；Qel 开放平台授权已失效，已停止后续 ${remaining} 个文件的云端改名。重新授权后可再次批量处理未完成项。`;
  } else if (failures.length > 2) {
    error += "；其余失败项请稍后重试";
  }
  if (stayed) error += `；${stayed}`;
  return { kind: "failed", error };
}

// ---- Re-scrape of a group ----

export const scopeWord = (entry: LibraryEntry) => (isSeries(entry) ? "当前影集" : "当前影片");

export interface RescrapeResult {
  ok: number;
  failures: string[];
}

// Each entry matched again with the group's first TMDB match, one after the
// other; failures are collected and the loop goes on.
export async function rescrapeGroup(
  entries: LibraryEntry[],
  rematch: (request: RematchRequest) => Promise<LibrarySnapshot>,
  apply: (snapshot: LibrarySnapshot) => void,
): Promise<RescrapeResult> {
  const first = entries[0];
  const failures: string[] = [];
  let ok = 0;
  for (const entry of entries) {
    try {
      apply(
        await rematch({
          entryId: entry.id,
          matchName: text(first.matchName) || text(first.title) || text(entry.matchName) || text(entry.title),
          fileName: null,
          renameOriginal: false,
          tmdbId: first.tmdbId ?? null,
          tmdbKind: libraryKindLabel(first),
        }),
      );
      ok += 1;
    } catch (error) {
      failures.push(`${entry.fileName}：${errorOf(error).message || "重新刮削失败"}`);
    }
  }
  return { ok, failures };
}

// ---- Progress of a re-match ----

export interface RematchProgressView {
  percent: number;
  current: number;
  total: number;
}

export function rematchProgressView(
  progress: { step: number; totalSteps: number } | null,
  busy: boolean,
): RematchProgressView {
  const total = progress?.totalSteps || 4;
  const raw = progress ? progress.step : busy ? 1 : 1;
  const current = Math.min(total, Math.max(1, raw));
  const percent = progress ? Math.min(100, Math.round((progress.step * 100) / total)) : busy ? 8 : 0;
  return { percent, current, total };
}

export { candidateKindLabel };
