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
//
// The answers' records are checked by shape too: --records prints each
// record's fields, and the type a wrapper names must agree with them
// (record-shapes.mjs says when a page type agrees). So must the events:
// --events prints the table of the events the native side sends, each
// with its payload named as an answer is; the page's event maps in
// events/events.ts (but PageEvents, the events the pages send each other)
// and the shell's own `listen` calls name exactly those events, with
// payload types that agree with their records.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { relative } from "node:path";
import { describe, it } from "node:test";

import { ShapeChecker, namedRecord, pageTypes } from "./record-shapes.mjs";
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
      const typeNode = node.typeArguments?.params?.[0] ?? node.typeParameters?.params?.[0];
      call.answerType = typeNode ? { node: typeNode, text, path } : null;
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

// The differences between the record answers' page types and the
// records' fields, one sentence each (calls whose answer is not even the
// row's by name are checkContract's).
export function checkAnswerShapes(sources, rows, records) {
  const table = new Map(rows.map((row) => [row.name, row]));
  const checker = new ShapeChecker(records, pageTypes(sources));
  for (const call of collectCalls(sources)) {
    const row = table.get(call.name);
    if (!row?.answer || !call.answerType || !isCommandsModule(call.path) || !namedRecord(row.answer)) continue;
    if (!answerMatches(call.answer, row.answer)) continue;
    checker.compare(row.answer, call.answerType, `${call.path}: ${call.name}`);
  }
  return checker.problems;
}

// The module whose maps name the events, the map of the events the pages
// send each other, and the alias that joins the maps.
const EVENTS_MODULE = "events/events.ts";
const PAGE_EVENT_MAP = "PageEvents";
const EVENT_MAP = "EventMap";

// The events the page receives, each {path, name, type ({node, text, path}
// or null where the page reads no payload), own (one of the pages' own
// events)} or {path, problem}: the members of the maps EventMap joins, and
// every `listen(...)` of the transport outside the events module that names
// its event by a text or by a constant of its file.
export function collectEvents(sources) {
  const events = [];
  for (const { path, text } of sources) {
    const body = parseSource(path, text).body;
    const constants = new Map();
    walk(body, (node) => {
      if (node.type === "VariableDeclarator" && node.id?.type === "Identifier" && node.init?.type === "Literal" && typeof node.init.value === "string") {
        constants.set(node.id.name, node.init.value);
      }
    });
    if (path === EVENTS_MODULE) {
      const maps = new Map();
      let joined = null;
      walk(body, (node) => {
        if (node.type === "TSInterfaceDeclaration") maps.set(node.id.name, node);
        if (node.type === "TSTypeAliasDeclaration" && node.id.name === EVENT_MAP) joined = node.typeAnnotation;
      });
      const names = joined?.type === "TSIntersectionType" ? joined.types.map((member) => member.typeName?.name) : [];
      if (names.length === 0) events.push({ path, problem: `${EVENT_MAP} joins no event maps` });
      for (const mapName of names) {
        const map = maps.get(mapName);
        if (!map) {
          events.push({ path, problem: `${EVENT_MAP} joins ${mapName}, which is no interface of the module` });
          continue;
        }
        for (const member of map.body.body) {
          const name = member.type === "TSPropertySignature" && member.key?.type === "Literal" ? member.key.value : null;
          if (typeof name !== "string") {
            events.push({ path, problem: `${mapName} has a member that names no event by a text` });
            continue;
          }
          const type = member.typeAnnotation?.typeAnnotation;
          events.push({ path, name, type: type ? { node: type, text, path } : null, own: mapName === PAGE_EVENT_MAP });
        }
      }
      continue;
    }
    walk(body, (node) => {
      if (node.type !== "CallExpression" || node.callee?.type !== "Identifier" || node.callee.name !== "listen") return;
      const [nameNode] = node.arguments;
      const name = nameNode?.type === "Literal" ? nameNode.value : nameNode?.type === "Identifier" ? constants.get(nameNode.name) : undefined;
      if (typeof name !== "string") {
        events.push({ path, problem: "listens to an event named by an expression, not a text or a constant" });
        return;
      }
      const type = node.typeArguments?.params?.[0] ?? node.typeParameters?.params?.[0];
      events.push({ path, name, type: type ? { node: type, text, path } : null, own: false });
    });
  }
  return events;
}

