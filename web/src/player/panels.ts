// Which of the player's panels is open: the settings panel (with its
// view), the play list, the shortcut help, the quality menu and the lyrics.
// Opening the settings or the play list closes the other and the quality
// menu; the help closes all three.
export type AdjustView = "menu" | "playback" | "picture" | "audio" | "equalizer" | "subtitle" | "immersive";

export interface PanelsHost {
  onChange(): void;
  focusScreen(): void;
  // Whether the focus is inside the play list panel.
  playlistHasFocus(): boolean;
  // The play list's context menu goes with the play list.
  closeMenu(): void;
}

export class PlayerPanels {
  settings: { open: boolean; view: AdjustView } = { open: false, view: "menu" };
  playlist = false;
  shortcuts = false;
  quality = false;
  lyrics = false;
  // Counts the requests to open the lyric search (the settings panel's entry).
  lyricSearch = 0;

  constructor(private readonly host: PanelsHost) {}

  // Any panel that keeps the controls shown (the series prompt too).
  anyOpen(promptOpen: boolean): boolean {
    return this.settings.open || this.playlist || this.quality || this.shortcuts || promptOpen;
  }

  openSettings(view: AdjustView): void {
    this.playlist = false;
    this.quality = false;
    this.settings = { open: true, view };
    this.host.onChange();
  }

  // Another view of the open settings panel.
  showSettingsView(view: AdjustView): void {
    this.settings = { open: true, view };
    this.host.onChange();
  }

  closeSettings(): void {
    this.hideSettings();
    this.host.focusScreen();
  }

  // A settings key: closes the panel showing its view, else shows it.
  toggleSettings(view: AdjustView): void {
    if (this.settings.open && this.settings.view === view) this.closeSettings();
    else this.openSettings(view);
  }

  togglePlaylist(): void {
    if (this.playlist) {
      this.closePlaylist();
      return;
    }
    this.settings = { ...this.settings, open: false };
    this.quality = false;
    this.playlist = true;
    this.host.onChange();
  }

  closePlaylist(): void {
    const focusInside = this.host.playlistHasFocus();
    this.playlist = false;
    this.host.closeMenu();
    this.host.onChange();
    if (focusInside) this.host.focusScreen();
  }

  // The play list gives way to the item it starts.
  hidePlaylist(): void {
    this.playlist = false;
    this.host.onChange();
  }

  toggleHelp(): void {
    this.settings = { ...this.settings, open: false };
    this.playlist = false;
    this.quality = false;
    this.shortcuts = !this.shortcuts;
    this.host.onChange();
  }

  // The help, asked for from the settings panel.
  showHelp(): void {
    this.settings = { ...this.settings, open: false };
    this.shortcuts = true;
    this.host.onChange();
  }

  closeHelp(): void {
    this.shortcuts = false;
    this.host.onChange();
  }

  // Opening the quality menu closes the settings panel and the play list.
  toggleQuality(): void {
    this.quality = !this.quality;
    if (this.quality) {
      this.settings = { ...this.settings, open: false };
      this.playlist = false;
      this.host.closeMenu();
    }
    this.host.onChange();
  }

  closeQuality(): void {
    if (!this.quality) return;
    this.quality = false;
    this.host.onChange();
  }

  // The lyrics, asked for from the settings panel.
  showLyrics(): void {
    this.playlist = false;
    this.quality = false;
    this.settings = { ...this.settings, open: false };
    this.lyrics = true;
    this.lyricSearch += 1;
    this.host.onChange();
  }

  toggleLyrics(): void {
    this.lyrics = !this.lyrics;
    this.host.onChange();
  }

  // Escape: every panel and the menu close.
  closeAll(): void {
    this.host.closeMenu();
    this.shortcuts = false;
    this.quality = false;
    this.settings = { ...this.settings, open: false };
    this.playlist = false;
    this.host.onChange();
  }

  private hideSettings(): void {
    this.settings = { ...this.settings, open: false };
    this.host.onChange();
  }
}
