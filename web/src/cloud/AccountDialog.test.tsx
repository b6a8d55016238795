import { fireEvent, render, screen } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";

import { AccountChip } from "./AccountChip";
import { AccountDialog } from "./AccountDialog";
import { type CloudLoginState, SIGNED_OUT } from "./account-commands";

const profile = {
  userId: "42",
  userName: "云端测试用户",
  avatarSmallUrl: "https://img/s.png",
  avatarMediumUrl: null,
  avatarLargeUrl: null,
};

function show(login: CloudLoginState) {
  const handlers = { onStartLogin: vi.fn(), onSignOut: vi.fn(), onClose: vi.fn() };
  const view = render(<AccountDialog login={login} {...handlers} />);
  return { ...handlers, view };
}

describe("AccountDialog", () => {
  it("shows the signed-in account and signs out", () => {
    const { onSignOut, view } = show({ ...SIGNED_OUT, state: "signedIn", profile });
    expect(view.container.querySelector(".account-profile img")?.getAttribute("src")).toBe("https://img/s.png");
    expect(screen.getByText("账号 ID：42")).toBeTruthy();
    expect(view.container.querySelector(".account-state.is-connected")?.textContent).toBe("Qel 云端账号已连接");
    fireEvent.click(screen.getByText("退出登录"));
    expect(onSignOut).toHaveBeenCalledTimes(1);
  });

  it("asks to authorize again when the authorisation must be renewed", () => {
    const { onStartLogin, view } = show({
      ...SIGNED_OUT,
      state: "signedIn",
      profile: { ...profile, avatarSmallUrl: null },
      errorCode: "cloud_reauthorization_required",
      message: "Qel 开放平台授权需重新授权",
    });
    expect(view.container.querySelector(".account-state.is-warning")?.textContent).toBe("开放平台授权需重新授权");
    expect(view.container.querySelector(".account-playback-warning")?.textContent).toBe("Qel 开放平台授权需重新授权");
    expect(view.container.querySelector(".account-avatar")?.textContent).toBe("云");
    expect(view.container.querySelector(".account-avatar img")).toBeNull();
    fireEvent.click(screen.getByText("重新授权"));
    expect(onStartLogin).toHaveBeenCalledTimes(1);
  });

  it("shows the QR code while authorizing and fetches a new one on request", () => {
    const { onStartLogin } = show({
      ...SIGNED_OUT,
      state: "authorizing",
      qrCodeUrl: "data:image/png;base64,AAAA",
    });
    expect(screen.getByAltText("Qel 登录二维码").getAttribute("src")).toBe("data:image/png;base64,AAAA");
    expect(screen.getByText("等待扫码确认")).toBeTruthy();
    fireEvent.click(screen.getByText("重新获取二维码"));
    expect(onStartLogin).toHaveBeenCalled();
  });

  it("invites to sign in, says when authorisation is unfinished, and closes", () => {
    const first = show(SIGNED_OUT);
    expect(screen.getByText("授权 Qel Lumo")).toBeTruthy();
    expect(screen.getByText("一次授权即可访问、管理和播放云端文件")).toBeTruthy();
    fireEvent.click(screen.getByText("获取授权二维码"));
    expect(first.onStartLogin).toHaveBeenCalled();
    fireEvent.click(screen.getByLabelText("关闭"));
    expect(first.onClose).toHaveBeenCalledTimes(1);
    first.view.unmount();

    const second = show({ ...SIGNED_OUT, state: "error", message: "二维码已失效，请重新获取" });
    expect(screen.getByText("授权暂未完成")).toBeTruthy();
    expect(screen.getByText("二维码已失效，请重新获取")).toBeTruthy();
    fireEvent.click(second.view.container.querySelector(".account-modal")!);
    expect(second.onClose).not.toHaveBeenCalled();
    fireEvent.click(second.view.container.querySelector(".modal-backdrop")!);
    expect(second.onClose).toHaveBeenCalledTimes(1);
  });
});

describe("AccountChip", () => {
  it("names the account or invites to sign in", () => {
    const onOpen = vi.fn();
    const { container, rerender } = render(<AccountChip login={SIGNED_OUT} onOpen={onOpen} />);
    expect(container.querySelector(".account-chip")?.className).toBe("account-chip");
    expect(container.textContent).toBe("登录QelLumo");
    rerender(<AccountChip login={{ ...SIGNED_OUT, state: "signedIn", profile }} onOpen={onOpen} />);
    expect(container.querySelector(".account-chip.is-logged img")?.getAttribute("src")).toBe("https://img/s.png");
    expect(container.textContent).toBe("云端测试用户");
    rerender(<AccountChip login={{ ...SIGNED_OUT, state: "signedIn" }} onOpen={onOpen} />);
    expect(container.textContent).toBe("已登录QelLumo");
    fireEvent.click(container.querySelector("button")!);
    expect(onOpen).toHaveBeenCalled();
  });
});
