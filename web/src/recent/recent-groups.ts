// The recent page's items: played entries of the last 30 days, newest
// first, grouped by their local calendar day.
import { type MediaItem, type RecentHistoryEntry, mediaIdentity, toPlaybackMedia } from "../media/media-model";

export const RECENT_PAGE_DAYS = 30;
const DAY_MS = 24 * 60 * 60 * 1000;

export interface RecentItem {
  key: string;
  entry: RecentHistoryEntry;
  media: MediaItem;
}

export interface RecentDayGroup {
  label: string;
  items: RecentItem[];
}

export function recentPageItems(entries: RecentHistoryEntry[], now: number): RecentItem[] {
  const since = now - RECENT_PAGE_DAYS * DAY_MS;
  return entries
    .filter((entry) => entry.played && entry.updatedAt >= since)
    .map((entry, index) => ({ entry, index }))
    .sort((a, b) => b.entry.updatedAt - a.entry.updatedAt || a.index - b.index)
    .map(({ entry }) => ({ key: mediaIdentity(entry), entry, media: toPlaybackMedia(entry) }));
}

const dayStart = (time: number) => {
  const date = new Date(time);
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
};

export function dayLabel(time: number, now: number): string {
  const day = dayStart(time);
  const today = dayStart(now);
  if (day === today) return "今天";
  const yesterday = new Date(today);
  yesterday.setDate(yesterday.getDate() - 1);
  if (day === yesterday.getTime()) return "昨天";
  const date = new Date(time);
  return `${date.getMonth() + 1}月${date.getDate()}日`;
}

export function groupByDay(items: RecentItem[], now: number): RecentDayGroup[] {
  const groups: RecentDayGroup[] = [];
  let lastDay: number | undefined;
  for (const item of items) {
    const day = dayStart(item.entry.updatedAt);
    if (day !== lastDay) {
      groups.push({ label: dayLabel(item.entry.updatedAt, now), items: [] });
      lastDay = day;
    }
    groups[groups.length - 1]!.items.push(item);
  }
  return groups;
}
