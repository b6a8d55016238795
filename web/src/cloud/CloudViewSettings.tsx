// The view settings of the cloud page: how items show, their order and
// which ones show.
import { useEffect, useRef } from "preact/hooks";

import { Dialog } from "../ui/Dialog";
import {
  type CloudViewMode as ViewMode,
  type CloudViewPreferences,
  type FileFilter,
  type SortMode,
  cleanSuffix,
  settingsPopoverPlacement,
} from "./cloud-view";

const SORTS: [SortMode, string][] = [
  ["name-asc", "A-Z"],
  ["updated-desc", "最新"],
  ["size-desc", "最大"],
  ["name-desc", "Z-A"],
  ["updated-asc", "最旧"],
  ["size-asc", "最小"],
];

const FILTERS: [FileFilter, string][] = [
  ["all", "全部"],
  ["video", "视频"],
  ["audio", "音频"],
  ["image", "图片"],
  ["document", "文档"],
  ["software", "软件"],
  ["archive", "压缩包"],
  ["book", "书籍"],
  ["other", "其他"],
];

export interface CloudViewSettingsProps {
  anchor: { right: number; bottom: number };
  preferences: CloudViewPreferences;
  viewMode: ViewMode;
  onViewMode: (mode: ViewMode) => void;
  onChange: (preferences: CloudViewPreferences) => void;
  onClose: () => void;
}

function Choice({ pressed, label, onClick }: { pressed: boolean; label: string; onClick: () => void }) {
  return (
    <button type="button" class={pressed ? "cloud-settings-choice is-active" : "cloud-settings-choice"} aria-pressed={pressed} onClick={onClick}>
      {label}
    </button>
  );
}

function Toggle({ checked, label, onChange }: { checked: boolean; label: string; onChange: (value: boolean) => void }) {
  return (
    <label class="cloud-settings-switch">
      <span>{label}</span>
      <input type="checkbox" role="switch" checked={checked} onChange={(event) => onChange(event.currentTarget.checked)} />
    </label>
  );
}

export function CloudViewSettings({ anchor, preferences, viewMode, onViewMode, onChange, onClose }: CloudViewSettingsProps) {
  const panel = useRef<HTMLElement>(null);
  useEffect(() => {
    const press = (event: Event) => {
      const target = event.target as Element | null;
      if (panel.current?.contains(target) || target?.closest?.(".cloud-view-settings-button")) return;
      onClose();
    };
    window.addEventListener("pointerdown", press, true);
    window.addEventListener("resize", onClose);
    return () => {
      window.removeEventListener("pointerdown", press, true);
      window.removeEventListener("resize", onClose);
    };
  }, [onClose]);
  const place = settingsPopoverPlacement(anchor, window.innerWidth, window.innerHeight);
  const set = (change: Partial<CloudViewPreferences>) => onChange({ ...preferences, ...change });
  return (
    <Dialog
      panelRef={panel}
      class="cloud-view-settings"
      label="视图设置"
      modal={false}
      escape="window"
      onClose={onClose}
      style={{ left: `${place.left}px`, top: `${place.top}px`, width: `${place.width}px`, maxHeight: `${place.maxHeight}px` }}
    >
      <section>
        <h3>显示</h3>
        <div class="cloud-settings-row">
          <span>视图模式</span>
          <Choice pressed={viewMode === "list"} label="列表" onClick={() => onViewMode("list")} />
          <Choice pressed={viewMode === "grid"} label="缩略图" onClick={() => onViewMode("grid")} />
        </div>
        <Toggle checked={preferences.folderFirst} label="文件夹置顶" onChange={(folderFirst) => set({ folderFirst })} />
        <Toggle checked={preferences.showCovers} label="显示封面" onChange={(showCovers) => set({ showCovers })} />
      </section>
      <section>
        <h3>文件排序</h3>
        <div class="cloud-settings-grid">
          {SORTS.map(([mode, label]) => (
            <Choice key={mode} pressed={preferences.sortMode === mode} label={label} onClick={() => set({ sortMode: mode })} />
          ))}
        </div>
      </section>
      <section>
        <h3>文件筛选</h3>
        <div class="cloud-settings-grid">
          {FILTERS.map(([filter, label]) => (
            <Choice key={filter} pressed={preferences.fileFilter === filter} label={label} onClick={() => set({ fileFilter: filter })} />
          ))}
        </div>
        <label class="cloud-settings-suffix">
          <span>精确后缀</span>
          <input
            value={preferences.suffix}
            placeholder="如 mp4"
            aria-label="精确后缀"
            onInput={(event) => {
              const suffix = cleanSuffix(event.currentTarget.value);
              event.currentTarget.value = suffix;
              set({ suffix });
            }}
          />
        </label>
      </section>
    </Dialog>
  );
}
