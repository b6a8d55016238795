// How the main window closes: the playback window's progress flushed, the
// history cleared when the preferences ask for it, then the application
// told to exit (the window destroyed when that fails). On the desktop the
// window's close request runs this once; once it runs, later requests pass
// through and close the window.
import type { CloseRequestHandler } from "../shell/window-events";

export interface WindowClosingHost {
  // The playback window in use writes its progress.
  flush(): Promise<void>;
  clearHistoryOnExit(): boolean;
  clearHistory(): Promise<void>;
  exitApplication(): Promise<unknown>;
  destroyWindow(): Promise<unknown>;
  onCloseRequested(handler: CloseRequestHandler): Promise<() => void>;
  desktop(): boolean;
}

export class WindowClosing {
  private closing = false;

  constructor(private readonly host: WindowClosingHost) {}

  async close(): Promise<void> {
    if (this.closing) return;
    this.closing = true;
    const host = this.host;
    await host.flush();
    if (host.clearHistoryOnExit()) await host.clearHistory();
    try {
      await host.exitApplication();
    } catch {
      await host.destroyWindow().catch(() => {});
    }
  }

  // Takes the window's close requests until the returned stop.
  listen(): () => void {
    if (!this.host.desktop()) return () => {};
    let stop: (() => void) | undefined;
    let ended = false;
    this.host
      .onCloseRequested((request) => {
        if (this.closing) return;
        request.preventDefault();
        void this.close();
      })
      .then(
        (stopped) => (ended ? stopped() : (stop = stopped)),
        () => {},
      );
    return () => {
      ended = true;
      stop?.();
    };
  }
}
