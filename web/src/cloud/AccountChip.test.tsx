import { act, fireEvent } from "@testing-library/preact";
import { render } from "preact";
import { describe, expect, it } from "vitest";

import { AccountChip } from "./AccountChip";
import type { CloudLoginState } from "./account-commands";

const signedIn = (avatar: string): CloudLoginState => ({
  state: "signedIn",
  profile: { userId: "1", userName: "小明", avatarSmallUrl: null, avatarMediumUrl: avatar, avatarLargeUrl: null },
  qrCodeUrl: null,
  message: null,
  errorCode: null,
  retryAfterMs: null,
});

describe("the account chip's avatar", () => {
  it("gives way to the name alone when it fails, however early, until the address changes", () => {
    const root = document.createElement("div");
    document.body.append(root);
    act(() => {
      render(<AccountChip login={signedIn("http://img.example/refused.png")} onOpen={() => {}} />, root);
      fireEvent.error(root.querySelector("img")!);
    });
    expect(root.querySelector("img")).toBeNull();
    expect(root.textContent).toBe("小明");
    act(() => render(<AccountChip login={signedIn("https://img.example/b.png")} onOpen={() => {}} />, root));
    expect(root.querySelector("img")!.getAttribute("src")).toBe("https://img.example/b.png");
    act(() => render(null, root));
    root.remove();
  });
});
