// The library's sources: the sources panel and the picker (with where the
// picker was left: its tab and the cloud folder trail), adding a local
// folder through the shell's dialog or a cloud folder, each scanned once
// added, and removing one.
import type { MusicMessages } from "./music-messages";
import { localFolderLabel } from "./music-logic";
import type { MusicPageCommands } from "./music-page-deps";
import type { MusicLibraryState } from "./music-records";

export interface PickerMemory {
  tab: "local" | "cloud";
  trail: { id: string; name: string }[];
}

export interface MusicFoldersHost {
  commands: Pick<MusicPageCommands, "openDialog" | "addLocalFolder" | "addFolder" | "removeFolder">;
  // The library state an add answered.
  setLibrary(library: MusicLibraryState): void;
  scan(sourceId: string): Promise<void>;
  reload(): Promise<boolean>;
  messages: MusicMessages;
  onChange(): void;
}

export class MusicFolders {
  sourcesOpen = false;
  pickerOpen = false;
  picker: PickerMemory = { tab: "local", trail: [] };

  constructor(private readonly host: MusicFoldersHost) {}

  openSources(): void {
    this.sourcesOpen = true;
    this.host.onChange();
  }

  closeSources(): void {
    this.sourcesOpen = false;
    this.host.onChange();
  }

  // The sources panel's "add" gives way to the picker.
  addFromSources(): void {
    this.sourcesOpen = false;
    this.pickerOpen = true;
    this.host.onChange();
  }

  openPicker(): void {
    this.pickerOpen = true;
    this.host.onChange();
  }

  closePicker(): void {
    this.pickerOpen = false;
    this.host.onChange();
  }

  remember(memory: PickerMemory): void {
    this.picker = memory;
    this.host.onChange();
  }

  // Resolves when the folder is added and scanned; a failure rejects (the
  // picker shows it).
  async addLocal(): Promise<void> {
    const chosen = await this.host.commands.openDialog({ directory: true, multiple: false, title: "选择音乐目录" });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    const state = await this.host.commands.addLocalFolder(path, localFolderLabel(path));
    this.host.setLibrary(state);
    const id = state.folders.find((folder) => folder.sourceType === "local" && folder.root === path)?.cid ?? `local:${path}`;
    this.closePicker();
    await this.host.scan(id);
  }

  async addCloud(id: string, name: string): Promise<void> {
    const state = await this.host.commands.addFolder(id, name);
    this.host.setLibrary(state);
    const cid = state.folders.find((folder) => folder.cid === id)?.cid ?? id;
    this.closePicker();
    await this.host.scan(cid);
  }

  async remove(cid: string): Promise<void> {
    try {
      await this.host.commands.removeFolder(cid);
      await this.host.reload();
    } catch (failure) {
      this.host.messages.fail(failure, "音乐来源移除失败");
    }
  }
}
