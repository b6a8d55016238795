// The page side of the shell: `invoke` for native commands, `listen`,
// `emit` and `emitTo` for events, and the shell's own commands. It works on
// both shells: the desktop shell (a WebKitGTK message handler it injects as
// `window.__ZOZ_SHELL__`) and the browser bridge (same-origin HTTP calls and
// a server-sent event stream; see docs/bridge.md).

export type ShellKind = "desktop" | "bridge" | "none";

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}
export type EventHandler<T = unknown> = (event: ShellEvent<T>) => void;
export type Unlisten = () => void;

interface DesktopShellGlobal {
  kind: "desktop";
  label: string;
  // Where a call may be posted (the shell's loopback HTTP address with the
  // window's token, or its own scheme): its answer then arrives as the
  // bridge's does, bytes as bytes.
  callPath?: string;
  post(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    __ZOZ_SHELL__?: DesktopShellGlobal;
    __ZOZ_DELIVER__?: (event: string, payload: unknown) => void;
  }
}

// Memory a caller lends to byte answers that come one after the other (the
// live video frames): each answer is read into it where the browser can
// read a body into the caller's memory, so that a stream of answers of
// megabytes does not take fresh memory for every one. An answer read into
// it is valid until the next answer read into it. `answeredAt` is when the
// last answer read into it began to arrive (its headers; performance.now()),
// where the channel tells it.
export class ByteAnswerMemory {
  buffer: ArrayBuffer | null = null;
  answeredAt: number | null = null;
}

interface ByteCall {
  reuse?: ByteAnswerMemory;
}

interface Channel {
  kind: ShellKind;
  label: string;
  // `bytes`: the command answers bytes, which the channel should carry as
  // they are where it can.
  call(command: string, body: string, bytes?: ByteCall): Promise<unknown>;
  // Resolves once events sent from now on reach this page.
  eventsReady(): Promise<void>;
}

// A rejection arrives as JSON text: an error object, or a plain string.
function parseRejection(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

const handlers = new Map<string, Set<EventHandler>>();

export function deliverEvent(event: string, payload: unknown): void {
  const set = handlers.get(event);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler({ event, payload });
    } catch (error) {
      console.error(`event handler for ${event} failed`, error);
    }
  }
}

// The desktop shell's replies carry JSON-like values only, so a byte
// answer arrives as {"$bytes": base64}.
function isBytesEnvelope(value: unknown): value is { $bytes: string } {
  return typeof value === "object" && value !== null && typeof (value as { $bytes?: unknown }).$bytes === "string";
}

