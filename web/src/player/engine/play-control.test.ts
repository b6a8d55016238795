import { describe, expect, it } from "vitest";

import type { MediaItem } from "../../media/media-model";
import type { PlaybackCoreStatus } from "../playback-core-commands";
import { CoreOpening } from "./core-opening";
import type { EngineCommands } from "./engine-base";
import { LOCAL_VIDEO, coreStatus, fakeContext } from "./engine-fakes";
import { PlayControl } from "./play-control";

function rig(commands: Partial<EngineCommands>, media: MediaItem = LOCAL_VIDEO) {
  const context = fakeContext(media, commands);
  const control = new PlayControl({ ...context, opening: new CoreOpening(context) });
  return { control, context };
}

describe("play and pause", () => {
  it("sends one toggle at a time and keeps the intent of a failed one", async () => {
    let answer!: (status: PlaybackCoreStatus) => void;
    let pauses = 0;
    const { control, context } = rig({
      pause: () => {
        pauses += 1;
        return new Promise((resolve) => (answer = resolve));
      },
      play: () => Promise.reject(new Error("核心未响应")),
    });
    context.view.patch({ status: coreStatus({ state: "playing" }), playing: true });
    const first = control.toggle();
    void control.toggle();
    expect(pauses).toBe(1);
    expect(control.intent).toBe(false);
    answer(coreStatus({ state: "paused" }));
    await first;
    expect(context.view.view.playing).toBe(false);

    await control.toggle();
    expect(control.intent).toBe(false);
    expect(context.view.view.message).toBe("核心未响应");
  });

  it("replays a medium at its end until the core has left the end", async () => {
    const sent: string[] = [];
    const { control, context } = rig({
      play: async () => {
        sent.push("play");
        return coreStatus({ state: "completed", currentTime: 600 });
      },
      status: async () => {
        sent.push("status");
        return coreStatus({ state: "playing", currentTime: 0 });
      },
    });
    context.view.patch({ status: coreStatus({ state: "completed", currentTime: 600 }), playing: false });
    await control.toggle();
    expect(sent).toEqual(["play", "status"]);
    expect(control.intent).toBe(true);
    expect(context.view.view.playing).toBe(true);
  });

  it("autoplays a ready medium once, and again only after a failed try", async () => {
    let plays = 0;
    let fail = true;
    const { control, context } = rig({
      play: async () => {
        plays += 1;
        if (fail) throw new Error("无法播放");
        return coreStatus({ state: "playing" });
      },
    });
    const ready = coreStatus({ state: "ready" });
    control.autoplayIfDue(ready, context.generation.current);
    await Promise.resolve();
    await Promise.resolve();
    expect(plays).toBe(1);
    expect(context.view.view.message).toBe("无法播放");
    expect(control.autoplayHandled).toBe(false);
    fail = false;
    control.autoplayIfDue(ready, context.generation.current);
    control.autoplayIfDue(ready, context.generation.current);
    await Promise.resolve();
    expect(plays).toBe(2);
    control.intent = false;
    control.autoplayHandled = false;
    control.autoplayIfDue(ready, context.generation.current);
    expect(plays).toBe(2);
  });
});
