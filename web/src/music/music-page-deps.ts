// What the music page's objects call outside themselves: the library
// commands (the wrappers of music-commands.ts), the shell's folder dialog,
// the confirmation box and the event subscription. The page passes the real
// ones; the tests pass fakes.
import { subscribe } from "../events/events";
import { type OpenDialogOptions, openDialog } from "../shell/shell-commands";
import {
  addMusicFolder,
  addMusicLocalFolder,
  cancelMusicScan,
  completeMusicAlbumCover,
  completeMusicArtistImage,
  completeMusicTrackCover,
  findMusicArtistImageCandidates,
  findMusicCoverCandidates,
  findMusicTrackCoverCandidates,
  getMusicAlbumTracks,
  getMusicArtistAlbums,
  getMusicArtistTracks,
  listMusicAlbums,
  listMusicArtists,
  musicSnapshotCache,
  removeMusicFolder,
  removeMusicTrack,
  renameMusicAlbum,
  renameMusicTrack,
  reorderMusic,
  scanMusic,
  scanMusicSource,
  setMusicAlbumCover,
  setMusicArtistImage,
  setMusicFeaturedAlbum,
  setMusicFeaturedTrack,
  setMusicTrackCover,
  updateMusicTrack,
} from "./music-commands";
import type {
  MusicAlbum,
  MusicArtist,
  MusicCoverCandidate,
  MusicFeatured,
  MusicLibraryState,
  MusicReorderKind,
  MusicSnapshot,
  TrackRow,
} from "./music-records";

export interface MusicPageCommands {
  // The shared snapshot: the stored one without a request, or a read.
  snapshot: { peek(): MusicSnapshot | null; read(force?: boolean): Promise<MusicSnapshot> };
  albumTracks(albumId: number): Promise<TrackRow[]>;
  artistTracks(artistId: number): Promise<TrackRow[]>;
  artistAlbums(artistId: number): Promise<MusicAlbum[]>;
  listAlbums(): Promise<MusicAlbum[]>;
  listArtists(): Promise<MusicArtist[]>;
  scanAll(): Promise<unknown>;
  scanSource(sourceId: string): Promise<unknown>;
  cancelScan(): Promise<unknown>;
  openDialog(options: OpenDialogOptions): Promise<string | string[] | null>;
  addFolder(cid: string, label: string): Promise<MusicLibraryState>;
  addLocalFolder(path: string, label: string): Promise<MusicLibraryState>;
  removeFolder(cid: string): Promise<unknown>;
  setFeaturedAlbum(albumId: number, featured: boolean): Promise<MusicFeatured>;
  setFeaturedTrack(fileId: string, featured: boolean): Promise<MusicFeatured>;
  reorder(kind: MusicReorderKind, itemId: string, beforeId: string | null): Promise<MusicFeatured>;
  updateTrack(fileId: string, title: string, artist: string, album: string): Promise<unknown>;
  renameTrack(fileId: string, newName: string): Promise<TrackRow>;
  renameAlbum(albumId: number, newName: string): Promise<MusicAlbum>;
  removeTrack(fileId: string): Promise<unknown>;
  setAlbumCover(albumId: number, url: string): Promise<unknown>;
  setArtistImage(artistId: number, url: string): Promise<unknown>;
  setTrackCover(fileId: string, url: string): Promise<unknown>;
  completeAlbumCover(albumId: number): Promise<string | null>;
  completeArtistImage(artistId: number): Promise<string | null>;
  completeTrackCover(fileId: string, force: boolean): Promise<string | null>;
  albumCoverCandidates(name: string, artist: string): Promise<MusicCoverCandidate[]>;
  trackCoverCandidates(name: string, artist: string): Promise<MusicCoverCandidate[]>;
  artistImageCandidates(name: string): Promise<MusicCoverCandidate[]>;
  // The yes-or-no question before a removal.
  confirm(question: string): boolean;
}

export const MUSIC_PAGE_COMMANDS: MusicPageCommands = {
  snapshot: musicSnapshotCache,
  albumTracks: getMusicAlbumTracks,
  artistTracks: getMusicArtistTracks,
  artistAlbums: getMusicArtistAlbums,
  listAlbums: listMusicAlbums,
  listArtists: listMusicArtists,
  scanAll: scanMusic,
  scanSource: scanMusicSource,
  cancelScan: cancelMusicScan,
  openDialog,
  addFolder: addMusicFolder,
  addLocalFolder: addMusicLocalFolder,
  removeFolder: removeMusicFolder,
  setFeaturedAlbum: setMusicFeaturedAlbum,
  setFeaturedTrack: setMusicFeaturedTrack,
  reorder: reorderMusic,
  updateTrack: updateMusicTrack,
  renameTrack: renameMusicTrack,
  renameAlbum: renameMusicAlbum,
  removeTrack: removeMusicTrack,
  setAlbumCover: setMusicAlbumCover,
  setArtistImage: setMusicArtistImage,
  setTrackCover: setMusicTrackCover,
  completeAlbumCover: completeMusicAlbumCover,
  completeArtistImage: completeMusicArtistImage,
  completeTrackCover: completeMusicTrackCover,
  albumCoverCandidates: findMusicCoverCandidates,
  trackCoverCandidates: findMusicTrackCoverCandidates,
  artistImageCandidates: findMusicArtistImageCandidates,
  confirm: (question) => window.confirm(question),
};

// The events the page follows, by the subscription of events.ts.
export type MusicSubscribe = typeof subscribe;
export const MUSIC_SUBSCRIBE: MusicSubscribe = subscribe;
