// The cloud drive view. Signed out it shows the sign-in gate; signed in it
// browses the drive folder by folder (each folder's listing kept for the
// life of the view), searches it, filters and sorts what it shows, runs the
// file actions on the selection and opens playable files.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";

import { fileIcon, fileKindLabel, isPlayableName } from "../media/file-kinds";
import { formatDate, formatSize } from "../media/format";
import { openUrl } from "../shell/shell-commands";
import { errorMessage } from "../shell/transport";
import { AppIcon } from "../ui/AppIcon";
import { type CloudLoginState, errorCode, getQelSession } from "./account-commands";
import { CloudCreateFolderDialog, CloudFolderPicker, CloudRenameDialog, CloudShareDialog } from "./CloudDialogs";
import { type CloudActionName, CloudContextMenu, CloudSelectionToolbar } from "./CloudFileActions";
import { CloudViewSettings } from "./CloudViewSettings";
import {
  type CloudFileItem,
  type CloudSearchPage,
  copyQelFiles,
  createQelFolder,
  createQelShare,
  deleteQelFiles,
  listQelFiles,
  moveQelFiles,
  renameQelFile,
  resolveQelFileUrl,
  searchQelFilesAdvanced,
  setQelFilesStar,
} from "./cloud-commands";
import {
  type CloudViewPreferences,
  type PathSegment,
  breadcrumbSegments,
  cloudSearchOptions,
  contextMenuPoint,
  deleteConfirmText,
  deleteGroups,
  folderKey,
  keyboardMenuPoint,
  parentIdsOf,
  readCloudViewPreferences,
  searchPagination,
  starTarget,
  visibleCloudItems,
  writeCloudViewPreferences,
  type CloudSearchScope as SearchScope,
  type CloudViewMode as ViewMode,
} from "./cloud-view";

export interface CloudPageProps {
  login: CloudLoginState;
  onLogin: (login: CloudLoginState) => void;
  onOpenAccount: () => void;
  viewMode: ViewMode;
  onViewMode: (mode: ViewMode) => void;
  // Opens a playable file with the visible items as its play list.
  onOpenFile: (item: CloudFileItem, visible: CloudFileItem[]) => void;
  searchText: string;
  onSearchText: (text: string) => void;
  // Advanced by the search box's Enter.
  searchRequests: number;
  searchScope: SearchScope;
}

const NOTICE_MS = 3600;
const REAUTHORIZE = "cloud_reauthorization_required";

const GATE_ICONS = [
  "video%20file.svg",
  "Audio%20File.svg",
  "picture%20file.svg",
  "text%20file.svg",
  "Compressed%20file.svg",
  "Link%20file.svg",
  "Unknown%20file.svg",
  "existing%20file.svg",
];

function CloudGate({ login, onOpenAccount }: Pick<CloudPageProps, "login" | "onOpenAccount">) {
  const authorizing = login.state === "authorizing";
  return (
    <div class="cloud-directory-view cloud-directory-gate">
      <div class="cloud-gate-stage" aria-hidden="true">
        {Array.from({ length: 6 }, (_, column) => (
          <div class={column % 2 === 0 ? "cloud-gate-column is-up" : "cloud-gate-column is-down"} key={column}>
            {Array.from({ length: 10 }, (_, row) => (
              <img key={row} src={`/assets/File%20Type/${GATE_ICONS[((column * 3 + row) % 5) + (column % 4)]}`} alt="" draggable={false} />
            ))}
          </div>
        ))}
      </div>
      <div class="cloud-gate-content">
        <h2>{authorizing ? "等待 Qel 扫码确认" : "登录后浏览你的云端影音"}</h2>
        <p>
          {authorizing
            ? login.message || "请在账号窗口完成扫码，登录成功后即可读取云端目录。"
            : "登录后可搜索、播放和管理网盘文件；只有你主动点击操作时才会执行对应的云端变更。"}
        </p>
        <button type="button" class="primary-button" onClick={onOpenAccount}>
          {authorizing ? "重新获取二维码" : "登录 Qel Lumo"}
        </button>
      </div>
    </div>
  );
}

