// The account chip of the top bar: the signed-in account, or the invitation
// to sign in; a click opens the account dialog.
import { useImageCandidates } from "../ui/image-candidates";
import type { CloudLoginState } from "./account-commands";

export interface AccountChipProps {
  login: CloudLoginState;
  onOpen: () => void;
}

export function AccountChip({ login, onOpen }: AccountChipProps) {
  const signedIn = login.state === "signedIn";
  const avatar = login.profile?.avatarMediumUrl ?? login.profile?.avatarSmallUrl ?? null;
  // An avatar that fails leaves the chip without a picture.
  const { current, fail } = useImageCandidates(avatar ? [avatar] : []);
  const text = login.profile?.userName || (signedIn ? "已登录QelLumo" : "登录QelLumo");
  return (
    <button type="button" class={signedIn ? "account-chip is-logged" : "account-chip"} onClick={onOpen}>
      {current ? <img class="account-chip-avatar" src={current} alt="" onError={() => fail()} /> : null}
      <span class="account-chip-name">{text}</span>
    </button>
  );
}
