import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { setChannelForTests } from "../shell/transport";
import { type CloudLoginState, SIGNED_OUT, onCloudAccountChange } from "./account-commands";
import { CloudSignIn } from "./sign-in";

type Answer = { ok: unknown } | { error: unknown };

// A channel that answers each command from a queue of scripted answers and
// records the calls.
function scriptedShell() {
  const calls: { command: string; args: unknown }[] = [];
  const answers = new Map<string, Answer[]>();
  const pending: (() => void)[] = [];
  let hold = false;
  setChannelForTests({
    kind: "bridge",
    label: "main",
    eventsReady: () => Promise.resolve(),
    call(command: string, body: string) {
      calls.push({ command, args: JSON.parse(body) });
      const answer = answers.get(command)?.shift();
      return new Promise((resolve, reject) => {
        const settle = () => {
          if (!answer) reject({ code: "unscripted", message: `no answer for ${command}` });
          else if ("ok" in answer) resolve(answer.ok);
          else reject(answer.error);
        };
        if (hold) pending.push(settle);
        else settle();
      });
    },
  });
  return {
    calls,
    count: (command: string) => calls.filter((c) => c.command === command).length,
    answer(command: string, ...list: Answer[]) {
      answers.set(command, [...(answers.get(command) ?? []), ...list]);
    },
    holdAnswers(on: boolean) {
      hold = on;
      if (!on) pending.splice(0).forEach((settle) => settle());
    },
  };
}

const profile = {
  userId: "20240101",
  userName: "云端测试用户",
  avatarSmallUrl: null,
  avatarMediumUrl: "https://img/m.png",
  avatarLargeUrl: null,
};

function login(patch: Partial<CloudLoginState>): CloudLoginState {
  return { ...SIGNED_OUT, ...patch };
}

const authorizing = login({ state: "authorizing", qrCodeUrl: "https://qr/scan?uid=1", message: "请扫码", retryAfterMs: 1500 });

