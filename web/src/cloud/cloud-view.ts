// The cloud drive view's rules, free of the page: the stored view
// preferences, which items the filter keeps and in what order, the search
// options they give, the breadcrumb, and the texts and groupings of the
// file actions.
import { isAudioName, isVideoName } from "../media/file-kinds";
import { STORAGE_KEYS, readStored, writeStored } from "../media/storage";

// The members of a listing item these rules read.
export interface CloudViewItem {
  id: string;
  name: string;
  itemType: "file" | "folder";
  size?: number | null;
  parentId?: string | null;
  updatedAt?: string | number | null;
  pickCode?: string | null;
  isStarred?: boolean | null;
}

// The shell's view mode (shared with the local page) and search scope.
export type CloudViewMode = "grid" | "list";
export type CloudSearchScope = "all" | "current";

export const SORT_MODES = ["name-asc", "name-desc", "updated-desc", "updated-asc", "size-desc", "size-asc"] as const;
export const FILE_FILTERS = ["all", "video", "audio", "image", "document", "software", "archive", "book", "other"] as const;
export type SortMode = (typeof SORT_MODES)[number];
export type FileFilter = (typeof FILE_FILTERS)[number];

export interface CloudViewPreferences {
  sortMode: SortMode;
  fileFilter: FileFilter;
  folderFirst: boolean;
  showCovers: boolean;
  suffix: string;
}

export const DEFAULT_CLOUD_VIEW_PREFERENCES: CloudViewPreferences = {
  sortMode: "updated-desc",
  fileFilter: "all",
  folderFirst: true,
  showCovers: true,
  suffix: "",
};

export const SUFFIX_MAX = 16;

// A suffix as kept: without leading dots, at most 16 characters.
export function cleanSuffix(text: string): string {
  return Array.from(text.replace(/^\.+/, "")).slice(0, SUFFIX_MAX).join("");
}

// Each member that is not one of its values takes its default.
export function normalizeCloudViewPreferences(value: unknown): CloudViewPreferences {
  const out = { ...DEFAULT_CLOUD_VIEW_PREFERENCES };
  if (typeof value !== "object" || value === null || Array.isArray(value)) return out;
  const stored = value as Record<string, unknown>;
  if (SORT_MODES.includes(stored.sortMode as SortMode)) out.sortMode = stored.sortMode as SortMode;
  if (FILE_FILTERS.includes(stored.fileFilter as FileFilter)) out.fileFilter = stored.fileFilter as FileFilter;
  if (typeof stored.folderFirst === "boolean") out.folderFirst = stored.folderFirst;
  if (typeof stored.showCovers === "boolean") out.showCovers = stored.showCovers;
  if (typeof stored.suffix === "string") out.suffix = cleanSuffix(stored.suffix);
  return out;
}

export function readCloudViewPreferences(): CloudViewPreferences {
  return normalizeCloudViewPreferences(readStored(STORAGE_KEYS.cloudViewPreferences));
}

export function writeCloudViewPreferences(preferences: CloudViewPreferences): void {
  writeStored(STORAGE_KEYS.cloudViewPreferences, preferences);
}

const KIND_SETS: Record<"image" | "document" | "software" | "archive" | "book", Set<string>> = {
  image: new Set(["jpg", "jpeg", "png", "gif", "webp", "bmp", "heic", "svg", "tif", "tiff", "avif"]),
  document: new Set([
    "txt", "md", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "pdf", "csv", "json", "xml", "rtf", "pages", "numbers", "key",
  ]),
  software: new Set(["app", "apk", "exe", "msi", "dmg", "pkg", "deb", "rpm", "ipa"]),
  archive: new Set(["zip", "rar", "7z", "tar", "gz", "bz2", "xz", "iso"]),
  book: new Set(["epub", "mobi", "azw", "azw3", "fb2", "djvu", "cbz", "cbr"]),
};

// The text after the last ".", lower-cased ("" without a dot).
function lastExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

export function matchesFileFilter(name: string, filter: FileFilter): boolean {
  const extension = lastExtension(name);
  switch (filter) {
    case "all":
      return true;
    case "video":
      return isVideoName(name);
    case "audio":
      return isAudioName(name);
    case "other":
      return !isVideoName(name) && !isAudioName(name) && !Object.values(KIND_SETS).some((set) => set.has(extension));
    default:
      return KIND_SETS[filter].has(extension);
  }
}

