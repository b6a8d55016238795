// The quality control of a cloud video: the button shows the quality in
// use; its menu lists the stored qualities from the highest down, each
// with its name, resolution badge and picture size, and switches to the
// chosen one.
import { useEffect, useRef } from "preact/hooks";

import type { EngineView } from "./engine/engine-view";
import { qualityButtonText, qualityMenuEntries } from "./quality-labels";

export interface QualityControlProps {
  view: EngineView;
  fileName: string;
  open: boolean;
  onToggle: () => void;
  onClose: () => void;
  onChoose: (qualityId: string) => void;
}

export function QualityButton({ view, fileName, open, onToggle, onClose, onChoose }: QualityControlProps) {
  const control = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const press = (event: Event) => {
      if (!control.current?.contains(event.target as Node)) onClose();
    };
    window.addEventListener("pointerdown", press, true);
    return () => window.removeEventListener("pointerdown", press, true);
  }, [open, onClose]);
  const label = qualityButtonText({ qualities: view.qualities, currentId: view.qualityId, switching: view.switching, fileName });
  const entries = qualityMenuEntries(view.qualities, view.qualityId, fileName);
  return (
    <div class="player-quality-control" ref={control}>
      <button
        type="button"
        class="player-quality-button"
        disabled={!view.qualities || view.qualities.qualities.length === 0 || view.switching}
        aria-label={`视频清晰度：${label}`}
        aria-expanded={open}
        onClick={onToggle}
      >
        {label}
      </button>
      {open ? (
        <div class="player-quality-menu" role="listbox" aria-label="选择视频清晰度">
          {entries.map((entry) => (
            <button
              type="button"
              role="option"
              key={entry.quality.id}
              class={entry.badgeOnly ? "player-quality-option is-badge-only" : "player-quality-option"}
              aria-selected={entry.selected}
              aria-label={entry.accessibleName}
              onClick={() => onChoose(entry.quality.id)}
            >
              <span class="player-quality-title">
                {entry.badgeOnly ? null : <span class="player-quality-name">{entry.name}</span>}
                {entry.badge ? <span class="player-quality-resolution-badge">{entry.badge}</span> : null}
              </span>
              <span class="player-quality-dimensions">{entry.dimensions}</span>
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}
