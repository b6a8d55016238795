// Every command of the table called through the bridge's HTTP interface
// with generated hostile payloads: missing keys, values of the wrong type,
// null for required members, out-of-range and non-finite numbers, deep
// nesting, invalid UTF-8, text that is no JSON and byte payloads. Each
// call gets one answer: where the payload cannot be decoded, exactly the
// argument error of the key decoding stops at; otherwise the command's
// result or its error object. The bridge keeps serving. Every service
// address points at a closed port, so nothing leaves the machine.
import assert from "node:assert/strict";
import { Agent, request } from "node:http";
import { after, before, describe, it } from "node:test";

import { bridgeSuite, closedServices } from "./harness.mjs";
import { listedCommands } from "./surface-support.mjs";

const deep = (open, inner, close, depth) => open.repeat(depth) + inner + close.repeat(depth);
const LONG_TEXT = `"${"x".repeat(64 * 1024)}"`;

// Member values that a decoder of the type refuses (JSON texts).
const REFUSED = {
  text: ["5", "true", "[]", "{}", '{"text":"x"}'],
  bool: ['"true"', "1", "0", "[]"],
  double: ['"1"', "true", "[]", '{"value":1}'],
  float: ['"1"', "false", "[1]"],
  int32: ["1.5", "2147483648", "-2147483649", '"7"', "1e2"],
  int64: ["1.5", "9223372036854775808", "-9223372036854775809", '"7"', "-0.5"],
  uint64: ["-1", "1.5", "18446744073709551616", '"7"'],
  "text list": ['"x"', "[1]", "[null]", '{"0":"x"}', '["x", 2]'],
  "float list": ['"x"', '["a"]', "[true]", "1.5"],
  JSON: [],
};
const RECORD_REFUSED = ['"x"', "5", "true", '"{}"'];
const refusedFor = (arg) => [...(REFUSED[arg.type] ?? RECORD_REFUSED), ...(arg.optional || arg.type === "JSON" ? [] : ["null"])];

// Values of no type in particular: each may or may not decode.
const ANY_VALUES = [
  "null", "0", "-0.0", "-1", "1e308", "-1e308", "1e999", "-1e999", "9223372036854775807",
  '""', '"   "', '"a\\u0000b"', '"\\ud800"', '"\\udfff\\ud800"', '"../../../../etc/passwd"', LONG_TEXT,
  '["x", 1, null]', '{"id": {"id": []}}', deep("[", "", "]", 20_000), deep('{"a":', "1", "}", 20_000),
];
// Whole payloads that are no JSON object, or no JSON at all: every member is missing.
const NO_OBJECT = ["", "{", "null", "[]", '"text"', "7", "NaN", '{"a": Infinity}', "[1, 2", deep("[", "", "]", 200_000)];

// How a call must be answered: the argument error for `key`, or anything
// well-formed (a result, the command's error object, or an argument error
// of the command).
const argumentError = (name, key, detail) => ({ name, key, detail });
const anyAnswer = (name) => ({ name });

// The key decoding stops at for a payload whose members are `members` (a
// map from key to whether its value is refused): the first key that is
// refused, or missing and required.
function failingKey(row, members) {
  for (const arg of row.args) {
    if (arg.key in members) {
      if (members[arg.key]) return arg.key;
    } else if (!arg.optional) {
      return arg.key;
    }
  }
  return null;
}
const expectFor = (row, members) => {
  const key = failingKey(row, members);
  return key === null ? anyAnswer(row.name) : argumentError(row.name, key);
};
const objectOf = (entries) => `{${entries.map(([key, value]) => `${JSON.stringify(key)}: ${value}`).join(", ")}}`;

// Every payload of one command, each with how it must be answered.
function payloadsFor(row) {
  const out = [];
  const add = (body, expect, type = "application/json") => out.push({ body, expect, type });
  for (const text of NO_OBJECT) add(text, expectFor(row, {}));
  // Invalid UTF-8, in a key and in a value: not JSON text, so no member is there.
  add(Buffer.from([0x7b, 0x22, 0xff, 0xfe, 0x22, 0x3a, 0x31, 0x7d]), expectFor(row, {}));
  if (row.args.length > 0) {
    add(Buffer.concat([Buffer.from(`{"${row.args[0].key}": "`), Buffer.from([0xc3, 0x28, 0xff]), Buffer.from('"}')]), expectFor(row, {}));
  }
  // A byte payload: every JSON argument fails on it, the first one first.
  const first = row.args[0]?.key;
  add(
    Buffer.from([0x50, 0x51, 0x45, 0x4c, 0x00, 0xff]),
    first === undefined
      ? anyAnswer(row.name)
      : argumentError(row.name, first, `command ${row.name} expected a value for key ${first} but the IPC call used a bytes payload`),
    "application/octet-stream",
  );
  for (const arg of row.args) {
    for (const value of refusedFor(arg)) add(objectOf([[arg.key, value]]), expectFor(row, { [arg.key]: true }));
    for (const value of ANY_VALUES) add(objectOf([[arg.key, value]]), anyAnswer(row.name));
  }
  // Every key at once with one value: refused by every key, or of no type in particular.
  const shared = ['"\\u0000"', "[[]]", "-1", "1.5", "null", '"x"', "true"].filter((v) => row.args.length > 0);
  for (const value of shared) {
    const refusedBy = Object.fromEntries(row.args.map((arg) => [arg.key, refusedFor(arg).includes(value)]));
    const all = objectOf(row.args.map((arg) => [arg.key, value]));
    add(all, Object.values(refusedBy).every(Boolean) ? expectFor(row, refusedBy) : anyAnswer(row.name));
  }
  // Members no argument names only.
  add(objectOf([["__extra", "1"], ["", "2"]]), expectFor(row, {}));
  return out;
}

