// The main window's keys. Outside TV mode only Space does something: it
// plays or pauses the music while the music view is shown. In TV mode the
// arrows move the focus (and open or close the navigation drawer), and
// Escape, Backspace and the remote's back keys go back, except where the
// player's panels take them.
import { type Direction, focusInDirection } from "./tv-focus";
import type { ViewName } from "./views";

export interface WindowKeysHost {
  tvMode: boolean;
  view(): ViewName;
  toggleMusic(): void;
  setDrawerOpen(open: boolean): void;
  back(): void;
}

const DIRECTIONS: Record<string, Direction> = { ArrowLeft: "left", ArrowRight: "right", ArrowUp: "up", ArrowDown: "down" };
const BACK_KEYS = ["Escape", "Backspace", "BrowserBack", "GoBack"];

const editable = (target: EventTarget | null) =>
  target instanceof Element && target.closest('input, textarea, select, [contenteditable="true"]') !== null;

const playerPanel = () =>
  document.querySelector(".player-adjust-panel.is-open, .playlist-panel.is-open, .subtitle-search-layer, .shortcut-help-layer");

export function windowKeyHandler(host: WindowKeysHost): (event: KeyboardEvent) => void {
  return (event) => {
    if (event.metaKey || event.ctrlKey || event.altKey || editable(event.target)) return;
    const view = host.view();
    if (!host.tvMode) {
      if (view === "music-library" && event.key === " " && !event.repeat) {
        event.preventDefault();
        host.toggleMusic();
      }
      return;
    }
    const direction = DIRECTIONS[event.key];
    if (direction) {
      const drawer = document.querySelector(".app-shell.is-tv-sidebar-open");
      if (drawer) {
        event.preventDefault();
        if (direction === "right") {
          host.setDrawerOpen(false);
          document.querySelector<HTMLElement>(".screen button, .screen [tabindex]")?.focus({ preventScroll: true });
        } else focusInDirection(direction);
        return;
      }
      if (direction === "left" && view !== "player" && !document.querySelector(".modal-layer, .modal-backdrop, .subtitle-search-layer")) {
        event.preventDefault();
        host.setDrawerOpen(true);
        setTimeout(() => document.querySelector<HTMLElement>(".tv-sidebar .nav-item")?.focus({ preventScroll: true }), 0);
        return;
      }
      if (view === "player" && !playerPanel()) return;
      if (focusInDirection(direction)) event.preventDefault();
      return;
    }
    if (BACK_KEYS.includes(event.key)) {
      if ((event.key === "Escape" || event.key === "Backspace") && view === "player" && playerPanel()) return;
      event.preventDefault();
      host.back();
    }
  };
}
