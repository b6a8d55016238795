// The player's settings panel: a menu of categories and one view each for
// playback (rate, play mode, series skip rules), picture (fit, colour,
// hardware decoding, what the picture really is), sound (volume, sound
// mode, audio track, the 10-band equaliser), subtitles and, for music, the
// immersive style.
import type { ComponentChildren } from "preact";

import type { CoreMediaInfo, CoreTrack, PlaybackCoreStatus } from "../bridge/playback-core-bridge";
import { PlayerIcon } from "./PlayerIcon";
import { statusDiagnostics } from "./playback-engine";
import {
  type AudioProcessing,
  EQUALIZER_BANDS,
  EQUALIZER_PRESETS,
  type EqualizerPreset,
  FIT_MODES,
  IMMERSIVE_STYLES,
  type ImmersiveStyle,
  MAX_SKIP_SECONDS,
  PLAYBACK_MODES,
  type PlayerSettings,
  SOUND_MODES,
  SUBTITLE_COLORS,
  SUBTITLE_POSITIONS,
  SUBTITLE_SIZES,
  type SkipRule,
  choosePreset,
  formatRate,
  moveBand,
  presetBands,
  signed,
} from "./player-settings";

export type AdjustView = "menu" | "playback" | "picture" | "audio" | "equalizer" | "subtitle" | "immersive";

export interface SeriesInfo {
  key: string;
  title: string;
  count: number;
}

// Where the subtitle comes from: the tabs of the subtitle view.
export const SUBTITLE_SOURCES = ["内嵌", "本地", "搜索", "AI字幕"] as const;
export type SubtitleSource = (typeof SUBTITLE_SOURCES)[number];

// The AI subtitle tab: what the capability check found.
export interface AiSubtitlePanel {
  state: "idle" | "checking" | "unavailable" | "failed";
  message: string;
  available: boolean | null;
}

export interface SubtitleControls {
  shown: boolean;
  label: string;
  tracks: CoreTrack[];
  selectedIndex: number | null;
  externalLoaded: boolean;
  source: SubtitleSource;
  // The label of the online subtitle source in use, when one is set up.
  searchProvider: string | null;
  ai: AiSubtitlePanel;
  onToggle: () => void;
  onSelectTrack: (track: CoreTrack, label: string) => void;
  onChooseFile: () => void;
  onSource: (source: SubtitleSource) => void;
  onAiCheck: () => void;
}

const AI_HEADINGS: Record<AiSubtitlePanel["state"], string> = {
  idle: "流式AI字幕",
  checking: "流式AI字幕",
  unavailable: "AI字幕组件未安装",
  failed: "AI字幕生成失败",
};

export interface SettingsPanelProps {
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
  audioTrack: CoreTrack | null;
  audioSwitching: boolean;
  subtitles: SubtitleControls;
  effectiveStyle: ImmersiveStyle;
  onView: (view: AdjustView) => void;
  onClose: () => void;
  onHelp: () => void;
  onSettings: (patch: Partial<PlayerSettings>) => void;
  onRate: (rate: number) => void;
  onRule: (change: Partial<Omit<SkipRule, "updatedAt">>) => void;
  onHardware: () => void;
  onAudioTrack: (track: CoreTrack) => void;
  onStyle: (style: ImmersiveStyle) => void;
  onLyricSearch: () => void;
  onRecommend: () => void;
}

const CHANNELS: Record<number, string> = { 1: "单声道", 2: "2.0", 6: "5.1", 8: "7.1" };

function channelText(channels: unknown): string {
  const count = typeof channels === "number" ? channels : 0;
  if (CHANNELS[count]) return CHANNELS[count]!;
  return count > 0 ? `${count} 声道` : "声道未知";
}

export function audioTrackLabel(track: CoreTrack | null, position?: number): string {
  if (!track) return "ZoziveDed Core 音频输出";
  const name = track.title || track.language || (position === undefined ? "默认音轨" : "未知语言");
  const text = `${name} · ${track.codecName || "音频"} · ${channelText(track.channels)}`;
  return position === undefined ? text : `${position + 1}. ${text}`;
}

export function subtitleTrackLabel(track: CoreTrack, position: number): string {
  return `${position + 1}. ${track.title || track.language || "字幕"} · ${track.bitmap ? "图像字幕" : "文本字幕"}`;
}

function Row({ label, children, value }: { label: string; value?: ComponentChildren; children?: ComponentChildren }) {
  return (
    <div class="adjust-row">
      <div class="adjust-row-head">
        <span class="adjust-row-label">{label}</span>
        {value !== undefined ? <span class="adjust-row-value">{value}</span> : null}
      </div>
      {children}
    </div>
  );
}

