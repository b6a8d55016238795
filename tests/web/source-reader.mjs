// Reading the front end's sources for the checks of its shape: the source
// files of web/src and their syntax trees (parsed by the bundler's own
// TypeScript parser from web/node_modules).
import { readFileSync, readdirSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

export const WEB_DIR = process.env.ZOZ_WEB_DIR ?? resolve(dirname(fileURLToPath(import.meta.url)), "..", "..", "web");
export const SOURCE_ROOT = join(WEB_DIR, "src");

const { parseAst } = await import(
  pathToFileURL(createRequire(join(WEB_DIR, "package.json")).resolve("rolldown/parseAst")).href
);

// Every TypeScript source under `folder` (declaration files left out).
export function sourceFiles(folder = SOURCE_ROOT) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx)$/.test(entry.name) && !entry.name.endsWith(".d.ts") ? [path] : [];
  });
}

export function parseSource(path, text = readFileSync(path, "utf8")) {
  return parseAst(text, { lang: path.endsWith(".tsx") ? "tsx" : "ts" }, path);
}

// Calls `visit` for every node of a syntax tree, with its parent.
export function walk(node, visit, parent = null) {
  if (Array.isArray(node)) {
    for (const child of node) walk(child, visit, parent);
    return;
  }
  if (typeof node !== "object" || node === null) return;
  if (typeof node.type === "string") visit(node, parent);
  for (const [key, value] of Object.entries(node)) {
    if (key !== "type" && typeof value === "object") walk(value, visit, typeof node.type === "string" ? node : parent);
  }
}
