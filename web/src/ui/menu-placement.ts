// Where a menu opens: at the pointer, or to its left (above) when it would
// leave the window, held inside the window.
import { useEffect } from "preact/hooks";

export function placeMenu(
  x: number,
  y: number,
  width: number,
  height: number,
  viewport = { width: window.innerWidth, height: window.innerHeight },
): { left: number; top: number } {
  const along = (pointer: number, size: number, room: number) =>
    pointer + size <= room ? pointer : Math.min(Math.max(0, pointer - size), Math.max(0, room - size));
  return { left: along(x, width, viewport.width), top: along(y, height, viewport.height) };
}

// Closes an open menu on a pointer press outside it and on Escape.
export function useMenuDismiss(open: boolean, menu: { current: HTMLElement | null }, close: () => void): void {
  useEffect(() => {
    if (!open) return undefined;
    const onPress = (event: PointerEvent) => {
      if (menu.current && event.target instanceof Node && menu.current.contains(event.target)) return;
      close();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        close();
      }
    };
    document.addEventListener("pointerdown", onPress, true);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("pointerdown", onPress, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [open]);
}
