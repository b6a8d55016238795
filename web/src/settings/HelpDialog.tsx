// The help centre of the application menu.
import { Dialog, ModalHead } from "../ui/Dialog";

export function HelpDialog({ onClose }: { onClose: () => void }) {
  return (
    <Dialog
      class="menu-dialog"
      labelledBy="help-dialog-title"
      focusOnOpen
      layer={{ class: "modal-backdrop", press: "click" }}
      escape="layer"
      onClose={onClose}
    >
      <ModalHead title="帮助中心" titleId="help-dialog-title" onClose={onClose} />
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
    </Dialog>
  );
}
