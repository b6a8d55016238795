// The music page's building blocks: covers, paged regions with their
// pagination bar, the track table, and the album and artist cards over one
// card skeleton (with its drag ordering). They hold no library state: they
// show what the page gives them and report actions.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

import { isPlaceholderPoster, placeholderPoster, resolveImageAddress } from "../media/media-model";
import { AppIcon } from "../ui/AppIcon";
import { useImageCandidates } from "../ui/image-candidates";
import {
  PAGE_SIZE,
  albumImage,
  artistImage,
  clampPage,
  folderQueue,
  formatSize,
  formatTrackDate,
  pageCount,
  pageItems,
  pageWindow,
  trackCover,
  trackIdentity,
} from "./music-logic";
import type { MusicAlbum, MusicArtist, TrackRow } from "./music-records";

export type { CoverBatchProgress } from "./music-covers";

export const DRAG_THRESHOLD_PX = 7;

// ---- Covers --------------------------------------------------------------

export function MusicCoverImage({ src, alt, class: className }: { src: string | null | undefined; alt: string; class?: string }) {
  const real = src && !isPlaceholderPoster(src) ? resolveImageAddress(src) : "";
  const { current, fail } = useImageCandidates(real ? [real] : []);
  const fallback = current === undefined;
  const address = current ?? resolveImageAddress(placeholderPoster("音乐"));
  const classes = [className ?? "", fallback ? "is-fallback" : ""].filter(Boolean).join(" ");
  return (
    <img
      class={classes}
      src={address}
      alt={alt}
      loading="lazy"
      referrerpolicy="no-referrer"
      data-ambient-src={fallback ? undefined : address}
      onError={fallback ? undefined : () => fail()}
    />
  );
}

// ---- Paging --------------------------------------------------------------

export function Pagination(props: { page: number; total: number; unit: string; label: string; onPage: (page: number) => void }) {
  const pages = pageCount(props.total);
  if (pages <= 1) return null;
  return (
    <nav class="library-pagination music-pagination" aria-label={`${props.label}分页`}>
      <span>{`共 ${props.total} ${props.unit} · 每页 ${PAGE_SIZE}`}</span>
      <button type="button" aria-label="上一页" disabled={props.page <= 1} onClick={() => props.onPage(props.page - 1)}>
        <AppIcon name="back" size={14} />
      </button>
      {pageWindow(props.page, pages).map((entry, index) =>
        entry === "…" ? (
          <span key={`gap-${index}`} class="music-pagination-gap">
            …
          </span>
        ) : (
          <button
            type="button"
            key={entry}
            class={entry === props.page ? "is-active" : ""}
            aria-current={entry === props.page ? "page" : undefined}
            onClick={() => props.onPage(entry)}
          >
            {entry}
          </button>
        ),
      )}
      <button type="button" aria-label="下一页" disabled={props.page >= pages} onClick={() => props.onPage(props.page + 1)}>
        <AppIcon name="chevron" size={14} />
      </button>
      <span>{`第 ${props.page} / ${pages} 页`}</span>
    </nav>
  );
}

export interface PagedRegionProps<T> {
  items: T[];
  resetKey: string;
  listClass: string;
  unit: string;
  label: string;
  emptyText: string;
  render: (item: T, index: number) => ComponentChildren;
  initialPage?: number;
  onPageChange?: (page: number) => void;
  hidePagination?: boolean;
}