function Choices<T extends string>({
  values,
  current,
  onChoose,
  labels,
  name,
}: {
  values: readonly T[];
  current: T;
  onChoose: (value: T) => void;
  labels?: Record<string, string>;
  name: string;
}) {
  return (
    <div class="adjust-choices" role="radiogroup" aria-label={name}>
      {values.map((value) => (
        <button
          type="button"
          key={value}
          role="radio"
          aria-checked={value === current}
          class={value === current ? "adjust-choice is-active" : "adjust-choice"}
          onClick={() => onChoose(value)}
        >
          {labels?.[value] ?? value}
        </button>
      ))}
    </div>
  );
}

function Switch({ label, on, text, disabled, onToggle }: { label: string; on: boolean; text: string; disabled?: boolean; onToggle: () => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      class={on ? "adjust-switch is-on" : "adjust-switch"}
      disabled={disabled}
      onClick={onToggle}
    >
      <span class="adjust-switch-label">{label}</span>
      <span class="adjust-switch-state">{text}</span>
      <span class="adjust-switch-track" aria-hidden="true">
        <span class="adjust-switch-knob" />
      </span>
    </button>
  );
}

function Slider({
  label,
  min,
  max,
  step,
  value,
  disabled,
  onInput,
}: {
  label: string;
  min: number;
  max: number;
  step: number;
  value: number;
  disabled?: boolean;
  onInput: (value: number) => void;
}) {
  const ratio = max > min ? (value - min) / (max - min) : 0;
  return (
    <input
      type="range"
      class="adjust-slider"
      aria-label={label}
      min={min}
      max={max}
      step={step}
      value={value}
      disabled={disabled}
      style={{ "--slider-ratio": String(ratio) }}
      onInput={(event) => onInput(Number((event.currentTarget as HTMLInputElement).value))}
    />
  );
}

function Facts({ title, children }: { title: string; children: ComponentChildren }) {
  return (
    <div class="adjust-facts">
      <span class="adjust-facts-title">{title}</span>
      <div class="adjust-facts-body">{children}</div>
    </div>
  );
}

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

