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
}

// Fields where typed keys belong to the field.
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).closest !== "function") return false;
  const element = target as HTMLElement;
  if (element.isContentEditable) return true;
  return element.closest("input, textarea, select, a[href], [contenteditable=''], [contenteditable='true']") !== null;
}

// The action of a key-down, or none when the page lets it pass.
export function shortcutFor(press: KeyPress): ShortcutAction | null {
  if (press.defaultPrevented || press.metaKey || press.ctrlKey || press.altKey) return null;
  const action = press.shiftKey && SHIFTED[press.code] ? SHIFTED[press.code]! : PLAIN[press.code];
  if (!action) return null;
  if (SHIFTED[press.code] && !press.shiftKey) return null;
  if (action.kind !== "escape" && isTypingTarget(press.target)) return null;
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