describe("CloudSignIn", () => {
  let shell: ReturnType<typeof scriptedShell>;
  beforeEach(() => {
    vi.useFakeTimers();
    shell = scriptedShell();
  });
  afterEach(() => {
    vi.useRealTimers();
    setChannelForTests(undefined);
  });

  it("starts with a fresh QR code, draws it, polls and ends signed in", async () => {
    const signIn = new CloudSignIn();
    const resets = vi.fn();
    const stop = onCloudAccountChange(resets);
    shell.answer("begin_qel_login", { ok: authorizing });
    shell.answer("poll_qel_login", { ok: { ...authorizing, message: "等待扫码确认" } }, {
      ok: login({ state: "signedIn", profile, message: "已连接" }),
    });
    await signIn.startLogin();
    expect(shell.calls[0]).toEqual({ command: "begin_qel_login", args: { forceRefresh: true } });
    expect(resets).toHaveBeenCalledTimes(1);
    expect(signIn.state.state).toBe("authorizing");
    expect(signIn.state.qrCodeUrl?.startsWith("data:image/png;base64,")).toBe(true);

    await vi.advanceTimersByTimeAsync(1499);
    expect(shell.count("poll_qel_login")).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.count("poll_qel_login")).toBe(1);
    await vi.advanceTimersByTimeAsync(1500);
    expect(signIn.state.state).toBe("signedIn");
    expect(signIn.state.profile).toEqual(profile);
    await vi.advanceTimersByTimeAsync(10000);
    expect(shell.count("poll_qel_login")).toBe(2);
    stop();
  });

  it("polls every second when the state names no delay, and keeps a drawn QR code", async () => {
    const signIn = new CloudSignIn();
    const drawn = "data:image/png;base64,AAAA";
    shell.answer("poll_qel_login", { ok: login({ state: "authorizing", qrCodeUrl: drawn }) }, {
      ok: login({ state: "authorizing", qrCodeUrl: drawn }),
    });
    signIn.replace(login({ state: "authorizing", qrCodeUrl: drawn }));
    await vi.advanceTimersByTimeAsync(1000);
    expect(shell.count("poll_qel_login")).toBe(1);
    expect(signIn.state.qrCodeUrl).toBe(drawn);
    await vi.advanceTimersByTimeAsync(1000);
    expect(shell.count("poll_qel_login")).toBe(2);
  });

  it("sends one begin for two quick clicks", async () => {
    const signIn = new CloudSignIn();
    shell.holdAnswers(true);
    shell.answer("begin_qel_login", { ok: authorizing });
    const first = signIn.startLogin();
    const second = signIn.startLogin();
    shell.holdAnswers(false);
    await Promise.all([first, second]);
    expect(shell.count("begin_qel_login")).toBe(1);
  });

  it("a failed poll with a known profile stays signed in and stops polling", async () => {
    const signIn = new CloudSignIn();
    signIn.replace(login({ state: "signedIn", profile }));
    shell.answer("poll_qel_login", { error: { code: "cloud_network_error", message: "无法检查 Qel 二维码状态：网络请求失败" } });
    signIn.replace({ ...authorizing, profile });
    await vi.advanceTimersByTimeAsync(1500);
    expect(signIn.state.state).toBe("signedIn");
    expect(signIn.state.errorCode).toBe("cloud_qr_cookie_poll_failed");
    expect(signIn.state.message).toBe("无法检查 Qel 二维码状态：网络请求失败");
    await vi.advanceTimersByTimeAsync(10000);
    expect(shell.count("poll_qel_login")).toBe(1);
  });

  it("a failed poll without a profile is an error with the fallback message", async () => {
    const signIn = new CloudSignIn();
    shell.answer("poll_qel_login", { error: "invalid args" });
    signIn.replace({ ...authorizing, errorCode: "x" });
    await vi.advanceTimersByTimeAsync(1500);
    expect(signIn.state.state).toBe("error");
    expect(signIn.state.errorCode).toBe("x");
    expect(signIn.state.message).toBe("Qel 登录状态检查失败；不会自动重新扫码");
  });

  it("leaving the authorizing state cancels the poll and drops a late answer", async () => {
    const signIn = new CloudSignIn();
    signIn.replace(authorizing);
    signIn.replace(SIGNED_OUT);
    await vi.advanceTimersByTimeAsync(5000);
    expect(shell.count("poll_qel_login")).toBe(0);

    shell.holdAnswers(true);
    shell.answer("poll_qel_login", { ok: login({ state: "signedIn", profile }) });
    signIn.replace(authorizing);
    await vi.advanceTimersByTimeAsync(1500);
    expect(shell.count("poll_qel_login")).toBe(1);
    signIn.replace(login({ state: "error", message: "已取消" }));
    shell.holdAnswers(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(signIn.state.state).toBe("error");
  });

  it("reads the state at start and keeps the profile when that fails", async () => {
    const signIn = new CloudSignIn();
    shell.answer("get_qel_session", { ok: login({ state: "signedIn", profile }) });
    await signIn.readAtStart();
    expect(signIn.state.profile).toEqual(profile);
    shell.answer("get_qel_session", { error: { code: "cloud_state_unavailable", message: "Qel 服务状态暂时不可用" } });
    await signIn.readAtStart();
    expect(signIn.state.state).toBe("signedIn");
    expect(signIn.state.message).toBe("Qel 服务状态暂时不可用");

    const fresh = new CloudSignIn();
    shell.answer("get_qel_session", { error: "text" });
    await fresh.readAtStart();
    expect(fresh.state.state).toBe("error");
    expect(fresh.state.message).toBe("Qel 登录状态暂时无法校验");
  });

  it("signs out after emptying the cloud caches, and reports a failed sign-out", async () => {
    const signIn = new CloudSignIn();
    const order: string[] = [];
    const stop = onCloudAccountChange(() => order.push("reset"));
    shell.answer("logout_qel", { ok: login({ message: "已退出 Qel 账号" }) });
    signIn.replace(login({ state: "signedIn", profile }));
    const done = signIn.signOut();
    order.push(shell.calls.at(-1)?.command ?? "");
    await done;
    expect(order).toEqual(["reset", "logout_qel"]);
    expect(signIn.state).toEqual(login({ message: "已退出 Qel 账号" }));
    shell.answer("logout_qel", { error: { code: "cloud_auth_in_use" } });
    await signIn.signOut();
    expect(signIn.state.state).toBe("error");
    expect(signIn.state.message).toBe("退出 Qel 账号失败");
    stop();
  });
});