// The picture of an item: its cover when asked for and it loads, else the
// file-type icon.
function ItemVisual({ item, covers }: { item: CloudFileItem; covers: boolean }) {
  const [failed, setFailed] = useState(false);
  const folder = item.itemType === "folder";
  if (covers && !folder && item.thumbnail && !failed) {
    return <img class="cloud-item-cover" src={item.thumbnail} alt="" loading="lazy" onError={() => setFailed(true)} />;
  }
  return <img class={folder ? "cloud-item-icon is-folder" : "cloud-item-icon"} src={fileIcon(item.name, folder)} alt="" />;
}

function HiddenBadge() {
  return (
    <span class="cloud-hidden-badge" title="Qel 隐藏内容">
      <AppIcon name="lock" size={12} />
      隐藏
    </span>
  );
}

function StateBlock({ title, text, error, action }: { title: string; text?: string; error?: boolean; action?: [string, () => void] }) {
  return (
    <div class={error ? "state-block is-error" : "state-block"}>
      <strong>{title}</strong>
      {text ? <span>{text}</span> : null}
      {action ? (
        <button type="button" class="secondary-button" onClick={action[1]}>
          {action[0]}
        </button>
      ) : null}
    </div>
  );
}

type Dialog =
  | { kind: "rename"; item: CloudFileItem }
  | { kind: "create" }
  | { kind: "move" | "copy" }
  | { kind: "share"; items: CloudFileItem[] }
  | null;

