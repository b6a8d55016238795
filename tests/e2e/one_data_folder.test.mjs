// One data folder, one writer: launches on the running instance's data
// folder that see other runtime folders hand their arguments over instead
// of running beside it, while 32 writers keep every store busy; a launch
// that cannot reach the instance ends without writing anything.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { before, describe, it } from "node:test";

import { bridgeBin, bridgeSuite, runProgram } from "./harness.mjs";

const WRITERS = 32;
const WRITE_MS = 10_000;
const FOLDERS_PER_WRITER = 12;

// Calls a command the way any local HTTP client may.
async function call(bridge, command, args) {
  const response = await fetch(`${bridge.origin}/ipc/${encodeURIComponent(command)}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Zoz-Token": bridge.token },
    body: JSON.stringify(args),
  });
  return { outcome: response.headers.get("X-Zoz-Outcome"), value: await response.json() };
}

// Every file below the folder with its bytes.
function snapshot(folder) {
  const files = new Map();
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else files.set(relative(folder, path), readFileSync(path, "latin1"));
    }
  };
  walk(folder);
  return files;
}

// The same environment on the same data folder, with a runtime folder of
// its own (or none: the fallback under the temporary folder).
function sameDataFolder(environment, name, { withoutRuntime = false } = {}) {
  const env = { ...environment.env };
  if (withoutRuntime) {
    delete env.XDG_RUNTIME_DIR;
    env.TMPDIR = join(environment.home, name);
    mkdirSync(env.TMPDIR, { recursive: true });
  } else {
    env.XDG_RUNTIME_DIR = join(environment.home, name);
    mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  }
  return env;
}

describe("two launches on one data folder", () => {
  let bridge;
  let dataFolder;
  const suite = bridgeSuite({ browser: false });
  before(() => {
    ({ bridge } = suite);
    dataFolder = join(bridge.environment.env.APPDATA, "com.zoziveded.desktop");
  });

  it("hand over while 32 writers write, and every store holds every acknowledged write", async () => {
    const home = bridge.environment.home;
    const lastTitle = new Map();
    const addedRoots = new Set();
    const searchValues = [];
    const failures = [];
    const deadline = Date.now() + WRITE_MS;

    const writer = async (w) => {
      for (let n = 0; Date.now() < deadline; n += 1) {
        const title = `w${w}-${n}`;
        const upsert = await call(bridge, "upsert_recent_history", {
          entry: { path: `/media/w${w}/film.mkv`, title, kind: "video" },
        });
        if (upsert.outcome === "resolve") lastTitle.set(w, title);
        else failures.push(["upsert_recent_history", upsert.value]);

        if (n < FOLDERS_PER_WRITER) {
          const root = join(home, "media", `w${w}-${n}`);
          mkdirSync(root, { recursive: true });
          const added = await call(bridge, "add_local_source", { path: root });
          if (added.outcome === "resolve") addedRoots.add(root);
          else failures.push(["add_local_source", added.value]);
        }
        if (w % 4 === 0) {
          const value = [title, `${n}`];
          const written = await call(bridge, "write_client_state", { name: "search-history.json", value });
          if (written.outcome === "resolve") searchValues.push(JSON.stringify(value));
          else failures.push(["write_client_state", written.value]);
        }
      }
    };

    // Later launches come in while the writers run, each seeing another
    // runtime folder than the running instance's.
    const launches = async () => {
      const handed = [];
      for (let l = 0; Date.now() < deadline; l += 1) {
        const env = sameDataFolder(bridge.environment, `runtime-${l}`, { withoutRuntime: l % 3 === 2 });
        const argument = `/media/launch-${l}.mkv`;
        const result = await runProgram(bridgeBin, [argument], env);
        assert.equal(result.code, 0, result.stderr);
        assert.equal(result.stdout, "", "a handed-over launch starts no server");
        handed.push(argument);
      }
      return handed;
    };

    const [handed] = await Promise.all([
      launches(),
      ...Array.from({ length: WRITERS }, (_, w) => writer(w)),
    ]);
    assert.deepEqual(failures, []);
    assert.ok(handed.length >= 2, `only ${handed.length} later launches`);

    // Every launch reached the running instance, in order.
    const taken = (await call(bridge, "take_open_arguments", {})).value;
    assert.deepEqual(
      taken.filter((argument) => argument.startsWith("/media/launch-")),
      handed,
    );

    // Every store is whole JSON and no writer's sibling is left behind.
    const files = snapshot(dataFolder);
    for (const [name, bytes] of files) {
      assert.doesNotMatch(name, /\.\d+-\d+\.(tmp|part)$/, `a sibling left behind: ${name}`);
      if (name.endsWith(".json")) assert.doesNotThrow(() => JSON.parse(bytes), `${name} is not JSON`);
    }

    const recent = JSON.parse(files.get(join("state", "recent-history.json")));
    assert.equal(recent.length, WRITERS);
    for (let w = 0; w < WRITERS; w += 1) {
      const entries = recent.filter((entry) => entry.path === `/media/w${w}/film.mkv`);
      assert.equal(entries.length, 1, `writer ${w}`);
      assert.equal(entries[0].title, lastTitle.get(w), `writer ${w}'s last acknowledged entry`);
    }

    const sources = JSON.parse(files.get("local-sources.json"));
    const roots = new Set(sources.map((source) => source.root));
    assert.equal(roots.size, sources.length, "each folder once");
    for (const root of addedRoots) assert.ok(roots.has(root), `${root} was acknowledged`);
    assert.ok(addedRoots.size >= WRITERS, `${addedRoots.size} folders added`);

    const search = files.get(join("state", "search-history.json"));
    assert.ok(searchValues.includes(JSON.stringify(JSON.parse(search))), search);
  });

  it("a launch that cannot reach the running instance ends with a message and writes nothing", async () => {
    // The instance's socket is gone (a cleaner of the temporary folder,
    // say): nobody can take the arguments.
    const recorded = readFileSync(join(dataFolder, "single-instance.lock"), "utf8");
    assert.match(recorded, /^\/.*\.sock\n$/);
    rmSync(recorded.trimEnd());
    const before = snapshot(dataFolder);

    const env = sameDataFolder(bridge.environment, "runtime-unreachable");
    const result = await runProgram(bridgeBin, ["/media/lost.mkv"], env);
    assert.equal(result.code, 1);
    assert.equal(result.stdout, "");
    assert.match(result.stderr, /正由另一个运行中的实例使用.*未写入任何数据/);
    assert.ok(result.stderr.includes(dataFolder), result.stderr);
    assert.deepEqual(snapshot(dataFolder), before);
    assert.deepEqual(readdirSync(env.XDG_RUNTIME_DIR), []);

    // The running instance still serves.
    assert.equal((await call(bridge, "greet", { name: "x" })).outcome, "resolve");
  });
});
