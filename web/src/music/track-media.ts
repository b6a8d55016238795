// A track of the music index as the media record the player opens: a local
// file by its path, a cloud file by its pick code, with the index's file
// id, tags, cover and lyric.
import { localMediaRecord } from "../media/media-builders";
import { type MediaItem, cloudSrc, isPlaceholderPoster, placeholderPoster } from "../media/media-model";
import { trackCover } from "./music-logic";
import type { TrackRow } from "./music-records";

export interface TrackCollection {
  musicCollectionType: "album" | "artist";
  musicCollectionId: number;
  musicCollectionTitle: string;
}

export function trackToMedia(track: TrackRow, collection?: TrackCollection): MediaItem {
  const cover = trackCover(track);
  const poster = cover && !isPlaceholderPoster(cover) ? cover : placeholderPoster("音乐");
  const base: MediaItem =
    track.sourceType === "local" && track.path
      ? localMediaRecord(track.path, { source: "音乐库" })
      : {
          title: track.name,
          kind: "音乐",
          src: cloudSrc(track.pickCode),
          source: "QelLumo",
          cloudPickCode: track.pickCode,
          cloudFileName: track.name,
          ...(track.parentId ? { cloudParentId: track.parentId, seriesKey: `cloud:${track.parentId}` } : {}),
        };
  const media: MediaItem = {
    ...base,
    title: track.name || base.title,
    kind: "音乐",
    poster,
    posterOrigin: poster === cover ? "remote" : "fallback",
    musicFileId: track.fileId,
    duration: typeof track.durationMs === "number" && track.durationMs > 0 ? track.durationMs / 1000 : base.duration ?? 0,
  };
  if (track.artist) media.musicArtist = track.artist;
  if (track.album) media.musicAlbum = track.album;
  if (track.lyric) media.musicLyric = track.lyric;
  if (track.lyricSource) media.musicLyricSource = track.lyricSource;
  if (collection) Object.assign(media, collection);
  return media;
}
