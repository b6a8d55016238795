import { describe, expect, it } from "vitest";

import { coreStatus } from "./engine-fakes";
import { ViewState } from "./engine-view";

describe("the engine's view", () => {
  it("forgets everything of a medium but the position, duration, play state and message", () => {
    let redraws = 0;
    const state = new ViewState(() => (redraws += 1));
    const first = state.view;
    state.patch({
      position: 12,
      duration: 600,
      playing: true,
      message: "正在缓冲",
      status: coreStatus(),
      mediaInfoLoaded: true,
      cue: { text: "你好", startPts: 1, endPts: 2 },
      recovering: true,
      qualityId: "720",
      qualities: { qualities: [], defaultQualityId: "720" },
      openFailed: true,
      switching: true,
    });
    expect(redraws).toBe(0);
    state.forgetMedium();
    expect(state.view).toEqual({ ...first, position: 12, duration: 600, playing: true, message: "正在缓冲" });
    state.changed({ message: "" });
    expect(redraws).toBe(1);
  });
});
