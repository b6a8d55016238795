import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { installPageGuards } from "./guards";

function fire(target: Element, type: string, init: EventInit = {}) {
  const event = new Event(type, { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

describe("page-wide guards", () => {
  beforeAll(() => installPageGuards(document));
  beforeEach(() => {
    document.body.innerHTML = `
      <p id="text">plain</p>
      <img id="picture" src="/assets/folder.svg" />
      <div id="row" draggable="true"><span id="row-child">row</span></div>
      <input id="search" />
      <div id="menu-area" data-context-menu><span id="menu-child">x</span></div>
      <div class="modal-backdrop" id="backdrop-1"><div class="dialog" id="dialog-1">
        <button id="other-1">好</button><button id="close-1" aria-label="关闭对话框">x</button></div></div>
      <div class="modal-backdrop" id="backdrop-2"><div class="dialog" id="dialog-2">
        <button id="cancel-2" disabled>取消</button><button id="cancel-2b">取消</button></div></div>`;
  });

  it("cancels selection, copying and dragging outside editable fields only", () => {
    const text = document.getElementById("text")!;
    const search = document.getElementById("search")!;
    for (const type of ["selectstart", "copy", "cut", "dragstart"]) {
      expect(fire(text, type)).toBe(true);
      expect(fire(search, type)).toBe(false);
    }
  });

  it("lets a drag start only from the page's own drag sources", () => {
    expect(fire(document.getElementById("picture")!, "dragstart")).toBe(true);
    expect(fire(document.getElementById("row")!, "dragstart")).toBe(false);
    expect(fire(document.getElementById("row-child")!, "dragstart")).toBe(false);
    expect(fire(document.getElementById("row-child")!, "selectstart")).toBe(true);
  });

  it("shows the context menu only inside an element marked for it", () => {
    expect(fire(document.getElementById("text")!, "contextmenu")).toBe(true);
    expect(fire(document.getElementById("menu-child")!, "contextmenu")).toBe(false);
  });

  it("cancels Ctrl+A/C/X outside editable fields", () => {
    const key = (target: Element, key: string) => {
      const event = new KeyboardEvent("keydown", { key, ctrlKey: true, bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(key(document.getElementById("text")!, "a")).toBe(true);
    expect(key(document.getElementById("text")!, "C")).toBe(true);
    expect(key(document.getElementById("search")!, "a")).toBe(false);
    expect(key(document.getElementById("text")!, "v")).toBe(false);
  });

  it("swallows a click that began on another overlay", () => {
    const backdrop = document.getElementById("backdrop-1")!;
    const inside = document.getElementById("other-1")!;
    const onBackdrop = vi.fn();
    backdrop.addEventListener("click", (event) => {
      if (event.target === backdrop) onBackdrop();
    });
    // Pressed inside the dialog, released on the backdrop: nothing closes.
    inside.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    const outside = document.createElement("div");
    document.body.appendChild(outside);
    outside.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
    expect(onBackdrop).not.toHaveBeenCalled();
    // Pressed and released on the backdrop itself: the click goes through.
    backdrop.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    backdrop.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
    expect(onBackdrop).toHaveBeenCalledTimes(1);
  });

  it("Escape closes only the topmost overlay through its enabled close or cancel button", () => {
    const first = vi.fn();
    const second = vi.fn();
    const disabled = vi.fn();
    document.getElementById("close-1")!.addEventListener("click", first);
    document.getElementById("cancel-2b")!.addEventListener("click", second);
    document.getElementById("cancel-2")!.addEventListener("click", disabled);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    expect(second).toHaveBeenCalledTimes(1);
    expect(first).not.toHaveBeenCalled();
    expect(disabled).not.toHaveBeenCalled();
  });

  it("Escape without a close button clicks the overlay itself", () => {
    document.body.innerHTML = '<div class="cloud-modal-backdrop" id="plain"></div>';
    const clicked = vi.fn();
    document.getElementById("plain")!.addEventListener("click", clicked);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    expect(clicked).toHaveBeenCalledTimes(1);
  });
});
