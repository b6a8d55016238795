import { describe, expect, it, vi } from "vitest";

import { CoreOpening } from "./core-opening";
import { CLOUD_VIDEO, LOCAL_VIDEO, coreStatus, fakeContext } from "./engine-fakes";
import { MAX_RECOVERY_ATTEMPTS, STABLE_RESET_MS, StreamRecovery } from "./stream-recovery";

// A recovery whose reopens never get their turn on the chain: only the
// count of attempts is looked at.
function rig() {
  const context = { ...fakeContext(CLOUD_VIDEO), enqueue: () => new Promise<never>(() => {}) };
  const recovery = new StreamRecovery({ ...context, opening: new CoreOpening(context), seekSettled: vi.fn() });
  const exhaust = () => {
    for (let i = 0; i < MAX_RECOVERY_ATTEMPTS; i += 1) recovery.recover(context.generation.current);
  };
  return { recovery, context, exhaust };
}

const playing = coreStatus({ state: "playing" });

describe("the recovery of a cloud stream", () => {
  it("allows three attempts, shows the reconnection and holds the media information", () => {
    const { recovery, context, exhaust } = rig();
    exhaust();
    expect(recovery.allowed).toBe(false);
    expect(context.view.view).toMatchObject({ recovering: true, message: "网络流中断，正在重新连接…" });
    expect(context.holdMediaInfo).toHaveBeenLastCalledWith(true);
  });

  it("allows three more after 30 s of stable playback with a first frame, counted again after buffering", () => {
    const { recovery, exhaust } = rig();
    exhaust();
    recovery.observe(coreStatus({ state: "playing", firstVideoFrame: false, firstAudioFrame: false }), 0);
    recovery.observe(coreStatus({ state: "playing", firstVideoFrame: false, firstAudioFrame: false }), STABLE_RESET_MS);
    expect(recovery.allowed).toBe(false);
    recovery.observe(playing, 1000);
    recovery.observe(coreStatus({ state: "buffering" }), 20_000);
    recovery.observe(playing, 21_000);
    recovery.observe(playing, 1000 + STABLE_RESET_MS);
    expect(recovery.allowed).toBe(false);
    recovery.observe(playing, 21_000 + STABLE_RESET_MS);
    expect(recovery.allowed).toBe(true);
  });

  it.each([
    ["a cloud stream's network break recovers", "cloud", "Premature EOF", false, "recover"],
    ["a break during a recovery shows the break", "cloud", "请求超时", true, { message: "网络流中断，无法继续播放" }],
    ["a file's network-like error shows the break", "local", "timed out", false, { message: "网络流中断，无法继续播放" }],
    ["another error shows its text", "cloud", "解码器崩溃", false, { message: "解码器崩溃" }],
    ["an error without a text shows the core's failure", "cloud", "", false, { message: "ZoziveDed Core 播放失败" }],
  ])("%s", (_name, where, text, recovering, outcome) => {
    const context = fakeContext(where === "cloud" ? CLOUD_VIDEO : LOCAL_VIDEO);
    context.view.patch({ recovering });
    const recovery = new StreamRecovery({ ...context, opening: new CoreOpening(context), seekSettled: vi.fn() });
    expect(recovery.polledError(coreStatus({ state: "error", lastError: text || null, currentTime: 10 }))).toEqual(outcome);
  });

  it("shows nothing for the end of a stream and recovers no more once the attempts are spent", () => {
    const { recovery, exhaust } = rig();
    const broken = coreStatus({ state: "error", lastError: "Premature EOF", currentTime: 10 });
    expect(recovery.polledError(broken)).toBe("recover");
    exhaust();
    expect(recovery.polledError(broken)).toEqual({ message: "网络流中断，无法继续播放" });
    expect(recovery.polledError(coreStatus({ state: "error", lastError: "错误 -8", currentTime: 600, duration: 600 }))).toEqual({ message: "" });
  });
});
