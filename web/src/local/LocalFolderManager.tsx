// The dialog that lists the added folders, rescans and removes them.
import { AppIcon } from "../ui/AppIcon";
import type { LocalSource } from "./local-commands";
import { managerStateText } from "./local-media-logic";
import { Dialog, ModalHead } from "../ui/Dialog";

export interface LocalFolderManagerProps {
  sources: LocalSource[];
  busy: boolean;
  selection: Set<string>;
  onSelection: (selection: Set<string>) => void;
  onRescan: (source: LocalSource) => void;
  onRemove: (ids: string[]) => void;
  onClose: () => void;
}

export function LocalFolderManager(props: LocalFolderManagerProps) {
  const { sources, busy, selection } = props;
  const allSelected = sources.length > 0 && sources.every((source) => selection.has(source.id));
  const toggle = (id: string) => {
    const next = new Set(selection);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    props.onSelection(next);
  };
  return (
    <Dialog
      class="local-folder-manager"
      labelledBy="local-folder-manager-title"
      layer={{ class: "modal-backdrop", press: "click" }}
      onClose={props.onClose}
    >
      <ModalHead
        kicker="本地媒体"
        title="管理文件夹"
        titleId="local-folder-manager-title"
        note={`已添加 ${sources.length} 个目录 · 移除只删除播放器索引，不会删除原文件。`}
        closeLabel="关闭文件夹管理"
        onClose={props.onClose}
      />
      <div class="folder-manager-toolbar">
        <label class="check-field">
          <input
            type="checkbox"
            aria-label="全选文件夹"
            checked={allSelected}
            onChange={() => props.onSelection(allSelected ? new Set() : new Set(sources.map((source) => source.id)))}
          />
          <span>全选文件夹</span>
        </label>
        <span class="folder-manager-note">{selection.size > 0 ? `已选择 ${selection.size} 个` : "选择后可批量移除"}</span>
        <button
          type="button"
          class="toolbar-button danger"
          disabled={selection.size === 0 || busy}
          onClick={() => props.onRemove([...selection])}
        >
          移除所选
        </button>
      </div>
      <ul class="folder-manager-list">
        {sources.map((source) => (
          <li key={source.id} class="folder-manager-row">
            <input
              type="checkbox"
              aria-label={`选择 ${source.name}`}
              checked={selection.has(source.id)}
              onChange={() => toggle(source.id)}
            />
            <span class="folder-manager-icon">
              <AppIcon name="folder" size={20} />
            </span>
            <div class="folder-manager-text">
              <strong>{source.name}</strong>
              <span class="folder-manager-root">{source.root}</span>
              <span class="folder-manager-state">{`${source.itemCount} 项 · ${managerStateText(source)}`}</span>
              {source.scanError ? <span class="folder-manager-error">{source.scanError}</span> : null}
            </div>
            <button type="button" class="toolbar-button" disabled={busy} onClick={() => props.onRescan(source)}>
              重新扫描
            </button>
            <button
              type="button"
              class="toolbar-button danger"
              aria-label={`移除 ${source.name}`}
              disabled={busy}
              onClick={() => props.onRemove([source.id])}
            >
              移除
            </button>
          </li>
        ))}
      </ul>
      <footer class="folder-manager-foot">
        <span>当前视图可选择“全部文件夹”查看所有目录内容。</span>
        <button type="button" class="primary-button" onClick={props.onClose}>
          完成
        </button>
      </footer>
    </Dialog>
  );
}
