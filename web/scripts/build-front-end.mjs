// The front end's build for the C++ build: type-checks, bundles with Vite
// into --out-dir and writes the embedded table to --table.
//   node scripts/build-front-end.mjs --out-dir DIR --table FILE.cpp [--tmdb-key-file FILE]
// The key file holds the built-in TMDB key (a build setting; empty by default).
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

import { embedAssets } from "./embed-assets.mjs";

const webDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const { values } = parseArgs({ options: { "out-dir": { type: "string" }, table: { type: "string" }, "tmdb-key-file": { type: "string" } } });
if (!values["out-dir"] || !values.table) {
  console.error("usage: build-front-end.mjs --out-dir DIR --table FILE.cpp");
  process.exit(2);
}

const tsc = join(webDir, "node_modules", "typescript", "bin", "tsc");
if (!existsSync(tsc)) {
  console.error("the front end's packages are missing: run scripts/install-deps.sh (npm ci in web/)");
  process.exit(1);
}
const checked = spawnSync(process.execPath, [tsc, "--noEmit", "-p", webDir], { stdio: "inherit" });
if (checked.status !== 0) process.exit(checked.status ?? 1);

const keyFile = values["tmdb-key-file"];
process.env.ZOZ_BUILTIN_TMDB_KEY = keyFile && existsSync(keyFile) ? readFileSync(keyFile, "utf8").trim() : "";

const { build } = await import("vite");
await build({
  root: webDir,
  configFile: join(webDir, "vite.config.ts"),
  cacheDir: join(values["out-dir"], "..", "vite-cache"),
  logLevel: "warn",
  build: { outDir: values["out-dir"], emptyOutDir: true },
});
const count = embedAssets(values["out-dir"], values.table);
console.log(`embedded ${count} front-end files`);