// A file passes when its extension equals the suffix (any case) and the
// type filter keeps it; folders always pass.
export function passesPreferences(item: CloudViewItem, preferences: CloudViewPreferences): boolean {
  if (item.itemType === "folder") return true;
  const suffix = preferences.suffix.trim().toLowerCase();
  if (suffix && lastExtension(item.name) !== suffix) return false;
  return matchesFileFilter(item.name, preferences.fileFilter);
}

// `updatedAt` in milliseconds: all digits read as seconds up to 10 digits
// and as milliseconds when longer, else a date text; unreadable is 0.
export function updatedAtMillis(value: CloudViewItem["updatedAt"]): number {
  if (value === undefined || value === null) return 0;
  const text = String(value).trim();
  if (!text) return 0;
  if (/^\d+$/.test(text)) return text.length <= 10 ? Number(text) * 1000 : Number(text);
  const parsed = Date.parse(text);
  return Number.isFinite(parsed) ? parsed : 0;
}

const collator = new Intl.Collator("zh-CN", { numeric: true, sensitivity: "base" });

export function compareCloudNames(a: string, b: string): number {
  return collator.compare(a, b);
}

// The items the view shows: filtered, folders first when asked, then in
// the sort mode's order; ties keep the service's order.
export function visibleCloudItems<T extends CloudViewItem>(items: T[], preferences: CloudViewPreferences): T[] {
  const kept = items.filter((item) => passesPreferences(item, preferences));
  const descending = preferences.sortMode.endsWith("desc") ? -1 : 1;
  const byMode = (a: T, b: T): number => {
    if (preferences.sortMode.startsWith("name")) return compareCloudNames(a.name, b.name);
    if (preferences.sortMode.startsWith("updated")) return updatedAtMillis(a.updatedAt) - updatedAtMillis(b.updatedAt);
    return (Number(a.size) || 0) - (Number(b.size) || 0);
  };
  return kept
    .map((item, index) => ({ item, index }))
    .sort((x, y) => {
      if (preferences.folderFirst) {
        const folders = Number(y.item.itemType === "folder") - Number(x.item.itemType === "folder");
        if (folders !== 0) return folders;
      }
      return byMode(x.item, y.item) * descending || x.index - y.index;
    })
    .map(({ item }) => item);
}

export interface CloudSearchRequestOptions {
  order: "file_name" | "file_size" | "user_utime";
  ascending: boolean;
  fileType?: number;
  fileCategory?: number;
  suffix?: string;
}

const FILE_TYPES: Partial<Record<FileFilter, number>> = { video: 4, audio: 3, image: 2, document: 1, archive: 5 };

// The search options the preferences give.
export function cloudSearchOptions(preferences: CloudViewPreferences): CloudSearchRequestOptions {
  const mode = preferences.sortMode;
  const options: CloudSearchRequestOptions = {
    order: mode.startsWith("name") ? "file_name" : mode.startsWith("size") ? "file_size" : "user_utime",
    ascending: mode.endsWith("asc"),
  };
  const fileType = FILE_TYPES[preferences.fileFilter];
  if (fileType !== undefined) options.fileType = fileType;
  const suffix = preferences.suffix.trim();
  if (suffix) {
    options.fileCategory = 2;
    options.suffix = suffix;
  }
  return options;
}

export interface PathSegment {
  id: string;
  name: string;
}

// The breadcrumb's segments: every folder of a path of up to three, else
// the first, an ellipsis (null) and the last two.
export function breadcrumbSegments(path: PathSegment[]): (PathSegment & { index: number } | null)[] {
  const indexed = path.map((segment, index) => ({ ...segment, index }));
  if (indexed.length <= 3) return indexed;
  return [indexed[0], null, ...indexed.slice(-2)];
}

// The cache key of a folder: its trimmed id, "root" for the drive's root.
export function folderKey(folderId: string | undefined): string {
  return folderId?.trim() || "root";
}

// A file's unchangeable extension: its last "." and what follows, when
// that holds no slash, backslash or further dot; folders have none.
export function renameParts(item: Pick<CloudViewItem, "name" | "itemType">): { stem: string; extension: string } {
  if (item.itemType === "folder") return { stem: item.name, extension: "" };
  const match = /\.[^./\\]*$/.exec(item.name);
  if (!match || match.index === 0) return { stem: item.name, extension: "" };
  return { stem: item.name.slice(0, match.index), extension: match[0] };
}

