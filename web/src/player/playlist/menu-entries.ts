// The context menu of a play list item: play it, and for a track its cover,
// favourite and featured mark; for a video its favourite mark and folder;
// removing it from the list.
import { type MediaItem, isPlaceholderPoster } from "../../media/media-model";
import { localPathOf } from "../../media/media-source";
import { revealItemInDir } from "../../shell/shell-commands";
import type { MediaActions } from "../media-actions";
import type { ContextMenuEntry } from "./PlaylistPanel";

export interface MenuActions {
  isCurrent: boolean;
  media: MediaActions;
  play(): void;
  remove(): void;
  message(text: string): void;
}

export function menuEntries(item: MediaItem, actions: MenuActions): ContextMenuEntry[] {
  const { media } = actions;
  const play: ContextMenuEntry = { label: actions.isCurrent ? "正在播放" : "播放", disabled: actions.isCurrent, run: actions.play };
  if (item.kind === "音乐") {
    const realPoster = Boolean(item.poster) && !isPlaceholderPoster(item.poster);
    return [
      play,
      { label: realPoster ? "更换歌曲封面" : "补全歌曲封面", disabled: !item.musicFileId, run: () => void media.completeCover(item) },
      { label: media.isFavourite(item) ? "取消喜欢" : "喜欢这首音乐", run: () => media.toggleFavourite(item) },
      { label: "加入精选", disabled: !item.musicFileId, run: () => void media.recommend(item, false) },
      { label: "修改文件名称", disabled: !item.musicFileId, run: () => media.openRename(item) },
      { label: "", separator: true },
      { label: "从列表移除", danger: true, run: actions.remove },
    ];
  }
  const video: ContextMenuEntry[] = [
    play,
    { label: media.isFavourite(item) ? "取消收藏" : "设为收藏", run: () => media.toggleFavourite(item) },
  ];
  const path = localPathOf(item);
  if (path) {
    video.push({
      label: "打开所在目录",
      run: () => void revealItemInDir([path]).catch(() => actions.message("无法打开该文件所在目录，请确认文件仍然存在。")),
    });
  }
  video.push({ label: "", separator: true }, { label: "从播放列表移除", danger: true, run: actions.remove });
  return video;
}
