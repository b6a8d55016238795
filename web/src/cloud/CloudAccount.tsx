// The sign-in state wired to the chip and the dialog, for the main window.
// The main window creates one `CloudSignIn`, reads the state at start and passes
// it here.
import { useEffect, useState } from "preact/hooks";

import { AccountChip } from "./AccountChip";
import { AccountDialog } from "./AccountDialog";
import type { CloudSignIn } from "./sign-in";

export interface CloudAccountProps {
  signIn: CloudSignIn;
}

export function CloudAccount({ signIn }: CloudAccountProps) {
  const [login, setLogin] = useState(signIn.state);
  const [open, setOpen] = useState(false);
  useEffect(() => {
    setLogin(signIn.state);
    return signIn.subscribe(setLogin);
  }, [signIn]);
  return (
    <>
      <AccountChip login={login} onOpen={() => setOpen(true)} />
      {open ? (
        <AccountDialog
          login={login}
          onStartLogin={() => void signIn.startLogin()}
          onSignOut={() => void signIn.signOut()}
          onClose={() => setOpen(false)}
        />
      ) : null}
    </>
  );
}
