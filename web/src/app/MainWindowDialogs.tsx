// The main window's dialogs, each shown while `WindowDialogs` has it open:
// the media address, the account, the help and the settings.
import { AccountDialog } from "../cloud/AccountDialog";
import { MediaUrlDialog } from "../files/MediaUrlDialog";
import { HelpDialog } from "../settings/HelpDialog";
import { SettingsDialog } from "../settings/SettingsDialog";
import type { MainWindowSession } from "./window-session";

export function MainWindowDialogs({ session }: { session: MainWindowSession }) {
  const { dialogs, opening } = session;
  return (
    <>
      {dialogs.url ? (
        <MediaUrlDialog onClose={() => dialogs.setUrl(false)} onSubmit={(media) => void opening.openMedia(media, [media])} />
      ) : null}
      {dialogs.account ? (
        <AccountDialog
          login={session.login}
          onStartLogin={() => session.startLogin()}
          onSignOut={() => session.signOut()}
          onClose={() => dialogs.setAccount(false)}
        />
      ) : null}
      {dialogs.help ? <HelpDialog onClose={() => dialogs.setHelp(false)} /> : null}
      {dialogs.settings ? (
        <SettingsDialog
          onClose={() => dialogs.setSettings(false)}
          onRateChange={(rate) => session.setDefaultRate(rate)}
          onShowProgressChange={(on) => session.setShowProgress(on)}
        />
      ) : null}
    </>
  );
}
