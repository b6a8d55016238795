// The real file renames of a group, newest first as the native side keeps
// them, each with its rollback and the companion files that moved with it.
import { useEffect, useState } from "preact/hooks";

import { errorMessage } from "../shell/transport";
import {
  type LibraryRenameOperation,
  type LibrarySnapshot,
  listLibraryRenameHistory,
  rollbackLibraryRename,
} from "./library-commands";
import { LibraryDialog } from "./LibraryDialog";
import { keptSidecarsText } from "./library-remedies";

export interface RenameHistoryDialogProps {
  entryIds: string[];
  onClose(): void;
  onRolledBack(snapshot: LibrarySnapshot): void;
}

const localTime = (seconds: number) => new Date(seconds * 1000).toLocaleString("zh-CN", { hour12: false });

export function RenameHistoryDialog({ entryIds, onClose, onRolledBack }: RenameHistoryDialogProps) {
  const [records, setRecords] = useState<LibraryRenameOperation[] | null>(null);
  const [error, setError] = useState("");
  const [rolling, setRolling] = useState<string | null>(null);
  // The companion files a rollback left where they were.
  const [note, setNote] = useState("");
  const idsKey = entryIds.join("\n");

  useEffect(() => {
    let current = true;
    listLibraryRenameHistory(entryIds).then(
      (list) => current && setRecords(Array.isArray(list) ? list : []),
      (failure) => {
        if (!current) return;
        setRecords([]);
        setError(errorMessage(failure, "改名记录读取失败"));
      },
    );
    return () => {
      current = false;
    };
  }, [idsKey]);

  const rollback = async (record: LibraryRenameOperation) => {
    if (rolling) return;
    if (!window.confirm(`确认将“${record.newFileName}”恢复为“${record.oldFileName}”吗？这会同步修改真实文件名。`)) return;
    setRolling(record.id);
    setError("");
    setNote("");
    try {
      const snapshot = await rollbackLibraryRename(record.id);
      onRolledBack(snapshot);
      setNote(keptSidecarsText(snapshot?.keptSidecars));
      const now = Math.floor(Date.now() / 1000);
      setRecords((list) => (list ?? []).map((item) => (item.id === record.id ? { ...item, revertedAt: now } : item)));
    } catch (failure) {
      setError(errorMessage(failure, "文件名回滚失败"));
    } finally {
      setRolling(null);
    }
  };

  return (
    <LibraryDialog
      class="library-history-dialog"
      titleId="library-history-title"
      kicker="操作记录"
      title="真实文件改名记录"
      note="记录最近的本地与 Qel 云端真实改名，可在名称未再次变化时回滚。"
      onClose={onClose}
      actions={
        <button type="button" class="soft-button" onClick={onClose}>
          关闭
        </button>
      }
    >
      {error ? (
        <p class="library-error" role="alert">
          {error}
        </p>
      ) : null}
      {note ? (
        <p class="library-history-note" role="status">
          {note}
        </p>
      ) : null}
      {records && records.length === 0 && !error ? (
        <div class="library-history-empty">
          <strong>暂无真实改名记录</strong>
          <span>仅更新影库匹配名称不会生成记录。</span>
        </div>
      ) : null}
      {records && records.length > 0 ? (
        <ul class="library-history-list">
          {records.map((record) => (
            <li class="library-history-entry" key={record.id}>
              <div>
                <time>{localTime(record.createdAt)}</time>
                <strong>{record.newFileName}</strong>
                <span>{`原名称：${record.oldFileName}`}</span>
                <span>{record.sourceType === "cloudqel" ? "Qel 云端真实文件" : "本地真实文件"}</span>
                {record.sidecars && record.sidecars.length > 0 ? <span>{`附属文件 ${record.sidecars.length} 个随之改名`}</span> : null}
              </div>
              <button
                type="button"
                class="soft-button"
                disabled={record.revertedAt != null || rolling !== null}
                onClick={() => void rollback(record)}
              >
                {rolling === record.id ? <span class="library-spinner" aria-hidden="true" /> : null}
                {record.revertedAt != null ? "已回滚" : rolling === record.id ? "正在回滚" : "回滚"}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
    </LibraryDialog>
  );
}
