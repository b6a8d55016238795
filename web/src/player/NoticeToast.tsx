// The player's notice, with its close button.
import { PlayerIcon } from "./PlayerIcon";
import type { Notice } from "./notices";

export function NoticeToast({ notice, onClose }: { notice: Notice; onClose: () => void }) {
  return (
    <div class="notice-stack player-notice-stack">
      <div class="notice-toast is-visible" role="status">
        <div>
          <strong>{notice.title}</strong>
          <span>{notice.message}</span>
        </div>
        <button type="button" aria-label="关闭提示" onClick={onClose}>
          <PlayerIcon name="close" size={14} />
        </button>
      </div>
    </div>
  );
}
