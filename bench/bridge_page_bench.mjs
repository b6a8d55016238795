// A bridge call's round trip as the page makes it: sequential `greet`
// calls from a page in Chromium (fetch, POST /ipc/greet with the token
// cookie and the window label, the connection kept alive), beside a
// minimal loopback HTTP server of this process answering the same body
// from the same page. Rounds alternate the two so both meet the same load.
//
//   node bench/bridge_page_bench.mjs        # ROUNDS=10, CALLS=200
//
// Environment: ZOZ_BRIDGE_BIN (bench/bridge_page_bench.sh sets it and the
// work folder, ZOZ_TEST_ROOT, which it removes afterwards).
import { createServer } from "node:http";

import { launchBrowser, makeEnvironment, openBlankPage, startBridge } from "../tests/e2e/harness.mjs";

const rounds = Number(process.env.ROUNDS ?? 10);
const calls = Number(process.env.CALLS ?? 200);

// The peer: one buffered answer per request, no delay, kept alive.
const answer = JSON.stringify("你好，bench！来自 ZoziveDed 的问候");
const peer = createServer((request, response) => {
  request.resume();
  request.on("end", () => {
    response.writeHead(200, {
      "Content-Type": "application/json",
      "Content-Length": Buffer.byteLength(answer),
      "Access-Control-Allow-Origin": "*",
    });
    response.end(answer);
  });
});
peer.keepAliveTimeout = 120_000;
await new Promise((resolve) => peer.listen(0, "127.0.0.1", resolve));
const peerUrl = `http://127.0.0.1:${peer.address().port}/greet`;

const bridge = await startBridge({ environment: makeEnvironment() });
const browser = await launchBrowser();
const page = await browser.newPage();
await openBlankPage(page, bridge.url);

// Times `count` sequential calls inside the page; the peer's request is a
// simple one (text body) so that no preflight precedes it.
async function timeCalls(target, count) {
  return page.evaluate(
    async ([target, count]) => {
      const times = [];
      for (let i = 0; i < count; i += 1) {
        const started = performance.now();
        const response =
          target === "bridge"
            ? await fetch("/ipc/greet", {
                method: "POST",
                headers: { "Content-Type": "application/json", "X-Zoz-Label": "main" },
                body: JSON.stringify({ name: "bench" }),
              })
            : await fetch(target, { method: "POST", body: JSON.stringify({ name: "bench" }) });
        await response.json();
        times.push(performance.now() - started);
      }
      return times;
    },
    [target, count],
  );
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const show = (name, values) =>
  console.log(
    `${name}: ${values.length} calls, p50 ${percentile(values, 50).toFixed(3)} ms, ` +
      `p95 ${percentile(values, 95).toFixed(3)} ms, p99 ${percentile(values, 99).toFixed(3)} ms`,
  );

try {
  await timeCalls("bridge", 50);
  await timeCalls(peerUrl, 50);
  const bridgeTimes = [];
  const peerTimes = [];
  for (let round = 0; round < rounds; round += 1) {
    bridgeTimes.push(...(await timeCalls("bridge", calls)));
    peerTimes.push(...(await timeCalls(peerUrl, calls)));
  }
  show("bridge (page -> bridge -> page)", bridgeTimes);
  show("peer (page -> minimal loopback server -> page)", peerTimes);
} finally {
  await browser.close();
  await bridge.stop();
  peer.close();
}
