import { act, fireEvent, render } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";

import { Dialog, type LayerPress, ModalHead } from "./Dialog";

function shown(press: LayerPress, extra: Partial<Parameters<typeof Dialog>[0]> = {}) {
  const onClose = vi.fn();
  const outer = vi.fn();
  const view = render(
    <div data-testid="outer" onClick={outer}>
      <Dialog class="panel" label="名字" layer={{ class: "layer", press }} onClose={onClose} {...extra}>
        <button type="button">里面</button>
      </Dialog>
    </div>,
  );
  const layer = view.container.querySelector(".layer") as HTMLElement;
  const panel = view.getByRole("dialog");
  return { view, layer, panel, onClose, outer, inside: view.getByText("里面") };
}

describe("dialog frame", () => {
  it("names the dialog and marks it modal, busy or neither", () => {
    const labelled = render(
      <Dialog class="a" as="section" labelledBy="t" busy>
        <h2 id="t">标题</h2>
      </Dialog>,
    );
    const section = labelled.getByRole("dialog", { name: "标题" });
    expect(section.tagName).toBe("SECTION");
    expect(section.getAttribute("aria-modal")).toBe("true");
    expect(section.getAttribute("aria-busy")).toBe("true");
    act(() => labelled.unmount());

    const popover = render(
      <Dialog class="b" label="弹出" modal={false}>
        x
      </Dialog>,
    );
    const div = popover.getByRole("dialog", { name: "弹出" });
    expect(div.tagName).toBe("DIV");
    expect(div.hasAttribute("aria-modal")).toBe(false);
    expect(div.hasAttribute("aria-busy")).toBe(false);
    expect(div.hasAttribute("tabindex")).toBe(false);
  });

  // Which presses close: of the layer itself always, inside the dialog never.
  it.each<[LayerPress, "click" | "mouseDown" | "pointerDown"]>([
    ["click", "click"],
    ["click-self", "click"],
    ["mousedown-self", "mouseDown"],
    ["pointerdown-self", "pointerDown"],
  ])("a %s layer closes on its own press only", (press, event) => {
    const { layer, panel, inside, onClose } = shown(press);
    fireEvent[event](inside);
    fireEvent[event](panel);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent[event](layer);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("stops clicks inside a click layer's dialog, and a nested layer's clicks", () => {
    const plain = shown("click");
    fireEvent.click(plain.inside);
    expect(plain.outer).not.toHaveBeenCalled();
    fireEvent.click(plain.layer);
    expect(plain.outer).toHaveBeenCalledTimes(1);
    act(() => plain.view.unmount());

    const self = shown("click-self");
    fireEvent.click(self.inside);
    expect(self.outer).toHaveBeenCalledTimes(1);
    act(() => self.view.unmount());

    const nested = shown("click", { layer: { class: "layer", press: "click", nested: true } });
    fireEvent.click(nested.layer);
    expect(nested.onClose).toHaveBeenCalledTimes(1);
    expect(nested.outer).not.toHaveBeenCalled();
  });

  it("closes on Escape caught on the layer, or anywhere in the window, or not at all", () => {
    const onWindowKey = vi.fn();
    window.addEventListener("keydown", onWindowKey);
    try {
      const layer = shown("click", { escape: "layer" });
      fireEvent.keyDown(layer.inside, { key: "Enter" });
      expect(layer.onClose).not.toHaveBeenCalled();
      fireEvent.keyDown(layer.inside, { key: "Escape" });
      expect(layer.onClose).toHaveBeenCalledTimes(1);
      expect(onWindowKey).toHaveBeenCalledTimes(1); // the Enter only
      act(() => layer.view.unmount());

      const own = vi.fn();
      const escaping = shown("click", { escape: "layer", onEscape: own });
      fireEvent.keyDown(escaping.inside, { key: "Escape" });
      expect(own).toHaveBeenCalledTimes(1);
      expect(escaping.onClose).not.toHaveBeenCalled();
      act(() => escaping.view.unmount());

      const anywhere = shown("mousedown-self", { escape: "window" });
      fireEvent.keyDown(document.body, { key: "Escape" });
      expect(anywhere.onClose).toHaveBeenCalledTimes(1);
      act(() => anywhere.view.unmount());
      fireEvent.keyDown(document.body, { key: "Escape" });
      expect(anywhere.onClose).toHaveBeenCalledTimes(1);

      const none = shown("click");
      fireEvent.keyDown(none.inside, { key: "Escape" });
      expect(none.onClose).not.toHaveBeenCalled();
    } finally {
      window.removeEventListener("keydown", onWindowKey);
    }
  });

  it("takes the focus when asked and shows what sits beside it on the layer", () => {
    const view = render(
      <Dialog class="c" label="焦点" focusOnOpen layer={{ class: "layer", press: "click" }} beside={<p>旁边</p>}>
        x
      </Dialog>,
    );
    const panel = view.getByRole("dialog");
    expect(document.activeElement).toBe(panel);
    expect(panel.getAttribute("tabindex")).toBe("-1");
    expect(view.getByText("旁边").parentElement?.className).toBe("layer");
  });
});

describe("dialog head", () => {
  it("names the dialog through its title and closes through its labelled button, after the head's own buttons", () => {
    const onClose = vi.fn();
    const view = render(
      <Dialog class="a" labelledBy="head-title">
        <ModalHead
          kicker="来源"
          title="标题"
          titleId="head-title"
          note="说明"
          extra={<em>补充</em>}
          actions={<button type="button">添加</button>}
          closeLabel="关闭来源"
          onClose={onClose}
        />
      </Dialog>,
    );
    view.getByRole("dialog", { name: "标题" });
    const head = view.container.querySelector("header")!;
    expect(head.className).toBe("modal-head");
    expect(head.querySelector(".modal-kicker")?.textContent).toBe("来源");
    expect(head.querySelector("p.modal-note")?.textContent).toBe("说明");
    expect(head.querySelector(".modal-note + em")?.textContent).toBe("补充");
    const buttons = [...head.querySelectorAll(".modal-head-actions > button")].map((button) => button.getAttribute("aria-label") ?? button.textContent);
    expect(buttons).toEqual(["添加", "关闭来源"]);
    fireEvent.click(view.getByRole("button", { name: "关闭来源" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("shows only the parts it is given: no kicker, note or close button of its own", () => {
    const view = render(<ModalHead title="新建文件夹" />);
    const head = view.container.querySelector("header")!;
    expect(head.querySelectorAll("span, p, button")).toHaveLength(0);
    expect(head.querySelector("h2")?.hasAttribute("id")).toBe(false);
    act(() => view.unmount());

    const onClose = vi.fn();
    const closable = render(<ModalHead title="帮助" onClose={onClose} />);
    const close = closable.getByRole("button", { name: "关闭" });
    expect(close.textContent).toBe("×");
    expect(close.parentElement?.tagName).toBe("HEADER");
  });

  // Each look names the parts of the same head as its dialogs' styles
  // expect; an empty name leaves the part without a class.
  it.each([
    ["settings", "settings-head", "modal-kicker", "modal-note", "modal-close"],
    ["music", "music-panel-head", "music-eyebrow", null, "modal-close"],
    ["account", "account-modal-header", "modal-kicker", "account-modal-note", "account-modal-close"],
    ["player", null, "music-lyrics-eyebrow", null, null],
    ["subtitles", "subtitle-search-head", null, null, "subtitle-search-close"],
  ] as const)("the %s look", (look, head, kicker, note, close) => {
    const view = render(<ModalHead look={look} kicker="小标" title="标题" note="说明" onClose={() => undefined} />);
    const header = view.container.querySelector("header")!;
    expect(header.getAttribute("class")).toBe(head);
    expect(header.querySelector("span")?.getAttribute("class")).toBe(kicker);
    expect(header.querySelector("p")?.getAttribute("class")).toBe(note);
    expect(header.querySelector("button")?.getAttribute("class")).toBe(close);
  });

  it("shows the close button's own glyph, and disables it while asked", () => {
    const view = render(<ModalHead title="封面" closeIcon={<svg data-testid="glyph" />} closeDisabled onClose={() => undefined} />);
    const close = view.getByRole("button", { name: "关闭" }) as HTMLButtonElement;
    expect(close.disabled).toBe(true);
    expect(close.textContent).toBe("");
    view.getByTestId("glyph");
  });
});
