import { describe, expect, it } from "vitest";

import { LaunchInputs } from "./launch-inputs";

const flush = async () => {
  for (let n = 0; n < 10; n++) await Promise.resolve();
};

function inputs(desktop: boolean) {
  const handlers = new Map<string, (payload: unknown) => void>();
  const seen = { batches: [] as string[][], opened: [] as string[][], alerts: [] as string[], stopped: [] as string[] };
  let confirm!: () => void;
  const made = new LaunchInputs({
    subscribe: (name, handler) => {
      handlers.set(name, handler as (payload: unknown) => void);
      return () => void seen.stopped.push(name);
    },
    subscribeConfirmed: (name, handler) => {
      handlers.set(name, handler as (payload: unknown) => void);
      return new Promise((done) => (confirm = () => done(() => void seen.stopped.push(name))));
    },
    desktop: () => desktop,
    launchBatch: (batch) => void seen.batches.push(batch),
    openInputs: async (paths) => void seen.opened.push(paths),
    alert: (text) => void seen.alerts.push(text),
  });
  return { made, seen, deliver: (name: string, payload: unknown) => handlers.get(name)!(payload), confirm: () => confirm() };
}

describe("LaunchInputs", () => {
  it.each([
    ["a list", ["/a.mp4", "/b.mp4"], ["/a.mp4", "/b.mp4"]],
    ["no list", null, []],
    ["a text", "/a.mp4", []],
  ])("launch arguments as %s", (_, payload, batch) => {
    const { made, seen, deliver } = inputs(false);
    made.listen();
    deliver("zoziveded:open-arguments", payload);
    expect(seen.batches).toEqual([batch]);
  });

  it("opens dropped files", () => {
    const { made, seen, deliver } = inputs(false);
    made.listen();
    deliver("zoz://drag-drop", { type: "drop", paths: ["/a.mp3"] });
    deliver("zoz://drag-drop", null);
    expect(seen.opened).toEqual([["/a.mp3"], []]);
  });

  it("tells a refusal's message", () => {
    const { made, seen, deliver } = inputs(false);
    made.listen();
    deliver("zoziveded:open-arguments-refused", { inputs: ["x"], message: "参数无法打开" });
    deliver("zoziveded:open-arguments-refused", { inputs: ["x"], message: "" });
    expect(seen.alerts).toEqual(["参数无法打开"]);
  });

  it.each([
    ["the desktop takes the pending arguments once the refusals are heard", true, false, [[]]],
    ["the bridge leaves them", false, false, []],
    ["a stop before the refusals are heard takes nothing", true, true, []],
  ])("%s", async (_, desktop, stopFirst, batches) => {
    const { made, seen, confirm } = inputs(desktop);
    const stop = made.listen();
    await flush();
    expect(seen.batches).toEqual([]);
    if (stopFirst) stop();
    confirm();
    await flush();
    expect(seen.batches).toEqual(batches);
    if (stopFirst) expect(seen.stopped).toEqual(["zoziveded:open-arguments", "zoz://drag-drop", "zoziveded:open-arguments-refused"]);
  });
});
