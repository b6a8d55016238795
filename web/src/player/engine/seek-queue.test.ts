import { describe, expect, it, vi } from "vitest";

import { deferred } from "../../shell/fake-shell";
import type { PlaybackCoreStatus } from "../playback-core-commands";
import { CLOUD_VIDEO, LOCAL_VIDEO, coreStatus, fakeContext } from "./engine-fakes";
import { LANDING_DEADLINE_LOCAL_MS, LANDING_DEADLINE_NETWORK_MS, SeekQueue } from "./seek-queue";

const settle = () => new Promise((wake) => setTimeout(wake, 0));

// A queue whose seeks answer when the test says so.
function rig(media = LOCAL_VIDEO) {
  const answers: ReturnType<typeof deferred<PlaybackCoreStatus>>[] = [];
  const seek = vi.fn(() => {
    const answer = deferred<PlaybackCoreStatus>();
    answers.push(answer);
    return answer.promise;
  });
  const context = fakeContext(media, { seek });
  context.view.patch({ duration: 600, playing: true });
  const lost = vi.fn();
  const queue = new SeekQueue({ ...context, nativeVideo: () => false, replay: vi.fn(), lost });
  return { queue, context, seek, answers, lost };
}

describe("the seek queue", () => {
  it("shows a committed target until the core lands near it, on an error, or past the deadline once no seek runs", async () => {
    // [case, the polled status, whether it is polled past the deadline, the seek answered, the position shown]
    const cases: [string, PlaybackCoreStatus, boolean, boolean, number][] = [
      ["far from the target", coreStatus({ currentTime: 3 }), false, true, 120],
      ["within 2.5 s", coreStatus({ currentTime: 122.4 }), false, true, 122.4],
      ["near but still pending in the core", coreStatus({ currentTime: 121 }, true), false, true, 120],
      ["an error", coreStatus({ currentTime: 3, state: "error" }), false, false, 3],
      ["past the deadline with the seek answered", coreStatus({ currentTime: 3 }), true, true, 3],
      ["past the deadline with the seek still running", coreStatus({ currentTime: 3 }), true, false, 120],
      ["past the deadline, pending in the core", coreStatus({ currentTime: 3 }, true), true, true, 120],
    ];
    for (const [name, status, late, answered, shown] of cases) {
      const { queue, context, answers } = rig();
      queue.request(120, true);
      expect([name, context.view.view.position]).toEqual([name, 120]);
      if (answered) answers[0]!.resolve(coreStatus({ currentTime: 120 }));
      await settle();
      const now = Date.now() + (late ? LANDING_DEADLINE_LOCAL_MS + 1 : 0);
      expect([name, queue.shownPosition(status, now, 120)]).toEqual([name, shown]);
    }
  });

  it("follows the core once landed, and the pointer while the user scrubs", async () => {
    const { queue, answers } = rig();
    expect(queue.shownPosition(coreStatus({ currentTime: 7 }), Date.now(), 0)).toBe(7);
    queue.request(120, true);
    answers[0]!.resolve(coreStatus({ currentTime: 120 }));
    await settle();
    expect(queue.shownPosition(coreStatus({ currentTime: 121 }), Date.now(), 120)).toBe(121);
    expect(queue.shownPosition(coreStatus({ currentTime: 130 }), Date.now(), 121)).toBe(130);
    queue.setScrubbing(true, 300);
    expect(queue.shownPosition(coreStatus({ currentTime: 131 }), Date.now(), 300)).toBe(300);
    queue.setScrubbing(false);
    expect(queue.shownPosition(coreStatus({ currentTime: 132 }), Date.now(), 300)).toBe(132);
  });

  it("gives a network medium longer to land than a file", async () => {
    const late = LANDING_DEADLINE_LOCAL_MS + 1;
    expect(late).toBeLessThan(LANDING_DEADLINE_NETWORK_MS);
    for (const [media, shown] of [
      [LOCAL_VIDEO, 3],
      [CLOUD_VIDEO, 120],
    ] as const) {
      const { queue, answers } = rig(media);
      queue.request(120, true);
      answers[0]!.resolve(coreStatus({ currentTime: 120 }));
      await settle();
      expect(queue.shownPosition(coreStatus({ currentTime: 3 }), Date.now() + late, 120)).toBe(shown);
    }
  });

  it("runs one seek at a time and then only the newest request", async () => {
    const { queue, seek, answers } = rig();
    queue.request(10, false);
    queue.request(20, false);
    queue.request(30, false);
    expect(queue.busy).toBe(true);
    answers[0]!.resolve(coreStatus({ currentTime: 10 }));
    await settle();
    answers[1]!.resolve(coreStatus({ currentTime: 30 }));
    await settle();
    expect(seek.mock.calls).toEqual([[10], [30]]);
    expect(queue.busy).toBe(false);
  });

  it("hands a cloud seek lost on the network to the recovery and names a file's failure", async () => {
    const cloud = rig(CLOUD_VIDEO);
    cloud.queue.request(200, true);
    cloud.answers[0]!.reject({ code: "playback_network", message: "网络连接中断" });
    await settle();
    expect(cloud.lost).toHaveBeenCalledWith(cloud.context.generation.current, 200, "网络连接中断");
    expect(cloud.queue.shownPosition(coreStatus({ currentTime: 5 }), Date.now(), 200)).toBe(5);

    const file = rig();
    file.queue.request(200, true);
    file.answers[0]!.reject({ message: "网络连接中断" });
    await settle();
    expect(file.lost).not.toHaveBeenCalled();
    expect(file.context.view.view.message).toBe("网络连接中断，当前媒体继续从原位置播放");
  });
});
