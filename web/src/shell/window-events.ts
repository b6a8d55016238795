// Events of the page's own window: close requests, which the page may turn
// down, and size changes.
import { invoke, listen, type Unlisten } from "./transport";

export const CLOSE_REQUESTED_EVENT = "zoz://close-requested";
export const RESIZED_EVENT = "zoz://resized";

export interface CloseRequest {
  preventDefault(): void;
  readonly defaultPrevented: boolean;
}
export type CloseRequestHandler = (request: CloseRequest) => void | Promise<void>;

const closeHandlers = new Set<CloseRequestHandler>();
let subscription: Promise<Unlisten> | undefined;

async function closeRequested(): Promise<void> {
  let prevented = false;
  const request: CloseRequest = {
    preventDefault: () => void (prevented = true),
    get defaultPrevented() {
      return prevented;
    },
  };
  for (const handler of [...closeHandlers]) await handler(request);
  if (!prevented) await invoke("plugin:window|destroy");
}

// While a handler is registered the shell leaves the decision to this page:
// the window closes only when no handler prevents it.
export async function onCloseRequested(handler: CloseRequestHandler): Promise<Unlisten> {
  closeHandlers.add(handler);
  subscription ??= (async () => {
    const stop = await listen(CLOSE_REQUESTED_EVENT, () => {
      void closeRequested().catch((error) => console.error("closing the window failed", error));
    });
    await invoke("plugin:event|listen", { event: CLOSE_REQUESTED_EVENT });
    return stop;
  })();
  await subscription;
  return () => {
    if (!closeHandlers.delete(handler) || closeHandlers.size > 0) return;
    const ending = subscription;
    subscription = undefined;
    void ending?.then((stop) => {
      stop();
      return invoke("plugin:event|unlisten", { event: CLOSE_REQUESTED_EVENT });
    });
  };
}

export interface WindowSize {
  width: number;
  height: number;
}

export function onResized(handler: (size: WindowSize) => void): Promise<Unlisten> {
  return listen<WindowSize>(RESIZED_EVENT, (event) => handler(event.payload));
}
