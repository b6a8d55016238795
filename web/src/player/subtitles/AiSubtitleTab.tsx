// The "AI字幕" tab of the subtitle view: the options, the main button (or
// "取消生成" while a window is generated), "重新检测", "清除AI字幕" and the
// status block with its window and, after a failure, the diagnostic.
import type { AiSubtitleController } from "./ai-subtitle-controller";
import {
  AI_ENGINES,
  AI_SPOKEN_LANGUAGES,
  AI_SUBTITLE_LANGUAGES,
  AI_TRANSLATORS,
  AI_WINDOW_LENGTHS,
  type AiSubtitleOptions,
  type Choice,
  aiMainButton,
  aiStatusHeading,
  aiWindowText,
  isAiBusy,
} from "./ai-subtitle-model";

function OptionField<K extends Exclude<keyof AiSubtitleOptions, "windowSeconds">>(props: {
  label: string;
  option: K;
  choices: readonly Choice<AiSubtitleOptions[K]>[];
  ai: AiSubtitleController;
  disabled: boolean;
}) {
  const { ai, option } = props;
  return (
    <label class="ai-subtitle-field">
      <span>{props.label}</span>
      <select
        aria-label={props.label}
        disabled={props.disabled}
        value={String(ai.state.options[option])}
        onChange={(event) => ai.setOption(option, (event.currentTarget as HTMLSelectElement).value as AiSubtitleOptions[K])}
      >
        {props.choices.map((choice) => (
          <option key={String(choice.id)} value={String(choice.id)}>
            {choice.label}
          </option>
        ))}
      </select>
    </label>
  );
}

export function AiSubtitleTab({ ai, music }: { ai: AiSubtitleController; music: boolean }) {
  const { view, options, capability, cues } = ai.state;
  const busy = isAiBusy(view.state);
  const main = aiMainButton(view, capability, music);
  const windowShown = view.windowEnd > view.windowStart;
  return (
    <div class="ai-subtitle-panel">
      <div class="ai-subtitle-options">
        <OptionField label="识别方式" option="engine" choices={AI_ENGINES} ai={ai} disabled={busy} />
        <OptionField label="原声语言" option="language" choices={AI_SPOKEN_LANGUAGES} ai={ai} disabled={busy} />
        <OptionField label="字幕语言" option="subtitleLanguage" choices={AI_SUBTITLE_LANGUAGES} ai={ai} disabled={busy} />
        {options.subtitleLanguage !== "original" ? (
          <OptionField label="翻译方式" option="translator" choices={AI_TRANSLATORS} ai={ai} disabled={busy} />
        ) : null}
        <div class="ai-subtitle-field">
          <span>片段时长</span>
          <div class="adjust-choices" role="radiogroup" aria-label="片段时长">
            {AI_WINDOW_LENGTHS.map((choice) => (
              <button
                type="button"
                key={choice.id}
                role="radio"
                aria-checked={options.windowSeconds === choice.id}
                class={options.windowSeconds === choice.id ? "adjust-choice is-active" : "adjust-choice"}
                disabled={busy}
                onClick={() => ai.setOption("windowSeconds", choice.id)}
              >
                {choice.label}
              </button>
            ))}
          </div>
        </div>
      </div>
      <div class="ai-subtitle-status" data-state={view.state}>
        <strong>{aiStatusHeading(view.state)}</strong>
        <p class="adjust-note" title={view.message}>
          {view.message}
        </p>
        {windowShown ? <span class="ai-subtitle-window">{aiWindowText(view.windowStart, view.windowEnd)}</span> : null}
        {view.state === "failed" && view.diagnostic ? (
          <details class="ai-subtitle-diagnostic">
            <summary>AI诊断信息</summary>
            <pre>{view.diagnostic}</pre>
            <button type="button" class="adjust-text-button" title="复制脱敏后的完整错误信息" onClick={() => void ai.copyDiagnostic()}>
              复制诊断
            </button>
          </details>
        ) : null}
      </div>
      <div class="ai-subtitle-actions">
        {main.hidden ? (
          <button type="button" class="adjust-text-button" onClick={() => void ai.cancel()}>
            取消生成
          </button>
        ) : (
          <button type="button" class="adjust-text-button is-primary" disabled={main.disabled} onClick={() => void ai.runMainAction()}>
            {main.text}
          </button>
        )}
        {main.recheck ? (
          <button type="button" class="adjust-text-button" disabled={view.state === "checking"} onClick={() => void ai.check()}>
            重新检测
          </button>
        ) : null}
        {view.state !== "idle" || cues.length > 0 ? (
          <button
            type="button"
            class="adjust-text-button"
            title="删除当前影片全部 AI 字幕缓存"
            disabled={view.state === "checking"}
            onClick={() => void ai.clear()}
          >
            清除AI字幕
          </button>
        ) : null}
      </div>
    </div>
  );
}