export const RENAME_MAX = 255;

// The new full name, or the message that makes it invalid.
export function validateRename(input: string, extension: string, currentName: string): { name: string; error: string } {
  const stem = input.trim();
  const name = stem + extension;
  if (!stem) return { name, error: "名称不能为空" };
  if (/[/\\]/.test(stem)) return { name, error: "名称不能包含斜杠" };
  if (Array.from(name).length > RENAME_MAX) return { name, error: "完整名称不能超过 255 个字符" };
  if (name === currentName) return { name, error: "请输入不同于原名称的新名称" };
  return { name, error: "" };
}

// The delete calls: the ids grouped by parent (the item's, else the
// current folder's, else "0") in first-seen order.
export function deleteGroups(items: CloudViewItem[], currentFolderId: string | undefined): { parentId: string; fileIds: string[] }[] {
  const groups = new Map<string, string[]>();
  for (const item of items) {
    const parent = item.parentId || currentFolderId || "0";
    const ids = groups.get(parent) ?? [];
    ids.push(item.id);
    groups.set(parent, ids);
  }
  return [...groups].map(([parentId, fileIds]) => ({ parentId, fileIds }));
}

export function deleteConfirmText(items: Pick<CloudViewItem, "name">[]): string {
  const subject = items.length === 1 ? `“${items[0].name}”` : `已选择的 ${items.length} 个项目`;
  return `确认删除${subject}吗？删除后会进入 Qel 回收站。`;
}

// Starring sets the star unless every selected item has one.
export function starTarget(items: Pick<CloudViewItem, "isStarred">[]): boolean {
  return !items.every((item) => item.isStarred === true);
}

// The non-empty parent ids of the items, in order.
export function parentIdsOf(items: Pick<CloudViewItem, "parentId">[]): string[] {
  return items.map((item) => item.parentId ?? "").filter((id) => id !== "");
}

// The context menu's corner, kept inside the window.
export function contextMenuPoint(x: number, y: number, windowWidth: number, windowHeight: number): { x: number; y: number } {
  return {
    x: Math.max(8, Math.min(x, windowWidth - 228)),
    y: Math.max(8, Math.min(y, windowHeight - 342)),
  };
}

// Where a keyboard-opened menu starts: inside the item's box.
export function keyboardMenuPoint(box: { left: number; top: number; width: number; height: number }): { x: number; y: number } {
  return { x: box.left + Math.min(box.width / 2, 160), y: box.top + Math.min(box.height / 2, 120) };
}

// The view-settings popover under its button.
export function settingsPopoverPlacement(
  button: { right: number; bottom: number },
  windowWidth: number,
  windowHeight: number,
): { left: number; top: number; width: number; maxHeight: number } {
  const width = Math.min(420, windowWidth - 24);
  const left = Math.max(12, Math.min(button.right - width, windowWidth - width - 12));
  const top = Math.max(12, Math.min(button.bottom + 10, windowHeight - 320));
  return { left, top, width, maxHeight: Math.max(280, windowHeight - top - 12) };
}

export interface CloudShareAnswer {
  shareUrl?: string | null;
  receiveCode?: string | null;
  shareCommand?: string | null;
}

// The share texts copied together: the link, the code, the command.
export function shareClipboardText(share: CloudShareAnswer): string {
  const lines: string[] = [];
  if (share.shareUrl) lines.push(share.shareUrl);
  if (share.receiveCode) lines.push(`提取码：${share.receiveCode}`);
  if (share.shareCommand) lines.push(share.shareCommand);
  return lines.join("\n");
}

// The search summary's page figures.
export function searchPagination(page: { total: number; offset: number; limit: number }): {
  shown: boolean;
  page: number;
  pages: number;
  previous: number;
  next: number;
  hasPrevious: boolean;
  hasNext: boolean;
} {
  const limit = Math.max(1, page.limit);
  return {
    shown: page.total > page.limit,
    page: Math.floor(page.offset / limit) + 1,
    pages: Math.max(1, Math.ceil(page.total / limit)),
    previous: Math.max(0, page.offset - limit),
    next: page.offset + limit,
    hasPrevious: page.offset > 0,
    hasNext: page.offset + limit < page.total,
  };
}
