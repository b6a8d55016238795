// The player's keys (see shortcuts.ts for which key is which): each does
// what the help dialog says to the session's parts. While the music
// window's exit question is open only Escape counts, and it closes it. A
// slider or button the pointer focused does not keep the keys.
import type { PlayerSession } from "./player-session";
import { stepRate } from "./player-settings";
import { shortcutFor } from "./shortcuts";

export function pressKey(session: PlayerSession, event: KeyboardEvent): void {
  if (event.defaultPrevented || event.metaKey || event.ctrlKey || event.altKey) return;
  const { closing, panels, settings, presentation, playList } = session;
  if (closing.exitDialog.open) {
    event.preventDefault();
    if (event.code === "Escape") closing.dismiss();
    return;
  }
  const pointerFocused = session.focusOrigin.fromPointer(event.target);
  const action = shortcutFor({
    code: event.code,
    key: event.key,
    shiftKey: event.shiftKey,
    repeat: event.repeat,
    metaKey: event.metaKey,
    ctrlKey: event.ctrlKey,
    altKey: event.altKey,
    defaultPrevented: event.defaultPrevented,
    target: event.target,
    pointerFocused,
  });
  if (!action) return;
  event.preventDefault();
  event.stopPropagation();
  // A clicked control gives the keys back for good: the focus goes to the
  // screen, so that neither this key's release nor the next key moves it.
  if (pointerFocused && event.target !== session.screenElement()) session.focusScreen();
  switch (action.kind) {
    case "toggle-play":
      return session.togglePlay();
    case "seek-by":
      return session.seekBy(action.seconds);
    case "step-item":
      return void playList.step(action.direction, false);
    case "rate-step":
      return settings.setRate(stepRate(settings.rate, action.direction));
    case "rate-reset":
      return settings.setRate(1);
    case "pin-controls":
      return presentation.togglePin();
    case "settings":
      return panels.toggleSettings(session.music ? "menu" : action.view);
    case "playlist":
      return panels.togglePlaylist();
    case "fullscreen":
      return void presentation.toggleFullscreen();
    case "fit":
      return settings.update({ fitMode: "适应" });
    case "screenshot":
      return session.picture.screenshot();
    case "play-mode":
      return settings.togglePlayMode();
    case "mute":
      return settings.toggleMute();
    case "subtitles":
      return session.subtitles.toggleShown();
    case "subtitle-offset":
      return settings.moveSubtitleOffset(action.delta);
    case "help":
      return panels.toggleHelp();
    case "escape":
      if (playList.menu) return playList.closeMenu();
      if (presentation.fullscreen && !session.inline) return presentation.exitFullscreen();
      return panels.closeAll();
  }
}
