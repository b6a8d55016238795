import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { openUrl } from "./shell-commands";
import {
  ByteAnswerMemory,
  convertFileSrc,
  currentLabel,
  emit,
  emitTo,
  errorMessage,
  invoke,
  invokeBytes,
  isDesktopShell,
  listen,
  setChannelForTests,
  shellKind,
} from "./transport";

afterEach(() => {
  setChannelForTests(undefined);
  delete (window as { __ZOZ_SHELL__?: unknown }).__ZOZ_SHELL__;
  delete window.__ZOZ_DELIVER__;
  vi.unstubAllGlobals();
});

function desktop(post: (message: string) => Promise<unknown>) {
  (window as { __ZOZ_SHELL__?: unknown }).__ZOZ_SHELL__ = { kind: "desktop", label: "player-2", post };
}

describe("transport on the desktop shell", () => {
  it("posts the command and its JSON arguments and parses the answer", async () => {
    const post = vi.fn(async (_message: string) => '{"label":"player-1"}');
    desktop(post);
    await expect(invoke("open_playback_window", { media: { title: "a" }, presentation: undefined }))
      .resolves.toEqual({ label: "player-1" });
    expect(post).toHaveBeenCalledWith('open_playback_window\n{"media":{"title":"a"}}');
    expect(shellKind()).toBe("desktop");
    expect(currentLabel()).toBe("player-2");
  });

  it("rejects with the error value: an object or a plain string", async () => {
    desktop(async (message) => {
      if (message.startsWith("nope")) throw new Error('"Command nope not found"');
      throw new Error('{"code":"x_failed","message":"失败","retryable":false}');
    });
    await expect(invoke("nope")).rejects.toBe("Command nope not found");
    await expect(invoke("other")).rejects.toEqual({ code: "x_failed", message: "失败", retryable: false });
  });

  it("hands a byte answer through unchanged", async () => {
    const bytes = new Uint8Array([80, 81, 69, 76]);
    desktop(async () => bytes);
    await expect(invoke("get_playback_core_video_frame_binary")).resolves.toBe(bytes);
  });

  it("turns the shell's base64 byte envelope back into the bytes", async () => {
    // "PQEL" and a zero and a 255, the bytes a frame starts and may end with.
    desktop(async () => ({ $bytes: "UFFFTAD/" }));
    const answer = await invoke("get_playback_core_video_frame_binary");
    expect(answer).toBeInstanceOf(Uint8Array);
    expect(Array.from(answer as Uint8Array)).toEqual([80, 81, 69, 76, 0, 255]);
  });

  it("posts a byte command to the shell's call path and hands the body's bytes", async () => {
    const post = vi.fn(async (_message: string) => "null");
    (window as { __ZOZ_SHELL__?: unknown }).__ZOZ_SHELL__ = { kind: "desktop", label: "player-1", callPath: "/__ipc/", post };
    const fetcher = vi.fn(async (_url: string, _init?: RequestInit) =>
      new Response(new Uint8Array([80, 81, 69, 76, 0, 255]), { headers: { "X-Zoz-Outcome": "resolve-bytes" } }),
    );
    vi.stubGlobal("fetch", fetcher);
    const answer = await invokeBytes("get_playback_core_video_frame_binary");
    expect(Array.from(answer)).toEqual([80, 81, 69, 76, 0, 255]);
    const [url, init] = fetcher.mock.calls[0]!;
    expect(url).toBe("/__ipc/get_playback_core_video_frame_binary");
    expect(init).toEqual({ method: "POST", body: "{}" });
    // Other commands keep the message handler.
    await invoke("greet", { name: "x" });
    expect(post).toHaveBeenCalledWith('greet\n{"name":"x"}');
    expect(fetcher).toHaveBeenCalledTimes(1);
  });

  it("rejects a byte command with the error the call path answers", async () => {
    (window as { __ZOZ_SHELL__?: unknown }).__ZOZ_SHELL__ = { kind: "desktop", label: "player-1", callPath: "/__ipc/", post: async () => "null" };
    vi.stubGlobal("fetch", async () =>
      new Response('{"code":"playback_core_frame_unavailable","message":"不可用"}', {
        status: 422,
        headers: { "X-Zoz-Outcome": "reject" },
      }),
    );
    await expect(invokeBytes("get_playback_core_video_frame_binary")).rejects.toEqual({
      code: "playback_core_frame_unavailable",
      message: "不可用",
    });
  });

  it("takes a byte command through the message handler where the shell has no call path", async () => {
    desktop(async () => ({ $bytes: "UFFFTA==" }));
    const fetcher = vi.fn();
    vi.stubGlobal("fetch", fetcher);
    expect(Array.from(await invokeBytes("get_playback_core_video_frame_binary"))).toEqual([80, 81, 69, 76]);
    expect(fetcher).not.toHaveBeenCalled();
  });

  it("delivers native events to every listener of the name until it unlistens", async () => {
    desktop(async () => "null");
    currentLabel();
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = await listen("zoziveded:open-arguments", first);
    await listen("zoziveded:open-arguments", second);
    window.__ZOZ_DELIVER__!("zoziveded:open-arguments", ["/usr/bin/zoziveded", "a|b"]);
    window.__ZOZ_DELIVER__!("other-event", 1);
    stopFirst();
    window.__ZOZ_DELIVER__!("zoziveded:open-arguments", []);
    expect(first).toHaveBeenCalledTimes(1);
    expect(first).toHaveBeenCalledWith({
      event: "zoziveded:open-arguments",
      payload: ["/usr/bin/zoziveded", "a|b"],
    });
    expect(second).toHaveBeenCalledTimes(2);
  });

  it("sends page events through the shell's event commands", async () => {
    const post = vi.fn(async (_message: string) => "null");
    desktop(post);
    await emit("zoziveded:player-state", { playing: true });
    await emitTo("main", "zoziveded:player-closed");
    expect(post.mock.calls.map((call) => call[0])).toEqual([
      'plugin:event|emit\n{"event":"zoziveded:player-state","payload":{"playing":true}}',
      'plugin:event|emit_to\n{"target":"main","event":"zoziveded:player-closed","payload":null}',
    ]);
  });

  it("turns local paths into asset addresses", () => {
    desktop(async () => "null");
    expect(convertFileSrc("/home/u/a b.png")).toBe("asset://localhost/%2Fhome%2Fu%2Fa%20b.png");
  });
});

