// What the player keeps from one run to the next: the player settings
// record with its repairs (older equaliser and style names included), the
// sound modes and equaliser presets, the immersive styles, and the series
// skip rules. Reads never throw; an unreadable record gives the defaults.
import { STORAGE_KEYS, readStored, writeStored } from "../media/storage";

export type FitMode = "适应" | "填充" | "拉伸";
export type SubtitleSize = "小" | "标准" | "大";
export type SubtitleColor = "#ffffff" | "#ffe36e" | "#7ee7ff";
export type SubtitlePosition = "底部" | "偏上" | "顶部";
export type PlaybackMode = "顺序播放" | "列表循环";
export type ImmersiveStyle = "唱片" | "唱片集" | "唱片声纹" | "极光轨道" | "光环封面";
export type SoundMode = "original" | "dialogue" | "night" | "deep-bass" | "clear-voice" | "surround";
export type EqualizerPreset = "flat" | "bass" | "bright" | "headphones" | "custom";

export interface AudioProcessing {
  mode: SoundMode;
  equalizerEnabled: boolean;
  equalizerPreset: EqualizerPreset;
  bands: number[];
}

export interface ColorAdjustments {
  brightness: number;
  contrast: number;
  saturation: number;
  hue: number;
}

export interface PlayerSettings {
  fitMode: FitMode;
  subtitleSize: SubtitleSize;
  subtitleColor: SubtitleColor;
  subtitlePosition: SubtitlePosition;
  subtitleOffset: number;
  audioProcessing: AudioProcessing;
  colorAdjustments: ColorAdjustments;
  volume: number;
  muted: boolean;
  playbackMode: PlaybackMode;
  immersiveStyle: ImmersiveStyle;
}

export const FIT_MODES: FitMode[] = ["适应", "填充", "拉伸"];
export const SUBTITLE_SIZES: SubtitleSize[] = ["小", "标准", "大"];
export const SUBTITLE_COLORS: { value: SubtitleColor; label: string }[] = [
  { value: "#ffffff", label: "白色" },
  { value: "#ffe36e", label: "黄色" },
  { value: "#7ee7ff", label: "青色" },
];
export const SUBTITLE_POSITIONS: SubtitlePosition[] = ["底部", "偏上", "顶部"];
export const PLAYBACK_MODES: PlaybackMode[] = ["顺序播放", "列表循环"];

export const SOUND_MODES: { id: SoundMode; label: string; description: string }[] = [
  { id: "original", label: "原声", description: "PCM 直通" },
  { id: "dialogue", label: "对白增强", description: "对白频段 +3 dB · -1 dBFS 峰值保护" },
  { id: "night", label: "夜间", description: "3:1 动态压缩 · -1 dBFS 峰值保护" },
  { id: "deep-bass", label: "超重低音", description: "105 Hz 低架增强 · 自动余量补偿" },
  { id: "clear-voice", label: "清晰人声", description: "削减浑浊频段 · 提升 2–4 kHz 清晰度" },
  { id: "surround", label: "环绕立体", description: "Mid/Side 侧声道扩展 · -1 dBFS 峰值保护" },
];

export const EQUALIZER_BANDS = ["31", "62", "125", "250", "500", "1K", "2K", "4K", "8K", "16K"];
export const FLAT_BANDS = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0];

export const EQUALIZER_PRESETS: { id: EqualizerPreset; label: string; bands: number[] | null }[] = [
  { id: "flat", label: "平直", bands: FLAT_BANDS },
  { id: "bass", label: "低音增强", bands: [5, 4, 3, 2, 1, 0, 0, 0, 0, 0] },
  { id: "bright", label: "明亮", bands: [0, 0, 0, 0, 0, 0, 1, 2, 3, 2] },
  { id: "headphones", label: "耳机清晰", bands: [1, 1, 0, -1, 0, 1, 2, 1, 0, 0] },
  { id: "custom", label: "自定义", bands: null },
];

export const IMMERSIVE_STYLES: { id: ImmersiveStyle; label: string; detail: string }[] = [
  { id: "唱片", label: "经典唱片", detail: "默认样式，不启用音波分析" },
  { id: "唱片集", label: "唱片集", detail: "播放队列中的封面缓慢循环切换" },
  { id: "唱片声纹", label: "水波涟漪", detail: "节拍触发涟漪向外消散" },
  { id: "极光轨道", label: "极光轨道", detail: "封面幻彩随音阶舒展" },
  { id: "光环封面", label: "光环封面", detail: "进度光环与呼吸封面" },
];

export const DEFAULT_AUDIO_PROCESSING: AudioProcessing = {
  mode: "original",
  equalizerEnabled: false,
  equalizerPreset: "flat",
  bands: FLAT_BANDS,
};

