// The file actions of the cloud page, one at a time: `running` names the
// one in progress. Success empties the selection, shows its notice and
// refreshes the folder or the search; failure shows its message in place
// of the content (rename's and new folder's in their dialogs).
import { errorMessage } from "../shell/transport";
import type { ActionNotice } from "./action-notice";
import type { CloudActionName } from "./CloudFileActions";
import type { CloudFileItem } from "./cloud-commands";
import type { CloudOverlays } from "./cloud-overlays";
import type { CloudSelection } from "./cloud-selection";
import { deleteConfirmText, deleteGroups, parentIdsOf, starTarget } from "./cloud-view";

export interface ActionCommands {
  resolveFileUrl(pickCode: string, fileName: string): Promise<{ url: string }>;
  openUrl(url: string): Promise<unknown>;
  setStar(fileIds: string[], starred: boolean, parentIds: string[]): Promise<unknown>;
  deleteFiles(fileIds: string[], parentId: string): Promise<unknown>;
  moveFiles(fileIds: string[], toCid: string, sourceParentIds: string[]): Promise<unknown>;
  copyFiles(fileIds: string[], toCid: string, sourceParentIds: string[]): Promise<unknown>;
  renameFile(fileId: string, newName: string, parentId: string | undefined): Promise<unknown>;
  createFolder(name: string, parentId: string | undefined): Promise<unknown>;
  confirm(text: string): boolean;
}

export interface ActionsHost {
  commands: ActionCommands;
  selection: CloudSelection;
  notice: ActionNotice;
  overlays: CloudOverlays;
  folderId(): string | undefined;
  // The selected ones of the items the page holds.
  selectedItems(): CloudFileItem[];
  refresh(): Promise<void>;
  // A failure shown in place of the content.
  showError(message: string): void;
  failed(failure: unknown): void;
  onChange(): void;
}

export class CloudActions {
  running = "";

  constructor(private readonly host: ActionsHost) {}

  act(name: CloudActionName, chosen: CloudFileItem[]): void {
    if (this.running || chosen.length === 0) return;
    const { commands, overlays, notice } = this.host;
    const ids = chosen.map((item) => item.id);
    switch (name) {
      case "rename":
        if (chosen.length === 1) overlays.openDialog({ kind: "rename", item: chosen[0] });
        return;
      case "download": {
        const files = chosen.filter((item) => item.itemType === "file" && item.pickCode);
        if (files.length === 0) {
          notice.show("所选项目没有可下载的文件");
          return;
        }
        void this.run(
          "准备下载",
          async () => {
            for (const file of files) {
              const { url } = await commands.resolveFileUrl(file.pickCode ?? "", file.name);
              await commands.openUrl(url);
            }
          },
          `已打开 ${files.length} 个下载地址`,
        );
        return;
      }
      case "move":
      case "copy":
        overlays.openDialog({ kind: name });
        return;
      case "share":
        overlays.openDialog({ kind: "share", items: chosen });
        return;
      case "star": {
        const starred = starTarget(chosen);
        void this.run(
          starred ? "添加星标" : "取消星标",
          () => commands.setStar(ids, starred, parentIdsOf(chosen)).then(() => {}),
          starred ? "已添加星标" : "已取消星标",
        );
        return;
      }
      case "delete": {
        if (!commands.confirm(deleteConfirmText(chosen))) return;
        const groups = deleteGroups(chosen, this.host.folderId());
        void this.run(
          "删除",
          async () => {
            for (const group of groups) await commands.deleteFiles(group.fileIds, group.parentId);
          },
          "已移入 Qel 回收站",
        );
        return;
      }
    }
  }

  // The folder picker's choice: the selection moved or copied there.
  transfer(kind: "move" | "copy", toCid: string): void {
    const { commands, overlays } = this.host;
    const chosen = this.host.selectedItems();
    overlays.closeDialog();
    const ids = chosen.map((item) => item.id);
    const send = () =>
      kind === "move" ? commands.moveFiles(ids, toCid, parentIdsOf(chosen)) : commands.copyFiles(ids, toCid, parentIdsOf(chosen));
    void this.run(
      kind === "move" ? "移动" : "复制",
      () => send().then(() => {}),
      kind === "move" ? "文件已移动" : "文件已复制",
    );
  }

  // A rename's failure stays in its dialog, which stays open.
  async rename(item: CloudFileItem, name: string): Promise<void> {
    const { commands, overlays, selection, notice } = this.host;
    this.setRunning("重命名");
    notice.clear();
    overlays.setDialogError("");
    try {
      await commands.renameFile(item.id, name, item.parentId ?? undefined);
      overlays.closeDialog();
      selection.clear();
      notice.show("重命名已完成");
      await this.host.refresh();
    } catch (failure) {
      this.host.failed(failure);
      overlays.setDialogError(errorMessage(failure, "重命名失败"));
    } finally {
      this.setRunning("");
    }
  }

  // The new folder goes into the current one; the dialog closes once it is made.
  async createFolder(name: string): Promise<void> {
    const { commands, overlays } = this.host;
    const folderId = this.host.folderId();
    const done = await this.run(
      "新建文件夹",
      () => commands.createFolder(name, folderId).then(() => {}),
      "文件夹已创建",
      (message) => overlays.setDialogError(message),
    );
    if (done) overlays.closeDialog();
  }

  private async run(label: string, work: () => Promise<void>, success: string, onError?: (message: string) => void): Promise<boolean> {
    const { selection, notice } = this.host;
    this.setRunning(label);
    notice.clear();
    try {
      await work();
      selection.clear();
      notice.show(success);
      await this.host.refresh();
      return true;
    } catch (failure) {
      this.host.failed(failure);
      const message = errorMessage(failure, `${label}失败`);
      this.host.showError(message);
      onError?.(message);
      return false;
    } finally {
      this.setRunning("");
    }
  }

  private setRunning(label: string): void {
    this.running = label;
    this.host.onChange();
  }
}
