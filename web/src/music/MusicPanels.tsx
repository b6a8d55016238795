// The music page's panels and dialogs: the sources panel and the folder
// tab, the source picker (a local folder through the shell's dialog, a
// cloud folder by browsing the drive), the cover chooser, the track editor,
// the rename dialog and the context menus.
import { useEffect, useRef, useState } from "preact/hooks";

import { type CloudFileItem, listQelFiles } from "../cloud/cloud-commands";
import { errorMessage } from "../shell/transport";
import { AppIcon } from "../ui/AppIcon";
import { MusicCoverImage, PagedRegion } from "./MusicParts";
import { type CoverTarget, coverTargetName, folderDetailText, folderTypeText } from "./music-logic";
import type { MusicCoverCandidate, MusicFolder } from "./music-records";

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
    <div class="music-modal-backdrop" onClick={(event) => event.target === event.currentTarget && props.onClose()}>
      <section class="music-source-panel" role="dialog" aria-modal="true" aria-label="媒体来源">
        <header class="music-panel-head">
          <div>
            <span class="music-eyebrow">媒体来源</span>
            <h2>已添加的存储</h2>
            <p>每个文件源独立扫描和整理，添加新目录不会触发其他源重复处理。</p>
          </div>
          <div class="music-panel-actions">
            <button type="button" class="primary-button" onClick={props.onAdd}>
              添加存储
            </button>
            <button type="button" class="secondary-button" onClick={props.onRefresh}>
              刷新
            </button>
            <button type="button" class="modal-close" aria-label="关闭媒体来源" onClick={props.onClose}>
              <AppIcon name="x" size={16} />
            </button>
          </div>
        </header>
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
      </section>
    </div>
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

export interface PickerMemory {
  tab: "local" | "cloud";
  trail: { id: string; name: string }[];
}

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
    <div class="music-modal-backdrop" onClick={(event) => event.target === event.currentTarget && props.onClose()}>
      <section class="music-picker-panel" role="dialog" aria-modal="true" aria-label="添加存储">
        <header class="music-panel-head">
          <div>
            <span class="music-eyebrow">音乐库来源</span>
            <h2>添加存储</h2>
          </div>
          <button type="button" class="modal-close" aria-label="关闭" onClick={props.onClose}>
            <AppIcon name="x" size={16} />
          </button>
        </header>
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
        {tab === "local" ? (
          <div class="music-picker-pane">
            <p>选择一个包含音频文件的本地目录，音乐库会递归扫描子目录，只识别音频文件。</p>
            <button type="button" class="music-path-select" disabled={busy} onClick={() => void run(props.onAddLocal, "本地音乐目录添加失败")}>
              <AppIcon name="folder" size={16} />
              选择并添加本地目录
            </button>
            <button
              type="button"
              class="primary-button music-picker-submit"
              disabled={busy}
              onClick={() => void run(props.onAddLocal, "本地音乐目录添加失败")}
            >
              {busy ? "正在添加目录" : "选择并添加本地目录"}
            </button>
          </div>
        ) : !props.signedIn ? (
          <div class="music-picker-pane">
            <strong>请先登录 Qel Lumo</strong>
            <p>登录后可以浏览网盘目录并将当前目录加入音乐库。</p>
            <button type="button" class="primary-button" onClick={props.onOpenAccount}>
              登录 Qel Lumo
            </button>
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
            <button
              type="button"
              class="primary-button music-picker-submit"
              disabled={busy}
              onClick={() => void run(() => props.onAddCloud(current?.id ?? "root", current?.name ?? "Qel 音乐根目录"), "Qel 音乐目录添加失败")}
            >
              {busy && !listing ? "正在添加目录" : `添加当前目录：${current?.name ?? "根目录"}`}
            </button>
          </div>
        )}
      </section>
    </div>
  );
}

// ---- The cover chooser --------------------------------------------------

export interface CoverChooserProps {
  target: CoverTarget;
  initialError: string;
  search: (target: CoverTarget, name: string) => Promise<MusicCoverCandidate[]>;
  apply: (target: CoverTarget, url: string) => Promise<void>;
  onClose: () => void;
}

