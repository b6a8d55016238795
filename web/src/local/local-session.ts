// The state of the local media page: the catalogue, the filters, search
// and sort, the running operation and its message, the folder manager and
// the entry menu. The page renders it and hands what the user does to it;
// `onChange` redraws. Nothing is shown after the page has gone.
import type { LocalScanProgress } from "../events/events";
import { openDialog } from "../shell/shell-commands";
import { errorMessage } from "../shell/transport";
import {
  type LocalCatalog,
  type LocalMediaEntry,
  type LocalSource,
  addLocalSource,
  getLocalCatalog,
  removeLocalEntry,
  removeLocalSources,
  scanLocalSource,
} from "./local-commands";
import { type LocalSort, type TypeFilter, localErrorText, scanDate, sourceStateText } from "./local-media-logic";

export interface LocalHost {
  getCatalog(): Promise<LocalCatalog>;
  addSource(path: string): Promise<LocalCatalog>;
  scanSource(id: string): Promise<LocalCatalog>;
  removeSources(ids: string[]): Promise<LocalCatalog>;
  removeEntry(id: string): Promise<LocalCatalog>;
  chooseFolder(): Promise<string | string[] | null>;
  confirm(text: string): boolean;
  copyText(text: string): Promise<void>;
}

export const LOCAL_HOST: LocalHost = {
  getCatalog: () => getLocalCatalog(),
  addSource: (path) => addLocalSource(path),
  scanSource: (id) => scanLocalSource(id),
  removeSources: (ids) => removeLocalSources(ids),
  removeEntry: (id) => removeLocalEntry(id),
  chooseFolder: () => openDialog({ directory: true, multiple: false }),
  confirm: (text) => window.confirm(text),
  copyText: async (text) => {
    if (!navigator.clipboard) throw new Error("no clipboard");
    await navigator.clipboard.writeText(text);
  },
};

// What narrows and orders the entries shown.
export interface LocalFilters {
  sourceFilter: string;
  typeFilter: TypeFilter;
  sort: LocalSort;
  search: string;
}

export interface EntryMenu {
  entryId: string;
  left: number;
  top: number;
}

export class LocalSession implements LocalFilters {
  catalog: LocalCatalog | null = null;
  sourceFilter = "all";
  typeFilter: TypeFilter = "all";
  sort: LocalSort = "recent";
  search = "";
  // The running operation's text; empty when none runs.
  busy = "";
  error = "";
  progress: LocalScanProgress | null = null;
  managerOpen = false;
  managerSelection: Set<string> = new Set();
  menu: EntryMenu | null = null;
  private alive = true;

  constructor(
    private readonly host: LocalHost,
    private readonly onChange: () => void,
  ) {}

  get sources(): LocalSource[] {
    return this.catalog?.sources ?? [];
  }

  // The folder the page is narrowed to, if any.
  get filteredSource(): LocalSource | undefined {
    return this.sourceFilter === "all" ? undefined : this.sources.find((source) => source.id === this.sourceFilter);
  }

  get menuEntry(): LocalMediaEntry | undefined {
    const { menu, catalog } = this;
    return menu && catalog ? catalog.entries.find((entry) => entry.id === menu.entryId) : undefined;
  }

  // The line under the search: the running operation (with the scan's
  // count for the folder shown), else the folder's state or the totals.
  get stateLine(): { busy: boolean; text: string } {
    const { busy, progress, filteredSource } = this;
    if (busy) {
      const count = progress && filteredSource && progress.sourceId === filteredSource.id ? ` · 已找到 ${progress.scanned} 项` : "";
      return { busy: true, text: `${busy}${count}` };
    }
    if (filteredSource) return { busy: false, text: `${sourceStateText(filteredSource)} · ${scanDate(filteredSource)}` };
    return { busy: false, text: `${this.sources.length} 个目录 · ${this.catalog?.entries.length ?? 0} 项` };
  }

  get headNote(): string {
    const { filteredSource, sources } = this;
    if (filteredSource) return filteredSource.root;
    return sources.length > 0 ? `全部文件夹 · ${sources.length} 个目录` : "管理已添加的本地目录";
  }

  start(): void {
    this.host.getCatalog().then(
      (catalog) => this.show(catalog),
      (failure) => this.fail(failure, "本地媒体目录读取失败"),
    );
  }

  dispose(): void {
    this.alive = false;
  }

  private update(change: () => void): void {
    if (!this.alive) return;
    change();
    this.onChange();
  }

  private fail(failure: unknown, fallback: string): void {
    this.update(() => {
      this.error = localErrorText(errorMessage(failure, fallback));
    });
  }

