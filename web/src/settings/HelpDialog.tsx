// The help centre of the application menu.
import { useEffect, useRef } from "preact/hooks";

// The key handler of a dialog: Escape does `action` and goes no further
// (the main window's keys never see it).
export const onEscape = (action: () => void) => (event: KeyboardEvent) => {
  if (event.key !== "Escape") return;
  event.preventDefault();
  event.stopPropagation();
  action();
};

export function HelpDialog({ onClose }: { onClose: () => void }) {
  const dialog = useRef<HTMLDivElement>(null);
  useEffect(() => dialog.current?.focus({ preventScroll: true }), []);
  return (
    <div class="modal-backdrop" onClick={onClose} onKeyDown={onEscape(onClose)}>
      <div
        ref={dialog}
        class="menu-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="help-dialog-title"
        tabIndex={-1}
        onClick={(event) => event.stopPropagation()}
      >
        <header class="modal-head">
          <h2 id="help-dialog-title">帮助中心</h2>
          <button type="button" class="modal-close" aria-label="关闭" onClick={onClose}>
            ×
          </button>
        </header>
        <p>常用操作：</p>
        <ul>
          <li>首页可打开本地文件或输入媒体 URL。</li>
          <li>文件页用于浏览 Qel 云端目录和本地文件。</li>
          <li>播放时可从底部工具栏调整画面、声音和字幕。</li>
        </ul>
        <div class="modal-actions">
          <button type="button" class="primary-button" onClick={onClose}>
            知道了
          </button>
        </div>
      </div>
    </div>
  );
}
