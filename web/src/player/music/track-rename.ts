// Renaming a track's real file from a media record: the name the dialog
// starts with, and the changes the renamed track makes to the record.
import { type MediaItem, type MusicMediaUpdate, fileNameOf, withoutMediaExtension } from "../../media/media-model";
import { mediaSource } from "../../media/media-source";
import { renameMusicTrack } from "../../music/music-commands";
import type { TrackRow } from "../../music/music-records";
import { convertFileSrc } from "../../shell/transport";

// The update also carries the page address of a renamed local file.
export type RenamedTrackUpdate = MusicMediaUpdate & { src?: string };

export function renameStartName(item: MediaItem): string {
  const source = mediaSource(item);
  if (source.type === "cloud") return source.fileName;
  return (source.type === "local" ? fileNameOf(source.path) : "") || item.title;
}

export function updateFromRenamed(track: TrackRow): RenamedTrackUpdate {
  const update: RenamedTrackUpdate = {
    title: track.title || withoutMediaExtension(track.name),
    musicFileId: track.fileId,
    musicArtist: track.artist || undefined,
    musicAlbum: track.album || undefined,
  };
  if (track.sourceType === "local" && track.path) {
    update.path = track.path;
    update.src = convertFileSrc(track.path);
  } else update.cloudFileName = track.name;
  return update;
}

// Renames the file of the record's track; resolves with the old file id and
// the record's changes.
export async function renameTrackFile(item: MediaItem, newName: string): Promise<{ fileId: string; update: RenamedTrackUpdate; name: string }> {
  const fileId = item.musicFileId;
  if (!fileId) throw new Error("当前音乐尚未进入乐库索引");
  const track = await renameMusicTrack(fileId, newName.trim());
  return { fileId, update: updateFromRenamed(track), name: track.name };
}
