// What the player benchmarks measure inside a playing window's page, the
// same in Chromium (bench/player_canvas_bench.mjs) and in the desktop
// window (bench/desktop_player_bench.cpp). An async function of the
// seconds to watch (the file is one expression, without a closing
// semicolon, so that it can be called in place); its answer is a plain
// object (see the end).
//
// While the page's own frame pump plays on: the canvas's count of drawn
// frames and the presentation time of the last one, the page's display
// refreshes, the time each drawing takes (putImageData), the transfer of
// each frame (resource timing of the frame requests, where the channel is
// a fetch), and, every 100 ms, the shown frame's offset from the playback
// clock (its presentation time minus the status's current time): `offset`
// takes the frame shown when the status request leaves, `offsetMid` the
// frame shown half way along the status call's round trip (about when the
// host read its clock), so that a slow status answer does not count as a
// picture behind the sound.
// Afterwards, 20 pulls of the probe's own per channel, timed stage by
// stage: the call until its answer is in hand, the answer's decoding into
// bytes (base64 in a script-message reply), reading the frame into a
// picture, and drawing it on a canvas of the same size.
async (seconds) => {
  const canvas = document.querySelector("canvas.player-core-canvas");
  const desktop = window.__ZOZ_SHELL__;
  const label = new URLSearchParams(location.search).get("label") || "player-1";
  const frameCommand = "get_playback_core_video_frame_binary";
  const post = (command, args = {}) => desktop.post(`${command}\n${JSON.stringify(args)}`);
  const bridgeCall = (command, args = {}) =>
    fetch(`/ipc/${command}`, {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/json", "X-Zoz-Label": label },
      body: JSON.stringify(args),
    });
  const status = async () => {
    if (desktop) {
      const answer = await post("get_playback_core_status");
      return typeof answer === "string" ? JSON.parse(answer) : answer;
    }
    return (await bridgeCall("get_playback_core_status")).json();
  };
  const read = () => ({
    at: performance.now(),
    drawn: Number(canvas.dataset.frames ?? 0),
    pts: Number(canvas.dataset.framePts ?? 0),
  });
  const sorted = (values) => [...values].sort((a, b) => a - b);
  const quantile = (values, q) => {
    if (values.length === 0) return null;
    const s = sorted(values);
    return s[Math.min(s.length - 1, Math.round(q * (s.length - 1)))];
  };
  const summary = (values) => ({
    count: values.length,
    median: quantile(values, 0.5),
    p95: quantile(values, 0.95),
  });

  // Drawing: every putImageData of the page, timed.
  const draws = [];
  const prototype = CanvasRenderingContext2D.prototype;
  const putImageData = prototype.putImageData;
  prototype.putImageData = function (...args) {
    const began = performance.now();
    const result = putImageData.apply(this, args);
    draws.push(performance.now() - began);
    return result;
  };
  performance.setResourceTimingBufferSize?.(100000);
  performance.clearResourceTimings?.();

  let running = true;
  const refreshes = [];
  let last = null;
  const count = (now) => {
    if (!running) return;
    if (last !== null) refreshes.push(now - last);
    last = now;
    requestAnimationFrame(count);
  };
  requestAnimationFrame(count);

  // Every frame drawn: when, and its presentation time.
  const shownLog = [];
  const observer = new MutationObserver(() =>
    shownLog.push([performance.now(), Number(canvas.dataset.framePts ?? 0)]),
  );
  observer.observe(canvas, { attributes: true, attributeFilter: ["data-frame-pts"] });
  const shownAt = (at) => {
    let low = 0;
    let high = shownLog.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (shownLog[middle][0] <= at) low = middle + 1;
      else high = middle;
    }
    return low > 0 ? shownLog[low - 1][1] : null;
  };
  const offsets = [];
  const offsetsMid = [];
  const statusRoundTrips = [];
  const sampling = (async () => {
    while (running) {
      const shown = Number(canvas.dataset.framePts ?? 0);
      try {
        const sent = performance.now();
        const snapshot = await status();
        const answered = performance.now();
        if (running && snapshot.state === "playing") {
          offsets.push(shown - snapshot.currentTime);
          const mid = shownAt((sent + answered) / 2);
          if (mid !== null) offsetsMid.push(mid - snapshot.currentTime);
          statusRoundTrips.push(answered - sent);
        }
      } catch {
        // A failed status call leaves a gap in the samples.
      }
      await new Promise((wake) => setTimeout(wake, 100));
    }
  })();

  const first = read();
  await new Promise((wake) => setTimeout(wake, seconds * 1000));
  const end = read();
  running = false;
  await sampling;
  observer.disconnect();
  prototype.putImageData = putImageData;
  const frameEntries = performance
    .getEntriesByType("resource")
    .filter((entry) => entry.name.includes(frameCommand) && entry.responseEnd > 0);
  const transfers = frameEntries.map((entry) => entry.responseEnd - entry.startTime);
  // Until the answer's first byte (the request, the command, the answer
  // written), and from there to its last byte (the body's transfer).
  const firstByte = frameEntries.map((entry) => entry.responseStart - entry.startTime);
  const body = frameEntries.map((entry) => entry.responseEnd - entry.responseStart);
  const answerBytes = frameEntries.map((entry) => entry.encodedBodySize ?? 0);
  // The same wait of the small status answers the probe asks for (through
  // the bridge): what a request's way costs without the frame's bytes.
  const statusFirstByte = performance
    .getEntriesByType("resource")
    .filter((entry) => entry.name.includes("get_playback_core_status") && entry.responseEnd > 0)
    .map((entry) => entry.responseStart - entry.startTime);

  // The probe's own pulls, stage by stage. In the desktop window the two
  // channels take turns, pull by pull: the message handler (bytes as
  // base64 in the reply) and the shell's call path (bytes as they are,
  // over loopback HTTP or the application's scheme).
  const channels = desktop ? (desktop.callPath ? ["message", "callPath"] : ["message"]) : ["bridge"];
  const stages = {};
  for (const channel of channels) stages[channel] = { call: [], decode: [], convert: [], draw: [] };
  const scratch = document.createElement("canvas");
  const context = scratch.getContext("2d");
  const fromBase64 = (text) => {
    if (Uint8Array.fromBase64) return Uint8Array.fromBase64(text);
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes;
  };
  // Whether the browser reads a fetched body into the caller's buffer (a
  // BYOB reader), as the page's frame transport does where it can.
  let byobReader = null;
  const pull = async (channel) => {
    if (channel === "message") return post(frameCommand);
    const response =
      channel === "callPath"
        ? await fetch(`${desktop.callPath}${frameCommand}`, { method: "POST", body: "{}" })
        : await bridgeCall(frameCommand);
    if (byobReader === null && response.body) {
      try {
        response.body.getReader({ mode: "byob" }).releaseLock();
        byobReader = true;
      } catch {
        byobReader = false;
      }
    }
    return response.arrayBuffer();
  };
  const stopAt = performance.now() + 20_000;
  for (let taken = 0; taken < 20 * channels.length && performance.now() < stopAt; ) {
    const channel = channels[taken % channels.length];
    const t0 = performance.now();
    const answer = await pull(channel);
    const t1 = performance.now();
    const bytes = answer && answer.$bytes !== undefined ? fromBase64(answer.$bytes) : new Uint8Array(answer);
    const t2 = performance.now();
    if (bytes.length < 80) {
      await new Promise((wake) => setTimeout(wake, 5));
      continue;
    }
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const width = view.getUint32(24, true);
    const height = view.getUint32(28, true);
    const rgba = new Uint8ClampedArray(bytes.buffer, bytes.byteOffset + 80, width * height * 4);
    const picture = new ImageData(rgba, width, height);
    const t3 = performance.now();
    if (scratch.width !== width) scratch.width = width;
    if (scratch.height !== height) scratch.height = height;
    context.putImageData(picture, 0, 0);
    const t4 = performance.now();
    const into = stages[channel];
    into.call.push(t1 - t0);
    into.decode.push(t2 - t1);
    into.convert.push(t3 - t2);
    into.draw.push(t4 - t3);
    taken += 1;
  }

  const elapsed = (end.at - first.at) / 1000;
  const drawn = end.drawn - first.drawn;
  const source = Math.round((end.pts - first.pts) * 30);
  const absolute = offsets.map((value) => Math.abs(value));
  const absoluteMid = offsetsMid.map((value) => Math.abs(value));
  return {
    elapsed,
    drawn,
    sourceFrames: source,
    shownPerSecond: drawn / elapsed,
    dropped: source > 0 ? Math.max(0, 1 - drawn / source) : 0,
    refreshesPerSecond: refreshes.length / elapsed,
    refreshInterval: summary(refreshes),
    pageDraw: summary(draws),
    pageTransfer: summary(transfers),
    pageFirstByte: summary(firstByte),
    pageBody: summary(body),
    statusFirstByte: summary(statusFirstByte),
    byobReader,
    frameAnswers: { count: answerBytes.length, withFrame: answerBytes.filter((size) => size >= 80).length },
    offset: { ...summary(offsets), absoluteP95: quantile(absolute, 0.95) },
    offsetMid: { ...summary(offsetsMid), absoluteP95: quantile(absoluteMid, 0.95) },
    statusRoundTrip: summary(statusRoundTrips),
    stages: Object.fromEntries(
      Object.entries(stages).map(([channel, timings]) => [
        channel,
        Object.fromEntries(Object.entries(timings).map(([stage, values]) => [stage, summary(values)])),
      ]),
    ),
  };
}
