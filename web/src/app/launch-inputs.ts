// What reaches the main window to be opened from outside: the launch
// arguments a later launch hands over, the files dropped on the window,
// and the first launch's refused arguments, whose message is told once by
// the page that takes the arguments. On the desktop the pending arguments
// are taken once that page hears the refusals.
import type { EventMap, EventName } from "../events/events";

export interface LaunchInputsHost {
  subscribe<K extends EventName>(name: K, handler: (payload: EventMap[K]) => void): () => void;
  subscribeConfirmed<K extends EventName>(name: K, handler: (payload: EventMap[K]) => void): Promise<() => void>;
  desktop(): boolean;
  // A batch of launch arguments, joined with those still pending.
  launchBatch(inputs: string[]): void;
  openInputs(inputs: string[]): Promise<void>;
  alert(text: string): void;
}

export class LaunchInputs {
  constructor(private readonly host: LaunchInputsHost) {}

  // Listens until the returned stop.
  listen(): () => void {
    const host = this.host;
    const stops = [
      host.subscribe("zoziveded:open-arguments", (inputs) => host.launchBatch(Array.isArray(inputs) ? inputs : [])),
      host.subscribe("zoz://drag-drop", (payload) => void host.openInputs(payload?.paths ?? [])),
    ];
    let ended = false;
    let stopRefused: (() => void) | undefined;
    const heard = host
      .subscribeConfirmed("zoziveded:open-arguments-refused", (refused) => {
        if (refused?.message) host.alert(refused.message);
      })
      .then(
        (stop) => (ended ? stop() : (stopRefused = stop)),
        () => {},
      );
    if (host.desktop()) void heard.then(() => !ended && host.launchBatch([]));
    return () => {
      stops.forEach((stop) => stop());
      ended = true;
      stopRefused?.();
    };
  }
}