export function SettingsPanel(props: SettingsPanelProps) {
  const { open, view, music, settings } = props;
  const back = (target: AdjustView = "menu", text = "返回设置") => (
    <button type="button" class="adjust-back" onClick={() => props.onView(target)}>
      <PlayerIcon name="back" size={16} />
      {text}
    </button>
  );
  const title = (text: string) => <h3 class="adjust-view-title">{text}</h3>;

  const menu = () => (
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

  const playback = () => {
    const { series, rule } = props;
    const enabled = Boolean(series && rule?.enabled);
    return (
      <div class="adjust-view">
        {back()}
        {title("播放")}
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
  };

  const picture = () => {
    const colour = settings.colorAdjustments;
    const zero = colour.brightness === 0 && colour.contrast === 0 && colour.saturation === 0 && colour.hue === 0;
    const info = props.mediaInfo;
    const diagnostics = statusDiagnostics(props.status);
    const source =
      info && info.videoWidth > 0 && info.videoHeight > 0
        ? `${info.videoWidth} × ${info.videoHeight}${info.videoFps > 0 ? ` · 源 ${info.videoFps.toFixed(2)} fps` : ""}`
        : "ZoziveDed Core";
    let live = "正在采集实时呈现质量";
    if (diagnostics.nativeVideoPresentedFps !== null) {
      live = `实时 ${diagnostics.nativeVideoPresentedFps.toFixed(1)} fps`;
      if (diagnostics.nativeVideoDropRate !== null && diagnostics.nativeVideoDropRate >= 0.001) {
        live += ` · 丢帧 ${(diagnostics.nativeVideoDropRate * 100).toFixed(1)}%`;
      }
      if (diagnostics.avDriftMs !== null) live += ` · A/V ${Math.round(diagnostics.avDriftMs)} ms`;
    }
    const colourSlider = (key: keyof typeof colour, label: string, range: number, unit: string) => (
      <Row label={label} value={`${signed(colour[key])}${unit}`}>
        <Slider
          label={label}
          min={-range}
          max={range}
          step={1}
          value={colour[key]}
          onInput={(value) => props.onSettings({ colorAdjustments: { ...colour, [key]: value } })}
        />
      </Row>
    );
    return (
      <div class="adjust-view">
        {back()}
        {title("画面")}
        <Row label="画面比例">
          <Choices name="画面比例" values={FIT_MODES} current={settings.fitMode} onChoose={(fitMode) => props.onSettings({ fitMode })} />
        </Row>
        <div class="adjust-block">
          <div class="adjust-block-head">
            <span>颜色</span>
            <button
              type="button"
              class="adjust-text-button"
              disabled={zero}
              onClick={() => props.onSettings({ colorAdjustments: { brightness: 0, contrast: 0, saturation: 0, hue: 0 } })}
            >
              归零
            </button>
          </div>
          {colourSlider("brightness", "亮度", 50, "%")}
          {colourSlider("contrast", "对比度", 50, "%")}
          {colourSlider("saturation", "饱和度", 100, "%")}
          {colourSlider("hue", "色相", 180, "°")}
        </div>
        <Switch
          label="硬件加速"
          on={props.hardware.enabled}
          text={props.hardware.applying ? "重建中" : props.hardware.enabled ? "开" : "关"}
          onToggle={props.onHardware}
        />
        <Facts title="媒体与实时呈现">
          <p>{source}</p>
          <p class="adjust-note">{live}</p>
        </Facts>
      </div>
    );
  };

  const audioTrackBlock = () => {
    const tracks = props.mediaInfo?.audioTracks ?? [];
    let body: ComponentChildren;
    if (!props.mediaInfoLoaded) body = <p class="adjust-note">正在读取真实音轨…</p>;
    else if (tracks.length === 0) body = <p class="adjust-note">当前媒体没有可切换音轨</p>;
    else if (tracks.length === 1) {
      body = (
        <>
          <p>{audioTrackLabel(tracks[0]!)}</p>
          <p class="adjust-note">当前媒体仅包含一条音轨</p>
        </>
      );
    } else {
      const shown = props.audioTrack ?? tracks[0]!;
      body = (
        <>
          <p class="adjust-note">{props.audioSwitching ? "正在切换" : `${tracks.length} 条可用音轨`}</p>
          <select
            class="adjust-select"
            aria-label="音轨"
            disabled={props.audioSwitching}
            value={String(shown.trackIndex)}
            onChange={(event) => {
              const index = Number((event.currentTarget as HTMLSelectElement).value);
              const track = tracks.find((entry) => entry.trackIndex === index);
              if (track) props.onAudioTrack(track);
            }}
          >
            {tracks.map((track, position) => (
              <option key={track.trackIndex} value={String(track.trackIndex)}>
                {audioTrackLabel(track, position)}
              </option>
            ))}
          </select>
        </>
      );
    }
    return (
      <div class="adjust-block">
        <div class="adjust-block-head">
          <span>音轨</span>
        </div>
        {body}
      </div>
    );
  };

  const audio = () => {
    const processing = settings.audioProcessing;
    const mode = SOUND_MODES.find((entry) => entry.id === processing.mode) ?? SOUND_MODES[0]!;
    const preset = EQUALIZER_PRESETS.find((entry) => entry.id === processing.equalizerPreset) ?? EQUALIZER_PRESETS[0]!;
    const volume = settings.muted ? 0 : settings.volume;
    return (
      <div class="adjust-view">
        {back()}
        {title(music ? "音效" : "声音")}
        <Row label="音量" value={`${Math.round(volume * 100)}%`}>
          <Slider label="音量" min={0} max={1} step={0.01} value={volume} onInput={(value) => props.onSettings({ volume: value, muted: false })} />
        </Row>
        <Row label="声音模式">
          <div class="adjust-choices adjust-sound-modes" role="radiogroup" aria-label="声音模式">
            {SOUND_MODES.map((entry) => (
              <button
                type="button"
                key={entry.id}
                role="radio"
                aria-checked={entry.id === processing.mode}
                class={entry.id === processing.mode ? "adjust-choice is-active" : "adjust-choice"}
                onClick={() => props.onSettings({ audioProcessing: { ...processing, mode: entry.id } })}
              >
                {entry.label}
              </button>
            ))}
          </div>
        </Row>
        <Facts title="当前处理">
          <p>
            {mode.label}
            {" · "}
            {mode.id === "original" && processing.equalizerEnabled ? `10 段均衡器 · ${preset.label}` : mode.description}
          </p>
        </Facts>
        {audioTrackBlock()}
        <button type="button" class="adjust-link" onClick={() => props.onView("equalizer")}>
          <span class="adjust-link-title">高级均衡器</span>
          <span class="adjust-link-detail">
            {processing.equalizerEnabled ? `${preset.label} · 10 段` : "关闭 · 10 段"}
          </span>
          <span class="adjust-link-state">{processing.equalizerEnabled ? "开" : "关"}</span>
          <PlayerIcon name="chevron" size={16} />
        </button>
      </div>
    );
  };

  const equalizer = () => {
    const processing = settings.audioProcessing;
    const set = (next: AudioProcessing) => props.onSettings({ audioProcessing: next });
    return (
      <div class="adjust-view">
        {back("audio", "返回声音设置")}
        {title("均衡器")}
        <Switch
          label="10 段均衡器"
          on={processing.equalizerEnabled}
          text={processing.equalizerEnabled ? "开" : "关"}
          onToggle={() => set({ ...processing, equalizerEnabled: !processing.equalizerEnabled })}
        />
        <Row label="预设">
          <select
            class="adjust-select"
            aria-label="预设"
            value={processing.equalizerPreset}
            onChange={(event) => set(choosePreset(processing, (event.currentTarget as HTMLSelectElement).value as EqualizerPreset))}
          >
            {EQUALIZER_PRESETS.map((entry) => (
              <option key={entry.id} value={entry.id}>
                {entry.label}
              </option>
            ))}
          </select>
        </Row>
        <ul class={processing.equalizerEnabled ? "equalizer-bands" : "equalizer-bands is-disabled"}>
          {EQUALIZER_BANDS.map((band, index) => {
            const gain = processing.bands[index] ?? 0;
            return (
              <li key={band} class="equalizer-band">
                <span class="equalizer-gain">{`${signed(gain, 1)} dB`}</span>
                <input
                  type="range"
                  class="equalizer-slider"
                  aria-label={`${band} Hz`}
                  min={-12}
                  max={12}
                  step={0.5}
                  value={gain}
                  disabled={!processing.equalizerEnabled}
                  style={{ "--slider-ratio": String((gain + 12) / 24) }}
                  onInput={(event) => set(moveBand(processing, index, Number((event.currentTarget as HTMLInputElement).value)))}
                />
                <span class="equalizer-label">{`${band} Hz`}</span>
              </li>
            );
          })}
        </ul>
        <button
          type="button"
          class="adjust-text-button"
          onClick={() => set({ ...processing, equalizerPreset: "flat", bands: [...presetBands("flat", processing.bands)] })}
        >
          恢复平直
        </button>
      </div>
    );
  };

  const subtitle = () => {
    const controls = props.subtitles;
    const embedded = controls.tracks.filter((track) => (track.streamIndex ?? 0) > -100000);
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
          </div>
        );
      }
      if (controls.source === "AI字幕") {
        const { ai } = controls;
        return (
          <div class="ai-subtitle-status" data-state={ai.state}>
            <strong>{AI_HEADINGS[ai.state]}</strong>
            <p class="adjust-note" title={ai.message}>
              {ai.message}
            </p>
            <div class="ai-subtitle-actions">
              <button type="button" class="adjust-text-button" disabled>
                开始生成
              </button>
              {ai.available === false ? (
                <button type="button" class="adjust-text-button" disabled={ai.state === "checking"} onClick={controls.onAiCheck}>
                  重新检测
                </button>
              ) : null}
            </div>
          </div>
        );
      }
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
        {back()}
        {title("字幕")}
        <Switch label="字幕显示" on={controls.shown} text={controls.shown ? "开" : "关"} onToggle={controls.onToggle} />
        <Row label="字幕轨道" value={controls.label}>
          <div
            class="adjust-choices subtitle-source-tabs"
            role="tablist"
            aria-label="字幕来源"
            style={{ "--subtitle-source-count": String(SUBTITLE_SOURCES.length) }}
          >
            {SUBTITLE_SOURCES.map((source) => (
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
  };

  const immersive = () => {
    const effective = IMMERSIVE_STYLES.find((entry) => entry.id === props.effectiveStyle) ?? IMMERSIVE_STYLES[0]!;
    const detail =
      effective.id === "唱片"
        ? "默认唱片旋转，不启用音波分析。"
        : effective.id === "唱片集"
          ? `当前播放列表共 ${props.musicCount} 首音乐，封面将缓慢循环切换。`
          : "颜色取自当前封面，无封面时使用科技蓝。";
    return (
      <div class="adjust-view">
        {back()}
        {title("沉浸样式")}
        <Row label="播放外观">
          <div class="immersive-styles" role="radiogroup" aria-label="音乐沉浸播放样式">
            {IMMERSIVE_STYLES.map((entry) => {
              const unavailable = entry.id === "唱片集" && props.musicCount < 2;
              const active = entry.id === props.effectiveStyle;
              return (
                <button
                  type="button"
                  key={entry.id}
                  role="radio"
                  aria-checked={active}
                  class={`immersive-style${active ? " is-active" : ""}${unavailable ? " is-unavailable" : ""}`}
                  data-style={entry.id}
                  onClick={() => props.onStyle(entry.id)}
                >
                  <span class="immersive-swatch" aria-hidden="true" />
                  <span class="immersive-label">{entry.label}</span>
                  <span class="immersive-detail">{unavailable ? "至少需要 2 首音乐" : entry.detail}</span>
                </button>
              );
            })}
          </div>
        </Row>
        <Facts title="当前样式">
          <p>{effective.label}</p>
          <p class="adjust-note">{detail}</p>
        </Facts>
      </div>
    );
  };

  const views: Record<AdjustView, () => ComponentChildren> = {
    menu,
    playback,
    picture,
    audio,
    equalizer,
    subtitle,
    immersive,
  };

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
        {views[view]()}
      </aside>
    </>
  );
}
