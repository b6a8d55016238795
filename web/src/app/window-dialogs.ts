// Which of the main window's dialogs is open: the address dialog, the
// account, the help and the settings, and the top bar's menu. Help and
// settings close the menu they are chosen from. A setter that changes
// nothing redraws nothing.
export class WindowDialogs {
  url = false;
  account = false;
  help = false;
  settings = false;
  menu = false;

  constructor(private readonly onChange: () => void) {}

  setUrl(open: boolean): void {
    this.set("url", open);
  }

  setAccount(open: boolean): void {
    this.set("account", open);
  }

  setHelp(open: boolean): void {
    this.set("help", open);
  }

  setSettings(open: boolean): void {
    this.set("settings", open);
  }

  setMenu(open: boolean): void {
    this.set("menu", open);
  }

  // Help and settings, chosen from the menu (or the sidebar's membership).
  showHelp(): void {
    this.menu = false;
    this.help = true;
    this.onChange();
  }

  showSettings(): void {
    this.menu = false;
    this.settings = true;
    this.onChange();
  }

  private set(name: "url" | "account" | "help" | "settings" | "menu", open: boolean): void {
    if (this[name] === open) return;
    this[name] = open;
    this.onChange();
  }
}
