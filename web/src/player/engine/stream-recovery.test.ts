import { describe, expect, it, vi } from "vitest";

import { CoreOpening } from "./core-opening";
import { CLOUD_VIDEO, coreStatus, fakeContext } from "./engine-fakes";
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
});
