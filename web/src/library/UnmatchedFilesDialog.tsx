// The files of one source that scraping did not match: one opens the
// re-match dialog with its similar files, or several chosen ones together.
import { useState } from "preact/hooks";

import type { LibraryEntry } from "./library-commands";
import { similarNameKey } from "./library-groups";
import { LibraryDialog } from "./LibraryDialog";

export interface UnmatchedFilesDialogProps {
  entries: LibraryEntry[];
  onClose(): void;
  onEdit(entry: LibraryEntry, entries: LibraryEntry[]): void;
}

export function UnmatchedFilesDialog({ entries, onClose, onEdit }: UnmatchedFilesDialogProps) {
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const keys = new Map(entries.map((entry) => [entry.id, similarNameKey(entry.fileName)]));
  const similar = (entry: LibraryEntry) => entries.filter((item) => keys.get(item.id) === keys.get(entry.id));
  const all = entries.length > 0 && entries.every((entry) => selected.has(entry.id));
  const chosen = entries.filter((entry) => selected.has(entry.id));
  const toggle = (id: string) => {
    const next = new Set(selected);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setSelected(next);
  };
  return (
    <LibraryDialog
      class="library-failed-dialog"
      titleId="library-failed-title"
      kicker="刮削补救"
      title="未匹配文件"
      note="修改一个文件，或勾选多个相似文件批量设置匹配名称。"
      onClose={onClose}
      actions={
        <button type="button" class="soft-button" onClick={onClose}>
          关闭
        </button>
      }
    >
      {entries.length === 0 ? (
        <div class="library-failed-empty">
          <strong>没有需要处理的失败文件</strong>
          <span>来源状态可能已经更新，请关闭后刷新影库。</span>
        </div>
      ) : (
        <>
          <div class="library-failed-toolbar">
            <label class="check-field">
              <input
                type="checkbox"
                checked={all}
                onChange={() => setSelected(all ? new Set() : new Set(entries.map((entry) => entry.id)))}
              />
              <span>全选失败文件</span>
            </label>
            <span>{selected.size > 0 ? `已选 ${chosen.length} 个` : "点击修改会自动带出同剧集相似文件"}</span>
            <button type="button" class="soft-button" disabled={chosen.length < 2} onClick={() => onEdit(chosen[0], chosen)}>
              批量修改
            </button>
          </div>
          <ul class="library-failed-list">
            {entries.map((entry) => {
              const group = similar(entry);
              return (
                <li class="library-failed-entry" key={entry.id}>
                  <input
                    type="checkbox"
                    aria-label={`选择 ${entry.fileName}`}
                    checked={selected.has(entry.id)}
                    onChange={() => toggle(entry.id)}
                  />
                  <div class="library-failed-text">
                    <strong>{entry.fileName}</strong>
                    <span>
                      {`${entry.scrapeError || "TMDB 没有找到足够匹配的结果"}${group.length > 1 ? ` · 已识别 ${group.length} 个相似文件` : ""}`}
                    </span>
                  </div>
                  <button type="button" class="soft-button" onClick={() => onEdit(entry, group)}>
                    修改名称
                  </button>
                </li>
              );
            })}
          </ul>
        </>
      )}
    </LibraryDialog>
  );
}
