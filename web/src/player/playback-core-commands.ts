// Wrappers of the playback core commands a playback window calls for its
// own session, and of the native video surface.
import type { CoreVideoFrame } from "../media/frame-display";
import { type ByteAnswerMemory, invoke, invokeBytes } from "../shell/transport";

export type PlaybackCoreState =
  | "idle"
  | "preparing"
  | "ready"
  | "playing"
  | "paused"
  | "buffering"
  | "completed"
  | "error";

export interface PlaybackCoreStatus {
  available: boolean;
  state: PlaybackCoreState;
  mediaPath: string | null;
  currentTime: number;
  duration: number;
  rate: number;
  bufferingPercent: number | null;
  prepareStage: number | null;
  prepareProgress: number | null;
  downloadSpeedBps: number | null;
  bufferedUntil: number | null;
  lastError: string | null;
  firstVideoFrame: boolean;
  nativeVideoFrame: boolean;
  firstAudioFrame: boolean;
  activeQuality: unknown;
  message: string | null;
  projection: unknown;
}

export interface CoreTrack {
  trackIndex: number;
  title: string | null;
  language: string | null;
  selected: boolean;
  isDefault: boolean;
  streamIndex?: number;
  [key: string]: unknown;
}

// An audio track also names its codec.
export interface CoreAudioTrack extends CoreTrack {
  codecName: string | null;
}

export interface CoreMediaInfo {
  chapters: { index: number; title: string; startTime: number; duration: number }[];
  audioTracks: CoreAudioTrack[];
  subtitleTracks: CoreTrack[];
  audioSelectedIndex: number;
  subtitleSelectedIndex: number;
  videoWidth: number;
  videoHeight: number;
  videoFps: number;
}

export interface CoreSubtitleEvent {
  startPts: number;
  endPts: number;
  text: string | null;
  [key: string]: unknown;
}

export interface CoreAudioSpectrum {
  bands: number[];
  energy: number;
  peak: number;
}

export const openPlaybackCoreMedia = (path: string) => invoke<PlaybackCoreStatus>("open_playback_core_media", { path });
export interface CloudOpenArgs {
  pickCode: string;
  fileName: string;
  qualityId?: string;
  refreshSource: boolean;
  startPosition: number;
}
export const openPlaybackCoreCloudMedia = ({ pickCode, fileName, qualityId, refreshSource, startPosition }: CloudOpenArgs) =>
  invoke<PlaybackCoreStatus>("open_playback_core_cloud_media", { pickCode, fileName, qualityId, refreshSource, startPosition });
export const openPlaybackCoreMusic = ({ pickCode, fileName, refreshSource, startPosition }: Omit<CloudOpenArgs, "qualityId">) =>
  invoke<PlaybackCoreStatus>("open_playback_core_music", { pickCode, fileName, refreshSource, startPosition });
export const playPlaybackCore = () => invoke<PlaybackCoreStatus>("play_playback_core");
export const pausePlaybackCore = () => invoke<PlaybackCoreStatus>("pause_playback_core");
export const closePlaybackCore = () => invoke<PlaybackCoreStatus>("close_playback_core");
export const seekPlaybackCore = (position: number) => invoke<PlaybackCoreStatus>("seek_playback_core", { position });
export const setPlaybackCoreRate = (rate: number) => invoke<PlaybackCoreStatus>("set_playback_core_rate", { rate });
export const setPlaybackCoreVolume = (volume: number) =>
  invoke<PlaybackCoreStatus>("set_playback_core_volume", { volume });
export const selectPlaybackCoreAudioTrack = (index: number) =>
  invoke<PlaybackCoreStatus>("select_playback_core_audio_track", { index });
export const setPlaybackCoreAudioProcessing = (mode: string, equalizerEnabled: boolean, bands: number[]) =>
  invoke<PlaybackCoreStatus>("set_playback_core_audio_processing", { mode, equalizerEnabled, bands });
export const loadPlaybackCoreExternalSubtitle = (path: string) =>
  invoke<PlaybackCoreStatus>("load_playback_core_external_subtitle", { path });
export const selectPlaybackCoreSubtitleTrack = (index: number) =>
  invoke<PlaybackCoreStatus>("select_playback_core_subtitle_track", { index });
export const getPlaybackCoreStatus = () => invoke<PlaybackCoreStatus>("get_playback_core_status");
export const getPlaybackCoreMediaInfo = () => invoke<CoreMediaInfo>("get_playback_core_media_info");
export const getPlaybackCoreAudioSpectrum = () => invoke<CoreAudioSpectrum>("get_playback_core_audio_spectrum");
export const getPlaybackCoreSubtitle = (offsetSeconds = 0) =>
  invoke<CoreSubtitleEvent | null>("get_playback_core_subtitle", { offsetSeconds });
export const getPlaybackCoreVideoFrame = () => invoke<CoreVideoFrame | null>("get_playback_core_video_frame");
// The latest frame as "PQELVFR1" bytes.
// With `reuse`, the frame may be read into that memory: it is valid until
// the next frame read into it. `deliveryMs`: how long after its take the
// picture drawn last reached the canvas (the frame pump's report).
export const getPlaybackCoreVideoFrameBinary = (reuse?: ByteAnswerMemory, deliveryMs?: number | null) =>
  invokeBytes(
    "get_playback_core_video_frame_binary",
    { deliveryMs: typeof deliveryMs === "number" && Number.isFinite(deliveryMs) ? deliveryMs : undefined },
    { reuse },
  );
export const getPlaybackCoreThumbnail = (position: number) =>
  invoke<CoreVideoFrame | null>("get_playback_core_thumbnail", { position });
// The native video frame as a picture address.
export const captureNativeVideoFrame = () => invoke<string>("capture_native_video_frame");
export const getHardwareAccelerationEnabled = () => invoke<boolean>("get_hardware_acceleration_enabled");
export const setHardwareAccelerationEnabled = (enabled: boolean) =>
  invoke<boolean>("set_hardware_acceleration_enabled", { enabled });

export const initializeNativeVideo = () => invoke<boolean>("initialize_native_video");
export const setNativeVideoVisible = (visible: boolean) => invoke<void>("set_native_video_visible", { visible });
export const setNativeVideoFrame = ({ x, y, width, height }: { x: number; y: number; width: number; height: number }) =>
  invoke<void>("set_native_video_frame", { x, y, width, height });

// The view's fit names: "cover" 1, "stretch" 2, anything else 0.
export function nativeVideoGravityMode(fit: string): number {
  if (fit === "cover") return 1;
  if (fit === "stretch") return 2;
  return 0;
}
export const setNativeVideoGravity = (fit: string) =>
  invoke<void>("set_native_video_gravity", { mode: nativeVideoGravityMode(fit) });

// The native surface's colours: brightness as an offset, contrast and
// saturation as factors, the hue in degrees.
export interface NativeVideoColorAdjustments {
  brightness: number;
  contrast: number;
  saturation: number;
  hueDegrees: number;
}
export const setNativeVideoColorAdjustments = ({ brightness, contrast, saturation, hueDegrees }: NativeVideoColorAdjustments) =>
  invoke<void>("set_native_video_color_adjustments", { brightness, contrast, saturation, hueDegrees });
