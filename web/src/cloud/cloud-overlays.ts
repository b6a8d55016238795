// What the cloud page shows over itself: the file-action dialog open (with
// its command's failure), the context menu of an item and the view-settings
// popover with the box of the button it hangs from.
import type { CloudFileItem } from "./cloud-commands";
import { contextMenuPoint } from "./cloud-view";

export type CloudDialog =
  | { kind: "rename"; item: CloudFileItem }
  | { kind: "create" }
  | { kind: "move" | "copy" }
  | { kind: "share"; items: CloudFileItem[] }
  | null;

export interface CloudMenu {
  item: CloudFileItem;
  x: number;
  y: number;
}

export interface Viewport {
  width: number;
  height: number;
}

export interface SettingsAnchor {
  right: number;
  bottom: number;
}

export class CloudOverlays {
  dialog: CloudDialog = null;
  dialogError = "";
  menu: CloudMenu | null = null;
  settingsAnchor: SettingsAnchor | null = null;

  constructor(
    private readonly viewport: () => Viewport,
    private readonly onChange: () => void,
  ) {}

  // Rename and new folder open without the last failure.
  openDialog(dialog: NonNullable<CloudDialog>): void {
    if (dialog.kind === "rename" || dialog.kind === "create") this.dialogError = "";
    this.dialog = dialog;
    this.onChange();
  }

  closeDialog(): void {
    this.dialog = null;
    this.onChange();
  }

  setDialogError(message: string): void {
    this.dialogError = message;
    this.onChange();
  }

  // The menu's corner kept inside the window.
  openMenu(item: CloudFileItem, at: { x: number; y: number }): void {
    const { width, height } = this.viewport();
    this.menu = { item, ...contextMenuPoint(at.x, at.y, width, height) };
    this.onChange();
  }

  // One function for the page's life: the menu listens again whenever
  // its closer changes.
  readonly closeMenu = (): void => {
    this.menu = null;
    this.onChange();
  };

  // Closes the popover when open, else opens it under the button's box
  // (read only then).
  toggleSettings(anchor: () => SettingsAnchor): void {
    this.settingsAnchor = this.settingsAnchor ? null : anchor();
    this.onChange();
  }

  closeSettings(): void {
    this.settingsAnchor = null;
    this.onChange();
  }
}
