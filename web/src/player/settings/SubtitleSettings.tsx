// The subtitle view of the settings: the display switch, the source tabs
// (the embedded tracks, a local file, the online search, AI subtitles), and
// the size, position, timing and colour of the cues.
import { SUBTITLE_COLORS, SUBTITLE_POSITIONS, SUBTITLE_SIZES, signed } from "../player-settings";
import { BackButton, Choices, Row, Slider, Switch, ViewTitle } from "./settings-controls";
import type { SettingsViewProps } from "./settings-view";
import { AiSubtitleTab } from "../subtitles/AiSubtitleTab";
import { embeddedTracks, subtitleTrackLabel } from "../subtitles/subtitles";

export function SubtitleSettings(props: SettingsViewProps) {
  const { settings } = props;
  const controls = props.subtitles;
  const embedded = embeddedTracks(controls.tracks);
  const sourceContent = () => {
    if (controls.source === "本地") {
      return (
        <div class="adjust-local-subtitle">
          <span>{controls.externalLoaded ? "已加载本地字幕" : "尚未加载本地字幕"}</span>
          <span class="adjust-note">支持 SRT、ASS、SSA、SUB、VTT 和 LRC</span>
          <button type="button" class="adjust-text-button" onClick={controls.onChooseFile}>
            重新选择文件
          </button>
        </div>
      );
    }
    if (controls.source === "搜索") {
      return (
        <div class="adjust-local-subtitle">
          <span>在线字幕搜索</span>
          <span class="adjust-note">{controls.searchProvider ? `${controls.searchProvider} 已配置` : "配置字幕源后即可搜索"}</span>
          <button type="button" class="adjust-text-button" onClick={controls.onOpenSearch}>
            打开字幕搜索
          </button>
        </div>
      );
    }
    if (controls.source === "云端") {
      const { cloud } = controls;
      if (cloud.loading) {
        return (
          <div class="adjust-local-subtitle">
            <span>正在读取同目录字幕</span>
            <span class="adjust-note">视频播放不会等待字幕检索</span>
          </div>
        );
      }
      if (cloud.entries.length > 0) {
        return (
          <div class="adjust-choices adjust-track-list" role="radiogroup" aria-label="云端字幕">
            {cloud.entries.map((entry) => {
              const active = controls.label === entry.label;
              return (
                <button
                  type="button"
                  key={entry.id}
                  role="radio"
                  aria-checked={active}
                  class={active ? "adjust-choice is-active" : "adjust-choice"}
                  onClick={() => controls.onCloudSubtitle(entry)}
                >
                  <span>{entry.label}</span>
                  <span class="adjust-note">{`${entry.language} · ${entry.format}`}</span>
                </button>
              );
            })}
          </div>
        );
      }
      return (
        <div class="adjust-local-subtitle">
          <span>{cloud.error ? "云端字幕暂不可用" : "未找到云端字幕"}</span>
          <span class="adjust-note">{cloud.error || "当前视频同目录中没有匹配的字幕文件"}</span>
          <button type="button" class="adjust-text-button" onClick={controls.onCloudReload}>
            重新读取
          </button>
        </div>
      );
    }
    if (controls.source === "AI字幕") return <AiSubtitleTab ai={controls.ai} music={controls.music} />;
    return embedded.length > 0 ? (
      <div class="adjust-choices adjust-track-list" role="radiogroup" aria-label="内嵌轨道">
        {embedded.map((track, position) => {
          const label = subtitleTrackLabel(track, position);
          const active = controls.selectedIndex === track.trackIndex;
          return (
            <button
              type="button"
              key={track.trackIndex}
              role="radio"
              aria-checked={active}
              class={active ? "adjust-choice is-active" : "adjust-choice"}
              onClick={() => controls.onSelectTrack(track, label)}
            >
              {label}
            </button>
          );
        })}
      </div>
    ) : (
      <p class="adjust-note">当前媒体没有内嵌字幕轨道</p>
    );
  };
  return (
    <div class="adjust-view">
      <BackButton onView={props.onView} />
      <ViewTitle text="字幕" />
      <Switch label="字幕显示" on={controls.shown} text={controls.shown ? "开" : "关"} onToggle={controls.onToggle} />
      <Row label="字幕轨道" value={controls.label}>
        <div
          class="adjust-choices subtitle-source-tabs"
          role="tablist"
          aria-label="字幕来源"
          style={{ "--subtitle-source-count": String(controls.sources.length) }}
        >
          {controls.sources.map((source) => (
            <button
              type="button"
              key={source}
              role="tab"
              aria-selected={controls.source === source}
              class={controls.source === source ? "adjust-choice is-active" : "adjust-choice"}
              onClick={() => controls.onSource(source)}
            >
              {source}
            </button>
          ))}
        </div>
        {sourceContent()}
      </Row>
      <Row label="字幕大小">
        <Choices name="字幕大小" values={SUBTITLE_SIZES} current={settings.subtitleSize} onChoose={(subtitleSize) => props.onSettings({ subtitleSize })} />
      </Row>
      <Row label="字幕位置">
        <Choices name="字幕位置" values={SUBTITLE_POSITIONS} current={settings.subtitlePosition} onChoose={(subtitlePosition) => props.onSettings({ subtitlePosition })} />
      </Row>
      <Row label="字幕同步" value={`${signed(settings.subtitleOffset, 1)}s`}>
        <div class="subtitle-offset">
          <button
            type="button"
            aria-label="字幕提前 0.1 秒"
            disabled={settings.subtitleOffset <= -1}
            onClick={() => props.onSettings({ subtitleOffset: Math.round((settings.subtitleOffset - 0.1) * 10) / 10 })}
          >
            -
          </button>
          <Slider
            label="字幕时间偏移"
            min={-1}
            max={1}
            step={0.1}
            value={settings.subtitleOffset}
            onInput={(value) => props.onSettings({ subtitleOffset: Math.round(value * 10) / 10 })}
          />
          <button
            type="button"
            aria-label="字幕延后 0.1 秒"
            disabled={settings.subtitleOffset >= 1}
            onClick={() => props.onSettings({ subtitleOffset: Math.round((settings.subtitleOffset + 0.1) * 10) / 10 })}
          >
            +
          </button>
        </div>
        <p class="adjust-note">负值提前，正值延后</p>
      </Row>
      <Row label="字幕颜色">
        <div class="subtitle-swatches" role="radiogroup" aria-label="字幕颜色">
          {SUBTITLE_COLORS.map((entry) => (
            <button
              type="button"
              key={entry.value}
              role="radio"
              aria-checked={settings.subtitleColor === entry.value}
              aria-label={entry.label}
              title={entry.label}
              class={settings.subtitleColor === entry.value ? "subtitle-swatch is-active" : "subtitle-swatch"}
              style={{ "--swatch": entry.value }}
              onClick={() => props.onSettings({ subtitleColor: entry.value })}
            />
          ))}
        </div>
      </Row>
    </div>
  );
}
