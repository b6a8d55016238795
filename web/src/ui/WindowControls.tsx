// The page's own window buttons and resize handles for a window without a
// system frame.
import { useEffect, useState } from "preact/hooks";

import { type ResizeEdge, windowControl } from "../shell/shell-commands";
import { onResized } from "../shell/window-events";

const EDGES: ResizeEdge[] = ["North", "East", "South", "West", "NorthEast", "SouthEast", "SouthWest", "NorthWest"];

export interface WindowControlsProps {
  onClose: () => void;
}

export function WindowControls({ onClose }: WindowControlsProps) {
  const [maximized, setMaximized] = useState(false);
  const read = () => {
    windowControl.isMaximized().then(setMaximized, () => {});
  };
  useEffect(() => {
    read();
    let stop: (() => void) | undefined;
    let gone = false;
    onResized(read).then(
      (unlisten) => (gone ? unlisten() : (stop = unlisten)),
      () => {},
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, []);
  const ignore = () => {};
  return (
    <>
      {maximized
        ? null
        : EDGES.map((edge) => (
            <div
              key={edge}
              class={`windows-resize-handle is-${edge.toLowerCase()}`}
              onMouseDown={(event) => {
                if (event.button === 0) windowControl.startResizeDragging(edge).catch(ignore);
              }}
            />
          ))}
      <div
        class="windows-window-controls"
        aria-label="窗口控制"
        data-no-drag=""
        onMouseDown={(event) => event.stopPropagation()}
      >
        <button
          type="button"
          class="windows-window-button"
          aria-label="最小化"
          title="最小化"
          onClick={() => windowControl.minimize().catch(ignore)}
        >
          <svg viewBox="0 0 10 10" width="10" height="10" aria-hidden="true">
            <path d="M1 5h8" stroke="currentColor" />
          </svg>
        </button>
        <button
          type="button"
          class="windows-window-button"
          aria-label={maximized ? "还原" : "最大化"}
          title={maximized ? "还原" : "最大化"}
          onClick={() =>
            windowControl.toggleMaximize().then(
              () => setMaximized((value) => !value),
              ignore,
            )
          }
        >
          <svg viewBox="0 0 10 10" width="10" height="10" aria-hidden="true">
            {maximized ? (
              <path d="M2.5 3.5h4v4h-4zM3.5 3.5V2h4.5v4.5H6.5" fill="none" stroke="currentColor" />
            ) : (
              <rect x="1.5" y="1.5" width="7" height="7" fill="none" stroke="currentColor" />
            )}
          </svg>
        </button>
        <button
          type="button"
          class="windows-window-button windows-close-button"
          aria-label="关闭"
          title="关闭"
          onClick={onClose}
        >
          <svg viewBox="0 0 10 10" width="10" height="10" aria-hidden="true">
            <path d="M1.5 1.5l7 7M8.5 1.5l-7 7" stroke="currentColor" />
          </svg>
        </button>
      </div>
    </>
  );
}

// A left press on the frame drags the window, unless it lands on a control.
export function startWindowDrag(event: MouseEvent): void {
  if (event.button !== 0) return;
  const target = event.target instanceof Element ? event.target : null;
  if (target?.closest("button, input, label, select, textarea, a, .nav-list, .membership, .menu-popover, [data-no-drag]")) return;
  windowControl.startDragging().catch(() => {});
}