export function PagedRegion<T>(props: PagedRegionProps<T>) {
  const [page, setPage] = useState(props.initialPage ?? 1);
  const region = useRef<HTMLDivElement>(null);
  const resetKey = useRef(props.resetKey);
  const report = (next: number) => {
    setPage(next);
    props.onPageChange?.(next);
  };
  useEffect(() => {
    if (resetKey.current === props.resetKey) return;
    resetKey.current = props.resetKey;
    report(1);
  }, [props.resetKey]);
  const pages = pageCount(props.items.length);
  useEffect(() => {
    if (page > pages) report(pages);
  }, [pages, page]);
  const shown = clampPage(page, props.items.length);
  const choose = (next: number) => {
    report(Math.min(Math.max(1, next), pages));
    const scroller = region.current?.closest("[data-music-page-region]") ?? region.current;
    scroller?.scrollIntoView?.({ behavior: "smooth", block: "start" });
  };
  return (
    <div class="music-paginated-region" data-music-page-region="" ref={region}>
      {props.items.length === 0 ? (
        <div class="music-list-state">{props.emptyText}</div>
      ) : (
        <div class={props.listClass}>{pageItems(props.items, shown).map((item, index) => props.render(item, (shown - 1) * PAGE_SIZE + index))}</div>
      )}
      {props.hidePagination ? null : <Pagination page={shown} total={props.items.length} unit={props.unit} label={props.label} onPage={choose} />}
    </div>
  );
}

// ---- Tracks --------------------------------------------------------------

export interface TrackTableProps {
  tracks: TrackRow[];
  queueSource?: TrackRow[];
  featuredIds?: Set<string>;
  likedIdentities?: Set<string>;
  onToggleFeatured?: (track: TrackRow, featured: boolean) => void;
  onToggleLiked?: (track: TrackRow, liked: boolean) => void;
  onPlay: (track: TrackRow, queue: TrackRow[]) => void;
  onContextMenu: (event: MouseEvent, track: TrackRow) => void;
  emptyText: string;
  extraClass?: string;
  dragKind?: string;
  onReorder?: (kind: string, draggedId: string, targetId: string) => void;
  paginationKey?: string;
}

export function TrackTable(props: TrackTableProps) {
  const source = props.queueSource ?? props.tracks;
  const row = (track: TrackRow, index: number) => {
    const liked = props.likedIdentities?.has(trackIdentity(track)) ?? false;
    const featured = props.featuredIds?.has(track.fileId) ?? false;
    const title = track.title || track.name;
    const drag = props.dragKind && props.onReorder;
    return (
      <div
        key={`${track.fileId}-${index}`}
        class="music-track-row"
        data-context-menu=""
        data-file-id={track.fileId}
        draggable={drag ? true : undefined}
        onContextMenu={(event) => {
          event.preventDefault();
          props.onContextMenu(event, track);
        }}
        onDragStart={
          drag
            ? (event) => {
                event.dataTransfer?.setData("text/plain", track.fileId);
                if (event.dataTransfer) event.dataTransfer.effectAllowed = "move";
              }
            : undefined
        }
        onDragOver={drag ? (event) => event.preventDefault() : undefined}
        onDrop={
          drag
            ? (event) => {
                event.preventDefault();
                const carried = event.dataTransfer?.getData("text/plain") ?? "";
                if (carried && carried !== track.fileId) props.onReorder!(props.dragKind!, carried, track.fileId);
              }
            : undefined
        }
      >
        <span class="music-track-index">{String(index + 1).padStart(2, "0")}</span>
        <button type="button" class="music-track-play-area" onClick={() => props.onPlay(track, folderQueue(track, source))}>
          <MusicCoverImage class="music-track-cover" src={trackCover(track)} alt={title} />
          <span class="music-track-main">
            <strong>{title}</strong>
            <small>{track.name}</small>
          </span>
        </button>
        <span class="music-track-artist" title={track.artist || "未识别艺人"}>
          {track.artist || "未识别艺人"}
        </span>
        <span class="music-track-album">{track.album || "未分类专辑"}</span>
        <span class="music-track-type">
          <span class={`music-state music-state-${track.state}`}>{track.state === "tagged" ? "已识别" : "未识别"}</span>
          <span>{track.format ? track.format.toUpperCase() : "--"}</span>
        </span>
        <span class="music-track-date">{formatTrackDate(track.updatedAt)}</span>
        <span class="music-track-size">{formatSize(track.size)}</span>
        <span class="music-track-actions">
          {props.onToggleLiked ? (
            <button
              type="button"
              class={`music-track-like${liked ? " is-selected" : ""}`}
              aria-pressed={liked}
              title={liked ? "取消喜欢" : "喜欢这首音乐"}
              aria-label={`${liked ? "取消喜欢" : "喜欢这首音乐"}：${title}`}
              onClick={() => props.onToggleLiked!(track, !liked)}
            >
              <AppIcon name="heart" size={15} />
            </button>
          ) : null}
          {props.onToggleFeatured ? (
            <button
              type="button"
              class={`music-track-feature${featured ? " is-selected" : ""}`}
              title={featured ? "移出精选" : "加入精选"}
              aria-label={`${featured ? "移出精选" : "加入精选"}：${title}`}
              onClick={() => props.onToggleFeatured!(track, !featured)}
            >
              <AppIcon name="star" size={15} />
            </button>
          ) : null}
        </span>
      </div>
    );
  };
  return (
    <PagedRegion
      items={props.tracks}
      resetKey={props.paginationKey ?? "tracks"}
      listClass={`music-track-list${props.extraClass ? ` ${props.extraClass}` : ""}`}
      unit="首"
      label="曲目"
      emptyText={props.emptyText}
      render={(track, index) => (
        <>
          {index % PAGE_SIZE === 0 ? (
            <div class="music-track-head" aria-hidden="true">
              <span>#</span>
              <span>曲目</span>
              <span>艺人</span>
              <span>专辑</span>
              <span>格式</span>
              <span>添加日期</span>
              <span>大小</span>
              <span />
            </div>
          ) : null}
          {row(track, index)}
        </>
      )}
    />
  );
}

