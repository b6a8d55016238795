import { afterEach, describe, expect, it, vi } from "vitest";

import { setChannelForTests } from "./transport";
import { CLOSE_REQUESTED_EVENT, onCloseRequested, onResized } from "./window-events";

function desktop() {
  const post = vi.fn(async (_message: string) => "null");
  (window as { __ZOZ_SHELL__?: unknown }).__ZOZ_SHELL__ = { kind: "desktop", label: "main", post };
  return post;
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  setChannelForTests(undefined);
  delete (window as { __ZOZ_SHELL__?: unknown }).__ZOZ_SHELL__;
});

describe("window events of the page's own window", () => {
  it("takes close requests while a handler is registered and closes unless one prevents it", async () => {
    const post = desktop();
    let keepOpen = true;
    const stop = await onCloseRequested((request) => {
      if (keepOpen) request.preventDefault();
    });
    expect(post).toHaveBeenCalledWith(`plugin:event|listen\n{"event":"${CLOSE_REQUESTED_EVENT}"}`);

    window.__ZOZ_DELIVER__!(CLOSE_REQUESTED_EVENT, null);
    await flush();
    expect(post.mock.calls.some(([m]) => m.startsWith("plugin:window|destroy"))).toBe(false);

    keepOpen = false;
    window.__ZOZ_DELIVER__!(CLOSE_REQUESTED_EVENT, null);
    await flush();
    expect(post).toHaveBeenCalledWith("plugin:window|destroy\n{}");

    stop();
    await flush();
    expect(post).toHaveBeenCalledWith(`plugin:event|unlisten\n{"event":"${CLOSE_REQUESTED_EVENT}"}`);
  });

  it("an asynchronous handler is awaited before the window closes", async () => {
    const post = desktop();
    const order: string[] = [];
    post.mockImplementation(async (message: string) => {
      order.push(message.split("\n")[0]!);
      return "null";
    });
    const stop = await onCloseRequested(async () => {
      await flush();
      order.push("flushed");
    });
    window.__ZOZ_DELIVER__!(CLOSE_REQUESTED_EVENT, null);
    await flush();
    await flush();
    expect(order.slice(-2)).toEqual(["flushed", "plugin:window|destroy"]);
    stop();
  });

  it("reports size changes", async () => {
    desktop();
    const sizes: unknown[] = [];
    await onResized((size) => sizes.push(size));
    window.__ZOZ_DELIVER__!("zoz://resized", { width: 1280, height: 780 });
    expect(sizes).toEqual([{ width: 1280, height: 780 }]);
  });
});
