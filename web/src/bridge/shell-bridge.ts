// Wrappers of the shell's commands: migration status, launch arguments,
// the client-state files and the playback windows.
import { invoke } from "../shell/transport";
import type { MediaItem } from "../media/media-model";
import { withoutNulls } from "../media/media-model";
import type { RecentHistoryEntry } from "../media/recent-history";
import type { ClientStateName } from "../media/storage";

export interface MigrationStatus {
  schemaVersion: number;
  client: string;
  generatedAt: string;
  features: Record<string, unknown>;
}

export type Presentation = "window" | "mini";

// The record a playback window shows: the media with its playlist inside.
export interface PlaybackWindowMedia extends MediaItem {
  playlist: MediaItem[];
}

// The native reader requires poster and source as texts and reads no
// nested playlist of playlist items.
function windowRecord(item: MediaItem): MediaItem {
  const { playlist: _nested, ...rest } = item;
  return { ...rest, poster: item.poster ?? "", source: item.source ?? "" };
}

export function toWindowMedia(media: MediaItem, playlist: MediaItem[] = []): PlaybackWindowMedia {
  return { ...windowRecord(media), playlist: playlist.map((item) => ({ ...windowRecord(item), playlist: [] })) };
}

// A record from the native side (absent members written as null) as the
// current media and its playlist.
export function fromWindowMedia(record: PlaybackWindowMedia): { media: MediaItem; playlist: MediaItem[] } {
  const { playlist, ...media } = withoutNulls(record);
  const items = Array.isArray(playlist) ? playlist : [];
  return {
    media: media as MediaItem,
    playlist: items.map((item) => {
      const { playlist: _nested, ...rest } = withoutNulls(item);
      return rest as MediaItem;
    }),
  };
}

export const getMigrationStatus = () => invoke<MigrationStatus>("get_migration_status");

export const takeOpenArguments = () => invoke<string[]>("take_open_arguments");

export const readClientState = (name: ClientStateName) => invoke<unknown>("read_client_state", { name });

export const writeClientState = (name: ClientStateName, value: unknown) =>
  invoke<null>("write_client_state", { name, value });

export const upsertRecentHistory = (entry: RecentHistoryEntry) => invoke<null>("upsert_recent_history", { entry });

export const exitApplication = () => invoke<null>("exit_application");

export const openPlaybackWindow = (media: MediaItem, playlist: MediaItem[] = [], presentation: Presentation = "window") =>
  invoke<{ label: string }>("open_playback_window", { media: toWindowMedia(media, playlist), presentation });

export const getPlaybackWindowMedia = () => invoke<PlaybackWindowMedia>("get_playback_window_media");

export const replacePlaybackWindowMedia = (media: MediaItem, playlist: MediaItem[] = [], label?: string) =>
  invoke<null>("replace_playback_window_media", { media: toWindowMedia(media, playlist), label });

export const configurePlaybackWindow = (videoWidth: number, videoHeight: number, resizeToVideo: boolean) =>
  invoke<null>("configure_playback_window", { videoWidth, videoHeight, resizeToVideo });

export const setPlaybackWindowControlsVisible = (visible: boolean) =>
  invoke<null>("set_playback_window_controls_visible", { visible });