  // A new catalogue; a filter or a selection of a folder it no longer has
  // goes.
  private show(catalog: LocalCatalog): void {
    this.update(() => {
      this.catalog = catalog;
      const ids = new Set(catalog.sources.map((source) => source.id));
      if (this.sourceFilter !== "all" && !ids.has(this.sourceFilter)) this.sourceFilter = "all";
      const kept = [...this.managerSelection].filter((id) => ids.has(id));
      if (kept.length !== this.managerSelection.size) this.managerSelection = new Set(kept);
    });
  }

  private setBusy(text: string): void {
    this.update(() => {
      this.busy = text;
    });
  }

  private async run(text: string, work: () => Promise<void>): Promise<void> {
    this.setBusy(text);
    try {
      await work();
    } finally {
      this.setBusy("");
    }
  }

  // ---- what the user sets ----

  scanProgress(progress: LocalScanProgress): void {
    this.update(() => {
      this.progress = progress;
    });
  }

  set<K extends keyof LocalFilters>(field: K, value: LocalFilters[K]): void {
    this.update(() => {
      (this as LocalFilters)[field] = value;
    });
  }

  dismissError(): void {
    this.update(() => {
      this.error = "";
    });
  }

  openManager(): void {
    this.update(() => {
      this.managerOpen = true;
    });
  }

  closeManager(): void {
    this.update(() => {
      this.managerOpen = false;
      this.managerSelection = new Set();
    });
  }

  selectInManager(selection: Set<string>): void {
    this.update(() => {
      this.managerSelection = selection;
    });
  }

  openMenu(entry: LocalMediaEntry, at: { left: number; top: number }): void {
    this.update(() => {
      this.menu = { entryId: entry.id, ...at };
    });
  }

  closeMenu(): void {
    this.update(() => {
      this.menu = null;
    });
  }

  // ---- folders and entries ----

  private async scanOne(source: LocalSource): Promise<boolean> {
    this.update(() => {
      this.busy = `正在扫描 ${source.name}`;
      this.error = "";
    });
    try {
      this.show(await this.host.scanSource(source.id));
      return true;
    } catch (failure) {
      this.fail(failure, `扫描 ${source.name} 失败`);
      return false;
    }
  }

  // A folder the user picks is added and scanned at once.
  async addFolder(): Promise<void> {
    let chosen: string | string[] | null;
    try {
      chosen = await this.host.chooseFolder();
    } catch (failure) {
      this.fail(failure, "本地媒体操作失败");
      return;
    }
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    await this.run("正在添加本地目录", async () => {
      try {
        const added = await this.host.addSource(path);
        this.show(added);
        const source = added.sources.find((item) => item.root === path) ?? added.sources[added.sources.length - 1];
        if (!source) return;
        this.set("sourceFilter", "all");
        this.setBusy(`正在扫描 ${source.name}`);
        this.show(await this.host.scanSource(source.id));
      } catch (failure) {
        this.fail(failure, "本地媒体操作失败");
      }
    });
  }

  // Scans the folders one after another; the first failure stops.
  async rescan(targets: LocalSource[]): Promise<void> {
    try {
      for (const source of targets) if (!(await this.scanOne(source))) break;
    } finally {
      this.setBusy("");
    }
  }

  async removeSources(ids: string[]): Promise<void> {
    const removed = this.sources.filter((source) => ids.includes(source.id));
    if (removed.length === 0) return;
    const question =
      removed.length === 1
        ? `从本地媒体中移除“${removed[0]!.name}”？不会删除原文件。`
        : `从本地媒体中移除已选择的 ${removed.length} 个文件夹？不会删除原文件。`;
    if (!this.host.confirm(question)) return;
    await this.run("正在移除目录", async () => {
      try {
        const next = await this.host.removeSources(ids);
        this.show(next);
        this.update(() => {
          this.managerSelection = new Set([...this.managerSelection].filter((id) => !ids.includes(id)));
          if (ids.includes(this.sourceFilter)) this.sourceFilter = "all";
          if (next.sources.length === 0) this.managerOpen = false;
        });
      } catch (failure) {
        this.fail(failure, "本地媒体操作失败");
      }
    });
  }

  async removeEntry(entry: LocalMediaEntry): Promise<void> {
    if (!this.host.confirm(`从本地媒体中移除“${entry.fileName}”？不会删除原文件。`)) return;
    this.closeMenu();
    await this.run("正在移除媒体", async () => {
      try {
        this.show(await this.host.removeEntry(entry.id));
      } catch (failure) {
        this.fail(failure, "本地媒体移除失败");
      }
    });
  }

  async copyPath(entry: LocalMediaEntry): Promise<void> {
    try {
      await this.host.copyText(entry.path);
    } catch {
      this.update(() => {
        this.error = "文件路径复制失败，请检查系统剪贴板权限";
      });
    }
  }
}
