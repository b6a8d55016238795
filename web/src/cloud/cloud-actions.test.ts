import { afterEach, describe, expect, it, vi } from "vitest";

import { deferred } from "../shell/fake-shell";
import { ActionNotice } from "./action-notice";
import type { CloudActionName } from "./CloudFileActions";
import { type ActionCommands, CloudActions } from "./cloud-actions";
import type { CloudFileItem } from "./cloud-commands";
import { CloudOverlays } from "./cloud-overlays";
import { CloudSelection } from "./cloud-selection";

const file = (id: string, parentId: string, more: Partial<CloudFileItem> = {}): CloudFileItem => ({
  id,
  name: `${id}.mkv`,
  itemType: "file",
  parentId,
  pickCode: `pc-${id}`,
  ...more,
});
const folder = (id: string, parentId: string): CloudFileItem => ({ id, name: id, itemType: "folder", parentId });

// The actions over fake commands that record their calls in order.
function rig(failing: Partial<Record<keyof ActionCommands, unknown>> = {}, folderId: string | undefined = "100") {
  const calls: [string, ...unknown[]][] = [];
  const command =
    (name: keyof ActionCommands, answer: unknown = null) =>
    async (...args: unknown[]) => {
      calls.push([name, ...args]);
      if (name in failing) throw failing[name];
      return answer;
    };
  const commands = {
    resolveFileUrl: vi.fn(async (pickCode: string, fileName: string) => {
      calls.push(["resolveFileUrl", pickCode, fileName]);
      if ("resolveFileUrl" in failing) throw failing.resolveFileUrl;
      return { url: `https://dl/${pickCode}` };
    }),
    openUrl: command("openUrl"),
    setStar: command("setStar"),
    deleteFiles: command("deleteFiles"),
    moveFiles: command("moveFiles"),
    copyFiles: command("copyFiles"),
    renameFile: command("renameFile"),
    createFolder: command("createFolder"),
    confirm: vi.fn(() => true),
  } as ActionCommands & { confirm: ReturnType<typeof vi.fn> };
  const onChange = () => {};
  const selection = new CloudSelection(onChange);
  const notice = new ActionNotice(onChange);
  const overlays = new CloudOverlays(() => ({ width: 1200, height: 800 }), onChange);
  const refresh = vi.fn(async () => {
    calls.push(["refresh"]);
  });
  const showError = vi.fn();
  const failed = vi.fn();
  let held: CloudFileItem[] = [];
  const actions = new CloudActions({
    commands,
    selection,
    notice,
    overlays,
    folderId: () => folderId,
    selectedItems: () => selection.of(held),
    refresh,
    showError,
    failed,
    onChange,
  });
  const hold = (items: CloudFileItem[]) => {
    held = items;
    selection.set(items.map((item) => item.id));
  };
  return { actions, calls, commands, selection, notice, overlays, refresh, showError, failed, hold };
}

const settle = () => new Promise((wake) => setTimeout(wake, 0));

afterEach(() => vi.useRealTimers());

