// The immersive view of the settings for music: the five styles, the
// carousel refused below two tracks.
import { IMMERSIVE_STYLES } from "../player-settings";
import { BackButton, Facts, Row, ViewTitle } from "./settings-controls";
import type { SettingsViewProps } from "./settings-view";

export function ImmersiveSettings(props: SettingsViewProps) {
  const effective = IMMERSIVE_STYLES.find((entry) => entry.id === props.effectiveStyle) ?? IMMERSIVE_STYLES[0]!;
  const detail =
    effective.id === "唱片"
      ? "默认唱片旋转，不启用音波分析。"
      : effective.id === "唱片集"
        ? `当前播放列表共 ${props.musicCount} 首音乐，封面将缓慢循环切换。`
        : "颜色取自当前封面，无封面时使用科技蓝。";
  return (
    <div class="adjust-view">
      <BackButton onView={props.onView} />
      <ViewTitle text="沉浸样式" />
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
}