// ---- Cards ---------------------------------------------------------------

// Drag ordering of cards: a press that moves 7 px starts the drag; the
// release over another card of the same kind reorders.
function useCardSort(kind: string | undefined, id: string, onReorder: ((kind: string, dragged: string, target: string) => void) | undefined) {
  const [dragging, setDragging] = useState(false);
  const suppressClick = useRef(false);
  const enabled = Boolean(kind && onReorder);
  const onPointerDown = (event: PointerEvent) => {
    if (!enabled || event.button !== 0) return;
    const target = event.target as Element | null;
    if (target?.closest(".music-card-cover-action, .music-card-feature, .music-carousel-arrow")) return;
    const startX = event.clientX;
    const startY = event.clientY;
    let active = false;
    const move = (moveEvent: PointerEvent) => {
      if (!active && Math.hypot(moveEvent.clientX - startX, moveEvent.clientY - startY) >= DRAG_THRESHOLD_PX) {
        active = true;
        setDragging(true);
        document.body.classList.add("music-is-sorting");
      }
      if (active) moveEvent.preventDefault();
    };
    const finish = (upEvent: PointerEvent, cancelled: boolean) => {
      document.removeEventListener("pointermove", move, true);
      document.removeEventListener("pointerup", up, true);
      document.removeEventListener("pointercancel", cancel, true);
      if (!active) return;
      setDragging(false);
      document.body.classList.remove("music-is-sorting");
      suppressClick.current = true;
      setTimeout(() => (suppressClick.current = false), 0);
      if (cancelled) return;
      const under = document.elementFromPoint(upEvent.clientX, upEvent.clientY)?.closest<HTMLElement>("[data-music-sort-id]");
      if (!under) return;
      if (under.dataset.musicSortKind !== kind || under.dataset.musicSortId === id) return;
      onReorder!(kind!, id, under.dataset.musicSortId!);
    };
    const up = (upEvent: PointerEvent) => finish(upEvent, false);
    const cancel = (cancelEvent: PointerEvent) => finish(cancelEvent, true);
    document.addEventListener("pointermove", move, true);
    document.addEventListener("pointerup", up, true);
    document.addEventListener("pointercancel", cancel, true);
  };
  const guardClick = (open: () => void) => () => {
    if (suppressClick.current) return;
    open();
  };
  return { dragging, onPointerDown, guardClick };
}

