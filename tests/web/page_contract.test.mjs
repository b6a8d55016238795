// The pages' calls against the native command table: every command name a
// commands module of web/src sends has a row (or waits for one in the list
// below), every argument key it sends is one of the row's keys, the answer
// type it names (`invoke<T>`) is the row's answer, no other module names a
// native command, and every command of the table but those the pages never
// send is sent by some page. The shell's own commands ("plugin:...") are
// the shell's business, not the table's.
//
// The table comes from the program that prints it, zoz_command_rows
// (ZOZ_COMMAND_ROWS_BIN) --answers: an array in table order of
// {"name", "mode", "context", "keys", "answer"}. An answer is named as the
// page's types name it: a record by its table's name (the page's interface
// of that name), "T[]", "T | null", "null" (the page may say void),
// "string", "boolean", "number", "JSON" (a value the page itself stored,
// which the page calls JsonValue), "bytes" (sent by invokeBytes).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { relative } from "node:path";
import { describe, it } from "node:test";

import { SOURCE_ROOT, parseSource, sourceFiles, walk } from "./source-reader.mjs";

// Commands the pages already call whose rows come with the areas still to
// be built. A row that lands takes its name off this list.
export const PENDING_COMMANDS = [];

// The native commands no page sends: the program's own, and those the
// pages leave to other callers. Every other command has a page that sends it.
export const NOT_SENT_BY_PAGES = [
  "greet", "get_native_video_available", "get_playback_core_projection", "seek_playback_core_chapter",
  "set_playback_core_equalizer", "stop_playback_core", "remove_local_source", "clear_media_cache",
  "restore_qel_session", "set_qel_file_star", "set_qel_hidden_visibility", "get_qel_hidden_content_capability",
  "scan_library", "scrape_library", "music_get_library", "music_list_tracks", "music_count_tracks",
  "music_list_unmatched", "music_tracks_by_ids", "music_get_featured", "music_report_play",
  "music_update_duration", "music_cancel_job", "music_stream_url", "music_enrich_covers",
  "music_artist_image_candidates", "music_cover_candidates",
];
// Commands a page is to send that no page sends yet; the wrapper that
// lands takes its name off this list.
export const UNSENT_COMMANDS = [];

// A module that may name native commands: a commands module.
const isCommandsModule = (path) => /-commands\.ts$/.test(path);
const isTest = (path) => /\.test\.tsx?$/.test(path);

function keyName(property) {
  if (property.computed) return null;
  if (property.key?.type === "Identifier") return property.key.name;
  if (property.key?.type === "Literal" && typeof property.key.value === "string") return property.key.value;
  return null;
}

// The transport's functions that call a native command by its name.
const CALLERS = new Set(["invoke", "invokeBytes"]);

// The answer type a call names, `invoke<T>(...)`, as its text with blanks
// squeezed, or null when it names none.
function answerTypeOf(call, text) {
  const typeNode = call.typeArguments?.params?.[0] ?? call.typeParameters?.params?.[0];
  if (!typeNode) return null;
  return text.slice(typeNode.start, typeNode.end).replace(/\s+/g, " ").trim();
}

// Whether the type a wrapper names is the row's answer.
function answerMatches(named, answer) {
  const squeeze = (type) => type.replace(/\s+/g, "");
  if (answer === "JSON") return named === "JsonValue";
  if (answer === "null") return named === "null" || named === "void";
  return squeeze(named) === squeeze(answer);
}

// Every `invoke(...)` and `invokeBytes(...)` of the given sources: its
// command name and the keys of its arguments, or what keeps them from
// being read.
export function collectCalls(sources) {
  const calls = [];
  for (const { path, text } of sources) {
    walk(parseSource(path, text).body, (node) => {
      if (node.type !== "CallExpression" || node.callee?.type !== "Identifier" || !CALLERS.has(node.callee.name)) return;
      const [nameNode, argsNode] = node.arguments;
      const call = { path, name: null, keys: [], answer: answerTypeOf(node, text), bytes: node.callee.name === "invokeBytes", problem: null };
      if (nameNode?.type !== "Literal" || typeof nameNode.value !== "string") {
        call.problem = "names its command by an expression, not a text";
      } else {
        call.name = nameNode.value;
        if (argsNode === undefined) call.keys = [];
        else if (argsNode.type !== "ObjectExpression") call.problem = "passes its arguments as an expression, not an object of keys";
        else {
          for (const property of argsNode.properties) {
            const key = property.type === "Property" ? keyName(property) : null;
            if (key === null) call.problem = "passes an argument key that cannot be read (a spread or a computed key)";
            else call.keys.push(key);
          }
        }
      }
      calls.push(call);
    });
  }
  return calls;
}