describe("transport outside both shells", () => {
  it("has no shell, and calls fail with a text naming invoke", async () => {
    expect(isDesktopShell()).toBe(false);
    await expect(invoke("greet", { name: "x" })).rejects.toThrow(/invoke/);
  });

  it("errorMessage takes the native message, else the view's fallback", () => {
    expect(errorMessage({ code: "c", message: "云端失败", retryable: true }, "备用")).toBe("云端失败");
    expect(errorMessage("invalid args `name` for command `greet`", "备用")).toBe("备用");
    expect(errorMessage({ message: "" }, "备用")).toBe("备用");
    expect(errorMessage(null, "备用")).toBe("备用");
  });
});

describe("transport on the browser bridge", () => {
  beforeEach(() => {
    const marker = document.createElement("meta");
    marker.name = "zoziveded-shell";
    marker.content = "bridge";
    document.head.appendChild(marker);
  });
  afterEach(() => document.head.querySelector('meta[name="zoziveded-shell"]')?.remove());

  function answer(body: string, outcome: string | null, status = 200) {
    const headers = new Headers();
    if (outcome) headers.set("X-Zoz-Outcome", outcome);
    return new Response(body, { status, headers });
  }

  it("calls /ipc with the window label and reads the outcome header", async () => {
    const fetcher = vi.fn(async (_url: string, _init?: RequestInit) =>
      answer('"Hello, x! You\'ve been greeted from C++!"', "resolve"),
    );
    vi.stubGlobal("fetch", fetcher);
    await expect(invoke("greet", { name: "x" })).resolves.toBe(
      "Hello, x! You've been greeted from C++!",
    );
    const [url, init] = fetcher.mock.calls[0]!;
    expect(url).toBe("/ipc/greet");
    expect(init?.method).toBe("POST");
    expect((init?.headers as Record<string, string>)["X-Zoz-Label"]).toBe("main");
    expect(init?.body).toBe('{"name":"x"}');
    expect(shellKind()).toBe("bridge");
    expect(isDesktopShell()).toBe(true);
  });

  it("reads byte answers one after the other into the memory lent to them", async () => {
    // A body of `length` bytes counting from `first`, sent in pieces of
    // 1000 bytes, with or without its length declared.
    const body = (first: number, length: number, declared: boolean) => {
      const bytes = Uint8Array.from({ length }, (_, i) => (first + i) % 251);
      let at = 0;
      const stream = new ReadableStream({
        type: "bytes",
        pull(controller) {
          if (at >= bytes.length) {
            // A reader waiting with its own buffer learns of the end.
            controller.close();
            return controller.byobRequest?.respond(0);
          }
          controller.enqueue(bytes.slice(at, at + 1000));
          at += 1000;
        },
      });
      const headers = new Headers({ "X-Zoz-Outcome": "resolve-bytes" });
      if (declared) headers.set("Content-Length", String(length));
      return new Response(stream, { headers });
    };
    const expected = (first: number, length: number) => Array.from({ length }, (_, i) => (first + i) % 251);
    const answers = [body(1, 4500, true), body(7, 4500, true), body(3, 200_000, false), body(0, 0, true), body(5, 10, true)];
    vi.stubGlobal("fetch", async () => answers.shift()!);
    const memory = new ByteAnswerMemory();

    const first = await invokeBytes("get_playback_core_video_frame_binary", {}, { reuse: memory });
    expect(Array.from(first)).toEqual(expected(1, 4500));
    expect(memory.buffer).toBe(first.buffer);
    const second = await invokeBytes("get_playback_core_video_frame_binary", {}, { reuse: memory });
    expect(Array.from(second)).toEqual(expected(7, 4500));
    // Read into the lent memory again, which was large enough.
    expect(memory.buffer).toBe(second.buffer);
    expect(second.buffer.byteLength).toBe(4500);
    // Longer than any buffer so far and of no declared length: it grows.
    expect(Array.from(await invokeBytes("get_playback_core_video_frame_binary", {}, { reuse: memory }))).toEqual(
      expected(3, 200_000),
    );
    expect((await invokeBytes("get_playback_core_video_frame_binary", {}, { reuse: memory })).byteLength).toBe(0);
    // Without memory lent, every answer has its own.
    const own = await invokeBytes("get_playback_core_video_frame_binary");
    expect(Array.from(own)).toEqual(expected(5, 10));
    expect(own.buffer).not.toBe(memory.buffer);
  });

  it("rejects with the body of a rejected or refused call", async () => {
    vi.stubGlobal("fetch", async (url: string) =>
      url.includes("nope")
        ? answer('"Command nope not found"', "reject", 422)
        : answer('"missing or wrong token"', null, 403),
    );
    await expect(invoke("nope")).rejects.toBe("Command nope not found");
    await expect(invoke("greet", { name: "" })).rejects.toBe("missing or wrong token");
  });

  it("opens an address itself when the bridge does not", async () => {
    vi.stubGlobal("fetch", async () => answer("false", "resolve"));
    const open = vi.fn();
    vi.stubGlobal("open", open);
    await openUrl("https://example.org/");
    expect(open).toHaveBeenCalledWith("https://example.org/", "_blank", "noopener");
  });
});