const CHOOSER_EYEBROW = { album: "专辑封面", artist: "艺人图片", track: "歌曲封面" } as const;
const CHOOSER_PLACEHOLDER = { album: "按专辑名称搜索封面", artist: "按艺人名称搜索图片", track: "按歌曲名称搜索封面" } as const;

export function CoverChooser(props: CoverChooserProps) {
  const name = coverTargetName(props.target);
  const [candidates, setCandidates] = useState<MusicCoverCandidate[] | null>(null);
  const [searching, setSearching] = useState(false);
  const [error, setError] = useState(props.initialError);
  const [address, setAddress] = useState("");
  const [query, setQuery] = useState(name);

  const search = async () => {
    if (!query.trim() || searching) return;
    setSearching(true);
    setError("");
    try {
      setCandidates(await props.search(props.target, query.trim()));
    } catch (failure) {
      setCandidates([]);
      setError(errorMessage(failure, "封面搜索失败"));
    } finally {
      setSearching(false);
    }
  };
  const apply = async (url: string) => {
    if (!url.trim()) return;
    try {
      await props.apply(props.target, url.trim());
    } catch (failure) {
      setError(errorMessage(failure, "封面应用失败"));
    }
  };
  return (
    <div class="music-modal-backdrop" onClick={(event) => event.target === event.currentTarget && props.onClose()}>
      <section class="music-cover-panel" role="dialog" aria-modal="true" aria-label="查找封面">
        <header class="music-panel-head">
          <div>
            <span class="music-eyebrow">{CHOOSER_EYEBROW[props.target.type]}</span>
            <h2>查找封面</h2>
            <p>{`自动匹配未命中，可以为“${name}”按名称搜索，或手动粘贴图片地址。`}</p>
          </div>
          <button type="button" class="modal-close" aria-label="关闭" onClick={props.onClose}>
            <AppIcon name="x" size={16} />
          </button>
        </header>
        <div class="music-manual-cover">
          <input class="text-field" type="url" inputMode="url" placeholder="粘贴图片地址" value={address} onInput={(event) => setAddress(event.currentTarget.value)} />
          <button type="button" class="secondary-button" disabled={!address.trim()} onClick={() => void apply(address)}>
            应用地址
          </button>
        </div>
        <div class="music-manual-cover">
          <input
            class="text-field"
            placeholder={CHOOSER_PLACEHOLDER[props.target.type]}
            value={query}
            onInput={(event) => setQuery(event.currentTarget.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter") void search();
            }}
          />
          <button type="button" class="secondary-button" disabled={!query.trim() || searching} onClick={() => void search()}>
            按名称搜索
          </button>
        </div>
        {error ? (
          <div class="music-error" role="alert">
            {error}
          </div>
        ) : null}
        {searching ? (
          <div class="music-list-state">
            <span class="loading-dot" />
            正在搜索各音源与图片引擎…
          </div>
        ) : candidates && candidates.length > 0 ? (
          <div class="music-cover-candidates">
            {candidates.map((candidate, index) => (
              <button type="button" key={`${candidate.url}-${index}`} class="music-cover-candidate" onClick={() => void apply(candidate.url)}>
                <MusicCoverImage src={candidate.thumb || candidate.url} alt={candidate.title} />
                <strong>{candidate.title}</strong>
                <span>{`${candidate.artist} · ${candidate.source}`}</span>
                {candidate.consensus ? <em class="music-cover-consensus">多源一致</em> : null}
              </button>
            ))}
          </div>
        ) : (
          <div class="music-list-state">
            <strong>尚未搜索封面</strong>
            <span>输入名称后搜索，或直接粘贴图片地址应用。</span>
          </div>
        )}
      </section>
    </div>
  );
}

// ---- Editing and renaming -------------------------------------------------

