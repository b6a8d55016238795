import { render, waitFor } from "@testing-library/preact";
import { describe, expect, it } from "vitest";

import { installFakeShell } from "../shell/fake-shell";
import { PlaybackWindow } from "./PlaybackWindow";

// A playback window whose media has not come yet: the loading screen.
function renderWindow(windowsLook: boolean) {
  const shell = installFakeShell((command) => {
    if (command === "get_playback_window_media") return new Promise(() => {});
    if (command === "plugin:window|is_maximized") return false;
    return null;
  });
  return { shell, ...render(<PlaybackWindow windowsLook={windowsLook} tvMode={false} />) };
}

describe("the playback window's own title bar", () => {
  it("is drawn with the Windows look: the three buttons and the eight resize handles", async () => {
    const { container } = renderWindow(true);
    await waitFor(() => expect(container.querySelector(".playback-loading")).not.toBeNull());
    expect(container.querySelector("main")!.classList.contains("is-windows")).toBe(true);
    const buttons = [...container.querySelectorAll(".windows-window-controls button")].map((button) => button.getAttribute("aria-label"));
    expect(buttons).toEqual(["最小化", "最大化", "关闭"]);
    expect(container.querySelectorAll(".windows-resize-handle")).toHaveLength(8);
  });

  it("is left to the desktop's frame otherwise", async () => {
    const { container, shell } = renderWindow(false);
    await waitFor(() => expect(container.querySelector(".playback-loading")).not.toBeNull());
    expect(container.querySelector("main")!.classList.contains("is-windows")).toBe(false);
    expect(container.querySelector(".windows-window-controls")).toBeNull();
    expect(container.querySelector(".windows-resize-handle")).toBeNull();
    expect(shell.callsOf("plugin:window|is_maximized")).toHaveLength(0);
  });
});
