// The shell's own commands the pages use: the application's version, file
// dialogs and message boxes, the opener and window control.
import { currentLabel, invoke, shellKind } from "./transport";

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  title?: string;
  defaultPath?: string;
}
export interface SaveDialogOptions {
  filters?: DialogFilter[];
  title?: string;
  defaultPath?: string;
}
export interface MessageOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  buttons?: "ok" | "ok_cancel" | "yes_no";
}

export const getAppVersion = () => invoke<string>("plugin:app|version");

export const openDialog = (options: OpenDialogOptions = {}) =>
  invoke<string | string[] | null>("plugin:dialog|open", { options: { ...options } });

export const saveDialog = (options: SaveDialogOptions = {}) =>
  invoke<string | null>("plugin:dialog|save", { options: { ...options } });

export const showMessage = (text: string, options: MessageOptions = {}) =>
  invoke<boolean>("plugin:dialog|message", { options: { ...options, message: text } });

// Opens an address (mailto:, tel:, http: or https:) with the system. In the
// browser bridge the page opens it itself.
export async function openUrl(url: string, openWith?: string): Promise<void> {
  const opened = await invoke<unknown>("plugin:opener|open_url", { url, with: openWith });
  if (opened === false) window.open(url, "_blank", "noopener");
}

export const revealItemInDir = (paths: string[]) =>
  invoke<void>("plugin:opener|reveal_item_in_dir", { paths });

export type ResizeEdge =
  | "North"
  | "South"
  | "East"
  | "West"
  | "NorthEast"
  | "NorthWest"
  | "SouthEast"
  | "SouthWest";

// Window control; `label` defaults to the calling window.
export const windowControl = {
  minimize: (label?: string) => invoke<void>("plugin:window|minimize", { label }),
  toggleMaximize: (label?: string) => invoke<void>("plugin:window|toggle_maximize", { label }),
  isMaximized: (label?: string) => invoke<boolean>("plugin:window|is_maximized", { label }),
  startDragging: (label?: string) => invoke<void>("plugin:window|start_dragging", { label }),
  startResizeDragging: (edge: ResizeEdge, label?: string) =>
    invoke<void>("plugin:window|start_resize_dragging", { label, value: edge }),
  close: (label?: string) => invoke<void>("plugin:window|close", { label }),
  destroy: (label?: string) => invoke<void>("plugin:window|destroy", { label }),
  hide: (label?: string) => invoke<void>("plugin:window|hide", { label }),
  show: (label?: string) => invoke<void>("plugin:window|show", { label }),
  setFocus: (label?: string) => invoke<void>("plugin:window|set_focus", { label }),
  setTitle: (title: string, label?: string) =>
    invoke<void>("plugin:window|set_title", { label, value: title }),
  isFullscreen: (label?: string) => invoke<boolean>("plugin:window|is_fullscreen", { label }),
  setFullscreen,
};

// In the browser bridge a page is no window of its own: its full screen is
// the browser's. The page asks the browser for it and tells the bridge what
// the browser did, so that the bridge's is_fullscreen answers what the
// browser shows.
const browserFullscreen = (label?: string) => shellKind() === "bridge" && (label === undefined || label === currentLabel());

async function setFullscreen(fullscreen: boolean, label?: string): Promise<void> {
  if (!browserFullscreen(label)) return invoke<void>("plugin:window|set_fullscreen", { label, value: fullscreen });
  if (fullscreen && !document.fullscreenElement) await document.documentElement.requestFullscreen();
  if (!fullscreen && document.fullscreenElement) await document.exitFullscreen();
  return reportBrowserFullscreen();
}

// One report at a time, each reading the browser's state when it is
// sent: reports sent side by side could reach the bridge out of order and
// leave it with a state the browser no longer shows.
let reporting: Promise<void> = Promise.resolve();
const reportBrowserFullscreen = (): Promise<void> => {
  const sent = reporting
    .catch(() => {})
    .then(() => invoke<void>("plugin:window|set_fullscreen", { value: document.fullscreenElement !== null }));
  reporting = sent;
  return sent;
};

// Follows the browser's full screen in the bridge (left with Escape or the
// browser's own controls too): the bridge is told first, then `changed`
// runs. Nothing to follow in the desktop shell, whose window reports
// itself.
export function followBrowserFullscreen(changed: () => void): () => void {
  if (!browserFullscreen()) return () => {};
  const listener = () => void reportBrowserFullscreen().then(changed, changed);
  document.addEventListener("fullscreenchange", listener);
  return () => document.removeEventListener("fullscreenchange", listener);
}

// Routes clicks on links to other origins to the system's handler.
export function installExternalLinkRouting(doc: Document = document): void {
  doc.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const anchor = (event.target as Element | null)?.closest?.("a[href]") as HTMLAnchorElement | null;
    if (!anchor) return;
    const url = new URL(anchor.href, doc.baseURI);
    if (url.origin === window.location.origin) return;
    if (!/^(https?:|mailto:|tel:)$/.test(url.protocol)) return;
    event.preventDefault();
    void openUrl(url.href).catch((error) => console.error("opening a link failed", error));
  });
}
