// The cloud page signed out: the drifting file-type icons and the way to
// the account dialog (or back to its QR code while it waits).
import type { CloudLoginState } from "./account-commands";

const GATE_ICONS = [
  "video%20file.svg",
  "Audio%20File.svg",
  "picture%20file.svg",
  "text%20file.svg",
  "Compressed%20file.svg",
  "Link%20file.svg",
  "Unknown%20file.svg",
  "existing%20file.svg",
];

export function CloudGate({ login, onOpenAccount }: { login: CloudLoginState; onOpenAccount: () => void }) {
  const authorizing = login.state === "authorizing";
  return (
    <div class="cloud-directory-view cloud-directory-gate">
      <div class="cloud-gate-stage" aria-hidden="true">
        {Array.from({ length: 6 }, (_, column) => (
          <div class={column % 2 === 0 ? "cloud-gate-column is-up" : "cloud-gate-column is-down"} key={column}>
            {Array.from({ length: 10 }, (_, row) => (
              <img key={row} src={`/assets/File%20Type/${GATE_ICONS[((column * 3 + row) % 5) + (column % 4)]}`} alt="" draggable={false} />
            ))}
          </div>
        ))}
      </div>
      <div class="cloud-gate-content">
        <h2>{authorizing ? "等待 Qel 扫码确认" : "登录后浏览你的云端影音"}</h2>
        <p>
          {authorizing
            ? login.message || "请在账号窗口完成扫码，登录成功后即可读取云端目录。"
            : "登录后可搜索、播放和管理网盘文件；只有你主动点击操作时才会执行对应的云端变更。"}
        </p>
        <button type="button" class="primary-button" onClick={onOpenAccount}>
          {authorizing ? "重新获取二维码" : "登录 Qel Lumo"}
        </button>
      </div>
    </div>
  );
}
