import { afterEach, describe, expect, it, vi } from "vitest";

import type { MediaItem } from "../media/media-model";
import { setChannelForTests } from "../shell/transport";
import { CLOSE_POSTER_MS, PlayerClosing } from "./closing";

const video = { kind: "视频", title: "Show.S01E01.mp4", cloudPickCode: "pc-e01" } as MediaItem;

function player(poster: Promise<void>) {
  const order: string[] = [];
  const post = vi.fn(async (message: string) => {
    order.push(message.split("\n")[0]!);
    return "null";
  });
  (window as { __ZOZ_SHELL__?: unknown }).__ZOZ_SHELL__ = { kind: "desktop", label: "player-1", post };
  const closing = new PlayerClosing({
    engine: () => ({
      flush: async () => void order.push("flush"),
      close: async () => void order.push("close"),
    }),
    media: () => video,
    capturePoster: () => {
      order.push("poster taken");
      return poster.then(() => void order.push("poster stored"));
    },
    message: (text) => order.push(`message ${text}`),
    onChange: () => {},
  });
  const close = () => closing.closeRequested({ preventDefault: () => {}, defaultPrevented: false });
  return { order, close };
}

afterEach(() => {
  vi.useRealTimers();
  setChannelForTests(undefined);
  delete (window as { __ZOZ_SHELL__?: unknown }).__ZOZ_SHELL__;
});

describe("closing a video window", () => {
  it("goes only once the poster taken at closing is stored", async () => {
    let stored!: () => void;
    const made = player(new Promise<void>((done) => (stored = done)));
    const closed = made.close();
    await vi.waitFor(() => expect(made.order).toContain("close"));
    expect(made.order).not.toContain("plugin:window|destroy");
    stored();
    await closed;
    expect(made.order).toEqual(["poster taken", "flush", "close", "poster stored", "plugin:window|destroy"]);
  });

  it("does not wait for a poster store that never ends beyond its moment", async () => {
    vi.useFakeTimers();
    const made = player(new Promise<void>(() => {}));
    const closed = made.close();
    await vi.advanceTimersByTimeAsync(CLOSE_POSTER_MS);
    await closed;
    expect(made.order).toEqual(["poster taken", "flush", "close", "plugin:window|destroy"]);
  });

  it("a failed poster store does not keep the window", async () => {
    const made = player(Promise.reject(new Error("no cache")));
    await made.close();
    expect(made.order).toEqual(["poster taken", "flush", "close", "plugin:window|destroy"]);
  });
});
