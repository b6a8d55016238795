// The dialogs of the cloud file actions: rename, new folder, the folder
// picker of move and copy, and share. Each refuses to close while its own
// command runs; the commands come in as props.
import { useEffect, useRef, useState } from "preact/hooks";

import { fileIcon } from "../media/file-kinds";
import { errorMessage } from "../shell/transport";
import type { CloudFileItem, CloudShareResult } from "./cloud-commands";
import { RENAME_MAX, renameParts, shareClipboardText, validateRename } from "./cloud-view";
import { Dialog, ModalHead } from "../ui/Dialog";

function Backdrop({ onPress, children, label }: { onPress: () => void; children: preact.ComponentChildren; label: string }) {
  return (
    <Dialog
      class="login-modal cloud-dialog"
      label={label}
      layer={{ class: "modal-backdrop cloud-dialog-backdrop", press: "mousedown-self" }}
      escape="window"
      onClose={onPress}
    >
      {children}
    </Dialog>
  );
}

export interface RenameDialogProps {
  item: CloudFileItem;
  running: boolean;
  error: string;
  onConfirm: (name: string) => void;
  onClose: () => void;
}

export function CloudRenameDialog({ item, running, error, onConfirm, onClose }: RenameDialogProps) {
  const { stem, extension } = renameParts(item);
  const [input, setInput] = useState(stem);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const check = validateRename(input, extension, item.name);
  const shown = error || (input !== stem ? check.error : "");
  const close = () => {
    if (!running) onClose();
  };
  return (
    <Backdrop onPress={close} label="重命名">
      <ModalHead title="重命名" note={`当前名称：${item.name}`} />
      <form
        class="cloud-dialog-form"
        onSubmit={(event) => {
          event.preventDefault();
          if (!check.error && !running) onConfirm(check.name);
        }}
      >
        <label class="cloud-dialog-field">
          <span>新名称</span>
          <span class="cloud-rename-input">
            <input
              ref={field}
              value={input}
              maxLength={RENAME_MAX}
              aria-label="新名称"
              onFocus={(event) => event.currentTarget.select()}
              onInput={(event) => setInput(event.currentTarget.value)}
            />
            {extension ? (
              <span class="cloud-rename-extension" title="文件扩展名将保持不变">
                {extension}
              </span>
            ) : null}
          </span>
        </label>
        <p class="cloud-dialog-hint">{item.itemType === "file" ? "文件扩展名保持不变。" : "名称最多 255 个字符，不能包含斜杠。"}</p>
        {shown ? (
          <p class="form-error" role={error ? "alert" : undefined}>
            {shown}
          </p>
        ) : null}
        <div class="modal-actions">
          <span class="cloud-dialog-footer">确认后将更新 Qel 云端文件名称</span>
          <button type="button" class="secondary-button" onClick={close} disabled={running}>
            取消
          </button>
          <button type="submit" class="primary-button" disabled={Boolean(check.error) || running}>
            {running ? "重命名中…" : "确认重命名"}
          </button>
        </div>
      </form>
    </Backdrop>
  );
}

export interface CreateFolderDialogProps {
  running: boolean;
  error: string;
  onConfirm: (name: string) => void;
  onClose: () => void;
}

export function CloudCreateFolderDialog({ running, error, onConfirm, onClose }: CreateFolderDialogProps) {
  const [name, setName] = useState("");
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const close = () => {
    if (!running) onClose();
  };
  const trimmed = name.trim();
  return (
    <Backdrop onPress={close} label="新建文件夹">
      <ModalHead title="新建文件夹" note="将在当前目录中创建文件夹" />
      <form
        class="cloud-dialog-form"
        onSubmit={(event) => {
          event.preventDefault();
          if (trimmed && !running) onConfirm(trimmed);
        }}
      >
        <label class="cloud-dialog-field">
          <span>文件夹名称</span>
          <input
            ref={field}
            value={name}
            maxLength={255}
            placeholder="输入文件夹名称"
            aria-label="文件夹名称"
            onInput={(event) => setName(event.currentTarget.value)}
          />
        </label>
        <p class="cloud-dialog-hint">名称最多 255 个字符，不能包含斜杠。</p>
        {error ? (
          <p class="form-error" role="alert">
            {error}
          </p>
        ) : null}
        <div class="modal-actions">
          <span class="cloud-dialog-footer">当前目录中的新文件夹</span>
          <button type="button" class="secondary-button" onClick={close} disabled={running}>
            取消
          </button>
          <button type="submit" class="primary-button" disabled={!trimmed || running}>
            {running ? "创建中…" : "创建文件夹"}
          </button>
        </div>
      </form>
    </Backdrop>
  );
}

export interface FolderPickerProps {
  title: string;
  signedIn: boolean;
  listFolder: (parentId: string | undefined) => Promise<CloudFileItem[]>;
  onChoose: (folderId: string) => void;
  onClose: () => void;
}

