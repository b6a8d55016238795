// What the library page has open over its grid, and on what: the source
// manager, the add-source dialog, the failed files of a source, the
// re-match dialog with its error line, a card's menu, the poster stage and
// the detail of one entry.
import type { LibraryEntry } from "./library-commands";
import type { LibraryGroup } from "./library-groups";
import { menuPosition } from "./library-page-logic";

export interface MenuState {
  group: LibraryGroup;
  left: number;
  top: number;
}

export interface RematchState {
  entry: LibraryEntry;
  entries: LibraryEntry[];
}

export interface Viewport {
  width: number;
  height: number;
}

export const windowViewport = (): Viewport => ({ width: window.innerWidth, height: window.innerHeight });

// Where the card menu listens for the presses and keys that close it.
export interface MenuEvents {
  addEventListener(type: "pointerdown", listener: (event: PointerEvent) => void, capture: boolean): void;
  addEventListener(type: "keydown", listener: (event: KeyboardEvent) => void): void;
  removeEventListener(type: "pointerdown", listener: (event: PointerEvent) => void, capture: boolean): void;
  removeEventListener(type: "keydown", listener: (event: KeyboardEvent) => void): void;
}

export class LibraryDialogs {
  sourcesOpen = false;
  addOpen = false;
  failed: LibraryEntry[] | null = null;
  rematch: RematchState | null = null;
  rematchError = "";
  menu: MenuState | null = null;
  stageOpen = false;
  openEntry: LibraryEntry | null = null;

  constructor(
    private readonly onChange: () => void,
    private readonly viewport: () => Viewport = windowViewport,
  ) {}

  showSources(open: boolean): void {
    this.sourcesOpen = open;
    this.onChange();
  }

  showAdd(open: boolean): void {
    this.addOpen = open;
    this.onChange();
  }

  // The manager's "add" gives way to the add dialog.
  addFromSources(): void {
    this.sourcesOpen = false;
    this.addOpen = true;
    this.onChange();
  }

  // A source was added: back to the manager, where its scan shows.
  added(): void {
    this.addOpen = false;
    this.sourcesOpen = true;
    this.onChange();
  }

  // A source's failed files, in place of the manager.
  showFailures(entries: LibraryEntry[]): void {
    this.sourcesOpen = false;
    this.failed = entries;
    this.onChange();
  }

  closeFailures(): void {
    this.failed = null;
    this.onChange();
  }

  openRematch(entry: LibraryEntry, entries: LibraryEntry[], error = ""): void {
    this.rematchError = error;
    this.rematch = { entry, entries };
    this.onChange();
  }

  closeRematch(): void {
    this.rematch = null;
    this.onChange();
  }

  setRematchError(text: string): void {
    this.rematchError = text;
    this.onChange();
  }

  // The menu opens at the point, kept inside the window.
  openMenu(group: LibraryGroup, x: number, y: number): void {
    const { width, height } = this.viewport();
    this.menu = { group, ...menuPosition(x, y, width, height) };
    this.onChange();
  }

  closeMenu(): void {
    if (!this.menu) return;
    this.menu = null;
    this.onChange();
  }

  // While the menu is open, a press outside it or Escape closes it.
  listenMenu(target: MenuEvents): (() => void) | undefined {
    if (!this.menu) return undefined;
    const close = (event: PointerEvent) => {
      if (!(event.target as Element | null)?.closest?.(".library-poster-menu")) this.closeMenu();
    };
    const key = (event: KeyboardEvent) => event.key === "Escape" && this.closeMenu();
    target.addEventListener("pointerdown", close, true);
    target.addEventListener("keydown", key);
    return () => {
      target.removeEventListener("pointerdown", close, true);
      target.removeEventListener("keydown", key);
    };
  }

  showStage(open: boolean): void {
    this.stageOpen = open;
    this.onChange();
  }

  // The detail of an entry, or none (back to the grid).
  open(entry: LibraryEntry | null): void {
    this.openEntry = entry;
    this.onChange();
  }

  // A poster of the stage opens its entry in place of the stage.
  openFromStage(entry: LibraryEntry): void {
    this.stageOpen = false;
    this.openEntry = entry;
    this.onChange();
  }
}
