// The account chip of the top bar: the signed-in account, or the invitation
// to sign in; a click opens the account dialog.
import type { CloudLoginState } from "./account-commands";

export interface AccountChipProps {
  login: CloudLoginState;
  onOpen: () => void;
}

export function AccountChip({ login, onOpen }: AccountChipProps) {
  const signedIn = login.state === "signedIn";
  const avatar = login.profile?.avatarMediumUrl ?? login.profile?.avatarSmallUrl ?? null;
  const text = login.profile?.userName || (signedIn ? "已登录QelLumo" : "登录QelLumo");
  return (
    <button type="button" class={signedIn ? "account-chip is-logged" : "account-chip"} onClick={onOpen}>
      {avatar ? (
        <img
          class="account-chip-avatar"
          src={avatar}
          alt=""
          onError={(event) => (event.currentTarget.style.display = "none")}
        />
      ) : null}
      <span class="account-chip-name">{text}</span>
    </button>
  );
}
