// The page's context menu: which item it is open on (an album, an artist,
// or a track with the collection it was shown in), where, and its entries.
import type { AppIconProps } from "../ui/AppIcon";
import type { RenameTarget } from "./music-edits";
import { type CoverTarget, albumImage, artistImage, folderQueue, trackCover, trackIdentity } from "./music-logic";
import type { MusicAlbum, MusicArtist, TrackRow } from "./music-records";
import type { TrackCollection } from "./track-media";

export interface MenuEntry {
  label: string;
  icon: AppIconProps["name"];
  run: () => void;
  disabled?: boolean;
}

export type MenuTarget =
  | { type: "album"; item: MusicAlbum }
  | { type: "artist"; item: MusicArtist }
  | { type: "track"; item: TrackRow; collection?: TrackCollection };

export type OpenMenu = MenuTarget & { x: number; y: number };

// The press that opens a menu.
export interface MenuPress {
  clientX: number;
  clientY: number;
  preventDefault(): void;
}

// Where a menu opens: at the pointer, kept inside the window.
export function menuPlace(x: number, y: number, width: number, height: number): { x: number; y: number } {
  return { x: Math.min(x, Math.max(12, width - 236)), y: Math.min(y, Math.max(12, height - 260)) };
}

export class MusicMenu {
  open: OpenMenu | null = null;

  constructor(
    private readonly viewport: () => { width: number; height: number },
    private readonly onChange: () => void,
  ) {}

  show(press: MenuPress, target: MenuTarget): void {
    press.preventDefault();
    const { width, height } = this.viewport();
    this.open = { ...target, ...menuPlace(press.clientX, press.clientY, width, height) } as OpenMenu;
    this.onChange();
  }

  close(): void {
    this.open = null;
    this.onChange();
  }
}

// What the entries read and do.
export interface MenuActions {
  tracks: TrackRow[];
  featuredAlbumIds: Set<number>;
  featuredTrackIds: Set<string>;
  liked: Set<string>;
  openAlbum(album: MusicAlbum): void;
  openArtist(artist: MusicArtist): void;
  findCover(target: CoverTarget): void;
  completeTrackCovers(album: MusicAlbum): void;
  rename(target: RenameTarget): void;
  toggleFeaturedAlbum(album: MusicAlbum, on: boolean): void;
  toggleFeaturedTrack(track: TrackRow, on: boolean): void;
  playFromMenu(track: TrackRow, queue: TrackRow[], collection: TrackCollection | undefined): void;
  setLiked(track: TrackRow, liked: boolean): void;
  edit(track: TrackRow): void;
  remove(track: TrackRow): void;
}

export function menuEntries(open: OpenMenu, actions: MenuActions): MenuEntry[] {
  if (open.type === "album") {
    const album = open.item;
    const on = actions.featuredAlbumIds.has(album.id);
    return [
      { label: "打开专辑", icon: "folder", run: () => actions.openAlbum(album) },
      { label: albumImage(album) ? "更换专辑封面" : "自动补全专辑封面", icon: "cover", run: () => actions.findCover({ type: "album", album }) },
      { label: "批量补全歌曲封面", icon: "cover", run: () => actions.completeTrackCovers(album) },
      { label: "修改专辑名称", icon: "edit", run: () => actions.rename({ type: "album", album }) },
      { label: on ? "移出精选" : "加入精选", icon: "star", run: () => actions.toggleFeaturedAlbum(album, !on) },
    ];
  }
  if (open.type === "artist") {
    const artist = open.item;
    return [
      { label: "打开艺人", icon: "folder", run: () => actions.openArtist(artist) },
      { label: artistImage(artist) ? "更换艺人图片" : "自动补全艺人图片", icon: "cover", run: () => actions.findCover({ type: "artist", artist }) },
    ];
  }
  const track = open.item;
  const isLiked = actions.liked.has(trackIdentity(track));
  const on = actions.featuredTrackIds.has(track.fileId);
  const entries: MenuEntry[] = [
    { label: "播放", icon: "play", run: () => actions.playFromMenu(track, folderQueue(track, actions.tracks), open.collection) },
    { label: trackCover(track) ? "更换歌曲封面" : "自动补全歌曲封面", icon: "cover", run: () => actions.findCover({ type: "track", track }) },
    { label: isLiked ? "取消喜欢" : "喜欢这首音乐", icon: "heart", run: () => actions.setLiked(track, !isLiked) },
    { label: on ? "移出精选" : "加入精选", icon: "star", run: () => actions.toggleFeaturedTrack(track, !on) },
    { label: "修改文件名称", icon: "edit", run: () => actions.rename({ type: "track", track }) },
  ];
  if (track.state === "unmatched") entries.push({ label: "编辑曲目信息", icon: "edit", run: () => actions.edit(track) });
  entries.push({ label: "从音乐库移除", icon: "trash", run: () => actions.remove(track) });
  return entries;
}
