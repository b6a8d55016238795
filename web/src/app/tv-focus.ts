// Focus movement for TV mode: the focusable elements of the window, the
// default element, and the nearest element in a pressed direction.

export type Direction = "left" | "right" | "up" | "down";

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

const FOCUSABLE = [
  "button:not([disabled])",
  "a[href]",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  '[tabindex]:not([tabindex="-1"])',
].join(", ");

export function focusableElements(root: ParentNode = document): HTMLElement[] {
  const shell = root.querySelector(".app-shell");
  if (!shell) return [];
  return [...shell.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((element) => {
    if (element.closest('[aria-hidden="true"], [inert]')) return false;
    if (element.getAttribute("aria-disabled") === "true") return false;
    const style = getComputedStyle(element);
    if (style.display === "none" || style.visibility === "hidden") return false;
    const box = element.getBoundingClientRect();
    return box.width > 0 && box.height > 0;
  });
}

export function focusDefault(selector?: string): void {
  const target =
    (selector ? document.querySelector<HTMLElement>(selector) : null) ??
    document.querySelector<HTMLElement>("[data-tv-autofocus]") ??
    focusableElements()[0];
  target?.focus({ preventScroll: true });
}

// The index of the best candidate, or -1.
export function chooseInDirection(from: Box, candidates: Box[], direction: Direction): number {
  const cx = from.left + from.width / 2;
  const cy = from.top + from.height / 2;
  const slack = Math.min(from.width, from.height) * 0.4;
  let best = -1;
  let bestScore = Number.POSITIVE_INFINITY;
  candidates.forEach((box, index) => {
    const dx = box.left + box.width / 2 - cx;
    const dy = box.top + box.height / 2 - cy;
    const along = direction === "left" ? -dx : direction === "right" ? dx : direction === "up" ? -dy : dy;
    const across = direction === "left" || direction === "right" ? Math.abs(dy) : Math.abs(dx);
    if (along <= 4 || across > along * 0.8 + slack) return;
    const score = along * 1.5 + across * 2.2 + Math.hypot(dx, dy) * 0.08;
    if (score < bestScore) {
      bestScore = score;
      best = index;
    }
  });
  return best;
}

export function focusInDirection(direction: Direction): boolean {
  const elements = focusableElements();
  const active = document.activeElement as HTMLElement | null;
  if (!active || !elements.includes(active)) {
    focusDefault();
    return false;
  }
  const others = elements.filter((element) => element !== active);
  const index = chooseInDirection(
    active.getBoundingClientRect(),
    others.map((element) => element.getBoundingClientRect()),
    direction,
  );
  if (index < 0) return false;
  const winner = others[index]!;
  winner.focus({ preventScroll: true });
  winner.scrollIntoView({ block: "nearest", inline: "nearest" });
  return true;
}
