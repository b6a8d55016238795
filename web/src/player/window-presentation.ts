// How a playback window presents its player: fullscreen (read back from
// the window after every change and resize, and in the browser bridge
// after every change of the browser's full screen; the window's own
// controls hide while it lasts), the control bar's visibility (shown while the
// pointer is in, pinned with "S"), the window's shape taken from the video
// once its size is known (and the window mode of the settings applied on
// the first), and dragging the window by its picture. The player of the
// main window's TV mode is always "fullscreen" and does none of this.
import { readPlaybackPreferences } from "../media/storage";
import { followBrowserFullscreen, windowControl } from "../shell/shell-commands";
import { errorMessage } from "../shell/transport";
import { onResized } from "../shell/window-events";
import type { CoreMediaInfo } from "./playback-core-commands";
import { configurePlaybackWindow, setPlaybackWindowControlsVisible } from "./playback-window-commands";

export const DRAG_DELAY_MS = 140;

export interface PresentationHost {
  inline: boolean;
  message(text: string): void;
  onChange(): void;
}

export class WindowPresentation {
  fullscreen: boolean;
  controls = { visible: true, pinned: false };
  private pointerInside = false;
  private aspectSent: number | null = null;
  private windowModeApplied = false;
  private drag: { timer: ReturnType<typeof setTimeout>; x: number; y: number } | null = null;

  constructor(private readonly host: PresentationHost) {
    this.fullscreen = host.inline;
  }

  controlsVisible(anyPanelOpen: boolean): boolean {
    return this.controls.visible || this.controls.pinned || anyPanelOpen;
  }

  // Follows the window's fullscreen state; the returned function stops and
  // shows the window's controls again.
  listen(): () => void {
    if (this.host.inline) return () => {};
    void this.readFullscreen();
    let stop: (() => void) | undefined;
    let alive = true;
    void onResized(() => void this.readFullscreen()).then(
      (unlisten) => (alive ? (stop = unlisten) : unlisten()),
      () => {},
    );
    const onResize = () => void this.readFullscreen();
    window.addEventListener("resize", onResize);
    const stopBrowser = followBrowserFullscreen(() => void this.readFullscreen());
    return () => {
      alive = false;
      stop?.();
      stopBrowser();
      window.removeEventListener("resize", onResize);
      void setPlaybackWindowControlsVisible(true).catch(() => {});
    };
  }

  // The window's own controls hide while it is fullscreen (called at the
  // start and after every change).
  showWindowControls(): void {
    if (!this.host.inline) void setPlaybackWindowControlsVisible(!this.fullscreen).catch(() => {});
  }

  async readFullscreen(): Promise<void> {
    if (this.host.inline) return;
    const isFull = await windowControl.isFullscreen().catch(() => null);
    if (isFull !== null) this.setFullscreen(Boolean(isFull));
  }

  async toggleFullscreen(): Promise<void> {
    if (this.host.inline) return;
    try {
      await windowControl.setFullscreen(!this.fullscreen);
      await this.readFullscreen();
      this.showControls();
    } catch (error) {
      this.host.message(errorMessage(error, "切换全屏失败"));
    }
  }

  exitFullscreen(): void {
    void windowControl
      .setFullscreen(false)
      .then(() => this.readFullscreen())
      .catch((error) => this.host.message(errorMessage(error, "退出全屏失败")));
  }

  // A video's size: the window takes its shape (changed only when the
  // aspect changes), and on the first the window mode of the settings.
  mediaInfo(info: CoreMediaInfo, music: boolean): void {
    if (music || this.host.inline || !(info.videoWidth > 0 && info.videoHeight > 0)) return;
    const aspect = info.videoWidth / info.videoHeight;
    if (this.aspectSent !== null && Math.abs(this.aspectSent - aspect) < 0.0001) return;
    const first = !this.windowModeApplied;
    this.windowModeApplied = true;
    this.aspectSent = aspect;
    const mode = readPlaybackPreferences().windowMode;
    void configurePlaybackWindow(info.videoWidth, info.videoHeight, first && mode === "fit-video").catch((error) =>
      this.host.message(errorMessage(error, "同步播放窗口比例失败")),
    );
    if (!first) return;
    void windowControl.isFullscreen().then(async (isFull) => {
      if (isFull && mode !== "fullscreen") await windowControl.setFullscreen(false);
      if (!isFull && mode === "fullscreen") await windowControl.setFullscreen(true);
      await this.readFullscreen();
    }).catch(() => {});
  }

  // ---- the control bar ----

  showControls(): void {
    if (this.controls.visible) return;
    this.controls = { ...this.controls, visible: true };
    this.host.onChange();
  }

  pointerEntered(): void {
    this.pointerInside = true;
    this.showControls();
  }

  pointerLeft(): void {
    this.pointerInside = false;
    if (this.controls.pinned) return;
    this.controls = { ...this.controls, visible: false };
    this.host.onChange();
  }

  // "S": pins the bar, or unpins it (hiding it when the pointer is out).
  togglePin(): void {
    const { pinned, visible } = this.controls;
    this.controls = { pinned: !pinned, visible: pinned && !this.pointerInside ? false : visible };
    this.host.onChange();
  }

  // ---- dragging the window by its picture ----

  startDrag(): void {
    this.cancelDrag();
    if (!this.host.inline && !this.fullscreen) void windowControl.startDragging().catch(() => {});
  }

  cancelDrag(): void {
    if (this.drag) clearTimeout(this.drag.timer);
    this.drag = null;
  }

  // A press on the picture drags the window once held or moved.
  readonly pictureHandlers = {
    onPointerDown: (event: PointerEvent) => {
      if (event.button !== 0 || this.host.inline || this.fullscreen) return;
      this.cancelDrag();
      this.drag = { timer: setTimeout(() => this.startDrag(), DRAG_DELAY_MS), x: event.clientX, y: event.clientY };
    },
    onPointerMove: (event: PointerEvent) => {
      const pending = this.drag;
      if (pending && Math.hypot(event.clientX - pending.x, event.clientY - pending.y) > 4) this.startDrag();
    },
    onPointerUp: () => this.cancelDrag(),
    onPointerCancel: () => this.cancelDrag(),
    onPointerLeave: () => this.cancelDrag(),
    onDblClick: () => {
      this.cancelDrag();
      void this.toggleFullscreen();
    },
  };

  private setFullscreen(fullscreen: boolean): void {
    if (fullscreen === this.fullscreen) return;
    this.fullscreen = fullscreen;
    this.host.onChange();
  }
}