describe("generated payloads through the bridge", () => {
  let bridge;
  const agent = new Agent({ keepAlive: true, maxSockets: 4 });
  const suite = bridgeSuite({ env: closedServices(), browser: false });
  before(() => ({ bridge } = suite));
  after(() => agent.destroy());

  // One POST /ipc/<name>; resolves {status, outcome, text}.
  const post = (name, body, type, label = "main") =>
    new Promise((resolve, reject) => {
      const req = request(
        {
          agent,
          host: "127.0.0.1",
          port: bridge.port,
          method: "POST",
          path: `/ipc/${encodeURIComponent(name)}`,
          headers: { "X-Zoz-Token": bridge.token, "X-Zoz-Label": label, "Content-Type": type, "Content-Length": Buffer.byteLength(body) },
          timeout: 60_000,
        },
        (res) => {
          const chunks = [];
          res.on("data", (chunk) => chunks.push(chunk));
          res.on("end", () => resolve({ status: res.statusCode, outcome: res.headers["x-zoz-outcome"], text: Buffer.concat(chunks).toString("utf8") }));
        },
      );
      req.on("timeout", () => req.destroy(new Error("no answer within a minute")));
      req.on("error", reject);
      req.end(body);
    });

  // What is wrong with an answer, or null.
  function judge(answer, expect) {
    if (answer.status === 200 && answer.outcome === "resolve") {
      if (expect.key !== undefined) return `resolved, where the argument error for ${expect.key} was due`;
      try {
        JSON.parse(answer.text);
      } catch {
        return `resolved with no JSON: ${answer.text.slice(0, 100)}`;
      }
      return null;
    }
    if (answer.status === 200 && answer.outcome === "resolve-bytes") return expect.key === undefined ? null : "resolved with bytes";
    if (answer.status !== 422 || answer.outcome !== "reject") return `answered ${answer.status} ${answer.outcome}`;
    let value;
    try {
      value = JSON.parse(answer.text);
    } catch {
      return `rejected with no JSON: ${answer.text.slice(0, 100)}`;
    }
    if (typeof value === "string") {
      const match = /^invalid args `([^`]*)` for command `([^`]*)`: (.+)$/s.exec(value);
      if (!match) return `rejected with ${value.slice(0, 160)}`;
      if (match[2] !== expect.name) return `the argument error of another command: ${value.slice(0, 160)}`;
      if (expect.key !== undefined && match[1] !== expect.key) return `the argument error for ${match[1]}, where ${expect.key} was due`;
      if (expect.detail !== undefined && match[3] !== expect.detail) return `the detail ${match[3]}`;
      return null;
    }
    if (expect.key !== undefined) return `rejected with ${answer.text.slice(0, 160)}, where the argument error for ${expect.key} was due`;
    const keys = value && typeof value === "object" ? Object.keys(value) : [];
    if (keys.join() !== "code,message,retryable" || typeof value.code !== "string" || typeof value.message !== "string" || typeof value.retryable !== "boolean") {
      return `rejected with no error object: ${answer.text.slice(0, 160)}`;
    }
    return null;
  }

  it("answers every call of every command exactly once, and keeps serving", async () => {
    const rows = listedCommands().filter((row) => row.name !== "exit_application");
    assert.equal(rows.length, 162);
    const problems = [];
    let calls = 0;
    for (const row of rows) {
      const payloads = payloadsFor(row);
      // Four calls at a time, each on a connection of its own; a second
      // answer to one call would be read as the answer of the next.
      for (let i = 0; i < payloads.length; i += 4) {
        const batch = payloads.slice(i, i + 4);
        const answers = await Promise.all(batch.map((p) => post(row.name, p.body, p.type).catch((error) => ({ error }))));
        answers.forEach((answer, k) => {
          const what = `${row.name} ${String(batch[k].body).slice(0, 80)}`;
          const problem = answer.error ? `no answer: ${answer.error.message}` : judge(answer, batch[k].expect);
          if (problem) problems.push(`${what}: ${problem}`);
        });
        calls += batch.length;
      }
    }
    assert.deepEqual(problems.slice(0, 40), [], `${problems.length} of ${calls} calls`);
    assert.ok(calls > 8000, `${calls} calls`);
    const greeting = await post("greet", '{"name":"after"}', "application/json");
    assert.equal(greeting.text, "\"Hello, after! You've been greeted from C++!\"");
    assert.equal(await Promise.race([bridge.stopped, Promise.resolve("running")]), "running");
  });
});
