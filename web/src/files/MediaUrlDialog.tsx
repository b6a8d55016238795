// The dialog that plays a media address.
import { useEffect, useRef, useState } from "preact/hooks";

import { CLOUD_PLAY_PROXY_PORT, mediaFromAddress } from "../media/media-builders";
import type { MediaItem } from "../media/media-model";
import { errorMessage } from "../shell/transport";
import { Dialog, ModalHead } from "../ui/Dialog";

export interface MediaUrlDialogProps {
  onClose: () => void;
  onSubmit: (media: MediaItem) => void;
}

export function MediaUrlDialog({ onClose, onSubmit }: MediaUrlDialogProps) {
  const [address, setAddress] = useState("");
  const [error, setError] = useState("");
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);

  const submit = (event: Event) => {
    event.preventDefault();
    if (address.trim() === "") return;
    let media: MediaItem;
    try {
      media = mediaFromAddress(address);
    } catch (failure) {
      setError(errorMessage(failure, "请输入有效的媒体地址"));
      return;
    }
    onClose();
    onSubmit(media);
  };

  return (
    <Dialog class="login-modal url-modal" labelledBy="url-modal-title" layer={{ class: "modal-backdrop", press: "click" }} onClose={onClose}>
      <form onSubmit={submit}>
      <ModalHead title="打开媒体 URL" titleId="url-modal-title" onClose={onClose} />
      <p class="modal-note">支持 HTTP、HTTPS 媒体流；Qel 本地播放地址会自动接入当前账号的原画播放链路。</p>
      <input
        ref={input}
        class="text-field"
        type="text"
        inputMode="url"
        spellcheck={false}
        aria-label="媒体地址"
        placeholder={`http://127.0.0.1:${CLOUD_PLAY_PROXY_PORT}/play/…`}
        value={address}
        onInput={(event) => {
          setAddress(event.currentTarget.value);
          setError("");
        }}
      />
      <div class="form-error" role="alert">
        {error}
      </div>
      <div class="modal-actions">
        <button type="button" class="secondary-button" onClick={onClose}>
          取消
        </button>
        <button type="submit" class="primary-button" disabled={address.trim() === ""}>
          立即播放
        </button>
      </div>
      </form>
    </Dialog>
  );
}
