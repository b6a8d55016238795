import { describe, expect, it, vi } from "vitest";

import { deferred } from "../../shell/fake-shell";
import type { PlaybackCoreStatus } from "../playback-core-commands";
import { LOCAL_VIDEO, coreStatus, fakeContext } from "./engine-fakes";
import { type ActiveSkipRule, SkipRules } from "./skip-rules";

const EPISODE: ActiveSkipRule = { introSeconds: 90, outroSeconds: 90 };
const settle = () => new Promise((wake) => setTimeout(wake, 0));

function rig() {
  const context = fakeContext(LOCAL_VIDEO);
  const seeks: ReturnType<typeof deferred<PlaybackCoreStatus>>[] = [];
  const seekWithRetry = vi.fn(() => {
    const answer = deferred<PlaybackCoreStatus>();
    seeks.push(answer);
    return answer.promise;
  });
  const onAdvanceDue = vi.fn();
  const rules = new SkipRules({ ...context, seekWithRetry, onAdvanceDue });
  return { rules, context, seekWithRetry, seeks, onAdvanceDue };
}

describe("the series' skip rules", () => {
  it("opens an episode started from its beginning at the intro's end, and nothing else", () => {
    // [case, music, rule, resume position, start, the rule applied at the open]
    const cases: [string, boolean, ActiveSkipRule | null, number, number, boolean][] = [
      ["from the beginning", false, EPISODE, 0, 90, true],
      ["within its first 2 s", false, EPISODE, 1.5, 90, true],
      ["resumed later", false, EPISODE, 30, 30, false],
      ["music", true, EPISODE, 0, 0, false],
      ["no intro", false, { introSeconds: 0, outroSeconds: 90 }, 0, 0, false],
      ["no rule", false, null, 12, 12, false],
    ];
    for (const [name, music, rule, resume, start, applied] of cases) {
      const opened = rig().rules.begin(music, rule, resume);
      expect([name, opened.start, opened.skipAtOpen !== null]).toEqual([name, start, applied]);
    }
  });

  it("keeps a clip too short for both parts and 30 s at its own start", () => {
    const { rules } = rig();
    const opened = rules.begin(false, EPISODE, 0);
    expect(rules.openTarget(opened, 180)).toBe(0);
    expect(rules.openTarget(opened, 210)).toBe(0);
    expect(rules.openTarget(opened, 211)).toBe(90);
    // A duration not known yet takes the rule's start.
    expect(rules.openTarget(opened, 0)).toBe(90);
  });

  it("skips an intro once during playback, after the open, and counts a failed landing as skipped", async () => {
    const { rules, context, seekWithRetry, seeks } = rig();
    rules.begin(false, EPISODE, 0);
    const atStart = coreStatus({ currentTime: 0.5, duration: 1500 });
    // The open's own seek to the intro's end runs.
    rules.check(atStart, context.generation.current);
    expect(seekWithRetry).not.toHaveBeenCalled();
    rules.openSettled();
    rules.check(atStart, context.generation.current);
    rules.check(atStart, context.generation.current);
    expect(seekWithRetry.mock.calls).toEqual([[90]]);
    seeks[0]!.resolve(coreStatus({ currentTime: 10, duration: 1500 }));
    await settle();
    expect(context.view.view.message).toBe("ZoziveDed Core 未跳转到片头结束位置，当前 10.0 秒");
    expect(rules.skipped).toBe(true);
    rules.check(atStart, context.generation.current);
    expect(seekWithRetry).toHaveBeenCalledTimes(1);
  });

  it("counts the outro as the end only while playing and only when it leaves 30 s after the intro", () => {
    const { rules, context, onAdvanceDue } = rig();
    rules.begin(false, EPISODE, 100);
    context.view.patch({ playing: false });
    rules.check(coreStatus({ currentTime: 1410, duration: 1500 }), context.generation.current);
    expect(onAdvanceDue).not.toHaveBeenCalled();
    context.view.patch({ playing: true });
    rules.check(coreStatus({ currentTime: 1409, duration: 1500 }), context.generation.current);
    expect(onAdvanceDue).not.toHaveBeenCalled();
    rules.check(coreStatus({ currentTime: 1410, duration: 1500 }), context.generation.current);
    expect(onAdvanceDue).toHaveBeenCalledTimes(1);
    // 90 + 30 s leave no outro in a 200 s clip.
    rules.check(coreStatus({ currentTime: 199, duration: 200 }), context.generation.current);
    expect(onAdvanceDue).toHaveBeenCalledTimes(1);
  });
});
