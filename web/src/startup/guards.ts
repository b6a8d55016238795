// Page-wide input guards, installed once for every window: no selection,
// copying, dragging (but from the page's own drag sources) or context menu
// outside editable fields, clicks that began on another overlay are
// swallowed, and Escape closes the topmost overlay.

export const OVERLAY_SELECTOR =
  ".modal-backdrop, .modal-layer, .music-modal-backdrop, .cloud-modal-backdrop, .player-shortcut-layer, .subtitle-search-layer";

export function isEditable(target: EventTarget | null): boolean {
  let node = target instanceof Node ? target : null;
  if (node && node.nodeType !== Node.ELEMENT_NODE) node = node.parentElement;
  const element = node as Element | null;
  if (!element) return false;
  return element.closest('input, textarea, select, [contenteditable="true"]') !== null;
}

function overlayOf(target: EventTarget | null): Element | null {
  const element = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  return element?.closest(OVERLAY_SELECTOR) ?? null;
}

function isVisible(element: Element): boolean {
  const html = element as HTMLElement;
  if (html.hidden) return false;
  const style = element.ownerDocument.defaultView?.getComputedStyle(html);
  return !style || (style.display !== "none" && style.visibility !== "hidden");
}

function closeButton(overlay: Element): HTMLButtonElement | null {
  for (const button of overlay.querySelectorAll("button")) {
    if (button.disabled) continue;
    const label = (button.getAttribute("aria-label") ?? button.textContent ?? "").trim();
    if (label.startsWith("关闭") || label.startsWith("取消")) return button;
  }
  return null;
}

// An element the page itself made a drag source (the featured tracks'
// rows), or one inside it; images and links are no such sources.
function isDragSource(target: EventTarget | null): boolean {
  const element = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  return element?.closest('[draggable="true"]') != null;
}

export function installPageGuards(doc: Document = document): void {
  const cancelOutsideEditable = (event: Event) => {
    if (!isEditable(event.target)) event.preventDefault();
  };
  for (const type of ["selectstart", "copy", "cut"]) {
    doc.addEventListener(type, cancelOutsideEditable, true);
  }
  doc.addEventListener(
    "dragstart",
    (event) => {
      if (!isEditable(event.target) && !isDragSource(event.target)) event.preventDefault();
    },
    true,
  );
  doc.addEventListener(
    "contextmenu",
    (event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (!target?.closest("[data-context-menu]")) event.preventDefault();
    },
    true,
  );
  doc.addEventListener(
    "keydown",
    (event) => {
      const key = event.key.toLowerCase();
      if ((event.ctrlKey || event.metaKey) && (key === "a" || key === "c" || key === "x")) {
        if (!isEditable(event.target)) event.preventDefault();
      }
    },
    true,
  );

  let pressedOverlay: Element | null | undefined;
  doc.addEventListener("mousedown", (event) => (pressedOverlay = overlayOf(event.target)), true);
  doc.addEventListener(
    "click",
    (event) => {
      if (pressedOverlay === undefined) return;
      const overlay = overlayOf(event.target);
      const began = pressedOverlay;
      pressedOverlay = undefined;
      if (overlay !== began) {
        event.preventDefault();
        event.stopPropagation();
      }
    },
    true,
  );

  doc.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || event.defaultPrevented || event.isComposing) return;
    const overlays = [...doc.querySelectorAll(OVERLAY_SELECTOR)].filter(isVisible);
    const topmost = overlays[overlays.length - 1];
    if (!topmost) return;
    event.preventDefault();
    const button = closeButton(topmost);
    if (button) {
      button.click();
    } else if (topmost.matches(".modal-layer")) {
      topmost.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true }));
    } else {
      (topmost as HTMLElement).click();
    }
  });
}