// The differences between the page's events and the native event table,
// one sentence each.
export function checkEvents(sources, eventRows, records) {
  const table = new Map(eventRows.map((row) => [row.name, row]));
  const checker = new ShapeChecker(records, pageTypes(sources));
  const problems = [];
  const received = new Set();
  for (const event of collectEvents(sources)) {
    if (event.problem) {
      problems.push(`${event.path}: ${event.problem}`);
      continue;
    }
    const row = table.get(event.name);
    if (event.own) {
      if (row) problems.push(`${event.path}: ${event.name} is sent by the native side, not by the pages`);
      continue;
    }
    if (!row) {
      problems.push(`${event.path}: ${event.name} is no event of the table`);
      continue;
    }
    received.add(event.name);
    if (event.type) checker.compare(row.payload, event.type, `${event.path}: ${event.name}`);
  }
  for (const row of eventRows) {
    if (!received.has(row.name)) problems.push(`${row.name} is received by no page`);
  }
  return [...problems, ...checker.problems];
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

function printed(flag) {
  const program = process.env.ZOZ_COMMAND_ROWS_BIN;
  assert.ok(program, "set ZOZ_COMMAND_ROWS_BIN to the program that prints the command table");
  return JSON.parse(execFileSync(program, [flag], { encoding: "utf8" }));
}

function nativeRecords() {
  const records = printed("--records");
  assert.ok(Object.keys(records).length > 40, "the records are printed");
  for (const [name, fields] of Object.entries(records)) {
    assert.ok(Array.isArray(fields) && fields.every((field) => typeof field.key === "string" && typeof field.type === "string"), `${name}: fields of a key and a type`);
    // Every codec an answer reaches says what it writes.
    assert.deepEqual(fields.filter((field) => /\bunknown\b/.test(field.type)), [], `${name}: fields of a codec that does not say`);
  }
  return records;
}

function eventRows() {
  const rows = printed("--events");
  assert.ok(Array.isArray(rows) && rows.length > 0, "the event table is an array of rows");
  for (const row of rows) assert.ok(typeof row.name === "string" && typeof row.payload === "string", `${row.name}: a name and a payload`);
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

// A few records as zoz_command_rows --records prints them, and rows and
// events that name them.
const SHAPE_RECORDS = {
  LocalCatalog: [{ key: "sources", type: "LocalSource[]" }, { key: "entries", type: "LocalMediaEntry[]" }],
  LocalSource: [
    { key: "id", type: "string" },
    { key: "scanState", type: "string" },
    { key: "scanError", type: "string | null" },
    { key: "lastScanAt", type: "number | null" },
    { key: "itemCount", type: "number" },
  ],
  LocalMediaEntry: [
    { key: "path", type: "string" },
    { key: "isAvailable", type: "boolean" },
    { key: "tags", type: "string[]" },
    { key: "extra", type: "JSON" },
  ],
  LocalScanProgress: [
    { key: "sourceId", type: "string" },
    { key: "scanned", type: "number" },
    { key: "currentPath", type: "string | null" },
  ],
  RefusedInputs: [{ key: "inputs", type: "string[]" }, { key: "message", type: "string" }],
  WindowSize: [{ key: "width", type: "number" }, { key: "height", type: "number" }],
};
const SHAPE_ROWS = [
  { name: "get_local_catalog", mode: "sync", context: [], keys: [], answer: "LocalCatalog" },
  { name: "list_local_media", mode: "sync", context: [], keys: [], answer: "LocalMediaEntry[]" },
  { name: "get_local_source", mode: "sync", context: [], keys: [], answer: "LocalSource | null" },
];
const SHAPE_EVENTS = [
  { name: "local:scan-progress", payload: "LocalScanProgress" },
  { name: "zoziveded:open-arguments", payload: "string[]" },
  { name: "zoziveded:open-arguments-refused", payload: "RefusedInputs" },
  { name: "zoz://close-requested", payload: "null" },
  { name: "zoz://resized", payload: "WindowSize" },
];

const localCommands = (lines) => ({ path: "local/local-commands.ts", text: [COMMANDS_MODULE_HEAD, ...lines].join("\n") });
const MENDED_RECORD_LINES = [
  'export type LocalScanState = "idle" | "running";',
  "export interface LocalSource { id: string; scanState: LocalScanState; scanError: string | null; lastScanAt?: number | null; [key: string]: unknown }",
  "interface Entry { path: string; isAvailable: boolean | null; tags: readonly string[]; extra: { any: number } }",
  "export interface LocalCatalog { sources: LocalSource[]; entries: Array<Entry> }",
  'export const getLocalCatalog = () => invoke<LocalCatalog>("get_local_catalog");',
  'export const listLocalMedia = () => invoke<Entry[]>("list_local_media");',
  'export const getLocalSource = () => invoke<LocalSource | null>("get_local_source");',
];

describe("the records and the events by shape", () => {
  it("reports an answer's page type that disagrees with its record's fields", () => {
    const broken = localCommands([
      'export type LocalScanState = "idle" | "running";',
      "export interface LocalSource { id: string; scanState: LocalScanState; scanErorr: string | null; lastScanAt?: number; itemCount: string }",
      "interface Entry { path: string; isAvailable: boolean; tags: string }",
      "export interface LocalCatalog { sources: LocalSource[]; entries: Entry }",
      'export const getLocalCatalog = () => invoke<LocalCatalog>("get_local_catalog");',
      'export const listLocalMedia = () => invoke<{ path: number }[]>("list_local_media");',
    ]);
    // Answers that are not the row's by name are checkContract's to tell.
    assert.deepEqual(checkAnswerShapes([broken], SHAPE_ROWS, SHAPE_RECORDS), [
      "local/local-commands.ts: LocalSource names scanErorr, a field the record does not write",
      "local/local-commands.ts: LocalSource.lastScanAt is number | null, but the page's type (number) does not take null",
      "local/local-commands.ts: LocalSource.itemCount is number, but the page's type is string",
      "local/local-commands.ts: LocalCatalog.entries is LocalMediaEntry[], but the page's type is Entry",
    ]);
    // Put right, it agrees: literals for a text, a wider type than the
    // record writes, a field left out, any type for a JSON field.
    assert.deepEqual(checkAnswerShapes([localCommands(MENDED_RECORD_LINES)], SHAPE_ROWS, SHAPE_RECORDS), []);
  });

  it("reports a field renamed on either side and a record the page reads by another shape", () => {
    const renamedNatively = { ...SHAPE_RECORDS, LocalSource: SHAPE_RECORDS.LocalSource.map((field) => (field.key === "scanError" ? { ...field, key: "lastError" } : field)) };
    assert.deepEqual(checkAnswerShapes([localCommands(MENDED_RECORD_LINES)], SHAPE_ROWS, renamedNatively), [
      "local/local-commands.ts: LocalSource names scanError, a field the record does not write",
    ]);
    const retyped = { ...SHAPE_RECORDS, LocalMediaEntry: SHAPE_RECORDS.LocalMediaEntry.map((field) => (field.key === "tags" ? { ...field, type: "LocalSource | null" } : field)) };
    assert.deepEqual(checkAnswerShapes([localCommands(MENDED_RECORD_LINES)], SHAPE_ROWS, retyped), [
      "local/local-commands.ts: Entry (the record LocalMediaEntry).tags is LocalSource | null, but the page's type (string[]) does not take null",
      "local/local-commands.ts: Entry (the record LocalMediaEntry).tags is the record LocalSource, but the page's type is string[]",
    ]);
    const mapped = localCommands([
      "export interface LocalCatalog { sources: Record<string, string>[]; entries: unknown }",
      'export const getLocalCatalog = () => invoke<LocalCatalog>("get_local_catalog");',
    ]);
    assert.deepEqual(checkAnswerShapes([mapped], SHAPE_ROWS, SHAPE_RECORDS), [
      "local/local-commands.ts: LocalCatalog.sources[] (the record LocalSource as Record<string, string>).scanError is string | null, but the page's type (string) does not take null",
      "local/local-commands.ts: LocalCatalog.sources[] (the record LocalSource as Record<string, string>).lastScanAt is number | null, but the page's type (string) does not take null",
      "local/local-commands.ts: LocalCatalog.sources[] (the record LocalSource as Record<string, string>).lastScanAt is number, but the page's type is string",
      "local/local-commands.ts: LocalCatalog.sources[] (the record LocalSource as Record<string, string>).itemCount is number, but the page's type is string",
    ]);
  });

  const eventsModule = (maps) => ({
    path: "events/events.ts",
    text: [
      'import type { LocalSource } from "../local/local-commands";',
      ...maps,
      "export type EventMap = NativeEvents & PageEvents & WindowEvents;",
    ].join("\n"),
  });
  const windowEvents = (lines) => ({ path: "shell/window-events.ts", text: ['import { listen } from "./transport";', ...lines].join("\n") });
  const MENDED_WINDOW_EVENTS = windowEvents([
    'export const CLOSE_REQUESTED_EVENT = "zoz://close-requested";',
    "export interface WindowSize { width: number; height: number }",
    "export const onClose = () => listen(CLOSE_REQUESTED_EVENT, () => {});",
    'export const onResized = () => listen<WindowSize>("zoz://resized", () => {});',
  ]);
  const MENDED_EVENTS = eventsModule([
    "export interface LocalScanProgress { sourceId: string; scanned: number; currentPath: string | null }",
    "export interface NativeEvents {",
    '  "local:scan-progress": LocalScanProgress;',
    '  "zoziveded:open-arguments": string[];',
    '  "zoziveded:open-arguments-refused": { inputs: string[]; message: string };',
    "}",
    'export interface PageEvents { "zoziveded:playback-progress-flushed": { requestId: string } }',
    "export interface WindowEvents {}",
  ]);

  it("reports an event's payload type that disagrees with its record, and events outside the table", () => {
    const broken = eventsModule([
      "export interface LocalScanProgress { sourceId: string; scaned: number; currentPath: string }",
      "export interface NativeEvents {",
      '  "local:scan-progress": LocalScanProgress;',
      '  "zoziveded:open-arguments": string;',
      '  "zoziveded:open-arguments-refused": { inputs: string[]; text: string };',
      '  "library:scan-progres": LocalSource;',
      "}",
      'export interface PageEvents { "zoz://resized": { width: number } }',
      "export interface WindowEvents {}",
    ]);
    const brokenWindow = windowEvents([
      "export const onClose = (name: string) => listen(name, () => {});",
      'export const onResized = () => listen<{ width: string }>("zoz://resized", () => {});',
    ]);
    assert.deepEqual(checkEvents([broken, brokenWindow], SHAPE_EVENTS, SHAPE_RECORDS), [
      "events/events.ts: library:scan-progres is no event of the table",
      "events/events.ts: zoz://resized is sent by the native side, not by the pages",
      "shell/window-events.ts: listens to an event named by an expression, not a text or a constant",
      "zoz://close-requested is received by no page",
      "events/events.ts: LocalScanProgress names scaned, a field the record does not write",
      "events/events.ts: LocalScanProgress.currentPath is string | null, but the page's type (string) does not take null",
      "events/events.ts: zoziveded:open-arguments is string[], but the page's type is string",
      "events/events.ts: zoziveded:open-arguments-refused (the record RefusedInputs) names text, a field the record does not write",
      "shell/window-events.ts: zoz://resized (the record WindowSize).width is number, but the page's type is string",
    ]);
    assert.deepEqual(checkEvents([MENDED_EVENTS, MENDED_WINDOW_EVENTS], SHAPE_EVENTS, SHAPE_RECORDS), []);
  });

  it("reports an event's payload field renamed natively", () => {
    const renamed = { ...SHAPE_RECORDS, LocalScanProgress: SHAPE_RECORDS.LocalScanProgress.map((field) => (field.key === "scanned" ? { ...field, key: "scannedFiles" } : field)) };
    assert.deepEqual(checkEvents([MENDED_EVENTS, MENDED_WINDOW_EVENTS], SHAPE_EVENTS, renamed), [
      "events/events.ts: LocalScanProgress names scanned, a field the record does not write",
    ]);
  });

  it("finds the page's answer types in agreement with the native records", () => {
    const sources = pageSources();
    const rows = commandRows();
    const records = nativeRecords();
    // Every record an answer names is printed, and so is every record a
    // printed field names.
    const named = [...rows.map((row) => row.answer), ...Object.values(records).flatMap((fields) => fields.map((field) => field.type))];
    assert.deepEqual(named.map(namedRecord).filter((name) => name !== null && !(name in records)), []);
    assert.deepEqual(checkAnswerShapes(sources, rows, records), []);
  });

  it("finds the page's events to be the table's, their payloads in agreement with the native records", () => {
    const sources = pageSources();
    const events = eventRows();
    const records = nativeRecords();
    assert.deepEqual(events.map((event) => namedRecord(event.payload)).filter((name) => name !== null && !(name in records)), []);
    // The pages' own events between windows stay theirs.
    assert.ok(collectEvents(sources).some((event) => event.own), "the pages' own events are read");
    assert.deepEqual(checkEvents(sources, events, records), []);
  });
});
