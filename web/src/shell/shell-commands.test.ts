import { afterEach, describe, expect, it } from "vitest";

import { followBrowserFullscreen } from "./shell-commands";
import { setChannelForTests } from "./transport";

afterEach(() => {
  setChannelForTests(undefined);
  delete (document as { fullscreenElement?: unknown }).fullscreenElement;
});

const settle = async () => {
  for (let n = 0; n < 10; n++) await Promise.resolve();
};

describe("the browser's full screen reported to the bridge", () => {
  it("sends one report at a time, each with the state the browser shows when it is sent", async () => {
    let full = true;
    Object.defineProperty(document, "fullscreenElement", { configurable: true, get: () => (full ? document.body : null) });
    const sent: string[] = [];
    const answers: Array<() => void> = [];
    setChannelForTests({
      kind: "bridge",
      label: "player-1",
      call: (command, body) => {
        sent.push(`${command} ${body}`);
        return new Promise<unknown>((answer) => answers.push(() => answer(null)));
      },
      eventsReady: async () => {},
    });
    const stop = followBrowserFullscreen(() => {});
    try {
      // In full screen, then out of it while the first report is on its way.
      document.dispatchEvent(new Event("fullscreenchange"));
      document.dispatchEvent(new Event("fullscreenchange"));
      await settle();
      expect(sent).toEqual(['plugin:window|set_fullscreen {"value":true}']);
      full = false;
      answers.shift()!();
      await settle();
      expect(sent).toEqual(['plugin:window|set_fullscreen {"value":true}', 'plugin:window|set_fullscreen {"value":false}']);
    } finally {
      stop();
    }
  });
});
