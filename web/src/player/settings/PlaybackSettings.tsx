// The playback view of the settings: the rate, the play mode and the
// series' skip rule with its two length editors.
import { PlayerIcon } from "../PlayerIcon";
import { MAX_SKIP_SECONDS, PLAYBACK_MODES, formatRate } from "../player-settings";
import { BackButton, Choices, Facts, Row, Slider, Switch, ViewTitle } from "./settings-controls";
import type { SettingsViewProps } from "./settings-view";

function SkipEditor({ label, seconds, onChange }: { label: string; seconds: number; onChange: (seconds: number) => void }) {
  const minutes = Math.floor(seconds / 60);
  const rest = seconds % 60;
  const field = (value: number, set: (value: number) => void, name: string) => (
    <input
      type="number"
      min={0}
      max={59}
      value={value}
      aria-label={`${label}${name}`}
      onInput={(event) => {
        const read = Number((event.currentTarget as HTMLInputElement).value);
        set(Number.isFinite(read) ? Math.min(59, Math.max(0, Math.round(read))) : 0);
      }}
    />
  );
  return (
    <div class="series-skip-duration">
      <span class="series-skip-label">{label}</span>
      <button type="button" aria-label={`${label}减少 1 秒`} disabled={seconds <= 0} onClick={() => onChange(seconds - 1)}>
        <PlayerIcon name="minus" size={14} />
      </button>
      {field(minutes, (value) => onChange(value * 60 + rest), "分钟")}
      <span class="series-skip-unit">分</span>
      {field(rest, (value) => onChange(minutes * 60 + value), "秒")}
      <span class="series-skip-unit">秒</span>
      <button type="button" aria-label={`${label}增加 1 秒`} disabled={seconds >= MAX_SKIP_SECONDS} onClick={() => onChange(seconds + 1)}>
        <PlayerIcon name="plus" size={14} />
      </button>
    </div>
  );
}

export function PlaybackSettings(props: SettingsViewProps) {
  const { settings } = props;
  const { series, rule } = props;
  const enabled = Boolean(series && rule?.enabled);
  return (
    <div class="adjust-view">
      <BackButton onView={props.onView} />
      <ViewTitle text="播放" />
      <Row label="播放速度" value={formatRate(props.rate)}>
        <Slider label="播放速度" min={0.5} max={3} step={0.05} value={props.rate} onInput={props.onRate} />
      </Row>
      <Row label="播放模式">
        <Choices name="播放模式" values={PLAYBACK_MODES} current={settings.playbackMode} onChoose={(playbackMode) => props.onSettings({ playbackMode })} />
      </Row>
      <Switch
        label="跳过片头片尾"
        on={enabled}
        text={series ? (enabled ? "开" : "关") : "需要影集"}
        disabled={!series}
        onToggle={() => props.onRule({ enabled: !enabled })}
      />
      {series && rule?.enabled ? (
        <div class="series-skip-editors">
          <SkipEditor label="片头" seconds={rule.introSeconds} onChange={(introSeconds) => props.onRule({ introSeconds })} />
          <SkipEditor label="片尾" seconds={rule.outroSeconds} onChange={(outroSeconds) => props.onRule({ outroSeconds })} />
          <button type="button" class="adjust-text-button" onClick={() => props.onRule({ enabled: false })}>
            取消本影集跳过设置
          </button>
        </div>
      ) : null}
      <Facts title="当前播放列表">
        <p>
          {props.playlistCount} 个文件 · {settings.playbackMode}
        </p>
        <p class="adjust-note">
          {series ? `片头片尾设置按“${series.title || "当前影集"}”保存` : "加载同一目录中的多个媒体后可启用片头片尾跳过"}
        </p>
      </Facts>
    </div>
  );
}