export function CloudFolderPicker({ title, signedIn, listFolder, onChoose, onClose }: FolderPickerProps) {
  const [path, setPath] = useState<{ id: string; name: string }[]>([]);
  const [folders, setFolders] = useState<CloudFileItem[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState("");
  const current = path.length > 0 ? path[path.length - 1] : null;
  useEffect(() => {
    let live = true;
    setLoading(true);
    setError("");
    listFolder(current?.id).then(
      (items) => {
        if (!live) return;
        setFolders(items.filter((item) => item.itemType === "folder"));
        setLoading(false);
      },
      (failure) => {
        if (!live) return;
        setFolders([]);
        setError(errorMessage(failure, "目标目录读取失败"));
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
  }, [current?.id]);
  return (
    <Backdrop onPress={onClose} label={title}>
      <ModalHead title={title} note="移动和复制只能选择已有目录" />
      <nav class="cloud-picker-breadcrumb" aria-label="目标目录路径">
        <button type="button" onClick={() => setPath([])}>
          根目录
        </button>
        {path.map((segment, index) => (
          <button type="button" key={segment.id} onClick={() => setPath(path.slice(0, index + 1))}>
            {segment.name}
          </button>
        ))}
      </nav>
      <div class="cloud-picker-list">
        {loading ? (
          <p class="cloud-picker-state">正在读取文件夹…</p>
        ) : error ? (
          <p class="cloud-picker-state form-error">{error}</p>
        ) : folders.length === 0 ? (
          <p class="cloud-picker-state">当前目录没有子文件夹</p>
        ) : (
          folders.map((folder) => (
            <button
              type="button"
              class="cloud-picker-folder"
              key={folder.id}
              onClick={() => setPath([...path, { id: folder.id, name: folder.name }])}
            >
              <img src={fileIcon(folder.name, true)} alt="" />
              <span>{folder.name}</span>
            </button>
          ))
        )}
      </div>
      <div class="modal-actions">
        <span class="cloud-dialog-footer">当前目标：{current?.name ?? "根目录"}</span>
        <button type="button" class="secondary-button" onClick={onClose}>
          取消
        </button>
        <button type="button" class="primary-button" disabled={loading || !signedIn} onClick={() => onChoose(current?.id ?? "0")}>
          选择此目录
        </button>
      </div>
    </Backdrop>
  );
}

export interface ShareDialogProps {
  items: CloudFileItem[];
  createShare: (fileIds: string[]) => Promise<CloudShareResult>;
  copyText: (text: string) => Promise<void>;
  onClose: () => void;
}

export function CloudShareDialog({ items, createShare, copyText, onClose }: ShareDialogProps) {
  const [result, setResult] = useState<CloudShareResult | null>(null);
  const [generating, setGenerating] = useState(false);
  const [error, setError] = useState("");
  const [copyError, setCopyError] = useState("");
  const close = () => {
    if (!generating) onClose();
  };
  const generate = () => {
    setGenerating(true);
    setError("");
    createShare(items.map((item) => item.id)).then(
      (answer) => {
        setResult(answer);
        setGenerating(false);
      },
      (failure) => {
        setError(errorMessage(failure, "生成分享失败"));
        setGenerating(false);
      },
    );
  };
  const copy = (text: string) => {
    setCopyError("");
    copyText(text).catch(() => setCopyError("复制失败，请手动选择分享内容"));
  };
  const rows: [string, string | null | undefined][] = result
    ? [
        ["分享链接", result.shareUrl],
        ["提取码", result.receiveCode],
        ["分享口令", result.shareCommand],
      ]
    : [];
  return (
    <Backdrop onPress={close} label="分享文件">
      <ModalHead title="分享文件" note="由 Qel 云端服务生成分享信息，结果留在客户端" />
      <div class="cloud-share-items">
        <span>已选择 {items.length} 项</span>
        <ul>
          {items.map((item) => (
            <li key={item.id}>
              <img src={fileIcon(item.name, item.itemType === "folder")} alt="" />
              <span>{item.name}</span>
            </li>
          ))}
        </ul>
      </div>
      {result ? (
        <div class="cloud-share-result">
          {rows
            .filter(([, value]) => Boolean(value))
            .map(([label, value]) => (
              <label class="cloud-share-row" key={label}>
                <span>{label}</span>
                <input readOnly value={value ?? ""} aria-label={label} />
                <button type="button" class="secondary-button" onClick={() => copy(value ?? "")}>
                  复制
                </button>
              </label>
            ))}
        </div>
      ) : (
        <p class="cloud-share-hint">点击“生成分享”后，客户端会显示 Qel 返回的分享链接和口令。</p>
      )}
      {error ? (
        <p class="form-error" role="alert">
          {error}
        </p>
      ) : null}
      {copyError ? <p class="form-error">{copyError}</p> : null}
      <div class="modal-actions">
        <span class="cloud-dialog-footer">分享在客户端内生成，不会打开 Qel 的网页。</span>
        <button type="button" class="secondary-button" disabled={generating} onClick={close}>
          关闭
        </button>
        {result ? (
          <button type="button" class="secondary-button" onClick={() => copy(shareClipboardText(result))}>
            复制分享信息
          </button>
        ) : null}
        <button type="button" class="primary-button" disabled={generating} onClick={generate}>
          {generating ? "生成中…" : result ? "重新生成" : "生成分享"}
        </button>
      </div>
    </Backdrop>
  );
}