export function bytesFromBase64(text: string): Uint8Array {
  const native = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64;
  if (native) return native(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// A byte body read into the lent memory when the browser offers a reader
// into the caller's buffer (the buffer handed to the reader comes back as
// the same memory), else as a fresh buffer.
async function bodyBytes(response: Response, reuse: ByteAnswerMemory | undefined): Promise<Uint8Array> {
  const declared = Number(response.headers.get("Content-Length") ?? NaN);
  if (declared === 0) return new Uint8Array(0);
  let reader: ReadableStreamBYOBReader | undefined;
  try {
    if (reuse && response.body) reader = response.body.getReader({ mode: "byob" });
  } catch {
    reader = undefined;
  }
  if (!reuse || !reader) return new Uint8Array(await response.arrayBuffer());
  const known = Number.isFinite(declared) && declared > 0;
  let buffer = reuse.buffer && reuse.buffer.byteLength >= (known ? declared : 1) ? reuse.buffer : new ArrayBuffer(known ? declared : 65536);
  let length = 0;
  while (!known || length < declared) {
    if (length === buffer.byteLength) {
      // Longer than guessed: on in a larger buffer.
      const larger = new ArrayBuffer(buffer.byteLength * 2);
      new Uint8Array(larger).set(new Uint8Array(buffer));
      buffer = larger;
    }
    const { value, done } = await reader.read(new Uint8Array(buffer, length, (known ? declared : buffer.byteLength) - length));
    if (value) buffer = value.buffer as ArrayBuffer;
    if (done || !value) break;
    length += value.byteLength;
  }
  reader.releaseLock();
  reuse.buffer = buffer;
  return new Uint8Array(buffer, 0, length);
}

// An answer in the form both shells give over a request: its outcome in a
// header, the body JSON text or bytes.
async function answerOf(response: Response, bytes?: ByteCall): Promise<unknown> {
  if (bytes?.reuse) bytes.reuse.answeredAt = performance.now();
  const outcome = response.headers.get("X-Zoz-Outcome");
  if (outcome === "resolve") return response.json();
  if (outcome === "resolve-bytes") return bodyBytes(response, bytes?.reuse);
  throw parseRejection(await response.text());
}

function desktopChannel(shell: DesktopShellGlobal): Channel {
  window.__ZOZ_DELIVER__ = deliverEvent;
  return {
    kind: "desktop",
    label: shell.label,
    async call(command, body, bytes) {
      // Bytes in a message reply would travel as base64 text.
      if (bytes && shell.callPath) {
        return answerOf(await fetch(`${shell.callPath}${encodeURIComponent(command)}`, { method: "POST", body }), bytes);
      }
      let answer: unknown;
      try {
        answer = await shell.post(`${command}\n${body}`);
      } catch (error) {
        const message = error instanceof Error ? error.message : String(error);
        throw parseRejection(message);
      }
      if (typeof answer === "string") return JSON.parse(answer);
      return isBytesEnvelope(answer) ? bytesFromBase64(answer.$bytes) : answer;
    },
    eventsReady: () => Promise.resolve(),
  };
}

export function labelFromSearch(search: string): string {
  const params = new URLSearchParams(search);
  if (params.get("window") === "player") return params.get("label") || "player-1";
  return "main";
}

function bridgeChannel(): Channel {
  const label = labelFromSearch(window.location.search);
  let stream: Promise<void> | undefined;
  const openStream = () => {
    stream ??= new Promise<void>((resolve, reject) => {
      const source = new EventSource(`/events?label=${encodeURIComponent(label)}`);
      let opened = false;
      source.onopen = () => {
        opened = true;
        resolve();
      };
      source.onerror = () => {
        if (!opened) reject(new Error("the bridge's event stream is not reachable"));
      };
      source.onmessage = (message: MessageEvent<string>) => {
        const { event, payload } = JSON.parse(message.data) as ShellEvent;
        deliverEvent(event, payload);
      };
    });
    return stream;
  };
  return {
    kind: "bridge",
    label,
    async call(command, body, bytes) {
      const response = await fetch(`/ipc/${encodeURIComponent(command)}`, {
        method: "POST",
        credentials: "same-origin",
        headers: { "Content-Type": "application/json", "X-Zoz-Label": label },
        body,
      });
      return answerOf(response, bytes);
    },
    eventsReady: openStream,
  };
}

// Outside both shells (a page opened from a plain web server) every call
// fails with a text that names invoke.
function absentChannel(): Channel {
  const missing = () => Promise.reject(new Error("invoke is not available: no shell hosts this page"));
  return { kind: "none", label: "main", call: missing, eventsReady: missing };
}

function servedByBridge(): boolean {
  return document.querySelector('meta[name="zoziveded-shell"][content="bridge"]') !== null;
}

let channel: Channel | undefined;

function current(): Channel {
  channel ??= window.__ZOZ_SHELL__
    ? desktopChannel(window.__ZOZ_SHELL__)
    : servedByBridge()
      ? bridgeChannel()
      : absentChannel();
  return channel;
}

// True when a shell answers this page's calls (the desktop window or the
// browser bridge).
export function isDesktopShell(): boolean {
  return current().kind !== "none";
}

// The error's own message when it is an error object with one, else the
// fallback sentence of the view.
export function errorMessage(error: unknown, fallback: string): string {
  if (typeof error === "object" && error !== null && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string" && message.length > 0) return message;
  }
  return fallback;
}

// Tests install a channel of their own.
export function setChannelForTests(replacement: Channel | undefined): void {
  channel = replacement;
  handlers.clear();
}

export function shellKind(): ShellKind {
  return current().kind;
}

// The calling window's label ("main", "player-1", ...).
export function currentLabel(): string {
  return current().label;
}

// Calls a command with a JSON object of camelCase arguments; keys whose
// value is undefined are left out. Rejects with the error value.
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return current().call(command, JSON.stringify(args)) as Promise<T>;
}

// Calls a command whose answer is bytes (a byte answer of `invoke` is the
// same value; this one reaches the page without being encoded on the way).
// With `reuse`, the answer may be read into that memory (see
// ByteAnswerMemory).
export function invokeBytes(
  command: string,
  args: Record<string, unknown> = {},
  { reuse }: { reuse?: ByteAnswerMemory } = {},
): Promise<Uint8Array> {
  return current().call(command, JSON.stringify(args), { reuse }) as Promise<Uint8Array>;
}

// Subscribes to an event from the native side or another page. The promise
// resolves once the subscription is live.
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  const entry = handler as EventHandler;
  set.add(entry);
  await current().eventsReady();
  return () => {
    handlers.get(event)?.delete(entry);
  };
}

// Sends an event to every page.
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit", { event, payload: payload ?? null });
}

// Sends an event to the page of one window.
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit_to", { target, event, payload: payload ?? null });
}

// The address of a local file through the shell's asset protocol.
export function convertFileSrc(path: string): string {
  const encoded = encodeURIComponent(path);
  return current().kind === "desktop"
    ? `asset://localhost/${encoded}`
    : `${window.location.origin}/asset/${encoded}`;
}
