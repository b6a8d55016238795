// The user's own marks on the library's entries, kept in local storage: the
// favourites (entry ids) and the watch progress (a fraction per entry id).
// A group is a favourite while any of its entries is; every change is
// written back at once.
import { STORAGE_KEYS, readStored, writeStored } from "../media/storage";
import type { LibraryGroup, WatchMap } from "./library-groups";

export interface MarkStorage {
  read(key: string): unknown;
  write(key: string, value: unknown): void;
}

export const localMarkStorage: MarkStorage = {
  read: (key) => readStored(key),
  write: (key, value) => writeStored(key, value),
};

export function favoritesOf(value: unknown): Set<string> {
  return new Set(Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : []);
}

export function progressOf(value: unknown): WatchMap {
  const map: WatchMap = {};
  if (value && typeof value === "object" && !Array.isArray(value)) {
    for (const [id, fraction] of Object.entries(value as Record<string, unknown>)) {
      if (typeof fraction === "number" && fraction >= 0 && fraction <= 1) map[id] = fraction;
    }
  }
  return map;
}

export class WatchMarks {
  // Replaced, never changed in place, so the listing can tell a change.
  favorites: Set<string>;
  progress: WatchMap;

  constructor(
    private readonly storage: MarkStorage,
    private readonly onChange: () => void,
  ) {
    this.favorites = favoritesOf(storage.read(STORAGE_KEYS.libraryFavorites));
    this.progress = progressOf(storage.read(STORAGE_KEYS.libraryProgress));
  }

  // The page writes what it read back when it opens (dropping what it
  // could not read).
  persist(): void {
    this.writeFavorites();
    this.writeProgress();
  }

  isFavorite(group: LibraryGroup): boolean {
    return group.entries.some((entry) => this.favorites.has(entry.id));
  }

  // The furthest any of the group's entries was watched.
  watchOf(group: LibraryGroup): number {
    return Math.max(0, ...group.entries.map((entry) => this.progress[entry.id] ?? 0));
  }

  // Un-favouring takes every entry of the group; favouring marks its
  // representative entry.
  toggleFavorite(group: LibraryGroup): void {
    const next = new Set(this.favorites);
    if (this.isFavorite(group)) for (const entry of group.entries) next.delete(entry.id);
    else next.add(group.entry.id);
    this.favorites = next;
    this.writeFavorites();
    this.onChange();
  }

  markWatched(group: LibraryGroup, fraction: number): void {
    const next = { ...this.progress };
    for (const entry of group.entries) next[entry.id] = fraction;
    this.progress = next;
    this.writeProgress();
    this.onChange();
  }

  // A play counts as started: at least 1 % watched.
  markStarted(id: string): void {
    this.progress = { ...this.progress, [id]: Math.max(this.progress[id] ?? 0, 0.01) };
    this.writeProgress();
    this.onChange();
  }

  // Removed entries take their marks with them.
  forget(ids: string[]): void {
    this.favorites = new Set([...this.favorites].filter((id) => !ids.includes(id)));
    this.progress = Object.fromEntries(Object.entries(this.progress).filter(([id]) => !ids.includes(id)));
    this.writeFavorites();
    this.writeProgress();
    this.onChange();
  }

  private writeFavorites(): void {
    this.storage.write(STORAGE_KEYS.libraryFavorites, [...this.favorites]);
  }

  private writeProgress(): void {
    this.storage.write(STORAGE_KEYS.libraryProgress, this.progress);
  }
}