// The differences between the calls and the table, one sentence each.
export function checkContract(sources, rows, pending = PENDING_COMMANDS) {
  const table = new Map(rows.map((row) => [row.name, row]));
  const problems = [];
  const used = new Set();
  for (const call of collectCalls(sources)) {
    if (call.name?.startsWith("plugin:")) continue;
    const where = call.path;
    if (call.problem && call.name === null) {
      if (!where.endsWith("shell/transport.ts")) problems.push(`${where}: ${call.problem}`);
      continue;
    }
    if (!isCommandsModule(where)) {
      problems.push(`${where}: names the native command ${call.name}; only a commands module (*-commands.ts) may`);
      continue;
    }
    used.add(call.name);
    if (call.problem) {
      problems.push(`${where}: ${call.name} ${call.problem}`);
      continue;
    }
    const row = table.get(call.name);
    if (!row) {
      if (!pending.includes(call.name)) problems.push(`${where}: ${call.name} is no command of the table`);
      continue;
    }
    if (pending.includes(call.name)) problems.push(`${call.name} has a row now: take it off the pending list`);
    for (const key of call.keys) {
      if (!row.keys.includes(key)) problems.push(`${where}: ${call.name} sends the key ${key}, which its row does not read (${row.keys.join(", ") || "none"})`);
    }
    if (row.answer === undefined) continue;
    if (call.bytes || row.answer === "bytes") {
      if (!call.bytes || row.answer !== "bytes") problems.push(`${where}: ${call.name} answers ${row.answer}, sent by ${call.bytes ? "invokeBytes" : "invoke"}`);
    } else if (call.answer === null) {
      problems.push(`${where}: ${call.name} names no answer type; its row answers ${row.answer}`);
    } else if (!answerMatches(call.answer, row.answer)) {
      problems.push(`${where}: ${call.name} expects ${call.answer}, but its row answers ${row.answer}`);
    }
  }
  for (const name of pending) {
    if (!used.has(name)) problems.push(`${name} is on the pending list but no page sends it`);
  }
  return problems;
}

function commandRows() {
  const program = process.env.ZOZ_COMMAND_ROWS_BIN;
  assert.ok(program, "set ZOZ_COMMAND_ROWS_BIN to the program that prints the command table");
  const rows = JSON.parse(execFileSync(program, ["--answers"], { encoding: "utf8" }));
  assert.ok(Array.isArray(rows) && rows.length > 0, "the table is an array of rows");
  for (const row of rows) {
    assert.equal(typeof row.name, "string");
    assert.ok(row.mode === "sync" || row.mode === "async", `${row.name}: mode ${row.mode}`);
    assert.ok(Array.isArray(row.context) && Array.isArray(row.keys), `${row.name}: context and keys are arrays`);
    assert.equal(typeof row.answer, "string", `${row.name}: the row names its answer`);
  }
  return rows;
}

const pageSources = () =>
  sourceFiles()
    .filter((path) => !isTest(path))
    .map((path) => ({ path: relative(SOURCE_ROOT, path), text: readFileSync(path, "utf8") }));

const FIXTURE_ROWS = [
  { name: "get_local_catalog", mode: "sync", context: [], keys: [] },
  { name: "scan_local_source", mode: "async", context: ["app"], keys: ["sourceId"] },
  { name: "get_local_media_thumbnail", mode: "async", context: [], keys: ["path", "position"] },
  { name: "get_playback_core_video_frame_binary", mode: "sync", context: ["window"], keys: [] },
];

