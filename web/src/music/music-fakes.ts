// Fakes for the music page's objects in the unit tests: every command a
// mock answering something empty, the event subscription kept to deliver
// events by hand, and a few records.
import { vi } from "vitest";

import type { MusicPageCommands, MusicSubscribe } from "./music-page-deps";
import type { MusicAlbum, MusicArtist, MusicSnapshot, TrackRow } from "./music-records";

export function fakeCommands(overrides: Partial<MusicPageCommands> = {}): MusicPageCommands {
  const empty = () => Promise.resolve([]);
  const none = () => Promise.resolve(null);
  const featured = () => Promise.resolve({ albums: [], tracks: [] });
  return {
    snapshot: { peek: vi.fn(() => null), read: vi.fn(() => Promise.resolve(snapshot())) },
    albumTracks: vi.fn(empty),
    artistTracks: vi.fn(empty),
    artistAlbums: vi.fn(empty),
    listAlbums: vi.fn(empty),
    listArtists: vi.fn(empty),
    scanAll: vi.fn(none),
    scanSource: vi.fn(none),
    cancelScan: vi.fn(none),
    openDialog: vi.fn(none),
    addFolder: vi.fn(() => Promise.resolve({ folders: [] })),
    addLocalFolder: vi.fn(() => Promise.resolve({ folders: [] })),
    removeFolder: vi.fn(none),
    setFeaturedAlbum: vi.fn(featured),
    setFeaturedTrack: vi.fn(featured),
    reorder: vi.fn(featured),
    updateTrack: vi.fn(none),
    renameTrack: vi.fn((fileId: string, newName: string) => Promise.resolve(track(fileId, { name: newName }))),
    renameAlbum: vi.fn((albumId: number, newName: string) => Promise.resolve(album(albumId, newName))),
    removeTrack: vi.fn(none),
    setAlbumCover: vi.fn(none),
    setArtistImage: vi.fn(none),
    setTrackCover: vi.fn(none),
    completeAlbumCover: vi.fn(none),
    completeArtistImage: vi.fn(none),
    completeTrackCover: vi.fn(none),
    albumCoverCandidates: vi.fn(empty),
    trackCoverCandidates: vi.fn(empty),
    artistImageCandidates: vi.fn(empty),
    confirm: vi.fn(() => true),
    ...overrides,
  };
}

// A subscription whose handlers the test calls through `deliver`.
export function fakeEvents(): { subscribe: MusicSubscribe; deliver(name: string, payload: unknown): void; count(): number } {
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const subscribe = ((name: string, handler: (payload: unknown) => void) => {
    const set = handlers.get(name) ?? new Set();
    handlers.set(name, set);
    set.add(handler);
    return () => set.delete(handler);
  }) as MusicSubscribe;
  return {
    subscribe,
    deliver: (name, payload) => handlers.get(name)?.forEach((handler) => handler(payload)),
    count: () => [...handlers.values()].reduce((sum, set) => sum + set.size, 0),
  };
}

export function track(fileId: string, fields: Partial<TrackRow> = {}): TrackRow {
  return { fileId, pickCode: "", name: `${fileId}.mp3`, title: fileId, artist: "A", album: "One", format: "mp3", state: "tagged", sourceType: "local", ...fields };
}

export function album(id: number, title = `Album ${id}`, fields: Partial<MusicAlbum> = {}): MusicAlbum {
  return { id, title, artist: "A", artistId: 9, trackCount: 1, ...fields };
}

export function artist(id: number, name = `Artist ${id}`, fields: Partial<MusicArtist> = {}): MusicArtist {
  return { id, name, trackCount: 1, albumCount: 1, ...fields };
}

export function snapshot(fields: Partial<MusicSnapshot> = {}): MusicSnapshot {
  return { library: { folders: [], scanResume: null }, tracks: [], albums: [], artists: [], featured: { albums: [], tracks: [] }, ...fields };
}

// Lets the promises that are due settle.
export const settle = () => new Promise((done) => setTimeout(done, 0));
