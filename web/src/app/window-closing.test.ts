import { describe, expect, it } from "vitest";

import type { CloseRequestHandler } from "../shell/window-events";
import { WindowClosing } from "./window-closing";

const flush = async () => {
  for (let n = 0; n < 10; n++) await Promise.resolve();
};

function closing(options: { desktop?: boolean; clearOnExit?: boolean; exitFails?: boolean; destroyFails?: boolean } = {}) {
  const steps: string[] = [];
  let handler: CloseRequestHandler | undefined;
  let subscribed!: (stop: () => void) => void;
  const made = new WindowClosing({
    flush: async () => void steps.push("flush"),
    clearHistoryOnExit: () => Boolean(options.clearOnExit),
    clearHistory: async () => void steps.push("clear history"),
    exitApplication: async () => {
      steps.push("exit");
      if (options.exitFails) throw new Error("no exit");
    },
    destroyWindow: async () => {
      steps.push("destroy");
      if (options.destroyFails) throw new Error("no destroy");
    },
    onCloseRequested: (next) => {
      handler = next;
      steps.push("listen");
      return new Promise((done) => (subscribed = done));
    },
    desktop: () => options.desktop ?? true,
  });
  const request = () => {
    let prevented = false;
    void handler!({ preventDefault: () => void (prevented = true), defaultPrevented: false });
    return prevented;
  };
  return { closing: made, steps, request, subscribed: (stop: () => void) => subscribed(stop) };
}

describe("WindowClosing.close", () => {
  it.each([
    ["exits", {}, ["flush", "exit"]],
    ["clears the history first when asked", { clearOnExit: true }, ["flush", "clear history", "exit"]],
    ["destroys the window when the exit fails", { exitFails: true }, ["flush", "exit", "destroy"]],
    ["ends quietly when the destroy fails too", { exitFails: true, destroyFails: true }, ["flush", "exit", "destroy"]],
  ])("%s", async (_, options, steps) => {
    const made = closing(options);
    await made.closing.close();
    await made.closing.close();
    expect(made.steps).toEqual(steps);
  });
});

describe("WindowClosing.listen", () => {
  it("takes the close request once; later ones pass through", async () => {
    const made = closing();
    made.closing.listen();
    expect(made.request()).toBe(true);
    await flush();
    expect(made.request()).toBe(false);
    expect(made.steps).toEqual(["listen", "flush", "exit"]);
  });

  it("listens only on the desktop", () => {
    const made = closing({ desktop: false });
    made.closing.listen()();
    expect(made.steps).toEqual([]);
  });

  it("a stop before the subscription lands ends it when it lands", async () => {
    const made = closing();
    const stop = made.closing.listen();
    stop();
    let stopped = 0;
    made.subscribed(() => (stopped += 1));
    await flush();
    expect(stopped).toBe(1);

    const again = closing();
    const stopLater = again.closing.listen();
    let later = 0;
    again.subscribed(() => (later += 1));
    await flush();
    expect(later).toBe(0);
    stopLater();
    expect(later).toBe(1);
  });
});
