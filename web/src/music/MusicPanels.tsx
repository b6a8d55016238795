// The music page's source panels: the sources panel and the folder tab,
// and the source picker (a local folder through the shell's dialog, a cloud
// folder by browsing the drive).
import { useEffect, useRef, useState } from "preact/hooks";

import { type CloudFileItem, listQelFiles } from "../cloud/cloud-commands";
import { errorMessage } from "../shell/transport";
import { AppIcon } from "../ui/AppIcon";
import { PagedRegion } from "./MusicParts";
import type { PickerMemory } from "./music-folders";
import { folderDetailText, folderTypeText } from "./music-logic";
import type { MusicFolder } from "./music-records";
import { Dialog, ModalHead } from "../ui/Dialog";

export type { PickerMemory } from "./music-folders";

// ---- Sources ------------------------------------------------------------

export interface SourcesPanelProps {
  folders: MusicFolder[];
  scanning: boolean;
  scanningId: string | null;
  onAdd: () => void;
  onRefresh: () => void;
  onClose: () => void;
  onScan: (cid: string) => void;
  onRemove: (cid: string) => void;
}

export function SourcesPanel(props: SourcesPanelProps) {
  return (
    <Dialog as="section" class="scrolling-dialog music-source-panel" label="媒体来源" layer={{ class: "music-modal-backdrop", press: "click-self" }} onClose={props.onClose}>
      <ModalHead
        look="music"
        kicker="媒体来源"
        title="已添加的存储"
        note="每个文件源独立扫描和整理，添加新目录不会触发其他源重复处理。"
        actions={
          <>
            <button type="button" class="primary-button" onClick={props.onAdd}>
              添加存储
            </button>
            <button type="button" class="secondary-button" onClick={props.onRefresh}>
              刷新
            </button>
          </>
        }
        closeLabel="关闭媒体来源"
        closeIcon={<AppIcon name="x" size={16} />}
        onClose={props.onClose}
      />
      <div class="dialog-body">
        {props.folders.length === 0 ? (
          <div class="music-source-empty">
            <strong>还没有添加文件源</strong>
            <span>添加目录后会自动扫描音频，也可以在这里重新扫描。</span>
          </div>
        ) : (
          <PagedRegion
            items={props.folders}
            resetKey="music-sources"
            listClass="music-source-list"
            unit="个"
            label="音乐来源"
            emptyText=""
            render={(folder) => {
              const mine = props.scanningId === folder.cid;
              return (
                <div key={folder.cid} class={`music-source-row${mine ? " is-processing" : ""}`}>
                  <span class={`music-source-icon ${folder.sourceType}`}>
                    <AppIcon name={folder.sourceType === "local" ? "drive" : "cloud"} size={18} />
                  </span>
                  <span class="music-source-text">
                    <strong>{folder.label}</strong>
                    <span>{`${folderTypeText(folder)} · ${folderDetailText(folder)}`}</span>
                    {mine ? <span class="music-source-processing">正在扫描音频文件…</span> : null}
                  </span>
                  <button type="button" class="secondary-button" disabled={props.scanning} onClick={() => props.onScan(folder.cid)}>
                    {mine ? "扫描中" : "扫描"}
                  </button>
                  <button
                    type="button"
                    class="ghost-button"
                    aria-label={`移除 ${folder.label}`}
                    disabled={props.scanning}
                    onClick={() => props.onRemove(folder.cid)}
                  >
                    <AppIcon name="x" size={14} />
                  </button>
                </div>
              );
            }}
          />
        )}
      </div>
    </Dialog>
  );
}

export function FolderSection(props: { folders: MusicFolder[]; scanning: boolean; scanningId: string | null; onAdd: () => void; onScan: (cid: string) => void }) {
  return (
    <section class="music-folder-section">
      <header class="music-section-head">
        <div>
          <span class="music-eyebrow">媒体来源</span>
          <h2>已添加的存储</h2>
          <p>每个文件源独立扫描；本地文件只保存索引，Qel 文件仍留在云端。</p>
        </div>
        <button type="button" class="primary-button" onClick={props.onAdd}>
          添加存储
        </button>
      </header>
      <PagedRegion
        items={props.folders}
        resetKey="music-folders"
        listClass="music-folder-list"
        unit="个"
        label="音乐来源"
        emptyText="还没有添加文件源。添加目录后会自动扫描音频，也可以在这里重新扫描。"
        render={(folder) => (
          <div key={folder.cid} class="music-folder-row">
            <span class={`music-source-icon ${folder.sourceType}`}>
              <AppIcon name={folder.sourceType === "local" ? "drive" : "cloud"} size={18} />
            </span>
            <span class="music-source-text">
              <strong>{folder.label}</strong>
              <span>{`${folderTypeText(folder)} · ${folderDetailText(folder)}`}</span>
            </span>
            <button type="button" class="secondary-button" disabled={props.scanning} onClick={() => props.onScan(folder.cid)}>
              {props.scanningId === folder.cid ? "扫描中" : "扫描"}
            </button>
          </div>
        )}
      />
    </section>
  );
}

// ---- The source picker --------------------------------------------------

export interface SourcePickerProps {
  memory: PickerMemory;
  signedIn: boolean;
  onMemory: (memory: PickerMemory) => void;
  onClose: () => void;
  onOpenAccount: () => void;
  // Each resolves when the add (and its scan) ended; a failure rejects.
  onAddLocal: () => Promise<void>;
  onAddCloud: (id: string, name: string) => Promise<void>;
}

