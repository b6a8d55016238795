// The pieces every view of the player's settings panel is made of: the
// back button and title of a view, rows with their label and value, choice
// groups, switches, sliders and the boxes of facts.
import type { ComponentChildren } from "preact";

import { PlayerIcon } from "../PlayerIcon";
import type { AdjustView } from "../panels";

export function BackButton({
  onView,
  target = "menu",
  text = "返回设置",
}: {
  onView: (view: AdjustView) => void;
  target?: AdjustView;
  text?: string;
}) {
  return (
    <button type="button" class="adjust-back" onClick={() => onView(target)}>
      <PlayerIcon name="back" size={16} />
      {text}
    </button>
  );
}

export function ViewTitle({ text }: { text: string }) {
  return <h3 class="adjust-view-title">{text}</h3>;
}

export function Row({ label, children, value }: { label: string; value?: ComponentChildren; children?: ComponentChildren }) {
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

export function Choices<T extends string>({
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

export function Switch({ label, on, text, disabled, onToggle }: { label: string; on: boolean; text: string; disabled?: boolean; onToggle: () => void }) {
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

export function Slider({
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

export function Facts({ title, children }: { title: string; children: ComponentChildren }) {
  return (
    <div class="adjust-facts">
      <span class="adjust-facts-title">{title}</span>
      <div class="adjust-facts-body">{children}</div>
    </div>
  );
}
