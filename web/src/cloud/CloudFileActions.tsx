// The cloud file actions as the selection toolbar and the context menu
// offer them: the same actions in the same order with the same rules.
import { useEffect, useRef } from "preact/hooks";

import { AppIcon } from "../ui/AppIcon";

export type CloudActionName = "rename" | "download" | "move" | "copy" | "share" | "star" | "delete";

const ACTIONS: { name: CloudActionName; label: string; icon: string }[] = [
  { name: "rename", label: "重命名", icon: "edit" },
  { name: "download", label: "下载", icon: "download" },
  { name: "move", label: "移动", icon: "move" },
  { name: "copy", label: "复制", icon: "copy" },
  { name: "share", label: "分享", icon: "share" },
  { name: "star", label: "星标", icon: "star" },
  { name: "delete", label: "删除", icon: "trash" },
];

function actionTitle(name: CloudActionName, label: string, count: number): string {
  return name === "rename" && count !== 1 ? "只能重命名一个项目" : label;
}

export interface SelectionToolbarProps {
  count: number;
  running: string;
  onAction: (name: CloudActionName) => void;
  onCancel: () => void;
}

export function CloudSelectionToolbar({ count, running, onAction, onCancel }: SelectionToolbarProps) {
  return (
    <div class="cloud-selection-toolbar" role="toolbar" aria-label="文件操作">
      {ACTIONS.map(({ name, label, icon }, index) => (
        <button
          type="button"
          key={name}
          class={name === "delete" ? "cloud-action-button is-danger" : "cloud-action-button"}
          title={actionTitle(name, label, count)}
          disabled={Boolean(running) || (name === "rename" && count !== 1)}
          onClick={() => onAction(name)}
        >
          <AppIcon name={icon} size={16} />
          <span>{index === 0 && running ? running : label}</span>
        </button>
      ))}
      <span class="cloud-selection-count">已选 {count} 项</span>
      <button type="button" class="cloud-action-button" disabled={Boolean(running)} onClick={onCancel}>
        取消
      </button>
    </div>
  );
}

export interface ContextMenuProps {
  name: string;
  count: number;
  x: number;
  y: number;
  running: string;
  onAction: (name: CloudActionName) => void;
  onClose: () => void;
}

export function CloudContextMenu({ name, count, x, y, running, onAction, onClose }: ContextMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    menu.current?.querySelector<HTMLButtonElement>("button:not([disabled])")?.focus();
    const press = (event: Event) => {
      if (!menu.current?.contains(event.target as Node)) onClose();
    };
    const key = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("pointerdown", press, true);
    window.addEventListener("keydown", key);
    window.addEventListener("blur", onClose);
    window.addEventListener("resize", onClose);
    window.addEventListener("scroll", onClose, true);
    return () => {
      window.removeEventListener("pointerdown", press, true);
      window.removeEventListener("keydown", key);
      window.removeEventListener("blur", onClose);
      window.removeEventListener("resize", onClose);
      window.removeEventListener("scroll", onClose, true);
    };
  }, [onClose]);
  return (
    <div
      ref={menu}
      class="cloud-context-menu"
      role="menu"
      aria-label={`${name} 的文件操作，已选 ${count} 项`}
      style={{ left: `${x}px`, top: `${y}px` }}
    >
      {ACTIONS.map(({ name: action, label, icon }) => (
        <button
          type="button"
          role="menuitem"
          key={action}
          class={action === "delete" ? "is-danger" : undefined}
          title={actionTitle(action, label, count)}
          disabled={Boolean(running) || (action === "rename" && count !== 1)}
          onClick={() => {
            onClose();
            onAction(action);
          }}
        >
          <AppIcon name={icon} size={16} />
          <span>{label}</span>
        </button>
      ))}
    </div>
  );
}
