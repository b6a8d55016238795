// A shell for unit tests: commands answered by a handler, every call
// recorded, events delivered on demand.
import { deliverEvent, setChannelForTests } from "./transport";

export interface RecordedCall {
  command: string;
  args: Record<string, unknown>;
}

export type CommandHandler = (command: string, args: Record<string, unknown>) => unknown;

export interface FakeShell {
  calls: RecordedCall[];
  callsOf(command: string): RecordedCall[];
  deliver(event: string, payload: unknown): void;
}

// `handler` may return a value, a promise, or throw to reject.
export function installFakeShell(handler: CommandHandler, kind: "desktop" | "bridge" | "none" = "bridge"): FakeShell {
  const calls: RecordedCall[] = [];
  setChannelForTests({
    kind,
    label: "main",
    call: async (command: string, body: string) => {
      const args = JSON.parse(body) as Record<string, unknown>;
      calls.push({ command, args });
      return handler(command, args);
    },
    eventsReady: () => Promise.resolve(),
  });
  return {
    calls,
    callsOf: (command) => calls.filter((call) => call.command === command),
    deliver: (event, payload) => deliverEvent(event, payload),
  };
}

// A promise whose settling the test controls.
export function deferred<T>(): { promise: Promise<T>; resolve(value: T): void; reject(error: unknown): void } {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}