// A copy of a few commands modules and a page with one mistake of each
// kind, and the same copy with its mistakes put right.
const COMMANDS_MODULE_HEAD = 'import { invoke, invokeBytes } from "../shell/transport";';
const BROKEN_COPY = [
  {
    path: "local/local-commands.ts",
    text: [
      COMMANDS_MODULE_HEAD,
      'export const getLocalCatalog = () => invoke<LocalCatalog>("get_local_catalgo");',
      'export const scanLocalSource = (sourceId: string) => invoke("scan_local_source", { sourceID: sourceId });',
      'export const getThumbnail = (path: string, position: number) => invoke("get_local_media_thumbnail", { path, position });',
      'export const spread = (args: object) => invoke("get_local_media_thumbnail", { ...args });',
      'export const frame = () => invokeBytes("get_playback_core_video_frme_binary");',
      'export const frameAt = (at: number) => invokeBytes("get_playback_core_video_frame_binary", { at });',
      'export const closeWindow = () => invoke("plugin:window|close", { label: "main" });',
    ].join("\n"),
  },
  { path: "local/LocalMediaPage.tsx", text: 'const scan = () => invoke("scan_local_source", { sourceId: "s" });' },
  { path: "cloud/cloud-commands.ts", text: 'export const list = () => invoke("list_qel_files", { parentId: "0" });' },
];
const MENDED_COPY = [
  {
    path: "local/local-commands.ts",
    text: [
      COMMANDS_MODULE_HEAD,
      'export const getLocalCatalog = () => invoke<LocalCatalog>("get_local_catalog");',
      'export const scanLocalSource = (sourceId: string) => invoke("scan_local_source", { sourceId });',
      'export const getThumbnail = (path: string, position: number) => invoke("get_local_media_thumbnail", { path, position });',
      'export const atStart = (args: { path: string }) => invoke("get_local_media_thumbnail", { path: args.path, position: 0 });',
      'export const frame = () => invokeBytes("get_playback_core_video_frame_binary");',
      'export const closeWindow = () => invoke("plugin:window|close", { label: "main" });',
    ].join("\n"),
  },
  { path: "local/LocalMediaPage.tsx", text: 'const scan = () => scanLocalSource("s");' },
  BROKEN_COPY[2],
];

