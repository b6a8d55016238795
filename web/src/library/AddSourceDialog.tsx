// Adds a library source: a local folder chosen in the shell's folder
// dialog, or a cloud folder chosen by browsing the drive.
import { useEffect, useRef, useState } from "preact/hooks";

import type { CloudLoginState } from "../cloud/account-commands";
import { type CloudFileItem, listQelFiles } from "../cloud/cloud-commands";
import { openDialog } from "../shell/shell-commands";
import { errorMessage } from "../shell/transport";
import { AppIcon } from "../ui/AppIcon";
import { type LibrarySnapshot, addCloudLibrarySource, addLocalLibrarySource } from "./library-commands";
import { LibraryDialog } from "./LibraryDialog";

export interface AddSourceDialogProps {
  login: CloudLoginState;
  onOpenAccount(): void;
  onClose(): void;
  onAdded(snapshot: LibrarySnapshot, sourceId: string): void;
}

interface Crumb {
  id: string;
  name: string;
}

// The source a local add created: the one whose root is the path, else the
// last local source.
export function addedLocalSource(snapshot: LibrarySnapshot, path: string): string | null {
  const local = (snapshot.sources ?? []).filter((source) => source.sourceType === "local");
  return (local.find((source) => source.root === path) ?? local.at(-1))?.id ?? null;
}

export function AddSourceDialog(props: AddSourceDialogProps) {
  const [tab, setTab] = useState<"local" | "cloud">("local");
  const [path, setPath] = useState("");
  const [crumbs, setCrumbs] = useState<Crumb[]>([]);
  const [folders, setFolders] = useState<CloudFileItem[]>([]);
  const [listing, setListing] = useState(false);
  const [listError, setListError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const sequence = useRef(0);
  const signedIn = props.login.state === "signedIn";
  const current = crumbs.at(-1) ?? null;

  const list = (forceRefresh: boolean) => {
    const number = ++sequence.current;
    setListing(true);
    setListError(null);
    listQelFiles(current?.id, forceRefresh, false).then(
      (items) => {
        if (number !== sequence.current) return;
        setFolders((Array.isArray(items) ? items : []).filter((item) => item.itemType === "folder"));
        setListing(false);
      },
      (failure) => {
        if (number !== sequence.current) return;
        setFolders([]);
        setListError(errorMessage(failure, "Qel 云端目录读取失败"));
        setListing(false);
      },
    );
  };

  useEffect(() => {
    if (tab !== "cloud" || !signedIn) return undefined;
    list(false);
    return () => {
      sequence.current += 1;
    };
  }, [tab, signedIn, current?.id]);

  const chooseFolder = async () => {
    try {
      const chosen = await openDialog({ directory: true, multiple: false });
      const picked = Array.isArray(chosen) ? chosen[0] : chosen;
      if (picked) setPath(picked);
    } catch (failure) {
      setError(errorMessage(failure, "本地文件源添加失败"));
    }
  };

  const addLocal = async () => {
    if (!path || busy) return;
    setBusy(true);
    setError("");
    try {
      const snapshot = await addLocalLibrarySource(path);
      const id = addedLocalSource(snapshot, path);
      setBusy(false);
      if (id) props.onAdded(snapshot, id);
      else props.onClose();
    } catch (failure) {
      setBusy(false);
      setError(errorMessage(failure, "本地文件源添加失败"));
    }
  };

  const addCloud = async () => {
    if (busy) return;
    setBusy(true);
    setError("");
    try {
      const snapshot = await addCloudLibrarySource(current?.id, current?.name ?? "QelLumo根目录");
      setBusy(false);
      props.onAdded(snapshot, `cloudqel:${current?.id ?? "root"}`);
    } catch (failure) {
      setBusy(false);
      setError(errorMessage(failure, "Qel 文件源添加失败"));
    }
  };

  // The pane's action stays in view below it, however long its list.
  const action =
    tab === "local" ? (
      <button type="button" class="primary-button" disabled={!path || busy} onClick={() => void addLocal()}>
        {busy ? "正在添加目录" : "添加本地目录"}
      </button>
    ) : !signedIn ? (
      <button type="button" class="primary-button" onClick={props.onOpenAccount}>
        登录 Qel Lumo
      </button>
    ) : (
      <button type="button" class="primary-button" disabled={listing || listError !== null || busy} onClick={() => void addCloud()}>
        {busy ? "正在添加并准备扫描" : `添加当前目录：${current?.name ?? "根目录"}`}
      </button>
    );
  return (
    <LibraryDialog
      class="library-source-modal library-source-picker"
      titleId="library-add-source-title"
      kicker="影库来源"
      title="添加存储"
      onClose={props.onClose}
      status={
        error ? (
          <p class="library-error" role="alert">
            {error}
          </p>
        ) : null
      }
      actions={action}
    >
      <div class="library-source-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === "local"} class={tab === "local" ? "is-active" : ""} onClick={() => setTab("local")}>
          本地目录
        </button>
        <button type="button" role="tab" aria-selected={tab === "cloud"} class={tab === "cloud" ? "is-active" : ""} onClick={() => setTab("cloud")}>
          Qel 网盘目录
        </button>
      </div>
      {tab === "local" ? (
        <div class="library-source-pane">
          <p>选择一个包含视频文件的本地目录，影库会递归扫描子目录。</p>
          <div class="library-path-row">
            <input class="text-field" readOnly value={path} placeholder="尚未选择本地目录" aria-label="本地目录" />
            <button type="button" class="soft-button" onClick={() => void chooseFolder()}>
              选择目录
            </button>
          </div>
        </div>
      ) : !signedIn ? (
        <div class="library-source-pane library-cloud-signed-out">
          <strong>请先登录 Qel Lumo</strong>
          <p>登录后可以浏览网盘目录并将当前目录加入影库。</p>
        </div>
      ) : (
        <div class="library-source-pane">
          <nav class="library-cloud-breadcrumb" aria-label="云端目录">
            <button type="button" onClick={() => setCrumbs([])}>
              根目录
            </button>
            {crumbs.map((crumb, index) => (
              <span key={crumb.id}>
                <span aria-hidden="true">›</span>
                <button type="button" onClick={() => setCrumbs(crumbs.slice(0, index + 1))}>
                  {crumb.name}
                </button>
              </span>
            ))}
          </nav>
          {listing ? (
            <div class="library-cloud-state">
              <strong>正在读取当前云端目录</strong>
              <span>目录较大时可能需要一些时间，请勿重复点击</span>
            </div>
          ) : listError !== null ? (
            <div class="library-cloud-state is-error">
              <strong>云端目录读取失败</strong>
              <span>{listError}</span>
              <button type="button" class="soft-button" onClick={() => list(true)}>
                重试读取
              </button>
            </div>
          ) : folders.length === 0 ? (
            <p class="library-cloud-empty">当前目录没有可添加的子目录，可以直接添加当前目录。</p>
          ) : (
            <ul class="library-cloud-folders">
              {folders.map((folder) => (
                <li key={folder.id}>
                  <button type="button" onClick={() => setCrumbs([...crumbs, { id: folder.id, name: folder.name }])}>
                    <AppIcon name="folder" size={18} />
                    <span>{folder.name}</span>
                    <AppIcon name="chevron" size={16} />
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </LibraryDialog>
  );
}