export const DEFAULT_PLAYER_SETTINGS: PlayerSettings = {
  fitMode: "适应",
  subtitleSize: "标准",
  subtitleColor: "#ffffff",
  subtitlePosition: "底部",
  subtitleOffset: 0,
  audioProcessing: DEFAULT_AUDIO_PROCESSING,
  colorAdjustments: { brightness: 0, contrast: 0, saturation: 0, hue: 0 },
  volume: 1,
  muted: false,
  playbackMode: "列表循环",
  immersiveStyle: "唱片",
};

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const oneOf = <T extends string>(value: unknown, values: readonly T[], fallback: T): T =>
  typeof value === "string" && (values as readonly string[]).includes(value) ? (value as T) : fallback;

// A number clamped into a range; `fallback` when it is not a number.
export function clampNumber(value: unknown, low: number, high: number, fallback = 0): number {
  const number = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  if (!Number.isFinite(number)) return fallback;
  return Math.min(high, Math.max(low, number));
}

export const clampGain = (value: unknown) => clampNumber(value, -12, 12);

// −1..1 s in steps of 0.1.
export function repairSubtitleOffset(value: unknown): number {
  const clamped = clampNumber(value, -1, 1);
  return Math.round(clamped * 10) / 10 || 0;
}

export function readAudioProcessing(stored: Record<string, unknown>): AudioProcessing {
  const processing = stored.audioProcessing;
  if (isObject(processing)) {
    const bands =
      Array.isArray(processing.bands) && processing.bands.length === 10 ? processing.bands.map(clampGain) : FLAT_BANDS;
    return {
      mode: oneOf(processing.mode, SOUND_MODES.map((mode) => mode.id), "original"),
      equalizerEnabled: processing.equalizerEnabled === true,
      equalizerPreset: oneOf(processing.equalizerPreset, EQUALIZER_PRESETS.map((preset) => preset.id), "flat"),
      bands,
    };
  }
  const older = stored.equalizer;
  if (isObject(older)) {
    const bass = clampGain(older.bass);
    const mid = clampGain(older.mid);
    const treble = clampGain(older.treble);
    const bands = [bass, bass, bass, bass, mid, mid, mid, treble, treble, treble];
    const shaped = bands.some((gain) => Math.abs(gain) >= 0.01);
    return { mode: "original", equalizerEnabled: shaped, equalizerPreset: shaped ? "custom" : "flat", bands };
  }
  return DEFAULT_AUDIO_PROCESSING;
}

const OLDER_STYLES: Record<string, ImmersiveStyle> = { 氛围: "极光轨道", 极光帷幕: "极光轨道", 丝绸声纹: "唱片声纹" };

export function repairImmersiveStyle(value: unknown): ImmersiveStyle {
  if (typeof value === "string" && OLDER_STYLES[value]) return OLDER_STYLES[value]!;
  return oneOf(value, IMMERSIVE_STYLES.map((style) => style.id), "唱片");
}

export function repairPlayerSettings(value: unknown): PlayerSettings {
  const stored = isObject(value) ? value : {};
  const colour = isObject(stored.colorAdjustments) ? stored.colorAdjustments : {};
  return {
    fitMode: oneOf(stored.fitMode, FIT_MODES, "适应"),
    subtitleSize: oneOf(stored.subtitleSize, SUBTITLE_SIZES, "标准"),
    subtitleColor: oneOf(stored.subtitleColor, SUBTITLE_COLORS.map((entry) => entry.value), "#ffffff"),
    subtitlePosition: oneOf(stored.subtitlePosition, SUBTITLE_POSITIONS, "底部"),
    subtitleOffset: repairSubtitleOffset(stored.subtitleOffset),
    audioProcessing: readAudioProcessing(stored),
    colorAdjustments: {
      brightness: clampNumber(colour.brightness, -50, 50),
      contrast: clampNumber(colour.contrast, -50, 50),
      saturation: clampNumber(colour.saturation, -100, 100),
      hue: clampNumber(colour.hue, -180, 180),
    },
    volume: clampNumber(stored.volume, 0, 1, 1),
    muted: stored.muted === true,
    playbackMode: oneOf(stored.playbackMode, PLAYBACK_MODES, "列表循环"),
    immersiveStyle: repairImmersiveStyle(stored.immersiveStyle),
  };
}

export function readPlayerSettings(): PlayerSettings {
  return repairPlayerSettings(readStored(STORAGE_KEYS.playerRuntime));
}

export function writePlayerSettings(settings: PlayerSettings): void {
  writeStored(STORAGE_KEYS.playerRuntime, settings);
}

