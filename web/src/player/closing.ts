// The closing of a playback window. A video window records where it was,
// closes its core (each step waited for at most a moment) and goes. A
// music window asks first whether to stop or to go on in the main window's
// mini bar, unless the user chose to remember the answer; stopping tells
// the main window, going mini hides the window and tells it too.
import { sendToWindow } from "../events/events";
import type { MediaItem } from "../media/media-model";
import { readHistoryPreferences, writeSettingsMember } from "../media/storage";
import { windowControl } from "../shell/shell-commands";
import { errorMessage } from "../shell/transport";
import { type CloseRequest, onCloseRequested } from "../shell/window-events";

export const CLOSE_FLUSH_MS = 700;
export const CLOSE_CORE_MS = 1200;
// What the poster taken at closing still gets after the core has closed,
// to be stored and handed to the main window before the window goes.
export const CLOSE_POSTER_MS = 1500;

const within = <T>(promise: Promise<T>, ms: number) =>
  Promise.race([promise, new Promise<void>((resolve) => setTimeout(resolve, ms))]);

// What the closing needs of the engine: the last played report, and the
// core closed.
export interface ClosingEngine {
  flush(): Promise<void>;
  close(): Promise<unknown>;
}

export interface ClosingHost {
  engine(): ClosingEngine;
  media(): MediaItem;
  // The last chance to take a poster from the picture; settles once it is
  // stored and reported (at once when none is taken).
  capturePoster(): Promise<void>;
  message(text: string): void;
  onChange(): void;
}

export class PlayerClosing {
  // The music window's question, with its "remember" box.
  exitDialog = { open: false, remember: false };
  private closing = false;

  constructor(private readonly host: ClosingHost) {}

  // Takes over the window's close requests; the returned function gives
  // them back.
  listen(): () => void {
    let stop: (() => void) | undefined;
    let alive = true;
    onCloseRequested((request) => this.closeRequested(request)).then(
      (unlisten) => {
        if (alive) stop = unlisten;
        else unlisten();
      },
      () => this.host.message("无法监听视频窗口关闭事件"),
    );
    return () => {
      alive = false;
      stop?.();
    };
  }

  async closeRequested(request: CloseRequest): Promise<void> {
    request.preventDefault();
    if (this.host.media().kind === "音乐") {
      const action = readHistoryPreferences().musicWindowCloseAction;
      if (action === "stop") await this.stopMusicWindow(false);
      else if (action === "mini") await this.miniMusicWindow(false);
      else this.setDialog({ open: true, remember: false });
      return;
    }
    if (this.closing) return;
    this.closing = true;
    try {
      await this.closeCore();
      await windowControl.destroy();
    } catch (error) {
      this.closing = false;
      this.host.message(errorMessage(error, "关闭视频播放窗口失败"));
    }
  }

  async stopMusicWindow(remember: boolean): Promise<void> {
    if (this.closing) return;
    this.closing = true;
    this.setDialog({ open: false, remember: false });
    try {
      await this.closeCore();
      await sendToWindow("main", "zoziveded:music-playback-window", { mode: "closed" }).catch(() => {});
      if (remember) writeSettingsMember("musicWindowCloseAction", "stop");
      await windowControl.destroy();
    } catch (error) {
      this.closing = false;
      if (remember) writeSettingsMember("musicWindowCloseAction", "ask");
      this.setDialog({ open: true, remember: false });
      this.host.message(errorMessage(error, "关闭音乐播放窗口失败"));
    }
  }

  async miniMusicWindow(remember: boolean): Promise<void> {
    this.setDialog({ open: false, remember: false });
    try {
      await windowControl.hide();
      await sendToWindow("main", "zoziveded:music-playback-window", { mode: "mini" });
      if (remember) writeSettingsMember("musicWindowCloseAction", "mini");
    } catch (error) {
      await windowControl.show().catch(() => {});
      this.setDialog({ open: true, remember: false });
      this.host.message(errorMessage(error, "切换迷你播放失败"));
    }
  }

  dismiss(): void {
    this.setDialog({ open: false, remember: false });
  }

  setRemember(remember: boolean): void {
    this.setDialog({ open: true, remember });
  }

  // The screen goes without its window being closed (another view of the
  // main window): the core is closed all the same.
  unmounted(): void {
    if (this.closing) return;
    void this.host.capturePoster();
    void this.host.engine().close().catch(() => {});
  }

  // The poster is stored while the core flushes and closes; the window
  // waits for it a moment more, or a busy machine would lose it with the
  // window.
  private async closeCore(): Promise<void> {
    const poster = this.host.capturePoster().catch(() => undefined);
    await within(this.host.engine().flush(), CLOSE_FLUSH_MS);
    await within(this.host.engine().close().catch(() => undefined), CLOSE_CORE_MS);
    await within(poster, CLOSE_POSTER_MS);
  }

  private setDialog(exitDialog: { open: boolean; remember: boolean }): void {
    this.exitDialog = exitDialog;
    this.host.onChange();
  }
}
