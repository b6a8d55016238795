// Every stylesheet of the pages, in cascade order: the tokens and the
// page-wide rules, the shared frame and controls, the main window's frame,
// the pages, the playback window and its player screen. A later rule wins
// over an earlier one of the same weight, so each feature's stylesheet is
// listed here rather than imported by its component, whose import order
// would decide it by chance. Both windows load every one.
import "./ui/tokens.css";
import "./ui/base.css";
import "./app/frame.css";
import "./ui/window-controls.css";
import "./app/tv-mode.css";
import "./ui/controls.css";
import "./ui/dialogs.css";
import "./ui/pages.css";
import "./ui/quick-actions.css";
import "./ui/media-card.css";
import "./recent/recent.css";
import "./files/files.css";
import "./local/local.css";
import "./cloud/cloud.css";
import "./library/library.css";
import "./music/music.css";
import "./player/playback-window.css";
import "./player/player.css";
import "./player/timeline.css";
import "./player/panels.css";
import "./player/settings/settings.css";
import "./player/subtitles/subtitles.css";
import "./player/playlist/playlist.css";
import "./player/dialogs.css";
import "./player/music/music-player.css";
import "./cloud/account.css";
import "./settings/settings.css";
