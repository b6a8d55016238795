// The main window's navigation rules: which changes of view empty the
// search box (the cloud and music views search on their own), and what the
// Back button or key closes first.
import type { ViewName } from "./views";

export function clearsSearch(from: ViewName, next: ViewName): boolean {
  return next === "cloud" || from === "cloud" || (next !== "music-library" && from === "music-library");
}

export interface BackState {
  view: ViewName;
  tvMode: boolean;
  drawerOpen: boolean;
  urlDialogOpen: boolean;
  accountOpen: boolean;
  helpOpen: boolean;
  settingsOpen: boolean;
  menuOpen: boolean;
}

export type BackStep =
  | "close-drawer"
  | "close-url-dialog"
  | "close-account"
  | "close-help"
  | "close-settings"
  | "close-menu"
  | "leave-player"
  | "open-drawer"
  | "stay"
  | "home";

// The TV drawer, then the dialogs and the menu, then the player (which
// closes its core); home opens the TV drawer; every other view goes home.
export function backStep(state: BackState): BackStep {
  if (state.tvMode && state.drawerOpen) return "close-drawer";
  if (state.urlDialogOpen) return "close-url-dialog";
  if (state.accountOpen) return "close-account";
  if (state.helpOpen) return "close-help";
  if (state.settingsOpen) return "close-settings";
  if (state.menuOpen) return "close-menu";
  if (state.view === "player") return "leave-player";
  if (state.view === "home") return state.tvMode ? "open-drawer" : "stay";
  return "home";
}