export function SourcePicker(props: SourcePickerProps) {
  const { tab, trail } = props.memory;
  const [folders, setFolders] = useState<CloudFileItem[]>([]);
  const [busy, setBusy] = useState(false);
  const [listing, setListing] = useState(false);
  const [error, setError] = useState("");
  const current = trail[trail.length - 1];
  const listKey = `${tab}:${trail.map((entry) => entry.id || "root").join("/")}`;
  const latest = useRef(listKey);
  latest.current = listKey;

  useEffect(() => {
    if (tab !== "cloud" || !props.signedIn) return;
    const key = listKey;
    setBusy(true);
    setListing(true);
    setError("");
    listQelFiles(current?.id, false).then(
      (items) => {
        if (latest.current !== key) return;
        setFolders(items.filter((item) => item.itemType === "folder"));
        setBusy(false);
        setListing(false);
      },
      (failure) => {
        if (latest.current !== key) return;
        setError(errorMessage(failure, "Qel 目录读取失败"));
        setFolders([]);
        setBusy(false);
        setListing(false);
      },
    );
  }, [listKey, props.signedIn]);

  const run = async (action: () => Promise<void>, fallback: string) => {
    setBusy(true);
    setError("");
    try {
      await action();
    } catch (failure) {
      setError(errorMessage(failure, fallback));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog as="section" class="scrolling-dialog music-picker-panel" label="添加存储" layer={{ class: "music-modal-backdrop", press: "click-self" }} onClose={props.onClose}>
      <ModalHead look="music" kicker="音乐库来源" title="添加存储" closeIcon={<AppIcon name="x" size={16} />} onClose={props.onClose} />
      <div class="music-picker-tabs" role="tablist">
        {(["local", "cloud"] as const).map((name) => (
          <button
            type="button"
            role="tab"
            key={name}
            aria-selected={tab === name}
            class={tab === name ? "is-selected" : ""}
            onClick={() => {
              setError("");
              props.onMemory({ tab: name, trail });
            }}
          >
            {name === "local" ? "本地目录" : "Qel 网盘目录"}
          </button>
        ))}
      </div>
      {error ? (
        <div class="music-error" role="alert">
          {error}
        </div>
      ) : null}
      <div class="dialog-body">
        {tab === "local" ? (
          <div class="music-picker-pane">
            <p>选择一个包含音频文件的本地目录，音乐库会递归扫描子目录，只识别音频文件。</p>
            <button type="button" class="music-path-select" disabled={busy} onClick={() => void run(props.onAddLocal, "本地音乐目录添加失败")}>
              <AppIcon name="folder" size={16} />
              选择并添加本地目录
            </button>
          </div>
        ) : !props.signedIn ? (
          <div class="music-picker-pane">
            <strong>请先登录 Qel Lumo</strong>
            <p>登录后可以浏览网盘目录并将当前目录加入音乐库。</p>
          </div>
        ) : (
          <div class="music-picker-pane">
            <nav class="music-cloud-breadcrumb" aria-label="音乐目录路径">
              <button
                type="button"
                class={trail.length === 0 ? "is-current" : ""}
                onClick={() => {
                  setError("");
                  props.onMemory({ tab, trail: [] });
                }}
              >
                根目录
              </button>
              {trail.map((entry, index) => (
                <button
                  type="button"
                  key={entry.id}
                  class={index === trail.length - 1 ? "is-current" : ""}
                  onClick={() => {
                    setError("");
                    props.onMemory({ tab, trail: trail.slice(0, index + 1) });
                  }}
                >
                  {entry.name}
                </button>
              ))}
            </nav>
            {listing ? (
              <div class="music-list-state">
                <span class="loading-dot" />
                正在读取云端目录
              </div>
            ) : (
              <PagedRegion
                items={folders}
                resetKey={listKey}
                listClass="music-cloud-picker-list"
                unit="个"
                label="云端文件夹"
                emptyText="当前目录没有可进入的子目录，可以直接添加当前目录。"
                render={(folder) => (
                  <button
                    type="button"
                    key={folder.id}
                    class="music-cloud-folder"
                    onClick={() => props.onMemory({ tab, trail: [...trail, { id: folder.id, name: folder.name }] })}
                  >
                    <AppIcon name="folder" size={16} />
                    {folder.name}
                  </button>
                )}
              />
            )}
          </div>
        )}
      </div>
      {/* The pane's action stays in view below it, however long its list. */}
      <div class="modal-actions">
        {tab === "local" ? (
          <button
            type="button"
            class="primary-button music-picker-submit"
            disabled={busy}
            onClick={() => void run(props.onAddLocal, "本地音乐目录添加失败")}
          >
            {busy ? "正在添加目录" : "选择并添加本地目录"}
          </button>
        ) : !props.signedIn ? (
          <button type="button" class="primary-button" onClick={props.onOpenAccount}>
            登录 Qel Lumo
          </button>
        ) : (
          <button
            type="button"
            class="primary-button music-picker-submit"
            disabled={busy}
            onClick={() => void run(() => props.onAddCloud(current?.id ?? "root", current?.name ?? "Qel 音乐根目录"), "Qel 音乐目录添加失败")}
          >
            {busy && !listing ? "正在添加目录" : `添加当前目录：${current?.name ?? "根目录"}`}
          </button>
        )}
      </div>
    </Dialog>
  );
}
