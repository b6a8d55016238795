// The state of the mini player: the shown position (following the reports,
// moving on between them, held while the user drags), the queue popover and
// the menu of one of its items, and the cover and rename dialogs. The bar
// renders it and hands what the user does to it; `onChange` redraws.
import { type MediaItem, isPlaceholderPoster, playlistKey } from "../../media/media-model";
import { errorMessage } from "../../shell/transport";
import type { RenamedTrackUpdate } from "./track-rename";

export interface BarHost {
  // A track's cover: the applied address, or none.
  completeCover(fileId: string): Promise<string | null>;
  onMusicUpdated(fileId: string, update: RenamedTrackUpdate): void;
  onRecommend(item: MediaItem): Promise<void>;
  alert(text: string): void;
  now(): number;
  onChange(): void;
}

export interface BarPopover {
  open: boolean;
  left: number;
  bottom: number;
  width: number;
}

export interface BarMenu {
  key: string;
  left: number;
  top: number;
}

// Where the popover sits over the trigger.
export function popoverPlace(trigger: { left: number; top: number }, viewport: { width: number; height: number }) {
  const width = Math.min(520, Math.max(280, viewport.width - 36));
  const left = Math.max(18, Math.min(trigger.left - 12, viewport.width - width - 18));
  const bottom = Math.max(18, viewport.height - trigger.top + 22);
  return { width, left, bottom };
}

// A menu of the queue at a point, kept inside the window.
export function menuAt(key: string, x: number, y: number, viewport: { width: number; height: number }): BarMenu {
  return { key, left: Math.min(x, viewport.width - 232), top: Math.min(y, viewport.height - 276) };
}

export class MusicBarSession {
  shown: number;
  // The position under the pointer while the user drags the progress.
  drag: number | null = null;
  popover: BarPopover = { open: false, left: 18, bottom: 96, width: 520 };
  menu: BarMenu | null = null;
  coverOf: MediaItem | null = null;
  renaming: MediaItem | null = null;
  private anchor: { position: number; at: number };

  constructor(
    private readonly host: BarHost,
    position: number,
  ) {
    this.shown = position;
    this.anchor = { position, at: host.now() };
  }

  get shownValue(): number {
    return this.drag ?? this.shown;
  }

  private changed(): void {
    this.host.onChange();
  }

  // ---- the position ----

  // A report of the playing window: the shown position starts from it.
  follow(position: number): void {
    if (this.drag !== null) return;
    this.anchor = { position, at: this.host.now() };
    this.shown = position;
    this.changed();
  }

  // Between reports the position moves on with the clock.
  tick(duration: number): void {
    const { position, at } = this.anchor;
    this.shown = Math.min(duration, position + (this.host.now() - at) / 1000);
    this.changed();
  }

  startDrag(): void {
    this.drag = this.shown;
    this.changed();
  }

  dragTo(value: number): void {
    this.drag = value;
    this.changed();
  }

  // The drag ends where it is: the position goes on from there.
  endDrag(): void {
    if (this.drag !== null) {
      this.anchor = { position: this.drag, at: this.host.now() };
      this.shown = this.drag;
    }
    this.drag = null;
    this.changed();
  }

  cancelDrag(position: number): void {
    this.drag = null;
    this.shown = position;
    this.changed();
  }

  // ---- the popover and its menu ----

  place(box: { left: number; top: number }, viewport: { width: number; height: number }): void {
    this.popover = { ...this.popover, ...popoverPlace(box, viewport) };
    this.changed();
  }

  togglePopover(): void {
    this.popover = { ...this.popover, open: !this.popover.open };
    this.menu = null;
    this.changed();
  }

  closePopover(): void {
    this.popover = { ...this.popover, open: false };
    this.changed();
  }

  // A press anywhere while the popover is open: outside the menu it closes
  // the menu, outside the popover and its trigger the popover too.
  pressed(inMenu: boolean, inPopover: boolean): void {
    if (inMenu) return;
    this.menu = null;
    if (!inPopover) this.popover = { ...this.popover, open: false };
    this.changed();
  }

  // Escape closes the menu, or the popover when no menu is open.
  escape(): void {
    if (!this.menu) this.popover = { ...this.popover, open: false };
    this.menu = null;
    this.changed();
  }

  openMenu(menu: BarMenu): void {
    this.menu = menu;
    this.changed();
  }

  closeMenu(): void {
    this.menu = null;
    this.changed();
  }

  // The menu's item, found in the queue; a menu whose item left it closes.
  menuItem(queue: MediaItem[]): MediaItem | null {
    const menu = this.menu;
    return menu ? (queue.find((item) => playlistKey(item) === menu.key) ?? null) : null;
  }

  pruneMenu(queue: MediaItem[]): void {
    if (this.menu && !this.menuItem(queue)) this.closeMenu();
  }

  // ---- covers, picks and renames ----

  // A track with a real cover opens the dialog to change it; one without
  // asks for a cover first and opens the dialog when none is found.
  async cover(item: MediaItem): Promise<void> {
    if (!item.musicFileId) return;
    if (item.poster && !isPlaceholderPoster(item.poster)) {
      this.showCover(item);
      return;
    }
    try {
      const url = await this.host.completeCover(item.musicFileId);
      if (url) this.host.onMusicUpdated(item.musicFileId, { poster: url, posterOrigin: "remote" });
      else this.showCover(item);
    } catch {
      this.showCover(item);
    }
  }

  private showCover(item: MediaItem | null): void {
    this.coverOf = item;
    this.changed();
  }

  coverApplied(url: string): void {
    const fileId = this.coverOf?.musicFileId;
    if (fileId) this.host.onMusicUpdated(fileId, { poster: url, posterOrigin: "remote" });
    this.showCover(null);
  }

  closeCover(): void {
    this.showCover(null);
  }

  async recommend(item: MediaItem): Promise<void> {
    try {
      await this.host.onRecommend(item);
    } catch (failure) {
      this.host.alert(errorMessage(failure, "加入精选失败"));
    }
  }

  rename(item: MediaItem | null): void {
    this.renaming = item;
    this.changed();
  }

  renamed(fileId: string, update: RenamedTrackUpdate): void {
    this.host.onMusicUpdated(fileId, update);
    this.rename(null);
  }
}