// The card skeleton albums and artists share: the cover with its overlay
// opening the item, the drag ordering, the context menu, and the optional
// cover and featured buttons.
export interface MusicCardProps {
  sortId: string;
  coverClass: string;
  cover: string;
  title: string;
  subtitle: string;
  onOpen: () => void;
  onContextMenu: (event: MouseEvent) => void;
  // The cover button: its title, its label and what it does.
  coverAction?: { title: string; label: string; run: () => void } | undefined;
  // The featured star: whether it is on, and its toggle.
  feature?: { on: boolean; toggle: (featured: boolean) => void } | undefined;
  dragKind?: string | undefined;
  onReorder?: ((kind: string, draggedId: string, targetId: string) => void) | undefined;
}

export function MusicCard(props: MusicCardProps) {
  const sort = useCardSort(props.dragKind, props.sortId, props.onReorder);
  const { coverAction, feature } = props;
  return (
    <div
      class={`music-entity-card-shell${sort.dragging ? " is-dragging" : ""}`}
      data-context-menu=""
      data-music-sort-kind={props.dragKind}
      data-music-sort-id={props.sortId}
      onPointerDown={sort.onPointerDown}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
        props.onContextMenu(event);
      }}
    >
      <button type="button" class="music-entity-card" onClick={sort.guardClick(props.onOpen)} draggable={false}>
        <MusicCoverImage class={props.coverClass} src={props.cover} alt={props.title} />
        <span class="music-entity-overlay">
          <strong>{props.title}</strong>
          <span>{props.subtitle}</span>
        </span>
      </button>
      {coverAction ? (
        <button type="button" class="music-card-cover-action" title={coverAction.title} aria-label={coverAction.label} onClick={coverAction.run}>
          <AppIcon name="cover" size={14} />
        </button>
      ) : null}
      {feature ? (
        <button
          type="button"
          class={`music-card-feature${feature.on ? " is-selected" : ""}`}
          title={feature.on ? "移出精选" : "加入精选"}
          aria-label={`${feature.on ? "移出精选" : "加入精选"}：${props.title}`}
          onClick={() => feature.toggle(!feature.on)}
        >
          <AppIcon name="star" size={14} />
        </button>
      ) : null}
    </div>
  );
}

export interface AlbumCardProps {
  album: MusicAlbum;
  featured: boolean;
  onOpen: () => void;
  onFindCover?: () => void;
  onToggleFeatured: (featured: boolean) => void;
  onContextMenu: (event: MouseEvent) => void;
  dragKind?: string;
  dragId?: string;
  onReorder?: (kind: string, draggedId: string, targetId: string) => void;
}

export function AlbumCard(props: AlbumCardProps) {
  const { album } = props;
  return (
    <MusicCard
      sortId={props.dragId ?? String(album.id)}
      coverClass="music-entity-cover"
      cover={albumImage(album)}
      title={album.title}
      subtitle={`${album.artist || "未知艺人"} · ${album.trackCount} 首`}
      onOpen={props.onOpen}
      onContextMenu={props.onContextMenu}
      coverAction={props.onFindCover ? { title: "补全封面（搜索或粘贴地址）", label: `补全封面：${album.title}`, run: props.onFindCover } : undefined}
      feature={{ on: props.featured, toggle: props.onToggleFeatured }}
      dragKind={props.dragKind}
      onReorder={props.onReorder}
    />
  );
}

export interface ArtistCardProps {
  artist: MusicArtist;
  onOpen: () => void;
  onFindImage?: () => void;
  onContextMenu: (event: MouseEvent) => void;
  dragKind?: string;
  dragId?: string;
  onReorder?: (kind: string, draggedId: string, targetId: string) => void;
}

export function ArtistCard(props: ArtistCardProps) {
  const { artist } = props;
  return (
    <MusicCard
      sortId={props.dragId ?? String(artist.id)}
      coverClass="music-entity-cover music-entity-cover-artist"
      cover={artistImage(artist)}
      title={artist.name}
      subtitle={`${artist.albumCount} 张专辑 · ${artist.trackCount} 首`}
      onOpen={props.onOpen}
      onContextMenu={props.onContextMenu}
      coverAction={props.onFindImage ? { title: "补全或更换艺人图片", label: `补全艺人图片：${artist.name}`, run: props.onFindImage } : undefined}
      dragKind={props.dragKind}
      onReorder={props.onReorder}
    />
  );
}
