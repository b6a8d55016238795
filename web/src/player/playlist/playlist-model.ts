// The player's play list: its items (the owner's list plus the current
// medium, one per playlist key, minus what the user removed here), their
// labels and progress, the search and the filter, the order in which next
// and previous try items, and where a context menu opens.
import { type EpisodeLabel, type MediaItem, episodeLabels, playlistKey } from "../../media/media-model";

export interface PlaylistEntry {
  media: MediaItem;
  key: string;
  labels: EpisodeLabel;
  duration: number;
  progress: number;
}

export type PlaylistFilter = "all" | "unfinished" | "finished";

export function progressPercent(position: number | undefined, duration: number | undefined): number {
  if (!position || !duration || !(position > 0) || !(duration > 0)) return 0;
  return Math.min(100, (position / duration) * 100);
}

export function playlistEntries(playlist: MediaItem[], current: MediaItem, removed: ReadonlySet<string>): PlaylistEntry[] {
  const seen = new Set<string>();
  const items: MediaItem[] = [];
  const currentKey = playlistKey(current);
  const all = playlist.some((item) => playlistKey(item) === currentKey) ? playlist : [...playlist, current];
  for (const item of all) {
    const key = playlistKey(item);
    if (seen.has(key) || (removed.has(key) && key !== currentKey)) continue;
    seen.add(key);
    items.push(key === currentKey ? current : item);
  }
  const labels = episodeLabels(items);
  return items.map((media, index) => ({
    media,
    key: playlistKey(media),
    labels: labels[index]!,
    duration: Math.max(0, media.duration ?? 0),
    progress: progressPercent(media.position, media.duration),
  }));
}

export function filterEntries(entries: PlaylistEntry[], query: string, filter: PlaylistFilter): PlaylistEntry[] {
  const needle = query.trim().toLowerCase();
  return entries.filter((entry) => {
    if (filter === "unfinished" && entry.progress >= 95) return false;
    if (filter === "finished" && entry.progress < 95) return false;
    if (!needle) return true;
    const haystack = [entry.labels.primary, entry.labels.secondary, entry.media.title, entry.media.source ?? "", entry.media.kind]
      .join(" ")
      .toLowerCase();
    return haystack.includes(needle);
  });
}

// The indices next or previous tries, in order: sequential mode stops at
// the list's ends, loop mode wraps around.
export function stepCandidates(count: number, start: number, direction: 1 | -1, loop: boolean): number[] {
  const indices: number[] = [];
  if (count < 2) return indices;
  for (let k = 1; k < count; k += 1) {
    let index = start + direction * k;
    if (loop) index = ((index % count) + count) % count;
    else if (index < 0 || index >= count) break;
    indices.push(index);
  }
  return indices;
}

// A menu of the given size at (x, y), kept inside the window.
export function placeContextMenu(
  x: number,
  y: number,
  size: { width: number; height: number },
  viewport: { width: number; height: number },
): { left: number; top: number } {
  const clamp = (value: number, high: number) => Math.min(Math.max(0, high), Math.max(0, value));
  const left = x + size.width > viewport.width ? clamp(x - size.width, viewport.width - size.width) : x;
  const top = y + size.height > viewport.height ? clamp(y - size.height, viewport.height - size.height) : y;
  return { left, top };
}

export const MUSIC_MENU_SIZE = { width: 232, height: 276 };
export const VIDEO_MENU_SIZE = { width: 190, height: 174 };

// The download speed as the top bar shows it.
export function formatSpeed(bytesPerSecond: number | null | undefined): string {
  if (!bytesPerSecond || !(bytesPerSecond > 0)) return "测速中";
  if (bytesPerSecond >= 1_048_576) return `${(bytesPerSecond / 1_048_576).toFixed(1)} MB/s`;
  return `${Math.max(1, Math.round(bytesPerSecond / 1024))} KB/s`;
}