// The gains of a preset ("custom" keeps the given ones).
export function presetBands(preset: EqualizerPreset, current: number[]): number[] {
  return EQUALIZER_PRESETS.find((entry) => entry.id === preset)?.bands ?? current;
}

// Choosing a preset turns the equaliser on; "custom" keeps the gains.
export function choosePreset(processing: AudioProcessing, preset: EqualizerPreset): AudioProcessing {
  return { ...processing, equalizerEnabled: true, equalizerPreset: preset, bands: [...presetBands(preset, processing.bands)] };
}

// Moving a band turns the equaliser on and makes the preset custom.
export function moveBand(processing: AudioProcessing, index: number, gain: number): AudioProcessing {
  const bands = [...processing.bands];
  bands[index] = clampGain(gain);
  return { ...processing, equalizerEnabled: true, equalizerPreset: "custom", bands };
}

// ---- Series skip rules ----

export interface SkipRule {
  enabled: boolean;
  introSeconds: number;
  outroSeconds: number;
  updatedAt: number;
}

export const DEFAULT_SKIP_SECONDS = 90;
export const MAX_SKIP_SECONDS = 3599;

export function clampSkipSeconds(value: unknown): number {
  const number = typeof value === "number" ? value : Number(value);
  if (!Number.isFinite(number)) return 0;
  return Math.min(MAX_SKIP_SECONDS, Math.max(0, Math.round(number)));
}

export function readSkipRules(): Record<string, SkipRule> {
  const stored = readStored(STORAGE_KEYS.seriesSkipRules);
  if (!isObject(stored)) return {};
  const rules: Record<string, SkipRule> = {};
  for (const [key, value] of Object.entries(stored)) {
    const rule = isObject(value) ? value : {};
    rules[key] = {
      enabled: rule.enabled === true,
      introSeconds: clampSkipSeconds(rule.introSeconds),
      outroSeconds: clampSkipSeconds(rule.outroSeconds),
      updatedAt: typeof rule.updatedAt === "number" && Number.isFinite(rule.updatedAt) ? rule.updatedAt : 0,
    };
  }
  return rules;
}

// Stores a rule for a series: each given field, else the current rule's,
// else enabled with 90 s for each length.
export function storeSkipRule(seriesKey: string, change: Partial<Omit<SkipRule, "updatedAt">>, now = Date.now()): SkipRule {
  const rules = readSkipRules();
  const current = rules[seriesKey];
  const rule: SkipRule = {
    enabled: change.enabled ?? current?.enabled ?? true,
    introSeconds: clampSkipSeconds(change.introSeconds ?? current?.introSeconds ?? DEFAULT_SKIP_SECONDS),
    outroSeconds: clampSkipSeconds(change.outroSeconds ?? current?.outroSeconds ?? DEFAULT_SKIP_SECONDS),
    updatedAt: now,
  };
  const stored = readStored(STORAGE_KEYS.seriesSkipRules);
  writeStored(STORAGE_KEYS.seriesSkipRules, { ...(isObject(stored) ? stored : {}), [seriesKey]: rule });
  return rule;
}

// A skip rule applies at all only when the medium is long enough:
// longer than intro + outro + 30 s.
export function skipFits(rule: Pick<SkipRule, "introSeconds" | "outroSeconds">, duration: number): boolean {
  return duration > rule.introSeconds + rule.outroSeconds + 30;
}

// The outro's advance point, or none: the end minus the outro, once that
// lies beyond intro + 30 s.
export function outroAdvanceAt(rule: Pick<SkipRule, "introSeconds" | "outroSeconds">, duration: number): number | null {
  if (!(rule.outroSeconds > 0) || !(duration > 0)) return null;
  const end = duration - rule.outroSeconds;
  return end > rule.introSeconds + 30 ? end : null;
}

// Rate shown with two decimals less one trailing zero: 1.0x, 1.25x, 1.5x.
export function formatRate(rate: number): string {
  const text = rate.toFixed(2);
  return `${text.endsWith("0") ? text.slice(0, -1) : text}x`;
}

export const RATE_STEPS = [0.5, 0.75, 1, 1.25, 1.5, 2, 2.5, 3];

// One step up or down from the step nearest the rate (the lower one on a tie).
export function stepRate(rate: number, direction: 1 | -1): number {
  let nearest = 0;
  for (let i = 1; i < RATE_STEPS.length; i += 1) {
    if (Math.abs(RATE_STEPS[i]! - rate) < Math.abs(RATE_STEPS[nearest]! - rate)) nearest = i;
  }
  const next = Math.min(RATE_STEPS.length - 1, Math.max(0, nearest + direction));
  return RATE_STEPS[next]!;
}

export const signed = (value: number, digits = 0) => `${value > 0 ? "+" : ""}${value.toFixed(digits)}`;
