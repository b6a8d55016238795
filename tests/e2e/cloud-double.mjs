// The cloud double as a program for the browser tests. Used by the
// *.keyring.mjs tests, which run inside tests/platform/run_in_keyring_session.sh.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";

import { startDoubleProgram } from "./harness.mjs";

// Resolves with the double's addresses, its environment for the program
// under test and a control client (tests/doubles/README.md).
export async function startCloudDouble() {
  const double = await startDoubleProgram(process.env.ZOZ_CLOUD_DOUBLE_BIN, "cloud");
  const requests = async (route) => {
    const all = await double.control("requests");
    return route === undefined ? all : all.filter((r) => r.route === route);
  };
  return {
    ...double,
    port: Number(new URL(double.base).port),
    requests,
    count: async (route) => (await requests(route)).length,
    total: async () => (await requests()).length,
  };
}

// Stores the account's web session where the program keeps it: the Secret
// Service item of its schema under the entry name "qel-account-cookie".
export function storeCookie(cookie) {
  const run = spawnSync(
    "secret-tool",
    ["store", "--label=qel-account-cookie", "xdg:schema", "com.zoziveded.desktop", "entry", "qel-account-cookie"],
    { input: cookie },
  );
  if (run.status !== 0) throw new Error(`secret-tool failed: ${run.stderr}`);
}

// The envelope of a service answer that succeeded.
export const serviceOk = (data) => ({ state: true, code: 0, message: "", data });

// `pickCode` as a video of one transcode: its play answer names `path` on
// the media host (valid for a day) with the header the host requires for
// it, `X-Qel-Lease: lease`; the service has no subtitles of its own for it.
export async function offerCloudVideo(cloud, { pickCode, path, lease, width, height, definition = 2, title = "Qel 高清" }) {
  const expiry = Math.floor(Date.now() / 1000) + 86400;
  const url = `http://localhost:${cloud.port}${path}?t=${expiry}`;
  await cloud.control("media/answer", {
    route: "play",
    key: pickCode,
    answer: serviceOk({ video_url: [{ url, definition, width, height, title, headers: { "X-Qel-Lease": lease } }] }),
  });
  await cloud.control("media/answer", { route: "subtitle", key: pickCode, answer: serviceOk({ list: [] }) });
}

// Generates the share in an open share dialog (`share`, a locator) and
// checks it against the double: one request for `fileId`, and the link,
// code and command it answered shown. Answers the link and the command.
export async function generateShare(share, cloud, fileId) {
  await share.getByRole("button", { name: "生成分享" }).click();
  const link = share.getByRole("textbox", { name: "分享链接" });
  await link.waitFor();
  const sent = await cloud.requests("/web-api/share/send");
  assert.equal(sent.length, 1);
  assert.equal(sent[0].params.file_ids, fileId);
  const url = await link.inputValue();
  assert.match(url, /^https:\/\/share\.qel\.invalid\/s\/sq\d+x$/);
  assert.equal(await share.getByRole("textbox", { name: "提取码" }).inputValue(), "k3y9");
  const command = await share.getByRole("textbox", { name: "分享口令" }).inputValue();
  assert.equal(command, `链接：${url} 提取码：k3y9`);
  return { url, command };
}
