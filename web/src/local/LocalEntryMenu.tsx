// The menu of a local entry: play, favourite, watched, its folder, copying
// its path and removing it from the catalogue.
import type { Ref } from "preact";

import type { RecentHistoryEntry } from "../media/media-model";
import { AppIcon } from "../ui/AppIcon";
import type { LocalMediaEntry, LocalSource } from "./local-commands";
import { isWatched } from "./local-media-logic";

export interface LocalEntryMenuProps {
  menuRef: Ref<HTMLDivElement>;
  at: { left: number; top: number };
  entry: LocalMediaEntry;
  source: LocalSource;
  stored: RecentHistoryEntry | undefined;
  onClose: () => void;
  onPlay: () => void;
  onSetFavorite: (entry: LocalMediaEntry, source: LocalSource, favorite: boolean) => void;
  onMarkWatched: (entry: LocalMediaEntry, source: LocalSource, watched: boolean) => void;
  onRevealPath: (path: string) => void;
  onCopyPath: () => void;
  onRemove: () => void;
}

export function LocalEntryMenu(props: LocalEntryMenuProps) {
  const { at, entry, source, stored } = props;
  const watched = isWatched(stored);
  const act = (action: () => void) => () => {
    props.onClose();
    action();
  };
  return (
    <div
      ref={props.menuRef}
      class="local-media-menu recent-menu is-open"
      role="menu"
      aria-label={`${entry.fileName} 更多操作`}
      style={{ left: `${at.left}px`, top: `${at.top}px` }}
    >
      <button type="button" role="menuitem" onClick={act(props.onPlay)}>
        <AppIcon name="play" />
        播放
      </button>
      <button type="button" role="menuitem" onClick={act(() => props.onSetFavorite(entry, source, stored?.favorite !== true))}>
        <AppIcon name="star" />
        {stored?.favorite === true ? "取消收藏" : "添加到收藏夹"}
      </button>
      <button type="button" role="menuitem" onClick={act(() => props.onMarkWatched(entry, source, !watched))}>
        <AppIcon name="eye" />
        {watched ? "标记为未观看" : "标记为已观看"}
      </button>
      <button type="button" role="menuitem" onClick={act(() => props.onRevealPath(entry.path))}>
        <AppIcon name="folder" />
        打开所在目录
      </button>
      <button type="button" role="menuitem" onClick={act(props.onCopyPath)}>
        <AppIcon name="copy" />
        复制文件路径
      </button>
      <button type="button" role="menuitem" class="is-danger" onClick={props.onRemove}>
        <AppIcon name="trash" />
        从本地媒体中移除
      </button>
    </div>
  );
}
