import { describe, expect, it } from "vitest";

import { BUILTIN_TMDB_KEY, type LibrarySnapshot, makeTmdbConfigurer } from "./library-commands";

const snap = (configured: boolean, tag: string): LibrarySnapshot => ({
  sources: [],
  entries: [],
  tmdb: { configured, verified: configured, message: tag },
  groupOrder: [],
});

function commands(configured: boolean, testFails = false) {
  const calls: string[] = [];
  let reads = 0;
  return {
    calls,
    commands: {
      getSnapshot: async () => {
        reads += 1;
        calls.push("get");
        return snap(configured && reads > 0, `read ${reads}`);
      },
      testKey: async (key: string) => {
        calls.push(`test ${key}`);
        await new Promise((resolve) => setTimeout(resolve, 5));
        if (testFails) throw { code: "tmdb_key_invalid", message: "bad" };
        return { configured: true, verified: true };
      },
    },
  };
}

describe("TMDB set-up with the built-in key", () => {
  it("is empty in this build and then never tests", async () => {
    expect(BUILTIN_TMDB_KEY).toBe("");
    const { calls, commands: c } = commands(false);
    const snapshot = await makeTmdbConfigurer("", c)();
    expect(calls).toEqual(["get"]);
    expect(snapshot.tmdb.message).toBe("read 1");
  });

  it("tests a built-in key once for concurrent callers", async () => {
    const { calls, commands: c } = commands(false);
    const ensure = makeTmdbConfigurer("tmdbsecret-built-in", c);
    const answers = await Promise.all([ensure(), ensure()]);
    expect(calls.filter((call) => call.startsWith("test"))).toEqual(["test tmdbsecret-built-in"]);
    expect(answers.map((a) => a.tmdb.message)).toEqual(["read 3", "read 3"]);
  });

  it("answers the first snapshot when the test fails, and nothing when configured", async () => {
    const failing = commands(false, true);
    expect((await makeTmdbConfigurer("k", failing.commands)()).tmdb.message).toBe("read 1");
    const configured = commands(true);
    await makeTmdbConfigurer("k", configured.commands)();
    expect(configured.calls).toEqual(["get"]);
  });
});
