import { fireEvent, render } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";

import { TrackDialog } from "./TrackDialog";

function shown(locked: boolean, closeDisabledWhileLocked?: boolean) {
  const onClose = vi.fn();
  const view = render(
    <TrackDialog class="music-cover-panel" kicker="歌曲封面" title="更换歌曲封面" note="说明" locked={locked} closeDisabledWhileLocked={closeDisabledWhileLocked} onClose={onClose}>
      <input aria-label="地址" />
    </TrackDialog>,
  );
  const dialog = view.getByRole("dialog", { name: "更换歌曲封面" });
  const close = view.getByRole("button", { name: "关闭" }) as HTMLButtonElement;
  const layer = view.container.querySelector(".music-track-cover-backdrop") as HTMLElement;
  return { view, dialog, close, layer, onClose };
}

describe("track dialog frame", () => {
  it("closes through its button or a press beside it, and not while the change is saved", () => {
    const open = shown(false);
    expect(open.dialog.className).toBe("music-cover-panel music-track-cover-dialog");
    fireEvent.pointerDown(open.dialog);
    expect(open.onClose).not.toHaveBeenCalled();
    fireEvent.pointerDown(open.layer);
    fireEvent.click(open.close);
    expect(open.onClose).toHaveBeenCalledTimes(2);
    open.view.unmount();

    const saving = shown(true);
    expect(saving.close.disabled).toBe(false);
    fireEvent.pointerDown(saving.layer);
    fireEvent.click(saving.close);
    expect(saving.onClose).not.toHaveBeenCalled();
    saving.view.unmount();

    expect(shown(true, true).close.disabled).toBe(true);
  });
});
