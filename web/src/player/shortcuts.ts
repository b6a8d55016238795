// The player's keyboard: which physical key does what, the keys that may
// repeat, the keys typed into fields, and the help dialog's table.

export type ShortcutAction =
  | { kind: "toggle-play" }
  | { kind: "seek-by"; seconds: number }
  | { kind: "step-item"; direction: 1 | -1 }
  | { kind: "rate-step"; direction: 1 | -1 }
  | { kind: "rate-reset" }
  | { kind: "pin-controls" }
  | { kind: "settings"; view: "subtitle" | "picture" | "playback" }
  | { kind: "playlist" }
  | { kind: "fullscreen" }
  | { kind: "fit" }
  | { kind: "screenshot" }
  | { kind: "play-mode" }
  | { kind: "mute" }
  | { kind: "subtitles" }
  | { kind: "subtitle-offset"; delta: number }
  | { kind: "help" }
  | { kind: "escape" };

const PLAIN: Record<string, ShortcutAction> = {
  Space: { kind: "toggle-play" },
  KeyK: { kind: "toggle-play" },
  MediaPlayPause: { kind: "toggle-play" },
  ArrowLeft: { kind: "seek-by", seconds: -10 },
  ArrowRight: { kind: "seek-by", seconds: 10 },
  ArrowUp: { kind: "step-item", direction: -1 },
  ArrowDown: { kind: "step-item", direction: 1 },
  Equal: { kind: "rate-step", direction: 1 },
  NumpadAdd: { kind: "rate-step", direction: 1 },
  Minus: { kind: "rate-step", direction: -1 },
  NumpadSubtract: { kind: "rate-step", direction: -1 },
  Digit0: { kind: "rate-reset" },
  Numpad0: { kind: "rate-reset" },
  KeyS: { kind: "pin-controls" },
  KeyZ: { kind: "settings", view: "subtitle" },
  KeyH: { kind: "settings", view: "picture" },
  KeyB: { kind: "settings", view: "playback" },
  KeyL: { kind: "playlist" },
  KeyQ: { kind: "fullscreen" },
  KeyF: { kind: "fullscreen" },
  KeyP: { kind: "fit" },
  KeyJ: { kind: "screenshot" },
  KeyX: { kind: "play-mode" },
  KeyY: { kind: "mute" },
  KeyM: { kind: "mute" },
  KeyC: { kind: "subtitles" },
  Escape: { kind: "escape" },
  Backspace: { kind: "escape" },
};

// Only these with Shift: "<", ">" and "?".
const SHIFTED: Record<string, ShortcutAction> = {
  Comma: { kind: "subtitle-offset", delta: -0.1 },
  Period: { kind: "subtitle-offset", delta: 0.1 },
  Slash: { kind: "help" },
};

const REPEATING = new Set([
  "ArrowLeft",
  "ArrowRight",
  "ArrowUp",
  "ArrowDown",
  "Equal",
  "NumpadAdd",
  "Minus",
  "NumpadSubtract",
  "Comma",
  "Period",
]);

export interface KeyPress {
  code: string;
  key: string;
  shiftKey: boolean;
  repeat: boolean;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  defaultPrevented: boolean;
  target: EventTarget | null;
  pointerFocused?: boolean;
}

// Inputs whose keys are typed text (every kind but these).
const CONTROL_INPUTS = new Set(["range", "checkbox", "radio", "button", "submit", "reset", "color", "file", "image"]);
const BUTTON_KEYS: ReadonlySet<string> = new Set(["Space", "Enter", "NumpadEnter"]);

// The keys a focused element keeps: a text field (and a list to choose
// from) every key; an input control or a link every key as well, unless
// the pointer gave it the focus; a button the keys that press it, unless
// the pointer gave it the focus. None for anything else.
export function keptKeys(target: EventTarget | null, pointerFocused = false): "all" | ReadonlySet<string> | null {
  if (!target || typeof (target as Element).closest !== "function") return null;
  const element = target as HTMLElement;
  if (element.isContentEditable) return "all";
  const field = element.closest("input, textarea, select, button, a[href], [contenteditable=''], [contenteditable='true']");
  if (!field) return null;
  const control = field.matches("button, a[href]") || (field instanceof HTMLInputElement && CONTROL_INPUTS.has(field.type.toLowerCase()));
  if (!control) return "all";
  if (pointerFocused) return null;
  return field.matches("button, input[type='button' i], input[type='submit' i], input[type='reset' i]") ? BUTTON_KEYS : "all";
}

