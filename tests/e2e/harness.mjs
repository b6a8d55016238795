// Starts the bridge executable in a folder of its own (data, cache, runtime
// and roaming folders all inside it) and a headless Chromium to drive it,
// the service doubles as programs, and the set-up every browser suite
// makes of them (`bridgeSuite`).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before } from "node:test";

const webDir = process.env.ZOZ_WEB_DIR;
const require = createRequire(join(webDir, "package.json"));
const { chromium } = require("playwright-core");

export const bridgeBin = process.env.ZOZ_BRIDGE_BIN;
export const desktopBin = process.env.ZOZ_DESKTOP_BIN;

// An isolated environment for one program instance (or several that must
// find each other: pass the same one).
export function makeEnvironment(extra = {}) {
  const root = process.env.ZOZ_TEST_ROOT ?? tmpdir();
  mkdirSync(root, { recursive: true });
  const home = mkdtempSync(join(root, "e2e-"));
  const runtime = join(home, "runtime");
  mkdirSync(runtime, { mode: 0o700 });
  chmodSync(runtime, 0o700);
  const env = {
    ...process.env,
    HOME: home,
    XDG_RUNTIME_DIR: runtime,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    APPDATA: join(home, "roaming"),
    NO_AT_BRIDGE: "1",
    ...extra,
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  return { home, env };
}

// Every address of an outside service the program reads from its
// environment. A test that must not reach anything but its doubles points
// them all at a closed port (`closedServices`) and then its doubles'
// variables over them.
export const SERVICE_BASES = [
  "ZOZIVEDED_QEL_PASSPORT_BASE", "ZOZIVEDED_QEL_QR_STATUS_BASE", "ZOZIVEDED_QEL_OPEN_BASE",
  "ZOZIVEDED_QEL_WEB_API_BASE", "ZOZIVEDED_QEL_WEB_BASE", "ZOZIVEDED_TRANSLATION_API_BASE",
  "ZOZIVEDED_WHISPER_API_BASE", "OPENAI_BASE_URL", "ZOZIVEDED_OPENSUBTITLES_BASE", "ZOZIVEDED_ASSRT_BASE",
  "ZOZIVEDED_LRCLIB_BASE", "ZOZIVEDED_QQMUSIC_BASE", "ZOZIVEDED_QQMUSIC_WEB_BASE",
  "ZOZIVEDED_QQMUSIC_IMAGE_BASE", "ZOZIVEDED_KUWO_BASE", "ZOZIVEDED_KUWO_MOBILE_BASE",
  "ZOZIVEDED_MIGU_BASE", "ZOZIVEDED_MIGU_APP_BASE", "ZOZIVEDED_MIGU_WEB_BASE",
  "ZOZIVEDED_KUGOU_SEARCH_BASE", "ZOZIVEDED_KUGOU_LYRICS_BASE", "ZOZIVEDED_NETEASE_BASE",
  "ZOZIVEDED_NETEASE_INTERFACE_BASE", "ZOZIVEDED_ITUNES_BASE", "ZOZIVEDED_DEEZER_BASE",
  "ZOZIVEDED_TMDB_BASE", "ZOZIVEDED_TMDB_IMAGE_BASE",
];
export const closedServices = () => Object.fromEntries(SERVICE_BASES.map((name) => [name, "http://127.0.0.1:9"]));

// Resolves as `promise` does, or rejects with `describe()`'s text once
// `ms` have passed; the timer never outlives the race (a pending one would
// keep node, and so the suite, running until it fired).
export async function within(promise, ms, describe) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(describe())), ms);
  });
  try {
    return await Promise.race([promise, expired]);
  } finally {
    clearTimeout(timer);
  }
}

// Starts a service double program (tests/doubles/README.md): it prints one
// JSON line with its addresses and serves until its standard input closes.
// Resolves with that line's members, `control(path, body)` (a POST with a
// JSON body, or a GET without one; answers the JSON reply) and `stop`.
export async function startDoubleProgram(program, what) {
  const child = spawn(program, [], { stdio: ["pipe", "pipe", "inherit"] });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", resolve);
    child.on("exit", (code) => reject(new Error(`the ${what} double ended with ${code}`)));
  });
  const ready = JSON.parse(line);
  const stopped = new Promise((resolve) => child.on("exit", resolve));
  const control = async (path, body) => {
    const response = await fetch(ready.control + path, {
      method: body === undefined ? "GET" : "POST",
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`${what} double: ${path} answered ${response.status}`);
    return response.json();
  };
  return { ...ready, control, stop: () => (child.stdin.end(), stopped) };
}