export function TrackEditor(props: {
  initial: { title: string; artist: string; album: string };
  saving: boolean;
  onCancel: () => void;
  onSave: (title: string, artist: string, album: string) => void;
}) {
  const [title, setTitle] = useState(props.initial.title);
  const [artist, setArtist] = useState(props.initial.artist);
  const [album, setAlbum] = useState(props.initial.album);
  return (
    <div class="music-modal-backdrop" onClick={(event) => event.target === event.currentTarget && !props.saving && props.onCancel()}>
      <section class="music-edit-panel" role="dialog" aria-modal="true" aria-label="编辑曲目信息">
        <span class="music-eyebrow">未识别曲目</span>
        <h2>编辑曲目信息</h2>
        <p>只修改音乐库本地索引，不会重命名或删除 Qel 云端文件。</p>
        <label>
          曲名
          <input class="text-field" value={title} onInput={(event) => setTitle(event.currentTarget.value)} />
        </label>
        <label>
          艺人
          <input class="text-field" value={artist} onInput={(event) => setArtist(event.currentTarget.value)} />
        </label>
        <label>
          专辑
          <input class="text-field" value={album} onInput={(event) => setAlbum(event.currentTarget.value)} />
        </label>
        <div class="modal-actions">
          <button type="button" class="secondary-button" onClick={props.onCancel}>
            取消
          </button>
          <button type="button" class="primary-button" disabled={!title.trim() || props.saving} onClick={() => props.onSave(title, artist, album)}>
            {props.saving ? "保存中" : "保存信息"}
          </button>
        </div>
      </section>
    </div>
  );
}

export interface RenameDialogProps {
  heading: string;
  note: string;
  field: string;
  initial: string;
  saving: boolean;
  error: string;
  onCancel: () => void;
  onSave: (name: string) => void;
  closeLabel?: string;
}

export function RenameDialog(props: RenameDialogProps) {
  const [name, setName] = useState(props.initial);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const close = () => {
    if (!props.saving) props.onCancel();
  };
  const save = () => {
    if (name.trim() && !props.saving) props.onSave(name.trim());
  };
  return (
    <div class="music-modal-backdrop" onClick={(event) => event.target === event.currentTarget && close()}>
      <section class="music-edit-panel" role="dialog" aria-modal="true" aria-label={props.heading}>
        <button type="button" class="modal-close" aria-label={props.closeLabel ?? "关闭"} onClick={close}>
          ×
        </button>
        <span class="music-eyebrow">同步重命名</span>
        <h2>{props.heading}</h2>
        <p>{props.note}</p>
        <label>
          {props.field}
          <input
            ref={input}
            class="text-field"
            value={name}
            onInput={(event) => setName(event.currentTarget.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter") save();
            }}
          />
        </label>
        {props.error ? (
          <div class="music-error" role="alert">
            {props.error}
          </div>
        ) : null}
        <div class="modal-actions">
          <button type="button" class="secondary-button" onClick={close}>
            取消
          </button>
          <button type="button" class="primary-button" disabled={!name.trim() || props.saving} onClick={save}>
            {props.saving ? "正在同步" : "确认重命名"}
          </button>
        </div>
      </section>
    </div>
  );
}

// ---- Context menus --------------------------------------------------------

export interface MenuEntry {
  label: string;
  icon: Parameters<typeof AppIcon>[0]["name"];
  run: () => void;
  disabled?: boolean;
}

export function MusicContextMenu(props: { x: number; y: number; entries: MenuEntry[]; onClose: () => void; extraClass?: string }) {
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onPress = (event: PointerEvent) => {
      if (menu.current && event.target instanceof Node && menu.current.contains(event.target)) return;
      props.onClose();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") props.onClose();
    };
    document.addEventListener("pointerdown", onPress, true);
    document.addEventListener("keydown", onKey, true);
    menu.current?.querySelector<HTMLButtonElement>("button:not(:disabled)")?.focus();
    return () => {
      document.removeEventListener("pointerdown", onPress, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, []);
  return (
    <div
      ref={menu}
      class={`library-poster-menu music-context-menu${props.extraClass ? ` ${props.extraClass}` : ""}`}
      role="menu"
      style={{ left: `${props.x}px`, top: `${props.y}px` }}
      onContextMenu={(event) => event.preventDefault()}
    >
      {props.entries.map((entry) =>
        entry.label === "-" ? (
          <hr key={`sep-${entry.icon}`} />
        ) : (
          <button
            type="button"
            role="menuitem"
            key={entry.label}
            disabled={entry.disabled}
            onClick={() => {
              props.onClose();
              entry.run();
            }}
          >
            <AppIcon name={entry.icon} size={15} />
            <span>{entry.label}</span>
          </button>
        ),
      )}
    </div>
  );
}
