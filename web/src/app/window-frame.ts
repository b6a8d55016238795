// The main window's frame: the current view, the sidebar (folded, the
// files group expanded, the TV drawer), the local pages' view mode, the
// recent list's hiding, the music view's detail (whether one is open, the
// Back presses that close it, an album or artist it is asked to open),
// and where Back goes. A setter that changes nothing redraws nothing.
import type { ViewMode } from "../local/view-mode";
import type { DirectoryRequest } from "../music/MusicLibraryPage";
import { backStep, clearsSearch } from "./navigation";
import type { ViewName } from "./views";
import type { WindowDialogs } from "./window-dialogs";

export interface WindowFrameHost {
  tvMode: boolean;
  dialogs: WindowDialogs;
  // Empties the top bar's search.
  clearSearch(): void;
  // Leaves the player of TV mode: its core closes and nothing is current.
  leavePlayer(): void;
  onChange(): void;
}

export class WindowFrame {
  view: ViewName = "home";
  collapsed = false;
  drawerOpen = false;
  filesExpanded = true;
  localViewMode: ViewMode = "grid";
  recentHidden = false;
  musicDetailOpen = false;
  musicBack = 0;
  musicDirectory: DirectoryRequest | null = null;

  constructor(private readonly host: WindowFrameHost) {}

  get backLabel(): string {
    return this.view === "music-library" && this.musicDetailOpen ? "返回音乐库列表" : "返回首页";
  }

  // Another view closes the menu and the drawer; some moves empty the search.
  switchView(next: ViewName): void {
    if (clearsSearch(this.view, next)) this.host.clearSearch();
    this.view = next;
    this.host.dialogs.setMenu(false);
    this.drawerOpen = false;
    this.host.onChange();
  }

  // The Back button or key: the music view's detail first, then what
  // `backStep` closes.
  back(): void {
    const { tvMode, dialogs } = this.host;
    if (this.view === "music-library" && this.musicDetailOpen && !tvMode) {
      this.musicBack += 1;
      this.host.onChange();
      return;
    }
    const step = backStep({
      view: this.view,
      tvMode,
      drawerOpen: this.drawerOpen,
      urlDialogOpen: dialogs.url,
      accountOpen: dialogs.account,
      helpOpen: dialogs.help,
      settingsOpen: dialogs.settings,
      menuOpen: dialogs.menu,
    });
    switch (step) {
      case "close-drawer":
        return this.setDrawerOpen(false);
      case "close-url-dialog":
        return dialogs.setUrl(false);
      case "close-account":
        return dialogs.setAccount(false);
      case "close-help":
        return dialogs.setHelp(false);
      case "close-settings":
        return dialogs.setSettings(false);
      case "close-menu":
        return dialogs.setMenu(false);
      case "leave-player":
        this.host.leavePlayer();
        return this.switchView("home");
      case "open-drawer":
        return this.setDrawerOpen(true);
      case "stay":
        return;
      case "home":
        return this.switchView("home");
    }
  }

  setDrawerOpen(open: boolean): void {
    if (this.drawerOpen === open) return;
    this.drawerOpen = open;
    this.host.onChange();
  }

  toggleCollapsed(): void {
    this.collapsed = !this.collapsed;
    this.host.onChange();
  }

  // The files group folds or unfolds and its overview opens.
  toggleFiles(): void {
    this.filesExpanded = !this.filesExpanded;
    this.switchView("files-overview");
  }

  setLocalViewMode(mode: ViewMode): void {
    if (this.localViewMode === mode) return;
    this.localViewMode = mode;
    this.host.onChange();
  }

  toggleRecentHidden(): void {
    this.recentHidden = !this.recentHidden;
    this.host.onChange();
  }

  setMusicDetailOpen(open: boolean): void {
    if (this.musicDetailOpen === open) return;
    this.musicDetailOpen = open;
    this.host.onChange();
  }

  openMusicDirectory(request: DirectoryRequest | null): void {
    if (this.musicDirectory === request) return;
    this.musicDirectory = request;
    this.host.onChange();
  }
}
