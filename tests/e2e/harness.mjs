// Starts the bridge executable in a folder of its own (data, cache, runtime
// and roaming folders all inside it) and a headless Chromium to drive it.
import { spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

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
export async function startBridge({ args = [], environment = makeEnvironment() } = {}) {
  const child = spawn(bridgeBin, args, { env: environment.env, stdio: ["ignore", "pipe", "pipe"] });
  const windows = [];
  const waiters = [];
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const lines = createInterface({ input: child.stdout });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the bridge printed no address: ${stderr}`)), 20_000);
    child.on("exit", (code) => reject(new Error(`the bridge ended with ${code}: ${stderr}`)));
    lines.on("line", (line) => {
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
    async stop() {
      if (child.exitCode === null) child.kill("SIGTERM");
      return stopped;
    },
  };
}

export function launchBrowser() {
  return chromium.launch({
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

// Calls a command from inside a page the way the page's transport does.
export function pageInvoke(page, command, args = {}, label = "main") {
  return page.evaluate(
    async ([command, args, label]) => {
      const response = await fetch(`/ipc/${encodeURIComponent(command)}`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Zoz-Label": label },
        body: JSON.stringify(args),
      });
      return {
        status: response.status,
        outcome: response.headers.get("X-Zoz-Outcome"),
        value: await response.json(),
      };
    },
    [command, args, label],
  );
}

// Starts collecting events of `name` in the page; resolves once the stream is open.
export function collectEvents(page, name, label = "main") {
  return page.evaluate(
    ([name, label]) =>
      new Promise((resolve, reject) => {
        window.__collected ??= {};
        window.__collected[name] = [];
        const source = new EventSource(`/events?label=${encodeURIComponent(label)}`);
        source.onmessage = (message) => {
          const { event, payload } = JSON.parse(message.data);
          if (event === name) window.__collected[name].push(payload);
        };
        source.onopen = () => resolve();
        source.onerror = () => reject(new Error("event stream failed"));
      }),
    [name, label],
  );
}

export function collected(page, name, count = 1) {
  return page.waitForFunction(
    ([name, count]) => (window.__collected?.[name]?.length ?? 0) >= count && window.__collected[name],
    [name, count],
    { timeout: 10_000 },
  ).then((handle) => handle.jsonValue());
}