export function CloudPage(props: CloudPageProps) {
  const { login, onLogin, searchText, searchScope, viewMode } = props;
  const signedIn = login.state === "signedIn";
  const [path, setPath] = useState<PathSegment[]>([]);
  const [listing, setListing] = useState<CloudFileItem[]>([]);
  const [loading, setLoading] = useState(false);
  const [listError, setListError] = useState("");
  const [preferences, setPreferences] = useState<CloudViewPreferences>(readCloudViewPreferences);
  const [searchPage, setSearchPage] = useState<CloudSearchPage | null>(null);
  const [searching, setSearching] = useState(false);
  const [searchError, setSearchError] = useState("");
  const [selected, setSelected] = useState<string[]>([]);
  const [running, setRunning] = useState("");
  const [notice, setNotice] = useState("");
  const [menu, setMenu] = useState<{ item: CloudFileItem; x: number; y: number } | null>(null);
  const [settingsAnchor, setSettingsAnchor] = useState<DOMRect | null>(null);
  const [dialog, setDialog] = useState<Dialog>(null);
  const [dialogError, setDialogError] = useState("");
  const cache = useRef(new Map<string, CloudFileItem[]>());
  const folderId = path.length > 0 ? path[path.length - 1].id : undefined;
  const key = folderKey(folderId);
  const live = useRef({ key, signedIn });
  live.current = { key, signedIn };

  const reread = () => {
    getQelSession().then(onLogin, () => {});
  };
  const failedWith = (failure: unknown) => {
    if (errorCode(failure) === REAUTHORIZE) reread();
  };

  // The current folder, from the cache at once and from the service behind.
  useEffect(() => {
    if (!signedIn) {
      cache.current.clear();
      setListing([]);
      setSearchPage(null);
      setSelected([]);
      setListError("");
      return;
    }
    const cached = cache.current.get(key);
    if (cached) {
      setListing(cached);
      setLoading(false);
    } else {
      setListing([]);
      setLoading(true);
    }
    setListError("");
    let current = true;
    listQelFiles(folderId, false, false).then(
      (items) => {
        cache.current.set(key, items);
        if (current && live.current.key === key) setListing(items);
        if (current) setLoading(false);
      },
      (failure) => {
        failedWith(failure);
        if (current && live.current.key === key && !cached) {
          setListing([]);
          setListError(errorMessage(failure, "Qel 云端目录读取失败"));
        }
        if (current) setLoading(false);
      },
    );
    return () => {
      current = false;
    };
  }, [key, signedIn]);

  useEffect(() => () => cache.current.clear(), []);

  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(""), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);

  // Each search takes a ticket; a change of text, scope or folder takes a
  // new one, so an answer arriving after it (a refresh after an action, say)
  // cannot bring back results the user has already left.
  const searchTicket = useRef(0);
  const forgetSearch = () => {
    searchTicket.current += 1;
    setSearching(false);
  };
  const search = (offset: number) => {
    const query = searchText.trim();
    if (!query || !live.current.signedIn) return;
    const ticket = ++searchTicket.current;
    setSelected([]);
    setSearchError("");
    setSearching(true);
    const parentId = searchScope === "current" ? folderId : undefined;
    searchQelFilesAdvanced(query, parentId, offset, cloudSearchOptions(preferences)).then(
      (page) => {
        if (ticket !== searchTicket.current) return;
        setSearchPage(page);
        setSearching(false);
      },
      (failure) => {
        failedWith(failure);
        if (ticket !== searchTicket.current) return;
        setSearchPage(null);
        setSearchError(errorMessage(failure, "Qel 云端搜索失败"));
        setSearching(false);
      },
    );
  };

  const seenRequests = useRef(props.searchRequests);
  useEffect(() => {
    if (props.searchRequests === seenRequests.current) return;
    seenRequests.current = props.searchRequests;
    if (props.searchRequests > 0) search(0);
  }, [props.searchRequests]);

  const firstText = useRef(true);
  useEffect(() => {
    if (firstText.current) {
      firstText.current = false;
      return;
    }
    forgetSearch();
    setSelected([]);
    setSearchPage(null);
    if (!searchText.trim()) setSearchError("");
  }, [searchText]);

  const firstScope = useRef(true);
  useEffect(() => {
    if (firstScope.current) {
      firstScope.current = false;
      return;
    }
    forgetSearch();
    setSearchPage(null);
    setSearchError("");
    setSelected([]);
  }, [searchScope]);

  const closeMenu = useCallback(() => setMenu(null), []);
  useEffect(() => {
    setSelected([]);
    setMenu(null);
  }, [key, searchPage?.offset]);
  useEffect(() => setMenu(null), [viewMode]);

  const refresh = async (): Promise<void> => {
    if (!live.current.signedIn) return;
    if (searchPage) {
      search(searchPage.offset);
      return;
    }
    setLoading(true);
    setListError("");
    try {
      const items = await listQelFiles(folderId, true, false);
      cache.current.set(key, items);
      setListing(items);
    } catch (failure) {
      failedWith(failure);
      setListing([]);
      setListError(errorMessage(failure, "Qel 云端目录读取失败"));
    } finally {
      setLoading(false);
    }
  };

  const navigate = (next: PathSegment[]) => {
    forgetSearch();
    setPath(next);
    setSearchPage(null);
    setSearchError("");
    props.onSearchText("");
  };

  const searchMode = Boolean(searchPage) || searching || Boolean(searchError) || searchText.trim() !== "";
  const items = searchPage ? searchPage.items : searchMode ? [] : listing;
  const visible = visibleCloudItems(items, preferences);
  const selectedItems = items.filter((item) => selected.includes(item.id));

  // The action runner: one at a time; success refreshes the folder or the
  // search, failure shows its message in place of the content.
  const runAction = async (label: string, work: () => Promise<void>, success: string, onError?: (message: string) => void): Promise<boolean> => {
    setRunning(label);
    setNotice("");
    try {
      await work();
      setSelected([]);
      setNotice(success);
      await refresh();
      return true;
    } catch (failure) {
      failedWith(failure);
      const message = errorMessage(failure, `${label}失败`);
      if (searchPage) {
        setSearchError(message);
        setListError("");
      } else {
        setListError(message);
      }
      onError?.(message);
      return false;
    } finally {
      setRunning("");
    }
  };

  const act = (name: CloudActionName, chosen: CloudFileItem[]) => {
    if (running || chosen.length === 0) return;
    const ids = chosen.map((item) => item.id);
    switch (name) {
      case "rename":
        if (chosen.length === 1) {
          setDialogError("");
          setDialog({ kind: "rename", item: chosen[0] });
        }
        return;
      case "download": {
        const files = chosen.filter((item) => item.itemType === "file" && item.pickCode);
        if (files.length === 0) {
          setNotice("所选项目没有可下载的文件");
          return;
        }
        void runAction(
          "准备下载",
          async () => {
            for (const file of files) {
              const { url } = await resolveQelFileUrl(file.pickCode ?? "", file.name);
              await openUrl(url);
            }
          },
          `已打开 ${files.length} 个下载地址`,
        );
        return;
      }
      case "move":
      case "copy":
        setDialog({ kind: name });
        return;
      case "share":
        setDialog({ kind: "share", items: chosen });
        return;
      case "star": {
        const starred = starTarget(chosen);
        void runAction(
          starred ? "添加星标" : "取消星标",
          () => setQelFilesStar(ids, starred, parentIdsOf(chosen)).then(() => {}),
          starred ? "已添加星标" : "已取消星标",
        );
        return;
      }
      case "delete": {
        if (!window.confirm(deleteConfirmText(chosen))) return;
        const groups = deleteGroups(chosen, folderId);
        void runAction(
          "删除",
          async () => {
            for (const group of groups) await deleteQelFiles(group.fileIds, group.parentId);
          },
          "已移入 Qel 回收站",
        );
        return;
      }
    }
  };

  const transfer = (kind: "move" | "copy", toCid: string) => {
    const chosen = selectedItems;
    setDialog(null);
    const send = kind === "move" ? moveQelFiles : copyQelFiles;
    void runAction(
      kind === "move" ? "移动" : "复制",
      () => send(chosen.map((item) => item.id), toCid, parentIdsOf(chosen)).then(() => {}),
      kind === "move" ? "文件已移动" : "文件已复制",
    );
  };

  const rename = async (item: CloudFileItem, name: string) => {
    setRunning("重命名");
    setNotice("");
    setDialogError("");
    try {
      await renameQelFile(item.id, name, item.parentId ?? undefined);
      setDialog(null);
      setSelected([]);
      setNotice("重命名已完成");
      await refresh();
    } catch (failure) {
      failedWith(failure);
      setDialogError(errorMessage(failure, "重命名失败"));
    } finally {
      setRunning("");
    }
  };

  const createFolder = async (name: string) => {
    const done = await runAction("新建文件夹", () => createQelFolder(name, folderId).then(() => {}), "文件夹已创建", setDialogError);
    if (done) setDialog(null);
  };

  const toggle = (item: CloudFileItem) =>
    setSelected(selected.includes(item.id) ? selected.filter((id) => id !== item.id) : [...selected, item.id]);
  const allSelected = visible.length > 0 && visible.every((item) => selected.includes(item.id));

  const openMenu = (item: CloudFileItem, at: { x: number; y: number }) => {
    if (!selected.includes(item.id)) setSelected([item.id]);
    setMenu({ item, ...contextMenuPoint(at.x, at.y, window.innerWidth, window.innerHeight) });
  };
  const menuProps = (item: CloudFileItem) => ({
    onContextMenu: (event: MouseEvent) => {
      event.preventDefault();
      if (event.button === 0 && event.clientX === 0 && event.clientY === 0) {
        const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
        openMenu(item, keyboardMenuPoint(box));
      } else {
        openMenu(item, { x: event.clientX, y: event.clientY });
      }
    },
  });

  const open = (item: CloudFileItem) => {
    if (item.itemType === "folder") {
      navigate([...path, { id: item.id, name: item.name }]);
      return;
    }
    if (isPlayableName(item.name)) props.onOpenFile(item, visible);
  };

  const mainButton = (item: CloudFileItem, children: preact.ComponentChildren, className: string) => {
    const playable = item.itemType === "folder" || isPlayableName(item.name);
    return (
      <button
        type="button"
        class={playable ? className : `${className} is-non-media`}
        aria-disabled={playable ? undefined : "true"}
        title={playable ? item.name : "该文件不是视频或音乐"}
        onClick={() => open(item)}
      >
        {children}
      </button>
    );
  };

  const kindLabel = (item: CloudFileItem) => fileKindLabel(item.name, item.itemType === "folder");
  const sizeText = (item: CloudFileItem) => (item.itemType === "folder" ? "-" : formatSize(item.size));

  const listView = () => (
    <div class="cloud-directory-list">
      <div class="cloud-directory-head">
        <input
          type="checkbox"
          aria-label="选择全部文件"
          checked={allSelected}
          onChange={() => setSelected(allSelected ? [] : visible.map((item) => item.id))}
        />
        <span>名称</span>
        <span>大小</span>
        <span>类型</span>
        <span>修改时间</span>
      </div>
      {visible.map((item) => (
        <div class={selected.includes(item.id) ? "cloud-directory-row is-selected" : "cloud-directory-row"} key={item.id} {...menuProps(item)}>
          <input type="checkbox" aria-label={`选择 ${item.name}`} checked={selected.includes(item.id)} onChange={() => toggle(item)} />
          {mainButton(
            item,
            <>
              <ItemVisual item={item} covers={preferences.showCovers} />
              <span class="cloud-row-name">{item.name}</span>
              {item.isHidden ? <HiddenBadge /> : null}
              <span class="cloud-row-kind">{kindLabel(item)}</span>
              {searchMode && item.path ? <span class="cloud-row-path">{item.path}</span> : null}
            </>,
            "cloud-row-main",
          )}
          <span class="cloud-row-size">{sizeText(item)}</span>
          <span class="cloud-row-type">{kindLabel(item)}</span>
          <span class="cloud-row-time">{formatDate(item.updatedAt)}</span>
        </div>
      ))}
    </div>
  );

  const gridView = () => (
    <div class="cloud-directory-grid">
      {visible.map((item) => (
        <div class={selected.includes(item.id) ? "cloud-directory-card is-selected" : "cloud-directory-card"} key={item.id} {...menuProps(item)}>
          <input type="checkbox" aria-label={`选择 ${item.name}`} checked={selected.includes(item.id)} onChange={() => toggle(item)} />
          {item.isStarred ? (
            <span class="cloud-card-star" title="已加星标">
              <AppIcon name="star" size={14} />
            </span>
          ) : null}
          {mainButton(
            item,
            <>
              <span class="cloud-card-visual">
                <ItemVisual item={item} covers={preferences.showCovers} />
              </span>
              <span class="cloud-card-name">{item.name}</span>
              {item.isHidden ? <HiddenBadge /> : null}
              <span class="cloud-card-meta">{[kindLabel(item), sizeText(item)].join(" · ")}</span>
              {searchMode && item.path ? <span class="cloud-row-path">{item.path}</span> : null}
            </>,
            "cloud-card-main",
          )}
        </div>
      ))}
    </div>
  );

  const content = () => {
    if (searchError) return <StateBlock error title={searchError} action={["重试搜索", () => search(0)]} />;
    if (searching) return <StateBlock title="正在搜索网盘文件" text="正在从 Qel 获取匹配结果，请稍候。" />;
    if (searchMode && !searchPage) return <StateBlock title="输入关键词后开始搜索" text="点击搜索按钮，或在顶部搜索框按回车提交。" />;
    if (!searchMode && loading) return <StateBlock title="正在读取云端目录" text="正在从 Qel 获取当前目录内容，请稍候。" />;
    if (!searchMode && listError) return <StateBlock error title={listError} action={["重试", () => void refresh()]} />;
    if (visible.length === 0) {
      return searchMode ? (
        <StateBlock title="没有找到匹配文件" text="可以换个关键词，或切换搜索范围。" />
      ) : (
        <StateBlock title="当前目录为空" text="可以返回上一级，或刷新目录后重试。" />
      );
    }
    return viewMode === "grid" ? gridView() : listView();
  };

  const summary = () => {
    if (!searchMode) return null;
    const text = searching ? "正在搜索网盘…" : searchPage ? `找到 ${searchPage.total} 个结果` : searchError ? "搜索失败" : "输入关键词后开始搜索";
    const pages = searchPage ? searchPagination(searchPage) : null;
    return (
      <div class="cloud-search-summary">
        <span>{text}</span>
        {pages?.shown ? (
          <span class="cloud-search-pages">
            <button type="button" disabled={searching || !pages.hasPrevious} onClick={() => search(pages.previous)}>
              上一页
            </button>
            <span>{`${pages.page} / ${pages.pages}`}</span>
            <button type="button" disabled={searching || !pages.hasNext} onClick={() => search(pages.next)}>
              下一页
            </button>
          </span>
        ) : null}
      </div>
    );
  };

  const changePreferences = (next: CloudViewPreferences) => {
    setPreferences(next);
    writeCloudViewPreferences(next);
    setSelected([]);
  };

  return (
    <div class={signedIn ? "content-page cloud-page" : "content-page cloud-page is-guest"}>
      <header class="page-head">
        <div class="page-head-text">
          <h1 class="page-title">QelLumo</h1>
          <p class="page-note">搜索、管理和播放网盘中的媒体文件。</p>
        </div>
        {signedIn ? (
          <div class="cloud-page-actions" role="toolbar" aria-label="云端目录操作">
            <button
              type="button"
              class="primary-button"
              onClick={() => {
                setDialogError("");
                setDialog({ kind: "create" });
              }}
            >
              新建文件夹
            </button>
            <div class="view-switch" role="group" aria-label="显示方式">
              <button type="button" aria-pressed={viewMode === "list"} aria-label="列表模式" title="列表模式" onClick={() => props.onViewMode("list")}>
                <AppIcon name="list" />
              </button>
              <button type="button" aria-pressed={viewMode === "grid"} aria-label="缩略图模式" title="缩略图模式" onClick={() => props.onViewMode("grid")}>
                <AppIcon name="grid" />
              </button>
            </div>
            <button
              type="button"
              class="icon-button"
              aria-label="刷新列表"
              title="刷新列表"
              disabled={loading || searching || Boolean(running)}
              onClick={() => void refresh()}
            >
              <AppIcon name="refresh" />
            </button>
            <button
              type="button"
              class="icon-button cloud-view-settings-button"
              aria-label="视图设置"
              title="视图设置"
              aria-expanded={Boolean(settingsAnchor)}
              onClick={(event) => setSettingsAnchor(settingsAnchor ? null : event.currentTarget.getBoundingClientRect())}
            >
              <AppIcon name="sliders" />
            </button>
          </div>
        ) : null}
      </header>
      {signedIn ? (
        <div class="cloud-directory-view">
          {selected.length > 0 ? (
            <CloudSelectionToolbar
              count={selectedItems.length}
              running={running}
              onAction={(name) => act(name, selectedItems)}
              onCancel={() => setSelected([])}
            />
          ) : null}
          <nav class="cloud-directory-breadcrumb" aria-label="云端目录路径">
            <button type="button" aria-label="返回根目录" class={path.length === 0 ? "is-current" : undefined} onClick={() => navigate([])}>
              根目录
            </button>
            {path.length > 0 ? (
              <button type="button" class="cloud-breadcrumb-back" onClick={() => navigate(path.slice(0, -1))}>
                返回上一级
              </button>
            ) : null}
            {breadcrumbSegments(path).map((segment, index) =>
              segment ? (
                <button
                  type="button"
                  key={segment.id + segment.index}
                  class={segment.index === path.length - 1 ? "is-current" : undefined}
                  onClick={() => navigate(path.slice(0, segment.index + 1))}
                >
                  {segment.name}
                </button>
              ) : (
                <span key={`gap-${index}`} class="cloud-breadcrumb-gap" aria-label="中间目录已省略">
                  …
                </span>
              ),
            )}
          </nav>
          {summary()}
          {content()}
        </div>
      ) : (
        <CloudGate login={login} onOpenAccount={props.onOpenAccount} />
      )}
      {notice ? (
        <div class="cloud-action-notice" role="status">
          {notice}
        </div>
      ) : null}
      {settingsAnchor ? (
        <CloudViewSettings
          anchor={settingsAnchor}
          preferences={preferences}
          viewMode={viewMode}
          onViewMode={props.onViewMode}
          onChange={changePreferences}
          onClose={() => setSettingsAnchor(null)}
        />
      ) : null}
      {menu ? (
        <CloudContextMenu
          name={menu.item.name}
          count={selected.includes(menu.item.id) ? selected.length : 1}
          x={menu.x}
          y={menu.y}
          running={running}
          onAction={(name) => act(name, selected.includes(menu.item.id) ? selectedItems : [menu.item])}
          onClose={closeMenu}
        />
      ) : null}
      {dialog?.kind === "rename" ? (
        <CloudRenameDialog
          item={dialog.item}
          running={running === "重命名"}
          error={dialogError}
          onConfirm={(name) => void rename(dialog.item, name)}
          onClose={() => setDialog(null)}
        />
      ) : null}
      {dialog?.kind === "create" ? (
        <CloudCreateFolderDialog
          running={running === "新建文件夹"}
          error={dialogError}
          onConfirm={(name) => void createFolder(name)}
          onClose={() => setDialog(null)}
        />
      ) : null}
      {dialog?.kind === "move" || dialog?.kind === "copy" ? (
        <CloudFolderPicker
          title={dialog.kind === "move" ? "选择移动到的文件夹" : "选择复制到的文件夹"}
          signedIn={signedIn}
          listFolder={(parentId) => listQelFiles(parentId, false, false)}
          onChoose={(toCid) => transfer(dialog.kind as "move" | "copy", toCid)}
          onClose={() => setDialog(null)}
        />
      ) : null}
      {dialog?.kind === "share" ? (
        <CloudShareDialog
          items={dialog.items}
          createShare={createQelShare}
          copyText={(text) => navigator.clipboard.writeText(text)}
          onClose={() => setDialog(null)}
        />
      ) : null}
    </div>
  );
}