// The subtitle services' double: also its accepted credentials
// (`openSubtitlesKey`, `assrtToken`).
export const startSubtitlesDouble = () => startDoubleProgram(process.env.ZOZ_SUBTITLES_DOUBLE_BIN, "subtitles");

// Runs a program to its end; resolves {code, stdout, stderr}.
export function runProgram(bin, args, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(bin, args, { env, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (d) => (stdout += d));
    child.stderr.on("data", (d) => (stderr += d));
    child.on("error", reject);
    const timer = setTimeout(() => child.kill("SIGKILL"), 30_000);
    child.on("exit", (code) => {
      clearTimeout(timer);
      resolve({ code, stdout, stderr });
    });
  });
}

// Starts the bridge; resolves once it printed its address.
// `program` runs in place of the bridge (a shell that execs it, say, to pass
// arguments that are no text).
export async function startBridge({ args = [], environment = makeEnvironment(), program = bridgeBin } = {}) {
  const child = spawn(program, args, { env: environment.env, stdio: ["ignore", "pipe", "pipe"] });
  const windows = [];
  const waiters = [];
  let stderr = "";
  let output = "";
  child.stderr.on("data", (d) => {
    stderr += d;
    output += d;
  });
  const lines = createInterface({ input: child.stdout });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the bridge printed no address: ${stderr}`)), HANG_MS);
    child.on("exit", (code) => reject(new Error(`the bridge ended with ${code}: ${stderr}`)));
    lines.on("line", (line) => {
      output += `${line}\n`;
      if (line.startsWith("ZOZIVEDED_BRIDGE_URL=")) {
        clearTimeout(timer);
        resolve(line.slice("ZOZIVEDED_BRIDGE_URL=".length));
      } else if (line.startsWith("ZOZIVEDED_BRIDGE_WINDOW=")) {
        windows.push(JSON.parse(line.slice("ZOZIVEDED_BRIDGE_WINDOW=".length)));
        waiters.splice(0).forEach((wake) => wake());
      }
    });
  });
  const address = new URL(url);
  const stopped = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  return {
    url,
    origin: address.origin,
    port: address.port,
    token: address.searchParams.get("token"),
    environment,
    pid: child.pid,
    windows,
    // Resolves with the announced window of that label.
    async windowOpened(label) {
      for (;;) {
        const found = windows.find((w) => w.label === label);
        if (found) return found;
        await new Promise((wake) => waiters.push(wake));
      }
    },
    stopped,
    stderr: () => stderr,
    // All it printed, both streams, in the order it came.
    output: () => output,
    async stop() {
      if (child.exitCode === null) child.kill("SIGTERM");
      return stopped;
    },
    // Ends the program at once, as a crash or a power cut would (SIGKILL:
    // nothing of it runs any more).
    async kill() {
      if (child.exitCode === null) child.kill("SIGKILL");
      return stopped;
    },
  };
}

// Chromium now and then starts and never answers on its DevTools pipe (seen
// on a two-processor machine with both processors loaded): a launch that
// has not connected in a minute is ended and tried again, up to three times.
const LAUNCH_ATTEMPTS = 3;
const LAUNCH_TIMEOUT_MS = 60_000;

// Playwright's own bound on an action or a navigation that names none (30 s)
// is a bound for a hang: a page starved of processor time on a loaded
// two-processor machine can take longer to take a click, so the pages
// this browser opens wait up to 90 s. Every wait of the suites is such a
// bound (`HANG_MS`): with every processor busy, steps of a tenth of a
// second alone have taken over 30 s.
export const HANG_MS = 90_000;
const ACTION_TIMEOUT_MS = HANG_MS;

function withHangBounds(browser) {
  const bound = (target) => {
    target.setDefaultTimeout(ACTION_TIMEOUT_MS);
    target.setDefaultNavigationTimeout(ACTION_TIMEOUT_MS);
    return target;
  };
  const newContext = browser.newContext.bind(browser);
  const newPage = browser.newPage.bind(browser);
  browser.newContext = async (options) => bound(await newContext(options));
  browser.newPage = async (options) => bound(await newPage(options));
  return browser;
}

export async function launchBrowser() {
  for (let attempt = 1; ; attempt++) {
    try {
      return withHangBounds(await launchOnce());
    } catch (error) {
      if (attempt >= LAUNCH_ATTEMPTS || error?.name !== "TimeoutError") throw error;
      process.stderr.write(`chromium did not start within ${LAUNCH_TIMEOUT_MS} ms; trying again\n`);
    }
  }
}

function launchOnce() {
  return chromium.launch({
    timeout: LAUNCH_TIMEOUT_MS,
    executablePath: "/usr/lib/chromium/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-dev-shm-usage",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--disable-quic",
    ],
  });
}

// An environment whose programs play their sound into a null sink of a
// PulseAudio daemon of their own (`extra` over the variables); `stop` ends
// the daemon.
export async function audioEnvironment(extra = {}) {
  const environment = makeEnvironment({ SDL_AUDIODRIVER: "pulseaudio", ...extra });
  const daemon = spawn(
    "pulseaudio",
    [
      "-n",
      "--daemonize=no",
      "--exit-idle-time=-1",
      "--use-pid-file=no",
      "--disable-shm=yes",
      "--log-level=error",
      "-L",
      "module-null-sink sink_name=zoz_test_sink rate=48000",
      "-L",
      "module-native-protocol-unix",
    ],
    { env: environment.env, stdio: "ignore" },
  );
  const socket = join(environment.env.XDG_RUNTIME_DIR, "pulse", "native");
  for (let i = 0; i < 200 && !existsSync(socket); i += 1) await new Promise((wake) => setTimeout(wake, 25));
  assert.ok(existsSync(socket), "the PulseAudio daemon did not start");
  // An idle null sink runs with a latency of seconds, which would stall the
  // first sound of every stream; a reader of its monitor keeps it short.
  const monitor = spawn(
    "parec",
    ["-d", "zoz_test_sink.monitor", "--latency-msec=20", "--format=s16le", "--rate=48000", "--channels=2"],
    { env: environment.env, stdio: ["ignore", "ignore", "ignore"] },
  );
  await new Promise((wake) => setTimeout(wake, 1500));
  const end = (child) =>
    new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once("exit", () => resolve());
      child.kill("SIGTERM");
    });
  return {
    environment,
    stop: async () => {
      await end(monitor);
      await end(daemon);
    },
  };
}

// The set-up of a browser suite, made before its tests and ended after
// them. In this order: the service doubles it names (`doubles`, a starter
// for each name resolving with the double's `environment` variables and a
// `stop`), one at a time; an environment of data folders of its own with
// `env` and then the doubles' variables (playing its sound into a
// PulseAudio daemon of its own with `audio`); `prepare(suite)` (files in
// its home folder, answers scripted on the doubles); the bridge on that
// environment (`bridge`: startBridge's `args` and `program`, say a copy
// beside a fake core; false for a suite whose tests start their own); then
// Chromium (unless `browser` is false) and `started(suite)`, a sign-in say.
// After the tests it ends all of it the other way round, each part even if
// an earlier one failed, running `ended(suite)` once the bridges have ended
// and before the doubles do (to read what a bridge printed against a
// double's journal, say).
//
// The suite's members are there once its tests run: `environment`, `home`,
// each double by its name, `bridge`, `browser`, `audio`. `startBridge(
// options)` starts another bridge (on the suite's environment, `env` over
// its variables, unless `environment` names another) and `restartBridge(
// options)` stops `bridge` and puts such a new one in its place; either
// ends with the suite if a test leaves it running.
export function bridgeSuite(options = {}) {
  const { suite, start, stop } = suiteParts(options);
  before(start);
  after(stop);
  return suite;
}

// bridgeSuite's set-up for a program that is no test suite (a benchmark):
// resolves with the suite once all of it has started, `stop` ending it; a
// set-up that fails ends what it had started.
export async function startSuite(options = {}) {
  const { suite, start, stop } = suiteParts(options);
  try {
    await start();
  } catch (error) {
    await stop().catch(() => {});
    throw error;
  }
  suite.stop = stop;
  return suite;
}

function suiteParts({
  doubles = {},
  env = {},
  audio = false,
  prepare = async (_suite) => {},
  bridge = {},
  browser = true,
  started = async (_suite) => {},
  ended = async (_suite) => {},
}) {
  const bridges = new Set();
  const suite = {
    environment: undefined,
    home: undefined,
    audio: undefined,
    bridge: undefined,
    browser: undefined,
    async startBridge({ environment = suite.environment, env: extra = {}, ...options } = {}) {
      const running = await startBridge({ ...options, environment: { ...environment, env: { ...environment.env, ...extra } } });
      bridges.add(running);
      return running;
    },
    async restartBridge(options = bridge || {}) {
      await suite.bridge?.stop();
      suite.bridge = await suite.startBridge(options);
      return suite.bridge;
    },
  };
  const doubleNames = Object.keys(doubles);
  let ready = false;
  const start = async () => {
    for (const name of doubleNames) suite[name] = await doubles[name]();
    const variables = Object.assign({}, env, ...doubleNames.map((name) => suite[name].environment ?? {}));
    if (audio) {
      suite.audio = await audioEnvironment(variables);
      suite.environment = suite.audio.environment;
    } else {
      suite.environment = makeEnvironment(variables);
    }
    suite.home = suite.environment.home;
    await prepare(suite);
    if (bridge) suite.bridge = await suite.startBridge(bridge);
    if (browser) suite.browser = await launchBrowser();
    await started(suite);
    ready = true;
  };
  const stop = async () => {
    const failures = [];
    const attempt = async (step) => {
      try {
        await step();
      } catch (error) {
        failures.push(error);
      }
    };
    await attempt(() => suite.browser?.close());
    for (const running of [...bridges].reverse()) await attempt(() => running.stop());
    if (ready) await attempt(() => ended(suite));
    await attempt(() => suite.audio?.stop());
    for (const name of [...doubleNames].reverse()) await attempt(() => suite[name]?.stop());
    if (failures.length > 0) throw failures[0];
  };
  return { suite, start, stop };
}

// Loads a page of the bridge's origin without the user interface (the
// page's own start-up would take pending launch arguments): the token
// cookie that the page address would set, and a plain asset of the origin.
export async function openBlankPage(page, url) {
  const address = new URL(url);
  await page.context().addCookies([
    { name: `zoz_token_${address.port}`, value: address.searchParams.get("token"), url: address.origin },
  ]);
  await page.goto(`${address.origin}/assets/folder.svg`);
}

// Calls a command from inside a page the way the page's transport does;
// resolves {status, outcome, value}.
export function pageInvoke(page, command, args = {}, label = "main") {
  return page.evaluate(
    async ([command, args, label]) => {
      const response = await fetch(`/ipc/${encodeURIComponent(command)}`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Zoz-Label": label },
        body: JSON.stringify(args),
      });
      const outcome = response.headers.get("X-Zoz-Outcome");
      if (outcome === "resolve-bytes") {
        // A byte answer: its length and its first eight bytes as text.
        const bytes = new Uint8Array(await response.arrayBuffer());
        return { status: response.status, outcome, value: { length: bytes.length, magic: String.fromCharCode(...bytes.slice(0, 8)) } };
      }
      return { status: response.status, outcome, value: await response.json() };
    },
    [command, args, label],
  );
}

// Starts collecting events of `name` (or of each name of a list, on one
// stream) in the page; resolves once the stream is open.
export function collectEvents(page, name, label = "main") {
  return page.evaluate(
    ([names, label]) =>
      new Promise((resolve, reject) => {
        window.__collected ??= {};
        for (const name of names) window.__collected[name] = [];
        const source = new EventSource(`/events?label=${encodeURIComponent(label)}`);
        source.onmessage = (message) => {
          const { event, payload } = JSON.parse(message.data);
          if (names.includes(event)) window.__collected[event].push(payload);
        };
        source.onopen = () => resolve();
        source.onerror = () => reject(new Error("event stream failed"));
      }),
    [[name].flat(), label],
  );
}

export function collected(page, name, count = 1) {
  return page.waitForFunction(
    ([name, count]) => (window.__collected?.[name]?.length ?? 0) >= count && window.__collected[name],
    [name, count],
  ).then((handle) => handle.jsonValue());
}
