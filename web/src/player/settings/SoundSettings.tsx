// The sound views of the settings: the volume, the sound mode, the audio
// track and, behind its link, the 10-band equaliser.
import type { ComponentChildren } from "preact";

import { PlayerIcon } from "../PlayerIcon";
import type { CoreTrack } from "../playback-core-commands";
import {
  type AudioProcessing,
  EQUALIZER_BANDS,
  EQUALIZER_PRESETS,
  type EqualizerPreset,
  SOUND_MODES,
  choosePreset,
  moveBand,
  presetBands,
  signed,
} from "../player-settings";
import { BackButton, Facts, Row, Slider, Switch, ViewTitle } from "./settings-controls";
import type { SettingsViewProps } from "./settings-view";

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

export function AudioTrackBlock(props: SettingsViewProps) {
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
}

export function SoundSettings(props: SettingsViewProps) {
  const { music, settings } = props;
  const processing = settings.audioProcessing;
  const mode = SOUND_MODES.find((entry) => entry.id === processing.mode) ?? SOUND_MODES[0]!;
  const preset = EQUALIZER_PRESETS.find((entry) => entry.id === processing.equalizerPreset) ?? EQUALIZER_PRESETS[0]!;
  const volume = settings.muted ? 0 : settings.volume;
  return (
    <div class="adjust-view">
      <BackButton onView={props.onView} />
      <ViewTitle text={music ? "音效" : "声音"} />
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
      {AudioTrackBlock(props)}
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
}

export function EqualizerSettings(props: SettingsViewProps) {
  const { settings } = props;
  const processing = settings.audioProcessing;
  const set = (next: AudioProcessing) => props.onSettings({ audioProcessing: next });
  return (
    <div class="adjust-view">
      <BackButton onView={props.onView} target="audio" text="返回声音设置" />
      <ViewTitle text="均衡器" />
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
}
