// The music page's context menu: its entries at the pointer, closed by a
// press outside it, by Escape or by a choice.
import { useEffect, useRef } from "preact/hooks";

import { AppIcon } from "../ui/AppIcon";
import type { MenuEntry } from "./music-menu";

export type { MenuEntry } from "./music-menu";

export function MusicContextMenu(props: { x: number; y: number; entries: MenuEntry[]; onClose: () => void; extraClass?: string }) {
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onPress = (event: PointerEvent) => {
      if (menu.current && event.target instanceof Node && menu.current.contains(event.target)) return;
      props.onClose();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") props.onClose();
    };
    document.addEventListener("pointerdown", onPress, true);
    document.addEventListener("keydown", onKey, true);
    menu.current?.querySelector<HTMLButtonElement>("button:not(:disabled)")?.focus();
    return () => {
      document.removeEventListener("pointerdown", onPress, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, []);
  return (
    <div
      ref={menu}
      class={`library-poster-menu music-context-menu${props.extraClass ? ` ${props.extraClass}` : ""}`}
      role="menu"
      style={{ left: `${props.x}px`, top: `${props.y}px` }}
      onContextMenu={(event) => event.preventDefault()}
    >
      {props.entries.map((entry) =>
        entry.label === "-" ? (
          <hr key={`sep-${entry.icon}`} />
        ) : (
          <button
            type="button"
            role="menuitem"
            key={entry.label}
            disabled={entry.disabled}
            onClick={() => {
              props.onClose();
              entry.run();
            }}
          >
            <AppIcon name={entry.icon} size={15} />
            <span>{entry.label}</span>
          </button>
        ),
      )}
    </div>
  );
}
