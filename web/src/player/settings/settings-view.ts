// What the settings panel hands each of its views: the settings with the
// state of the medium they act on, and how a view changes them.
import type { LiveFigures } from "../live-quality";
import type { AdjustView } from "../panels";
import type { CoreMediaInfo, CoreTrack, PlaybackCoreStatus } from "../playback-core-commands";
import type { SeriesInfo, SkipRuleChange } from "../series-rules";
import type { SubtitleControls } from "../subtitles/subtitles";
import type { ImmersiveStyle, PlayerSettings, SkipRule } from "../player-settings";

export interface SettingsViewProps {
  open: boolean;
  view: AdjustView;
  music: boolean;
  settings: PlayerSettings;
  rate: number;
  playlistCount: number;
  musicCount: number;
  series: SeriesInfo | null;
  rule: SkipRule | null;
  hardware: { enabled: boolean; applying: boolean };
  mediaInfo: CoreMediaInfo | null;
  mediaInfoLoaded: boolean;
  status: PlaybackCoreStatus | null;
  // How the page shows the picture, as it measured it.
  live: LiveFigures | null;
  audioTrack: CoreTrack | null;
  audioSwitching: boolean;
  subtitles: SubtitleControls;
  effectiveStyle: ImmersiveStyle;
  onView: (view: AdjustView) => void;
  onClose: () => void;
  onHelp: () => void;
  onSettings: (patch: Partial<PlayerSettings>) => void;
  onRate: (rate: number) => void;
  onRule: (change: SkipRuleChange) => void;
  onHardware: () => void;
  onAudioTrack: (track: CoreTrack) => void;
  onStyle: (style: ImmersiveStyle) => void;
  onLyricSearch: () => void;
  onRecommend: () => void;
}
