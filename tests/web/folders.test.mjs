// The folders of web/src depend on each other in one direction only: the
// import graph of every source file (tests, type-only imports and
// stylesheets included), reduced to its top-level folders, has no cycle;
// inside a folder that holds folders (player/), the graph reduced to the
// places in it (each folder and each file beside them) has none either;
// and no two files import each other in a loop (a component and its
// children included).
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { dirname, isAbsolute, join, relative, resolve, sep } from "node:path";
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

// The place of a file inside `folder`: the folder or file directly in it
// that holds the file; null for a file outside it.
export function placeIn(folder, path) {
  const inside = relative(folder, path);
  if (inside === "" || inside.startsWith("..") || isAbsolute(inside)) return null;
  return inside.split(sep)[0];
}

// place -> (place it imports from -> a file that does), for the places
// `placeOf` gives the source files (null: the file is left out).
function importGraph(placeOf) {
  const graph = new Map();
  for (const file of sourceFiles()) {
    const from = placeOf(file);
    if (from === null) continue;
    const edges = graph.get(from) ?? new Map();
    graph.set(from, edges);
    for (const specifier of specifiersOf(file, readFileSync(file, "utf8"))) {
      if (!specifier.startsWith(".")) continue;
      const to = placeOf(resolveSpecifier(file, specifier));
      if (to !== null && to !== from && !edges.has(to)) edges.set(to, relative(SOURCE_ROOT, file));
    }
  }
  return graph;
}

// folder -> (folder it imports from -> a file that does).
const folderGraph = () => importGraph(folderOf);

// The folders below the top-level ones' level that hold folders
// themselves, each with the graph of its places.
function nestedFolders(folder = SOURCE_ROOT, depth = 0) {
  const folders = readdirSync(folder, { withFileTypes: true })
    .filter((entry) => entry.isDirectory())
    .map((entry) => join(folder, entry.name));
  const own = depth > 0 && folders.length > 0 ? [folder] : [];
  return [...own, ...folders.flatMap((inner) => nestedFolders(inner, depth + 1))];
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

  it("place a file in the folder or file directly inside a folder", () => {
    const player = join(SOURCE_ROOT, "player");
    assert.equal(placeIn(player, join(player, "engine", "seek-queue.ts")), "engine");
    assert.equal(placeIn(player, join(player, "player-session.ts")), "player-session.ts");
    assert.equal(placeIn(player, join(SOURCE_ROOT, "media", "media-model.ts")), null);
    assert.equal(placeIn(player, player), null);
  });

  it("hold places that import each other in one direction only, inside a folder of folders", () => {
    const folders = nestedFolders();
    assert.ok(
      folders.some((folder) => relative(SOURCE_ROOT, folder) === "player"),
      `player/ holds no folders under ${SOURCE_ROOT}`,
    );
    for (const folder of folders) {
      const graph = importGraph((file) => placeIn(folder, file));
      const cycle = findCycle(graph);
      assert.equal(cycle && `${relative(SOURCE_ROOT, folder)}: ${describeCycle(graph, cycle)}`, null);
    }
  });

  it("hold no two files that import each other in a loop", () => {
    const graph = importGraph((file) => relative(SOURCE_ROOT, file));
    assert.ok(graph.size > 100, `only ${graph.size} files found under ${SOURCE_ROOT}`);
    const cycle = findCycle(graph);
    assert.equal(cycle && describeCycle(graph, cycle), null);
  });
});