describe("the pages' calls against the command table", () => {
  it("reports a misspelt command, a wrong key, an unreadable call and a command named outside a commands module", () => {
    assert.deepEqual(checkContract(BROKEN_COPY, FIXTURE_ROWS, ["list_qel_files", "music_get_snapshot"]), [
      "local/local-commands.ts: get_local_catalgo is no command of the table",
      "local/local-commands.ts: scan_local_source sends the key sourceID, which its row does not read (sourceId)",
      "local/local-commands.ts: get_local_media_thumbnail passes an argument key that cannot be read (a spread or a computed key)",
      "local/local-commands.ts: get_playback_core_video_frme_binary is no command of the table",
      "local/local-commands.ts: get_playback_core_video_frame_binary sends the key at, which its row does not read (none)",
      "local/LocalMediaPage.tsx: names the native command scan_local_source; only a commands module (*-commands.ts) may",
      "music_get_snapshot is on the pending list but no page sends it",
    ]);
    // Put right, the same copy passes: the pending command waits for its row.
    assert.deepEqual(checkContract(MENDED_COPY, FIXTURE_ROWS, ["list_qel_files"]), []);
    // A pending command whose row has landed must leave the list.
    const landed = [...FIXTURE_ROWS, { name: "list_qel_files", mode: "async", context: [], keys: ["parentId"] }];
    assert.deepEqual(checkContract(MENDED_COPY, landed, ["list_qel_files"]), [
      "list_qel_files has a row now: take it off the pending list",
    ]);
    assert.deepEqual(checkContract(MENDED_COPY, landed, []), []);
  });

  it("reports a wrapper whose answer type is not its row's", () => {
    const rows = [
      { name: "get_local_catalog", mode: "sync", context: [], keys: [], answer: "LocalCatalog" },
      { name: "list_local_media_siblings", mode: "sync", context: [], keys: ["path"], answer: "LocalMediaSibling[]" },
      { name: "get_local_media_thumbnail", mode: "async", context: [], keys: ["path"], answer: "string | null" },
      { name: "remove_local_source", mode: "sync", context: [], keys: ["sourceId"], answer: "null" },
      { name: "read_client_state", mode: "sync", context: [], keys: ["name"], answer: "JSON" },
      { name: "get_playback_core_video_frame_binary", mode: "sync", context: ["window"], keys: [], answer: "bytes" },
    ];
    const module = (lines) => [{ path: "local/local-commands.ts", text: [COMMANDS_MODULE_HEAD, ...lines].join("\n") }];
    const broken = module([
      'export const catalog = () => invoke<LocalCatalogSnapshot>("get_local_catalog");',
      'export const siblings = (path: string) => invoke<LocalMediaSibling>("list_local_media_siblings", { path });',
      'export const thumbnail = (path: string) => invoke<string>("get_local_media_thumbnail", { path });',
      'export const remove = (sourceId: string) => invoke<unknown>("remove_local_source", { sourceId });',
      'export const state = (name: string) => invoke<unknown>("read_client_state", { name });',
      'export const untyped = () => invoke("get_local_catalog");',
      'export const frame = () => invoke<Uint8Array>("get_playback_core_video_frame_binary");',
    ]);
    assert.deepEqual(checkContract(broken, rows, []), [
      "local/local-commands.ts: get_local_catalog expects LocalCatalogSnapshot, but its row answers LocalCatalog",
      "local/local-commands.ts: list_local_media_siblings expects LocalMediaSibling, but its row answers LocalMediaSibling[]",
      "local/local-commands.ts: get_local_media_thumbnail expects string, but its row answers string | null",
      "local/local-commands.ts: remove_local_source expects unknown, but its row answers null",
      "local/local-commands.ts: read_client_state expects unknown, but its row answers JSON",
      "local/local-commands.ts: get_local_catalog names no answer type; its row answers LocalCatalog",
      "local/local-commands.ts: get_playback_core_video_frame_binary answers bytes, sent by invoke",
    ]);
    const mended = module([
      'export const catalog = () => invoke<LocalCatalog>("get_local_catalog");',
      'export const siblings = (path: string) => invoke<LocalMediaSibling[]>("list_local_media_siblings", { path });',
      'export const thumbnail = (path: string) => invoke<string | null>("get_local_media_thumbnail", { path });',
      'export const remove = (sourceId: string) => invoke<void>("remove_local_source", { sourceId });',
      'export const state = (name: string) => invoke<JsonValue>("read_client_state", { name });',
      'export const frame = () => invokeBytes("get_playback_core_video_frame_binary");',
    ]);
    assert.deepEqual(checkContract(mended, rows, []), []);
  });

  it("finds every call of the pages and reports nothing against the native table", () => {
    const sources = pageSources();
    const calls = collectCalls(sources).filter((call) => !call.name?.startsWith("plugin:") && call.name !== null);
    assert.ok(calls.length > 60, `only ${calls.length} native calls found under ${SOURCE_ROOT}`);
    // The video frame travels as bytes: its call is read as well.
    assert.ok(calls.some((call) => call.name === "get_playback_core_video_frame_binary"), "the byte call of the video frame is found");
    assert.deepEqual(checkContract(sources, commandRows()), []);
  });

  it("sends every command of the table but those no page sends", () => {
    const rows = commandRows();
    const sent = new Set(collectCalls(pageSources()).map((call) => call.name));
    assert.equal(rows.length - NOT_SENT_BY_PAGES.length, 136);
    assert.deepEqual(
      {
        unsent: rows.map((row) => row.name).filter((name) => !sent.has(name) && !NOT_SENT_BY_PAGES.includes(name) && !UNSENT_COMMANDS.includes(name)),
        sentThoughNeverSent: NOT_SENT_BY_PAGES.filter((name) => sent.has(name)),
        sentNowTakeOffTheList: UNSENT_COMMANDS.filter((name) => sent.has(name)),
        noRow: [...NOT_SENT_BY_PAGES, ...UNSENT_COMMANDS].filter((name) => !rows.some((row) => row.name === name)),
      },
      { unsent: [], sentThoughNeverSent: [], sentNowTakeOffTheList: [], noRow: [] },
    );
  });
});
