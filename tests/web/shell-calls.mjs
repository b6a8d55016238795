// The shell's own commands the pages call: every text "plugin:<facility>|<name>"
// that a source of web/src (tests left out) hands to `invoke`, with the
// argument keys of each call. The tests of both shells read this list, so
// a call a page begins to make is noticed there.
//
// Run as a program, it prints the list as JSON:
//   [{"name": "window|minimize", "keys": ["label"], "files": ["shell/shell-commands.ts"]}, ...]
import { readFileSync } from "node:fs";
import { relative } from "node:path";
import { fileURLToPath } from "node:url";

import { SOURCE_ROOT, parseSource, sourceFiles, walk } from "./source-reader.mjs";

const PREFIX = "plugin:";

function keysOf(node) {
  if (node?.type !== "ObjectExpression") return [];
  return node.properties.flatMap((property) => {
    if (property.type !== "Property" || property.computed) return [];
    if (property.key?.type === "Identifier") return [property.key.name];
    return property.key?.type === "Literal" ? [String(property.key.value)] : [];
  });
}

export function shellCommandCalls(root = SOURCE_ROOT) {
  const found = new Map();
  for (const path of sourceFiles(root)) {
    if (/\.test\.tsx?$/.test(path)) continue;
    const file = relative(root, path);
    walk(parseSource(path, readFileSync(path, "utf8")).body, (node) => {
      if (node.type !== "CallExpression" || node.callee?.type !== "Identifier" || node.callee.name !== "invoke") return;
      const [nameNode, argsNode] = node.arguments;
      if (nameNode?.type !== "Literal" || typeof nameNode.value !== "string" || !nameNode.value.startsWith(PREFIX)) return;
      const name = nameNode.value.slice(PREFIX.length);
      const call = found.get(name) ?? { name, keys: [], files: [] };
      for (const key of keysOf(argsNode)) if (!call.keys.includes(key)) call.keys.push(key);
      if (!call.files.includes(file)) call.files.push(file);
      found.set(name, call);
    });
  }
  return [...found.values()].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  process.stdout.write(`${JSON.stringify(shellCommandCalls())}\n`);
}
