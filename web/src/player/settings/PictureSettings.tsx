// The picture view of the settings: the fit, the colour, hardware decoding
// and what the picture really is (its size and rate, and how it is shown).
import { liveLine } from "../live-quality";
import { statusDiagnostics } from "../engine/core-status";
import { FIT_MODES, signed } from "../player-settings";
import { BackButton, Choices, Facts, Row, Slider, Switch, ViewTitle } from "./settings-controls";
import type { SettingsViewProps } from "./settings-view";

export function PictureSettings(props: SettingsViewProps) {
  const { settings } = props;
  const colour = settings.colorAdjustments;
  const zero = colour.brightness === 0 && colour.contrast === 0 && colour.saturation === 0 && colour.hue === 0;
  const info = props.mediaInfo;
  const diagnostics = statusDiagnostics(props.status);
  const source =
    info && info.videoWidth > 0 && info.videoHeight > 0
      ? `${info.videoWidth} × ${info.videoHeight}${info.videoFps > 0 ? ` · 源 ${info.videoFps.toFixed(2)} fps` : ""}`
      : "ZoziveDed Core";
  const live = liveLine(
    {
      presentedFps: diagnostics.nativeVideoPresentedFps,
      dropRate: diagnostics.nativeVideoDropRate,
      avDriftMs: diagnostics.avDriftMs,
    },
    props.live,
  );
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
      <BackButton onView={props.onView} />
      <ViewTitle text="画面" />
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
}
