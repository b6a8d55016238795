// The account dialog: the signed-in account, or the QR code to scan, or the
// invitation to sign in.
import type { CloudLoginState } from "./account-commands";
import { Dialog, ModalHead } from "../ui/Dialog";
import { useImageCandidates } from "../ui/image-candidates";

export interface AccountDialogProps {
  login: CloudLoginState;
  onStartLogin: () => void;
  onSignOut: () => void;
  onClose: () => void;
}

function CloudIcon() {
  return (
    <svg class="account-cloud-icon" viewBox="0 0 48 48" width="48" height="48" aria-hidden="true">
      <path
        d="M14 36h21a9 9 0 0 0 1.5-17.9A12 12 0 0 0 13.3 20 8 8 0 0 0 14 36z"
        fill="none"
        stroke="currentColor"
        stroke-width="2.5"
        stroke-linejoin="round"
      />
    </svg>
  );
}

function SignedIn({ login, onStartLogin, onSignOut }: AccountDialogProps) {
  const profile = login.profile;
  const avatar = profile?.avatarMediumUrl ?? profile?.avatarSmallUrl ?? profile?.avatarLargeUrl ?? null;
  // An avatar that fails leaves the initial of the name.
  const { current, fail } = useImageCandidates(avatar ? [avatar] : []);
  const name = profile?.userName || "Qel Lumo账号";
  const reauthorize = login.errorCode === "cloud_reauthorization_required";
  return (
    <div class="account-profile">
      <div class="account-avatar">
        <span>{name.slice(0, 1)}</span>
        {current ? <img src={current} alt="" onError={() => fail()} /> : null}
      </div>
      <div class="account-name">{name}</div>
      {profile?.userId ? <div class="account-id">账号 ID：{profile.userId}</div> : null}
      {reauthorize ? (
        <>
          <div class="account-state is-warning">开放平台授权需重新授权</div>
          {login.message ? <div class="account-playback-warning">{login.message}</div> : null}
          <button type="button" class="primary-button" onClick={onStartLogin}>
            重新授权
          </button>
        </>
      ) : (
        <div class="account-state is-connected">{login.message || "Qel 云端账号已连接"}</div>
      )}
      <button type="button" class="secondary-button" onClick={onSignOut}>
        退出登录
      </button>
    </div>
  );
}

export function AccountDialog(props: AccountDialogProps) {
  const { login, onStartLogin, onClose } = props;
  let body;
  if (login.state === "signedIn") {
    body = <SignedIn {...props} />;
  } else if (login.state === "authorizing" && login.qrCodeUrl) {
    body = (
      <div class="account-login">
        <div class="qr-frame">
          <img src={login.qrCodeUrl} alt="Qel 登录二维码" width="240" height="240" />
        </div>
        <div class="account-login-hint">请使用 Qel 客户端扫码</div>
        <div class="account-login-message">{login.message || "等待扫码确认"}</div>
        <button type="button" class="secondary-button" onClick={onStartLogin}>
          重新获取二维码
        </button>
      </div>
    );
  } else {
    body = (
      <div class="account-login account-login-idle">
        <CloudIcon />
        <div class="account-login-title">{login.state === "error" ? "授权暂未完成" : "授权 Qel Lumo"}</div>
        <div class="account-login-message">{login.message || "一次授权即可访问、管理和播放云端文件"}</div>
        <button type="button" class="primary-button" onClick={onStartLogin}>
          获取授权二维码
        </button>
      </div>
    );
  }
  return (
    <Dialog class="account-modal" label="Qel Lumo账号" layer={{ class: "modal-backdrop", press: "click" }} onClose={onClose}>
      <ModalHead look="account" title="Qel Lumo账号" onClose={onClose} />
      <p class="account-modal-note">登录状态由本机服务保管，令牌只存放在系统的安全凭据库中，页面不会接触。</p>
      {body}
    </Dialog>
  );
}