describe("the cloud file actions", () => {
  const A = file("a", "0");
  const B = file("b", "200", { isStarred: true });
  const D = folder("d", "");

  // Each row: the action on the chosen items, the commands it sends in
  // order, and the notice it leaves.
  it.each<{ name: CloudActionName; chosen: CloudFileItem[]; calls: unknown[][]; notice: string }>([
    {
      name: "download",
      chosen: [A, D, B],
      calls: [
        ["resolveFileUrl", "pc-a", "a.mkv"],
        ["openUrl", "https://dl/pc-a"],
        ["resolveFileUrl", "pc-b", "b.mkv"],
        ["openUrl", "https://dl/pc-b"],
        ["refresh"],
      ],
      notice: "已打开 2 个下载地址",
    },
    { name: "star", chosen: [A, B], calls: [["setStar", ["a", "b"], true, ["0", "200"]], ["refresh"]], notice: "已添加星标" },
    { name: "star", chosen: [B], calls: [["setStar", ["b"], false, ["200"]], ["refresh"]], notice: "已取消星标" },
    {
      name: "delete",
      chosen: [A, D, B, file("c", "0")],
      calls: [["deleteFiles", ["a", "c"], "0"], ["deleteFiles", ["d"], "100"], ["deleteFiles", ["b"], "200"], ["refresh"]],
      notice: "已移入 Qel 回收站",
    },
  ])("$name of $chosen.length items", async ({ name, chosen, calls, notice }) => {
    const rigged = rig();
    rigged.hold(chosen);
    rigged.actions.act(name, chosen);
    expect(rigged.actions.running).not.toBe("");
    await settle();
    expect(rigged.calls).toEqual(calls);
    expect(rigged.notice.text).toBe(notice);
    expect(rigged.selection.ids).toEqual([]);
    expect(rigged.actions.running).toBe("");
  });

  it("asks before deleting and sends nothing when refused", async () => {
    const { actions, calls, commands } = rig();
    commands.confirm = vi.fn(() => false);
    actions.act("delete", [A]);
    await settle();
    expect(commands.confirm).toHaveBeenCalledWith("确认删除“a.mkv”吗？删除后会进入 Qel 回收站。");
    expect(calls).toEqual([]);
  });

  it("says so when nothing chosen can be downloaded", () => {
    const { actions, calls, notice } = rig();
    actions.act("download", [D, file("x", "0", { pickCode: undefined })]);
    expect(notice.text).toBe("所选项目没有可下载的文件");
    expect([calls, actions.running]).toEqual([[], ""]);
  });

  it("runs one action at a time and none on nothing", async () => {
    const { actions, calls, commands } = rig();
    const star = deferred<unknown>();
    commands.setStar = vi.fn(() => star.promise);
    actions.act("star", [A]);
    expect(actions.running).toBe("添加星标");
    actions.act("delete", [A]);
    actions.act("rename", [A]);
    actions.act("star", []);
    expect(commands.confirm).not.toHaveBeenCalled();
    star.resolve(null);
    await settle();
    expect(calls).toEqual([["refresh"]]);
    expect(commands.setStar).toHaveBeenCalledTimes(1);
  });

  it("shows a failure in place of the content and keeps the selection", async () => {
    const refusal = { code: "cloud_request_failed", message: "星标失败了" };
    const { actions, hold, selection, showError, failed, refresh, notice } = rig({ setStar: refusal });
    hold([A]);
    actions.act("star", [A]);
    await settle();
    expect(failed).toHaveBeenCalledWith(refusal);
    expect(showError).toHaveBeenCalledWith("星标失败了");
    expect(refresh).not.toHaveBeenCalled();
    expect([selection.ids, notice.text, actions.running]).toEqual([["a"], "", ""]);
  });

  it("opens the dialogs of rename (one item only), move, copy and share", () => {
    const { actions, overlays } = rig();
    actions.act("rename", [A, B]);
    expect(overlays.dialog).toBeNull();
    overlays.setDialogError("old");
    actions.act("rename", [A]);
    expect([overlays.dialog, overlays.dialogError]).toEqual([{ kind: "rename", item: A }, ""]);
    for (const kind of ["move", "copy"] as const) {
      actions.act(kind, [A]);
      expect(overlays.dialog).toEqual({ kind });
    }
    actions.act("share", [A, B]);
    expect(overlays.dialog).toEqual({ kind: "share", items: [A, B] });
  });

  it.each([
    { kind: "move" as const, command: "moveFiles", notice: "文件已移动" },
    { kind: "copy" as const, command: "copyFiles", notice: "文件已复制" },
  ])("$kind sends the selection to the chosen folder", async ({ kind, command, notice }) => {
    const rigged = rig();
    rigged.hold([A, B]);
    rigged.overlays.openDialog({ kind });
    rigged.actions.transfer(kind, "300");
    expect(rigged.overlays.dialog).toBeNull();
    await settle();
    expect(rigged.calls).toEqual([[command, ["a", "b"], "300", ["0", "200"]], ["refresh"]]);
    expect(rigged.notice.text).toBe(notice);
  });

  it("keeps a failed rename's dialog open with its message", async () => {
    const { actions, overlays, showError, calls } = rig({ renameFile: { code: "x", message: "重名了" } });
    actions.act("rename", [A]);
    await actions.rename(A, "b.mkv");
    expect(calls).toEqual([["renameFile", "a", "b.mkv", "0"]]);
    expect([overlays.dialog, overlays.dialogError, actions.running]).toEqual([{ kind: "rename", item: A }, "重名了", ""]);
    expect(showError).not.toHaveBeenCalled();
  });

  it("closes the rename dialog once done and refreshes", async () => {
    const { actions, overlays, calls, notice, hold, selection } = rig();
    hold([D]);
    actions.act("rename", [D]);
    await actions.rename(D, "新名");
    expect(calls).toEqual([["renameFile", "d", "新名", ""], ["refresh"]]);
    expect([overlays.dialog, notice.text, selection.ids]).toEqual([null, "重命名已完成", []]);
  });

  it.each([
    { outcome: "made", failing: {}, dialog: null, dialogError: "", notice: "文件夹已创建", error: null },
    {
      outcome: "refused",
      failing: { createFolder: { code: "x", message: "已存在" } },
      dialog: { kind: "create" },
      dialogError: "已存在",
      notice: "",
      error: "已存在",
    },
  ])("a new folder in the current one, $outcome", async ({ failing, dialog, dialogError, notice, error }) => {
    const rigged = rig(failing, "100");
    rigged.overlays.openDialog({ kind: "create" });
    await rigged.actions.createFolder("新建的");
    expect(rigged.calls[0]).toEqual(["createFolder", "新建的", "100"]);
    expect([rigged.overlays.dialog, rigged.overlays.dialogError, rigged.notice.text]).toEqual([dialog, dialogError, notice]);
    if (error) expect(rigged.showError).toHaveBeenCalledWith(error);
  });
});
