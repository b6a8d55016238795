// The music window's question on closing: stop, or go on in the main
// window's mini bar; the choice can be remembered.
import { PlayerIcon } from "./PlayerIcon";
import type { PlayerClosing } from "./closing";
import { Dialog, ModalHead } from "../ui/Dialog";

export function MusicExitDialog({ closing }: { closing: PlayerClosing }) {
  const { remember } = closing.exitDialog;
  return (
    <Dialog
      class="music-exit-dialog"
      label="关闭音乐播放窗口"
      modal={false}
      layer={{ class: "music-exit-layer", press: "pointerdown-self" }}
      onClose={() => closing.dismiss()}
    >
      <ModalHead
        look="player"
        title="关闭音乐播放窗口"
        closeLabel="取消关闭"
        closeIcon={<PlayerIcon name="close" size={18} />}
        onClose={() => closing.dismiss()}
      />
      <p>选择是否继续在音乐库中使用迷你播放条控制当前音乐。</p>
      <label class="music-exit-remember">
        <input
          type="checkbox"
          checked={remember}
          onChange={(event) => closing.setRemember((event.currentTarget as HTMLInputElement).checked)}
        />
        <span>
          <strong>记住本次选择</strong>
          <small>以后关闭时直接执行，可在“设置 &gt; 播放”中恢复确认。</small>
        </span>
      </label>
      <div class="music-exit-actions">
        <button type="button" class="music-exit-stop" onClick={() => void closing.stopMusicWindow(remember)}>
          关闭播放
        </button>
        <button type="button" class="music-exit-continue" onClick={() => void closing.miniMusicWindow(remember)}>
          使用迷你模式继续播放
        </button>
      </div>
    </Dialog>
  );
}
