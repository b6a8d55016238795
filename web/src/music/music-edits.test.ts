import { describe, expect, it, vi } from "vitest";

import { album, artist, fakeCommands, settle, track } from "./music-fakes";
import { MusicEdits } from "./music-edits";
import { MusicMessages } from "./music-messages";
import type { MusicPageCommands } from "./music-page-deps";
import { MusicView } from "./music-view";

function setup(commands: MusicPageCommands = fakeCommands()) {
  const messages = new MusicMessages(() => {});
  const view = new MusicView({ commands, fail: () => {}, onChange: () => {} });
  const reload = vi.fn(() => Promise.resolve(true));
  const edits = new MusicEdits({ commands, view, reload, messages, onChange: () => {} });
  return { edits, commands, view, messages, reload };
}

describe("renames", () => {
  it("an open album takes its new name; the dialog closes and the snapshot is read again", async () => {
    const { edits, view, messages, reload } = setup();
    view.openAlbum(album(1, "Old"));
    edits.rename({ type: "album", album: album(1, "Old") });
    await edits.saveRename("New");
    expect(view.detail).toEqual({ type: "album", album: album(1, "New") });
    expect(messages.status).toBe("专辑已重命名为“New”，云端目录与乐库索引已同步");
    expect([edits.renaming, edits.renameBusy]).toEqual([null, false]);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("a renamed track's row takes the answer; an open artist is read again", async () => {
    const { edits, view, commands } = setup();
    view.openArtist(artist(9));
    await settle();
    view.tracks = [track("1"), track("2")];
    edits.rename({ type: "track", track: track("2") });
    await edits.saveRename("Two.mp3");
    expect(view.tracks.map((row) => row.name)).toEqual(["1.mp3", "Two.mp3"]);
    expect(commands.artistTracks).toHaveBeenCalledTimes(2);
  });

  it("a failed rename keeps the dialog with its reason; opening it again clears the reason", async () => {
    const { edits } = setup(fakeCommands({ renameTrack: () => Promise.reject({ message: "名称已存在" }) }));
    edits.rename({ type: "track", track: track("1") });
    await edits.saveRename("Taken.mp3");
    expect([edits.renaming?.type, edits.renameError, edits.renameBusy]).toEqual(["track", "名称已存在", false]);
    edits.rename(null);
    expect(edits.renameError).toBe("名称已存在");
    edits.rename({ type: "track", track: track("1") });
    expect(edits.renameError).toBe("");
  });
});

describe("tag edits and removal", () => {
  it("saves an unidentified track's tags and closes the editor; a failure keeps it open", async () => {
    const { edits, commands, messages } = setup();
    edits.edit(track("1", { state: "unmatched" }));
    await edits.saveEdit("Title", "Artist", "Album");
    expect(commands.updateTrack).toHaveBeenCalledWith("1", "Title", "Artist", "Album");
    expect([edits.editing, edits.saving]).toEqual([null, false]);
    const failing = setup(fakeCommands({ updateTrack: () => Promise.reject(new Error("")) }));
    failing.edits.edit(track("1"));
    await failing.edits.saveEdit("T", "", "");
    expect(failing.edits.editing?.fileId).toBe("1");
    expect(failing.messages.error).toBe("曲目信息保存失败");
    expect(messages.error).toBe("");
  });

  it.each([
    [true, 1, ["2"]],
    [false, 0, ["1", "2"]],
  ])("a removal confirmed %s sends %i commands and leaves %j", async (yes, sent, left) => {
    const { edits, commands, view } = setup(fakeCommands({ confirm: vi.fn(() => yes) }));
    view.tracks = [track("1", { title: "One" }), track("2")];
    await edits.remove(view.tracks[0]!);
    expect(commands.confirm).toHaveBeenCalledWith("只从音乐库移除“One”，不删除云端文件？");
    expect(commands.removeTrack).toHaveBeenCalledTimes(sent);
    expect(view.tracks.map((row) => row.fileId)).toEqual(left);
  });
});