// Which elements got their focus from the pointer (a press), not from the
// keyboard: a control the user clicked gives the player its keys back,
// one reached with Tab keeps the keys it acts on.
export class FocusOrigin {
  // True from a press until just after its release: a focus given then is
  // the press's (a focus given by the page's own code later is not).
  private pressing = false;
  private readonly byPointer = new WeakSet<EventTarget>();

  attach(root: Document): () => void {
    let release: ReturnType<typeof setTimeout> | undefined;
    const pressed = (event: Event) => {
      clearTimeout(release);
      this.pressing = true;
      // A press on the control that has the focus already hands it over too.
      const control = (event.target as Element | null)?.closest?.("input, button, a[href]");
      if (control && control === root.activeElement) this.byPointer.add(control);
    };
    const released = () => {
      clearTimeout(release);
      release = setTimeout(() => (this.pressing = false), 0);
    };
    const key = () => {
      clearTimeout(release);
      this.pressing = false;
    };
    const focused = (event: FocusEvent) => {
      if (!event.target) return;
      if (this.pressing) this.byPointer.add(event.target);
      else this.byPointer.delete(event.target);
    };
    const events: [string, EventListener][] = [
      ["pointerdown", pressed],
      ["pointerup", released],
      ["pointercancel", released],
      ["keydown", key],
      ["focusin", focused as EventListener],
    ];
    for (const [name, listener] of events) root.addEventListener(name, listener, true);
    return () => {
      clearTimeout(release);
      for (const [name, listener] of events) root.removeEventListener(name, listener, true);
    };
  }

  fromPointer(target: EventTarget | null): boolean {
    if (!target) return false;
    const control = (target as Element).closest?.("input, button, a[href]");
    return this.byPointer.has(target) || (control != null && this.byPointer.has(control));
  }
}

// The action of a key-down, or none when the page lets it pass. A control
// focused by the pointer (`pointerFocused`) leaves every key to the player.
export function shortcutFor(press: KeyPress): ShortcutAction | null {
  if (press.defaultPrevented || press.metaKey || press.ctrlKey || press.altKey) return null;
  const action = press.shiftKey && SHIFTED[press.code] ? SHIFTED[press.code]! : PLAIN[press.code];
  if (!action) return null;
  if (SHIFTED[press.code] && !press.shiftKey) return null;
  if (action.kind !== "escape") {
    const kept = keptKeys(press.target, press.pointerFocused);
    if (kept === "all" || kept?.has(press.code)) return null;
  }
  if (press.repeat && !REPEATING.has(press.code)) return null;
  return action;
}

export const SHORTCUT_GROUPS: { title: string; entries: { keys: string; text: string }[] }[] = [
  {
    title: "播放",
    entries: [
      { keys: "空格 / K", text: "播放或暂停" },
      { keys: "← / →", text: "后退或前进 10 秒" },
      { keys: "↑ / ↓", text: "上一个或下一个文件" },
      { keys: "+ / -", text: "提高或降低播放速度" },
      { keys: "0", text: "恢复 1.0 倍速" },
      { keys: "Y / M", text: "静音或恢复声音" },
      { keys: "X", text: "顺序播放或列表循环" },
    ],
  },
  {
    title: "面板",
    entries: [
      { keys: "S", text: "固定或自动隐藏控制栏" },
      { keys: "Z", text: "字幕设置" },
      { keys: "H", text: "画面设置" },
      { keys: "B", text: "播放设置" },
      { keys: "L", text: "播放列表" },
      { keys: "C", text: "显示或隐藏字幕" },
      { keys: "< / >", text: "字幕提前或延后 0.1 秒" },
      { keys: "?", text: "快捷键说明" },
    ],
  },
  {
    title: "窗口",
    entries: [
      { keys: "Q / F", text: "进入或退出全屏" },
      { keys: "Esc", text: "退出全屏或关闭面板" },
      { keys: "P", text: "画面适应窗口" },
      { keys: "J", text: "截取当前真实画面" },
    ],
  },
];
