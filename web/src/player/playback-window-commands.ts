// Wrappers of the playback window commands: opening a window for a media
// record, reading and replacing the record a window shows, and fitting the
// window to its video.
import { type MediaItem, type PlaybackWindowMedia, withoutNulls } from "../media/media-model";
import { invoke } from "../shell/transport";

export type Presentation = "window" | "mini";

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

// The window the media opened in.
export interface OpenedPlaybackWindow {
  label: string;
}

export const openPlaybackWindow = (media: MediaItem, playlist: MediaItem[] = [], presentation: Presentation = "window") =>
  invoke<OpenedPlaybackWindow>("open_playback_window", { media: toWindowMedia(media, playlist), presentation });

export const getPlaybackWindowMedia = () => invoke<PlaybackWindowMedia>("get_playback_window_media");

export const replacePlaybackWindowMedia = (media: MediaItem, playlist: MediaItem[] = [], label?: string) =>
  invoke<null>("replace_playback_window_media", { media: toWindowMedia(media, playlist), label });

export const configurePlaybackWindow = (videoWidth: number, videoHeight: number, resizeToVideo: boolean) =>
  invoke<null>("configure_playback_window", { videoWidth, videoHeight, resizeToVideo });

export const setPlaybackWindowControlsVisible = (visible: boolean) =>
  invoke<null>("set_playback_window_controls_visible", { visible });
