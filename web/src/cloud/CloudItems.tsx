// The items of a cloud folder or search, as list rows or as cards. A
// folder or a playable file opens from its main button; other files show
// as not playable. A right click (or the menu key) asks for the item's menu.
import { useState } from "preact/hooks";

import { fileIcon, fileKindLabel, isPlayableName } from "../media/file-kinds";
import { formatDate, formatSize } from "../media/format";
import { AppIcon } from "../ui/AppIcon";
import type { CloudFileItem } from "./cloud-commands";
import { type CloudViewMode as ViewMode, keyboardMenuPoint } from "./cloud-view";

export interface CloudItemsProps {
  visible: CloudFileItem[];
  isSelected: (id: string) => boolean;
  allSelected: boolean;
  covers: boolean;
  // Search results show their folder path.
  searchMode: boolean;
  onOpen: (item: CloudFileItem) => void;
  onToggle: (item: CloudFileItem) => void;
  onToggleAll: () => void;
  onMenu: (item: CloudFileItem, at: { x: number; y: number }) => void;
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

// A keyboard's menu press comes at (0, 0) with the primary button: the menu
// then starts inside the item's box.
function menuHandler(item: CloudFileItem, onMenu: CloudItemsProps["onMenu"]) {
  return {
    onContextMenu: (event: MouseEvent) => {
      event.preventDefault();
      if (event.button === 0 && event.clientX === 0 && event.clientY === 0) {
        const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
        onMenu(item, keyboardMenuPoint(box));
      } else {
        onMenu(item, { x: event.clientX, y: event.clientY });
      }
    },
  };
}

interface MainButtonProps {
  item: CloudFileItem;
  className: string;
  onOpen: CloudItemsProps["onOpen"];
  children: preact.ComponentChildren;
}

function MainButton({ item, className, onOpen, children }: MainButtonProps) {
  const playable = item.itemType === "folder" || isPlayableName(item.name);
  return (
    <button
      type="button"
      class={playable ? className : `${className} is-non-media`}
      aria-disabled={playable ? undefined : "true"}
      title={playable ? item.name : "该文件不是视频或音乐"}
      // The second click of a double click opens nothing: on a slow page
      // it can land on the row the first click's listing put there.
      onClick={(event) => {
        if (event.detail <= 1) onOpen(item);
      }}
    >
      {children}
    </button>
  );
}

const kindLabel = (item: CloudFileItem) => fileKindLabel(item.name, item.itemType === "folder");
const sizeText = (item: CloudFileItem) => (item.itemType === "folder" ? "-" : formatSize(item.size));

function listView(props: CloudItemsProps) {
  const { visible, isSelected, covers, searchMode, onOpen, onToggle } = props;
  return (
    <div class="cloud-directory-list">
      <div class="cloud-directory-head">
        <input type="checkbox" aria-label="选择全部文件" checked={props.allSelected} onChange={props.onToggleAll} />
        <span>名称</span>
        <span>大小</span>
        <span>类型</span>
        <span>修改时间</span>
      </div>
      {visible.map((item) => (
        <div class={isSelected(item.id) ? "cloud-directory-row is-selected" : "cloud-directory-row"} key={item.id} {...menuHandler(item, props.onMenu)}>
          <input type="checkbox" aria-label={`选择 ${item.name}`} checked={isSelected(item.id)} onChange={() => onToggle(item)} />
          <MainButton item={item} className="cloud-row-main" onOpen={onOpen}>
            <ItemVisual item={item} covers={covers} />
            <span class="cloud-row-name">{item.name}</span>
            {item.isHidden ? <HiddenBadge /> : null}
            <span class="cloud-row-kind">{kindLabel(item)}</span>
            {searchMode && item.path ? <span class="cloud-row-path">{item.path}</span> : null}
          </MainButton>
          <span class="cloud-row-size">{sizeText(item)}</span>
          <span class="cloud-row-type">{kindLabel(item)}</span>
          <span class="cloud-row-time">{formatDate(item.updatedAt)}</span>
        </div>
      ))}
    </div>
  );
}

function gridView(props: CloudItemsProps) {
  const { visible, isSelected, covers, searchMode, onOpen, onToggle } = props;
  return (
    <div class="cloud-directory-grid">
      {visible.map((item) => (
        <div class={isSelected(item.id) ? "cloud-directory-card is-selected" : "cloud-directory-card"} key={item.id} {...menuHandler(item, props.onMenu)}>
          <input type="checkbox" aria-label={`选择 ${item.name}`} checked={isSelected(item.id)} onChange={() => onToggle(item)} />
          {item.isStarred ? (
            <span class="cloud-card-star" title="已加星标">
              <AppIcon name="star" size={14} />
            </span>
          ) : null}
          <MainButton item={item} className="cloud-card-main" onOpen={onOpen}>
            <span class="cloud-card-visual">
              <ItemVisual item={item} covers={covers} />
            </span>
            <span class="cloud-card-name">{item.name}</span>
            {item.isHidden ? <HiddenBadge /> : null}
            <span class="cloud-card-meta">{[kindLabel(item), sizeText(item)].join(" · ")}</span>
            {searchMode && item.path ? <span class="cloud-row-path">{item.path}</span> : null}
          </MainButton>
        </div>
      ))}
    </div>
  );
}

// One element for both views, so that a switch of view patches the items
// in place.
export function CloudItems({ viewMode, ...props }: CloudItemsProps & { viewMode: ViewMode }) {
  return viewMode === "grid" ? gridView(props) : listView(props);
}
