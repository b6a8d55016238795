// How the player names a cloud video's qualities: the resolution badge of
// an entry, the picture size it shows, its name, the quality button's text
// and the entries of the quality menu.
// The members of a quality and of a quality list these rules read; the
// cloud commands' records have them.
export interface QualityEntry {
  id: string;
  label: string;
  width: number;
  height: number;
  isOrigin: boolean;
}
export interface QualityList {
  qualities: QualityEntry[];
  defaultQualityId: string;
}
type CloudVideoQuality = QualityEntry;
type CloudVideoQualityList = QualityList;

export type ResolutionBadge = "8K" | "6K" | "5K" | "4K" | "3K" | "2K";

const BADGES: ResolutionBadge[] = ["8K", "6K", "5K", "4K", "3K", "2K"];

const NOMINAL: Record<ResolutionBadge, [number, number]> = {
  "2K": [2560, 1440],
  "3K": [3072, 1728],
  "4K": [3840, 2160],
  "5K": [5120, 2880],
  "6K": [6144, 3456],
  "8K": [7680, 4320],
};

const BY_SIZE: [number, ResolutionBadge][] = [
  [7000, "8K"],
  [5700, "6K"],
  [5000, "5K"],
  [3800, "4K"],
  [3000, "3K"],
  [2000, "2K"],
];

const isDigit = (c: string | undefined) => c !== undefined && c >= "0" && c <= "9";

// A badge written in the text with no digit on either side ("4K", not "14K").
function standingAlone(text: string, badge: string): boolean {
  for (let at = text.indexOf(badge); at >= 0; at = text.indexOf(badge, at + 1)) {
    if (!isDigit(text[at - 1]) && !isDigit(text[at + badge.length])) return true;
  }
  return false;
}

// The badge of an entry: from its label (and the file name for the origin
// entry), else from the "P" heights of 8K, 4K and 2K, else from its size.
export function resolutionBadge(quality: CloudVideoQuality, fileName = ""): ResolutionBadge | null {
  const text = `${quality.label ?? ""}${quality.isOrigin ? ` ${fileName}` : ""}`.toUpperCase();
  for (const badge of BADGES) if (standingAlone(text, badge)) return badge;
  if (text.includes("4320P")) return "8K";
  if (text.includes("2160P")) return "4K";
  if (text.includes("1440P")) return "2K";
  const side = Math.max(quality.width || 0, quality.height || 0);
  for (const [least, badge] of BY_SIZE) if (side >= least) return badge;
  return null;
}

// The picture size shown for an entry, or null when none is known.
export function qualityDimensions(
  quality: CloudVideoQuality,
  list: CloudVideoQuality[],
  fileName = "",
): [number, number] | null {
  if (quality.width > 0 && quality.height > 0) return [quality.width, quality.height];
  const badge = resolutionBadge(quality, fileName);
  if (!badge) return null;
  if (quality.isOrigin) {
    let largest: CloudVideoQuality | null = null;
    for (const other of list) {
      if (other.isOrigin || !(other.width > 0 && other.height > 0)) continue;
      if (resolutionBadge(other) !== badge) continue;
      if (!largest || other.height > largest.height || (other.height === largest.height && other.width > largest.width)) {
        largest = other;
      }
    }
    if (largest) return [largest.width, largest.height];
  }
  return NOMINAL[badge];
}

// "云端原文件" for the origin entry; else the label without "Qel", with
// "云端原画" read as the origin file, blanks collapsed.
export function qualityName(quality: CloudVideoQuality): string {
  if (quality.isOrigin) return "云端原文件";
  const name = (quality.label ?? "")
    .replace(/qel\s*/gi, "")
    .replace(/云端\s*原画/g, "云端原文件")
    .replace(/\s+/g, " ")
    .trim();
  return name || "云端转码";
}

export interface QualityButtonState {
  qualities: CloudVideoQualityList | null;
  currentId: string | null;
  switching: boolean;
  fileName?: string;
}

export function qualityButtonText({ qualities, currentId, switching, fileName = "" }: QualityButtonState): string {
  if (switching) return "切换中";
  const current = qualities?.qualities.find((quality) => quality.id === currentId);
  if (current) {
    const badge = resolutionBadge(current, fileName);
    if (current.isOrigin) return badge ? `原文件 ${badge}` : "原文件";
    return badge ?? qualityName(current);
  }
  return qualities ? "自动" : "读取中";
}

export interface QualityMenuEntry {
  quality: CloudVideoQuality;
  name: string;
  badge: ResolutionBadge | null;
  // Only the badge is shown: an entry with a badge that is not the origin.
  badgeOnly: boolean;
  dimensions: string;
  selected: boolean;
  accessibleName: string;
}

// The menu's entries, from the highest quality to the lowest.
export function qualityMenuEntries(
  qualities: CloudVideoQualityList | null,
  currentId: string | null,
  fileName = "",
): QualityMenuEntry[] {
  const list = qualities?.qualities ?? [];
  return [...list].reverse().map((quality) => {
    const badge = resolutionBadge(quality, fileName);
    const size = qualityDimensions(quality, list, fileName);
    const dimensions = size ? `${size[0]} × ${size[1]}` : quality.isOrigin ? "分辨率读取中" : "云端转码";
    const name = qualityName(quality);
    return {
      quality,
      name,
      badge,
      badgeOnly: Boolean(badge) && !quality.isOrigin,
      dimensions,
      selected: quality.id === currentId,
      accessibleName: `${name}${badge ? ` ${badge}` : ""}，${dimensions}`,
    };
  });
}
