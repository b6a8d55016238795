// The top-level folders of web/src depend on each other in one direction
// only: the import graph of every source file (tests, type-only imports and
// stylesheets included), reduced to its folders, has no cycle.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, relative, resolve, sep } from "node:path";
import { describe, it } from "node:test";

import { SOURCE_ROOT, parseSource, sourceFiles, walk } from "./source-reader.mjs";

const EXTENSIONS = ["", ".ts", ".tsx", "/index.ts", "/index.tsx"];

// Every module a file names: imports, re-exports, dynamic imports and
// import types.
export function specifiersOf(path, text) {
  const found = [];
  walk(parseSource(path, text).body, (node) => {
    if (/^(ImportDeclaration|ExportNamedDeclaration|ExportAllDeclaration|ImportExpression)$/.test(node.type)) {
      if (typeof node.source?.value === "string") found.push(node.source.value);
    } else if (node.type === "TSImportType") {
      const value = node.argument?.literal?.value ?? node.argument?.value ?? node.source?.value;
      if (typeof value === "string") found.push(value);
    }
  });
  return found;
}

// The folder of a source file; the files at the root (the entry, the test
// set-up) belong to none.
function folderOf(path) {
  const parts = relative(SOURCE_ROOT, path).split(sep);
  return parts.length > 1 ? parts[0] : null;
}

function resolveSpecifier(from, specifier) {
  for (const extension of EXTENSIONS) {
    const candidate = resolve(dirname(from), specifier + extension);
    try {
      readFileSync(candidate);
      return candidate;
    } catch {
      // The next extension.
    }
  }
  throw new Error(`${relative(SOURCE_ROOT, from)} imports ${specifier}, which is not there`);
}

// folder -> (folder it imports from -> a file that does).
function folderGraph() {
  const graph = new Map();
  for (const file of sourceFiles()) {
    const from = folderOf(file);
    if (from === null) continue;
    const edges = graph.get(from) ?? new Map();
    graph.set(from, edges);
    for (const specifier of specifiersOf(file, readFileSync(file, "utf8"))) {
      if (!specifier.startsWith(".")) continue;
      const to = folderOf(resolveSpecifier(file, specifier));
      if (to !== null && to !== from && !edges.has(to)) edges.set(to, relative(SOURCE_ROOT, file));
    }
  }
  return graph;
}

// One cycle as a list of folders (the first repeated at the end), or null.
export function findCycle(graph) {
  const state = new Map();
  const path = [];
  const visit = (folder) => {
    state.set(folder, "open");
    path.push(folder);
    for (const next of graph.get(folder)?.keys() ?? []) {
      if (state.get(next) === "open") return [...path.slice(path.indexOf(next)), next];
      if (state.get(next) === undefined) {
        const cycle = visit(next);
        if (cycle) return cycle;
      }
    }
    path.pop();
    state.set(folder, "done");
    return null;
  };
  for (const folder of [...graph.keys()].sort()) {
    if (state.get(folder) !== undefined) continue;
    const cycle = visit(folder);
    if (cycle) return cycle;
  }
  return null;
}

const describeCycle = (graph, cycle) =>
  cycle
    .slice(0, -1)
    .map((folder, index) => `${folder} -> ${cycle[index + 1]} (${graph.get(folder).get(cycle[index + 1])})`)
    .join(", ");

const graphOf = (edges) =>
  new Map(Object.entries(edges).map(([from, tos]) => [from, new Map(tos.map((to) => [to, `${from}/x.ts`]))]));

describe("the folders of the front end", () => {
  it("finds a cycle through several folders, and none in a layered graph", () => {
    const cyclic = graphOf({ app: ["player", "shell"], player: ["recent"], recent: ["app", "shell"], shell: [] });
    assert.deepEqual(findCycle(cyclic), ["app", "player", "recent", "app"]);
    assert.equal(
      describeCycle(cyclic, findCycle(cyclic)),
      "app -> player (app/x.ts), player -> recent (player/x.ts), recent -> app (recent/x.ts)",
    );
    assert.equal(findCycle(graphOf({ app: ["player", "shell"], player: ["recent", "shell"], recent: ["shell"], shell: [] })), null);
  });

  it("reads imports, re-exports, type-only imports, stylesheets and import types", () => {
    const text = [
      'import "./styles.css";',
      'import type { A } from "../a/a";',
      'import { b } from "../b/b";',
      'export { c } from "../c/c";',
      'export * from "../d/d";',
      'type E = import("../e/e").E;',
      'const f = () => import("../f/f");',
      "const g = <div />;",
    ].join("\n");
    assert.deepEqual(specifiersOf("x.tsx", text), ["./styles.css", "../a/a", "../b/b", "../c/c", "../d/d", "../e/e", "../f/f"]);
  });

  it("import each other in one direction only", () => {
    const graph = folderGraph();
    assert.ok(graph.size > 5, `only ${graph.size} folders found under ${SOURCE_ROOT}`);
    const cycle = findCycle(graph);
    assert.equal(cycle && describeCycle(graph, cycle), null);
  });
});
