// The drag ordering of the poster grid. A press on a card's grip becomes a
// drag once the pointer has moved past the threshold; the card under the
// pointer is then the drop target, before or after it by where the pointer
// is, and a release over a target moves the group there. Arrow keys on a
// grip move its group one place among the shown groups. Nothing starts
// while an order is being saved.
import type { LibraryGroup } from "./library-groups";
import { dragStarted, dropPosition } from "./library-page-logic";

export type DropSide = "before" | "after";

export interface DragState {
  key: string;
  pointerId: number;
  startX: number;
  startY: number;
  active: boolean;
  target: { key: string; position: DropSide } | null;
}

interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

// What the drag reads of the page and shows on it.
export interface DragSurface {
  // The card under a point: its group key and its box.
  cardAt(x: number, y: number): { key: string; box(): Box } | null;
  // The page-wide cursor of a running drag.
  sorting(on: boolean): void;
}

export const documentSurface: DragSurface = {
  cardAt(x, y) {
    const under = document.elementFromPoint(x, y)?.closest<HTMLElement>("[data-library-group-key]");
    const key = under?.dataset.libraryGroupKey;
    return under && key ? { key, box: () => under.getBoundingClientRect() } : null;
  },
  sorting: (on) => {
    if (on) document.body.classList.add("library-is-sorting");
    else document.body.classList.remove("library-is-sorting");
  },
};

export interface DragHost {
  // An order is being saved.
  saving(): boolean;
  shownGroups(): LibraryGroup[];
  move(key: string, target: string, position: DropSide): void;
  onChange(): void;
}

type PointerLike = Pick<PointerEvent, "pointerId" | "clientX" | "clientY" | "type" | "preventDefault">;

// Where a running drag follows the pointer.
export interface PointerEvents {
  addEventListener(type: "pointermove" | "pointerup" | "pointercancel", listener: (event: PointerEvent) => void, options?: AddEventListenerOptions): void;
  removeEventListener(type: "pointermove" | "pointerup" | "pointercancel", listener: (event: PointerEvent) => void): void;
}

export class GroupDrag {
  state: DragState | null = null;

  constructor(
    private readonly host: DragHost,
    private readonly surface: DragSurface = documentSurface,
  ) {}

  isDragging(key: string): boolean {
    return this.state?.active === true && this.state.key === key;
  }

  // The side of the card with this key where the dragged one would go.
  dropOn(key: string): DropSide | null {
    return this.state?.active && this.state.target?.key === key ? this.state.target.position : null;
  }

  gripDown(event: Pick<PointerEvent, "button" | "pointerId" | "clientX" | "clientY" | "stopPropagation">, group: LibraryGroup): void {
    if (event.button !== 0 || this.host.saving()) return;
    event.stopPropagation();
    this.set({ key: group.key, pointerId: event.pointerId, startX: event.clientX, startY: event.clientY, active: false, target: null });
  }

  moved(event: PointerLike): void {
    const current = this.state;
    if (!current || event.pointerId !== current.pointerId) return;
    if (!current.active && !dragStarted(event.clientX - current.startX, event.clientY - current.startY)) return;
    event.preventDefault();
    this.surface.sorting(true);
    const under = this.surface.cardAt(event.clientX, event.clientY);
    const target =
      under && under.key !== current.key ? { key: under.key, position: dropPosition(event.clientX, event.clientY, under.box()) } : null;
    this.set({ ...current, active: true, target });
  }

  ended(event: PointerLike): void {
    const current = this.state;
    if (!current || event.pointerId !== current.pointerId) return;
    this.surface.sorting(false);
    this.set(null);
    if (event.type === "pointerup" && current.active && current.target) {
      this.host.move(current.key, current.target.key, current.target.position);
    }
  }

  // While a grip is held, the window's pointer events drive the drag.
  listen(target: PointerEvents): (() => void) | undefined {
    if (!this.state) return undefined;
    const move = (event: PointerEvent) => this.moved(event);
    const end = (event: PointerEvent) => this.ended(event);
    target.addEventListener("pointermove", move, { passive: false });
    target.addEventListener("pointerup", end);
    target.addEventListener("pointercancel", end);
    return () => {
      target.removeEventListener("pointermove", move);
      target.removeEventListener("pointerup", end);
      target.removeEventListener("pointercancel", end);
    };
  }

  key(event: Pick<KeyboardEvent, "key" | "preventDefault">, group: LibraryGroup): void {
    const shown = this.host.shownGroups();
    const at = shown.findIndex((item) => item.key === group.key);
    if (this.host.saving() || at < 0) return;
    if (event.key === "ArrowLeft" || event.key === "ArrowUp") {
      event.preventDefault();
      if (at > 0) this.host.move(group.key, shown[at - 1].key, "before");
    } else if (event.key === "ArrowRight" || event.key === "ArrowDown") {
      event.preventDefault();
      if (at < shown.length - 1) this.host.move(group.key, shown[at + 1].key, "after");
    }
  }

  // The page goes: no sorting cursor stays behind.
  dispose(): void {
    this.surface.sorting(false);
  }

  private set(next: DragState | null): void {
    this.state = next;
    this.host.onChange();
  }
}
