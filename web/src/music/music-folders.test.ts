import { describe, expect, it, vi } from "vitest";

import { fakeCommands } from "./music-fakes";
import { MusicFolders } from "./music-folders";
import { MusicMessages } from "./music-messages";
import type { MusicPageCommands } from "./music-page-deps";

function setup(commands: MusicPageCommands = fakeCommands()) {
  const messages = new MusicMessages(() => {});
  const setLibrary = vi.fn();
  const scan = vi.fn(() => Promise.resolve());
  const reload = vi.fn(() => Promise.resolve(true));
  const folders = new MusicFolders({ commands, setLibrary, scan, reload, messages, onChange: () => {} });
  return { folders, commands, setLibrary, scan, reload, messages };
}

describe("the library's sources", () => {
  it.each([
    ["a dismissed dialog", null, null],
    ["a path", "/home/me/Music/", "local:/home/me/Music/"],
    ["a list of paths", ["/srv/songs"], "local:/srv/songs"],
  ])("%s from the folder dialog scans %s", async (_, chosen, scanned) => {
    const { folders, commands, scan } = setup(fakeCommands({ openDialog: vi.fn(() => Promise.resolve(chosen)) }));
    folders.openPicker();
    await folders.addLocal();
    expect(commands.openDialog).toHaveBeenCalledWith({ directory: true, multiple: false, title: "选择音乐目录" });
    if (scanned === null) {
      expect(commands.addLocalFolder).not.toHaveBeenCalled();
      expect(folders.pickerOpen).toBe(true);
    } else {
      expect(scan).toHaveBeenCalledWith(scanned);
      expect(folders.pickerOpen).toBe(false);
    }
  });

  it("names a local folder by its last element and scans the source the answer lists", async () => {
    const library = { folders: [{ cid: "local-7", root: "/m/Jazz", label: "Jazz", sourceType: "local" }] };
    const { folders, commands, setLibrary, scan } = setup(
      fakeCommands({ openDialog: () => Promise.resolve("/m/Jazz"), addLocalFolder: vi.fn(() => Promise.resolve(library)) }),
    );
    await folders.addLocal();
    expect(commands.addLocalFolder).toHaveBeenCalledWith("/m/Jazz", "Jazz");
    expect(setLibrary).toHaveBeenCalledWith(library);
    expect(scan).toHaveBeenCalledWith("local-7");
  });

  it("adds and scans a cloud folder; a failed add rejects for the picker", async () => {
    const { folders, scan } = setup();
    await folders.addCloud("500", "云端音乐");
    expect(scan).toHaveBeenCalledWith("500");
    const failing = setup(fakeCommands({ addFolder: () => Promise.reject(new Error("no")) }));
    await expect(failing.folders.addCloud("500", "云端音乐")).rejects.toThrow("no");
    expect(failing.scan).not.toHaveBeenCalled();
  });

  it("the sources panel's add opens the picker in its place; a failed removal says so", async () => {
    const { folders } = setup();
    folders.openSources();
    folders.addFromSources();
    expect([folders.sourcesOpen, folders.pickerOpen]).toEqual([false, true]);
    const failing = setup(fakeCommands({ removeFolder: () => Promise.reject(new Error("")) }));
    await failing.folders.remove("c1");
    expect(failing.messages.error).toBe("音乐来源移除失败");
    expect(failing.reload).not.toHaveBeenCalled();
  });
});
