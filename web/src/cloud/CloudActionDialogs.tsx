// The dialog of the file action the cloud page has open: rename, new
// folder, the folder picker of move and copy, or share.
import { CloudCreateFolderDialog, CloudFolderPicker, CloudRenameDialog, CloudShareDialog } from "./CloudDialogs";
import type { CloudSession } from "./cloud-session";

export function CloudActionDialogs({ session }: { session: CloudSession }) {
  const { overlays, actions, commands } = session;
  const { dialog, dialogError } = overlays;
  const close = () => overlays.closeDialog();
  if (dialog?.kind === "rename") {
    return (
      <CloudRenameDialog
        item={dialog.item}
        running={actions.running === "重命名"}
        error={dialogError}
        onConfirm={(name) => void actions.rename(dialog.item, name)}
        onClose={close}
      />
    );
  }
  if (dialog?.kind === "create") {
    return (
      <CloudCreateFolderDialog
        running={actions.running === "新建文件夹"}
        error={dialogError}
        onConfirm={(name) => void actions.createFolder(name)}
        onClose={close}
      />
    );
  }
  if (dialog?.kind === "move" || dialog?.kind === "copy") {
    const kind = dialog.kind;
    return (
      <CloudFolderPicker
        title={kind === "move" ? "选择移动到的文件夹" : "选择复制到的文件夹"}
        signedIn={session.signedIn}
        listFolder={(parentId) => commands.listFiles(parentId, false, false)}
        onChoose={(toCid) => actions.transfer(kind, toCid)}
        onClose={close}
      />
    );
  }
  if (dialog?.kind === "share") {
    return (
      <CloudShareDialog
        items={dialog.items}
        createShare={(fileIds) => commands.createShare(fileIds)}
        copyText={(text) => commands.copyText(text)}
        onClose={close}
      />
    );
  }
  return null;
}
