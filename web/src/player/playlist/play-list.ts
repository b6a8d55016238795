// The player's play list while it plays: its entries (the items removed
// here left out), the search, the filter, the bulk selection, the context
// menu, and the moves to another item: a chosen one, the next or previous
// one (skipping and removing local files that are gone), and the move at
// the end of an item.
import { isLocalPlaybackMediaAvailable } from "../../media/media-commands";
import { type MediaItem, playlistKey } from "../../media/media-model";
import { localPathOf } from "../../media/media-source";
import type { EngineView } from "../engine/engine-view";
import type { PlaybackMode } from "../player-settings";
import { isEndOfStreamError } from "../text-patterns";
import type { ContextMenuState } from "./PlaylistPanel";
import {
  MUSIC_MENU_SIZE,
  type PlaylistEntry,
  type PlaylistFilter,
  VIDEO_MENU_SIZE,
  placeContextMenu,
  playlistEntries,
  stepCandidates,
} from "./playlist-model";

// What the play list needs of the engine: its view, whether the medium is
// meant to play, and the played report made before another item starts.
export interface PlayListEngine {
  readonly view: EngineView;
  intent: boolean;
  flush(): Promise<void>;
}

export interface PlayListHost {
  media(): MediaItem;
  playlist(): MediaItem[];
  engine(): PlayListEngine;
  playbackMode(): PlaybackMode;
  // The window's media becomes another item.
  select(media: MediaItem): void;
  // The play list panel gives way to the item it starts.
  hidePanel(): void;
  focusScreen(): void;
  message(text: string): void;
  onChange(): void;
}

export class PlayList {
  removed: ReadonlySet<string> = new Set();
  query = "";
  filter: PlaylistFilter = "all";
  bulk = false;
  selected: ReadonlySet<string> = new Set();
  menu: ContextMenuState | null = null;
  private advanced = false;
  private shown: { playlist: MediaItem[]; media: MediaItem; removed: ReadonlySet<string>; entries: PlaylistEntry[] } | null = null;

  constructor(private readonly host: PlayListHost) {}

  // The entries, built again only when the list, the medium or the
  // removals change.
  entries(): PlaylistEntry[] {
    const playlist = this.host.playlist();
    const media = this.host.media();
    const shown = this.shown;
    if (shown?.playlist !== playlist || shown.media !== media || shown.removed !== this.removed) {
      this.shown = { playlist, media, removed: this.removed, entries: playlistEntries(playlist, media, this.removed) };
    }
    return this.shown!.entries;
  }

  opened(): void {
    this.advanced = false;
  }

  // Another item plays: the menu and the selection keep only what is
  // still listed.
  currentChanged(): void {
    const entries = this.entries();
    const listed = (key: string) => entries.some((entry) => entry.key === key);
    if (this.menu && !listed(this.menu.key)) this.menu = null;
    this.selected = new Set([...this.selected].filter(listed));
    this.host.onChange();
  }

  remove(item: MediaItem): void {
    this.removed = new Set(this.removed).add(playlistKey(item));
    this.host.onChange();
  }

  setQuery(query: string): void {
    this.query = query;
    this.host.onChange();
  }

  setFilter(filter: PlaylistFilter): void {
    this.filter = filter;
    this.host.onChange();
  }

  toggleBulk(): void {
    this.bulk = !this.bulk;
    this.selected = new Set();
    this.menu = null;
    this.host.onChange();
  }

  toggleSelected(key: string): void {
    const next = new Set(this.selected);
    if (!next.delete(key)) next.add(key);
    this.selected = next;
    this.host.onChange();
  }

  selectAll(keys: string[] | null): void {
    this.selected = new Set(keys ?? []);
    this.host.onChange();
  }

  selectedMedia(): MediaItem[] {
    return this.entries()
      .filter((entry) => this.selected.has(entry.key))
      .map((entry) => entry.media);
  }

  // Removes the selection (never the current item) and leaves bulk mode.
  removeSelection(): void {
    const current = playlistKey(this.host.media());
    this.removed = new Set([...this.removed, ...[...this.selected].filter((key) => key !== current)]);
    this.selected = new Set();
    this.bulk = false;
    this.host.onChange();
  }

  openMenu(entry: PlaylistEntry, at: { x: number; y: number }, music: boolean): void {
    const size = music ? MUSIC_MENU_SIZE : VIDEO_MENU_SIZE;
    this.menu = { key: entry.key, ...placeContextMenu(at.x, at.y, size, { width: window.innerWidth, height: window.innerHeight }) };
    this.host.onChange();
  }

  closeMenu(): void {
    this.menu = null;
    this.host.onChange();
  }

  // The item of the open menu.
  menuItem(): MediaItem | undefined {
    const menu = this.menu;
    return menu ? this.entries().find((entry) => entry.key === menu.key)?.media : undefined;
  }

  // Plays another item; a local file that is gone is removed from the list
  // instead, with a message.
  async select(item: MediaItem, keepMessage = false): Promise<boolean> {
    const path = localPathOf(item);
    if (path) {
      const available = await isLocalPlaybackMediaAvailable(path).catch(() => false);
      if (!available) {
        this.remove(item);
        this.host.message(`文件已不存在，已从当前播放列表移除：${item.title}`);
        return false;
      }
    }
    if (!keepMessage) this.host.message("");
    this.host.hidePanel();
    await this.host.engine().flush();
    this.host.focusScreen();
    this.host.select(item);
    return true;
  }

  // The next or previous item that can play, in the play mode's order.
  async step(direction: 1 | -1, silent: boolean): Promise<boolean> {
    const list = playlistEntries(this.host.playlist(), this.host.media(), this.removed);
    if (list.length < 2) return false;
    const engine = this.host.engine();
    const mode = this.host.playbackMode();
    const here = playlistKey(this.host.media());
    const start = Math.max(0, list.findIndex((entry) => entry.key === here));
    let removedOne = false;
    for (const index of stepCandidates(list.length, start, direction, mode === "列表循环")) {
      const entry = list[index]!;
      if (entry.key === here) continue;
      const before = engine.view.message;
      if (await this.select(entry.media, removedOne)) return true;
      removedOne = removedOne || engine.view.message !== before;
    }
    if (!silent && !removedOne) this.host.message(mode === "顺序播放" ? "已到播放列表边界" : "播放列表中没有其他可用文件");
    return false;
  }

  // The end of an item (or its outro): the next one, once per item; with
  // none left the medium stays at its end, no longer meant to play.
  async advance(): Promise<void> {
    if (this.advanced) return;
    this.advanced = true;
    const moved = await this.step(1, true);
    if (moved) return;
    const engine = this.host.engine();
    const status = engine.view.status;
    const ended = status && (status.state === "completed" || isEndOfStreamError(status));
    if (ended) engine.intent = false;
    else this.advanced = false;
  }
}
