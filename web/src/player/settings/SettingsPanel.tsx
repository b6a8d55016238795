// The player's settings panel: a menu of categories and a view for each,
// from the table of views: playback (rate, play mode, series skip rules),
// picture (fit, colour, hardware decoding, what the picture really is),
// sound (volume, sound mode, audio track, the 10-band equaliser),
// subtitles and, for music, the immersive style. A new view is a name in
// `AdjustView`, a component and a row of the table.
import type { ComponentChildren } from "preact";

import { PlayerIcon } from "../PlayerIcon";
import { ImmersiveSettings } from "./ImmersiveSettings";
import type { AdjustView } from "../panels";
import { SubtitleSettings } from "./SubtitleSettings";
import { PictureSettings } from "./PictureSettings";
import { PlaybackSettings } from "./PlaybackSettings";
import { EqualizerSettings, SoundSettings } from "./SoundSettings";
import type { SettingsViewProps } from "./settings-view";

export type SettingsPanelProps = SettingsViewProps;

function SettingsMenu(props: SettingsViewProps) {
  const { music } = props;
  return (
    <div class="adjust-view adjust-menu">
      <div class="adjust-menu-head">
        <button type="button" class="adjust-help" aria-label="查看播放器快捷键" title="快捷键" onClick={props.onHelp}>
          <PlayerIcon name="keyboard" size={18} />
        </button>
        <h2>设置</h2>
        <button type="button" class="adjust-close" aria-label="关闭播放设置" onClick={props.onClose}>
          <PlayerIcon name="close" size={18} />
        </button>
      </div>
      <nav class="adjust-categories" aria-label="设置分类">
        {(music
          ? [
              ["audio", "音效", "sliders"],
              ["immersive", "设置沉浸样式", "music"],
            ]
          : [
              ["playback", "播放", "play"],
              ["picture", "画面", "camera"],
              ["audio", "声音", "volume"],
              ["subtitle", "字幕", "subtitles"],
            ]
        ).map(([id, label, icon]) => (
          <button type="button" key={id} class="adjust-category" onClick={() => props.onView(id as AdjustView)}>
            <PlayerIcon name={icon!} size={18} />
            <span>{label}</span>
            <PlayerIcon name="chevron" size={16} class="adjust-category-chevron" />
          </button>
        ))}
        {music ? (
          <>
            <button type="button" class="adjust-category" onClick={props.onLyricSearch}>
              <PlayerIcon name="lyrics" size={18} />
              <span>歌词搜索</span>
              <PlayerIcon name="chevron" size={16} class="adjust-category-chevron" />
            </button>
            <button type="button" class="adjust-category adjust-recommend-button" onClick={props.onRecommend}>
              <PlayerIcon name="heart" size={18} />
              <span>设为推荐</span>
            </button>
          </>
        ) : null}
      </nav>
    </div>
  );
}

const VIEWS: Record<AdjustView, (props: SettingsViewProps) => ComponentChildren> = {
  menu: SettingsMenu,
  playback: PlaybackSettings,
  picture: PictureSettings,
  audio: SoundSettings,
  equalizer: EqualizerSettings,
  subtitle: SubtitleSettings,
  immersive: ImmersiveSettings,
};

export function SettingsPanel(props: SettingsPanelProps) {
  const { open, view } = props;
  return (
    <>
      {open ? <div class="player-adjust-backdrop" onPointerDown={props.onClose} /> : null}
      <aside
        class={open ? "player-adjust-panel is-open" : "player-adjust-panel"}
        aria-label="播放设置"
        aria-hidden={open ? undefined : "true"}
        inert={!open}
        data-view={view}
      >
        {VIEWS[view](props)}
      </aside>
    </>
  );
}
