// The music page's building blocks: covers, paged regions with their
// pagination bar, the track table, album and artist cards (with their drag
// ordering) and the album and artist detail views. They hold no library
// state: they show what the page gives them and report actions.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

import { isPlaceholderPoster, placeholderPoster, resolveImageAddress } from "../media/media-model";
import { AppIcon } from "../ui/AppIcon";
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

export const DRAG_THRESHOLD_PX = 7;

// ---- Covers --------------------------------------------------------------

export function MusicCoverImage({ src, alt, class: className }: { src: string | null | undefined; alt: string; class?: string }) {
  const [failed, setFailed] = useState(false);
  useEffect(() => setFailed(false), [src]);
  const fallback = !src || isPlaceholderPoster(src) || failed;
  const address = fallback ? resolveImageAddress(placeholderPoster("音乐")) : resolveImageAddress(src!);
  const classes = [className ?? "", fallback ? "is-fallback" : ""].filter(Boolean).join(" ");
  return (
    <img
      class={classes}
      src={address}
      alt={alt}
      loading="lazy"
      referrerpolicy="no-referrer"
      data-ambient-src={fallback ? undefined : address}
      onError={() => setFailed(true)}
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
  const id = props.dragId ?? String(props.album.id);
  const sort = useCardSort(props.dragKind, id, props.onReorder);
  const album = props.album;
  return (
    <div
      class={`music-entity-card-shell${sort.dragging ? " is-dragging" : ""}`}
      data-context-menu=""
      data-music-sort-kind={props.dragKind}
      data-music-sort-id={id}
      onPointerDown={sort.onPointerDown}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
        props.onContextMenu(event);
      }}
    >
      <button type="button" class="music-entity-card" onClick={sort.guardClick(props.onOpen)} draggable={false}>
        <MusicCoverImage class="music-entity-cover" src={albumImage(album)} alt={album.title} />
        <span class="music-entity-overlay">
          <strong>{album.title}</strong>
          <span>{`${album.artist || "未知艺人"} · ${album.trackCount} 首`}</span>
        </span>
      </button>
      {props.onFindCover ? (
        <button
          type="button"
          class="music-card-cover-action"
          title="补全封面（搜索或粘贴地址）"
          aria-label={`补全封面：${album.title}`}
          onClick={props.onFindCover}
        >
          <AppIcon name="cover" size={14} />
        </button>
      ) : null}
      <button
        type="button"
        class={`music-card-feature${props.featured ? " is-selected" : ""}`}
        title={props.featured ? "移出精选" : "加入精选"}
        aria-label={`${props.featured ? "移出精选" : "加入精选"}：${album.title}`}
        onClick={() => props.onToggleFeatured(!props.featured)}
      >
        <AppIcon name="star" size={14} />
      </button>
    </div>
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
  const id = props.dragId ?? String(props.artist.id);
  const sort = useCardSort(props.dragKind, id, props.onReorder);
  const artist = props.artist;
  return (
    <div
      class={`music-entity-card-shell${sort.dragging ? " is-dragging" : ""}`}
      data-context-menu=""
      data-music-sort-kind={props.dragKind}
      data-music-sort-id={id}
      onPointerDown={sort.onPointerDown}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
        props.onContextMenu(event);
      }}
    >
      <button type="button" class="music-entity-card" onClick={sort.guardClick(props.onOpen)} draggable={false}>
        <MusicCoverImage class="music-entity-cover music-entity-cover-artist" src={artistImage(artist)} alt={artist.name} />
        <span class="music-entity-overlay">
          <strong>{artist.name}</strong>
          <span>{`${artist.albumCount} 张专辑 · ${artist.trackCount} 首`}</span>
        </span>
      </button>
      {props.onFindImage ? (
        <button
          type="button"
          class="music-card-cover-action"
          title="补全或更换艺人图片"
          aria-label={`补全艺人图片：${artist.name}`}
          onClick={props.onFindImage}
        >
          <AppIcon name="cover" size={14} />
        </button>
      ) : null}
    </div>
  );
}

// ---- Detail views --------------------------------------------------------

export interface CoverBatchProgress {
  albumId: number;
  current: number;
  total: number;
  matched: number;
  failed: number;
  title: string;
}

export interface AlbumDetailProps {
  album: MusicAlbum;
  tracks: TrackRow[];
  allTracks: TrackRow[];
  featured: boolean;
  batch: CoverBatchProgress | null;
  onPlay: (track: TrackRow, queue: TrackRow[]) => void;
  onFindCover: () => void;
  onBatchCover: () => void;
  onOpenArtist: () => void;
  onToggleFeatured: (featured: boolean) => void;
  onPageMenu: (event: MouseEvent) => void;
  onTrackMenu: (event: MouseEvent, track: TrackRow) => void;
}

export function AlbumDetailView(props: AlbumDetailProps) {
  const { album } = props;
  const running = props.batch && props.batch.albumId === album.id ? props.batch : null;
  const percent = running && running.total > 0 ? Math.round((running.current * 100) / running.total) : 0;
  return (
    <section
      class="music-detail-page"
      data-context-menu=""
      onContextMenu={(event) => {
        event.preventDefault();
        props.onPageMenu(event);
      }}
    >
      <div class="music-detail-hero">
        <MusicCoverImage class="music-detail-cover" src={albumImage(album)} alt={album.title} />
        <div class="music-detail-copy">
          <span class="music-eyebrow">专辑</span>
          <h1>{album.title}</h1>
          <button type="button" class="music-detail-artist" onClick={props.onOpenArtist}>
            {album.artist || "未知艺人"}
          </button>
          <p>{`${album.trackCount} 首曲目${album.year ? ` · ${album.year}` : ""}`}</p>
          <div class="music-detail-actions">
            <button
              type="button"
              class="primary-button"
              disabled={props.tracks.length === 0}
              onClick={() => props.onPlay(props.tracks[0]!, props.tracks)}
            >
              <AppIcon name="play" size={15} />
              播放全部
            </button>
            <button type="button" class="secondary-button" onClick={() => props.onToggleFeatured(!props.featured)}>
              <AppIcon name="star" size={15} />
              {props.featured ? "移出精选" : "加入精选"}
            </button>
            <button type="button" class="secondary-button" onClick={props.onFindCover}>
              <AppIcon name="cover" size={15} />
              {albumImage(album) ? "更换封面" : "自动补全封面"}
            </button>
            <button type="button" class="secondary-button" disabled={running !== null} onClick={props.onBatchCover}>
              {running ? "正在补全" : "批量补全歌曲封面"}
            </button>
          </div>
        </div>
      </div>
      {running ? (
        <div class="music-cover-progress" role="status">
          <strong>{running.title}</strong>
          <span>{`${running.current} / ${running.total} · ${percent}%`}</span>
          <div class="music-cover-progress-track">
            <span style={{ width: `${percent}%` }} />
          </div>
          <span>{`已匹配 ${running.matched} 首${running.failed > 0 ? ` · 未匹配 ${running.failed} 首` : ""}`}</span>
        </div>
      ) : null}
      <TrackTable
        tracks={props.tracks}
        queueSource={props.allTracks}
        onPlay={props.onPlay}
        onContextMenu={(event, track) => {
          event.stopPropagation();
          props.onTrackMenu(event, track);
        }}
        emptyText="这个专辑还没有可播放的音频。"
        paginationKey={`album:${album.id}`}
      />
    </section>
  );
}

export interface ArtistDetailProps {
  artist: MusicArtist;
  albums: MusicAlbum[];
  tracks: TrackRow[];
  allTracks: TrackRow[];
  featuredAlbumIds: Set<number>;
  featuredTrackIds: Set<string>;
  onPlay: (track: TrackRow, queue: TrackRow[]) => void;
  onFindImage: () => void;
  onFindAlbumCover: (album: MusicAlbum) => void;
  onOpenAlbum: (album: MusicAlbum) => void;
  onToggleFeaturedAlbum: (album: MusicAlbum, featured: boolean) => void;
  onToggleFeaturedTrack: (track: TrackRow, featured: boolean) => void;
  onPageMenu: (event: MouseEvent) => void;
  onTrackMenu: (event: MouseEvent, track: TrackRow) => void;
  onAlbumMenu: (event: MouseEvent, album: MusicAlbum) => void;
}

export function ArtistDetailView(props: ArtistDetailProps) {
  const { artist } = props;
  return (
    <section
      class="music-detail-page"
      data-context-menu=""
      onContextMenu={(event) => {
        event.preventDefault();
        props.onPageMenu(event);
      }}
    >
      <div class="music-detail-hero music-artist-detail-hero">
        <MusicCoverImage class="music-detail-cover is-round" src={artistImage(artist)} alt={artist.name} />
        <div class="music-detail-copy">
          <span class="music-eyebrow">艺人</span>
          <h1>{artist.name}</h1>
          <p>{`${artist.albumCount} 张专辑 · ${artist.trackCount} 首曲目`}</p>
          <div class="music-detail-actions">
            <button
              type="button"
              class="primary-button"
              disabled={props.tracks.length === 0}
              onClick={() => props.onPlay(props.tracks[0]!, props.tracks)}
            >
              <AppIcon name="play" size={15} />
              播放全部
            </button>
            <button type="button" class="secondary-button" onClick={props.onFindImage}>
              <AppIcon name="cover" size={15} />
              {artistImage(artist) ? "更换艺人图" : "自动补全艺人图"}
            </button>
          </div>
        </div>
      </div>
      <section class="music-detail-section">
        <div class="music-section-head">
          <span class="music-eyebrow">作品</span>
          <h2>专辑</h2>
          <span>{`${props.albums.length} 张`}</span>
        </div>
        <PagedRegion
          items={props.albums}
          resetKey={`artist-albums:${artist.id}`}
          listClass="music-entity-grid music-detail-albums"
          unit="张"
          label={`${artist.name}的专辑`}
          emptyText="这个艺人还没有专辑。"
          render={(album) => (
            <AlbumCard
              key={album.id}
              album={album}
              featured={props.featuredAlbumIds.has(album.id)}
              onOpen={() => props.onOpenAlbum(album)}
              onFindCover={() => props.onFindAlbumCover(album)}
              onToggleFeatured={(featured) => props.onToggleFeaturedAlbum(album, featured)}
              onContextMenu={(event) => props.onAlbumMenu(event, album)}
            />
          )}
        />
      </section>
      <TrackTable
        tracks={props.tracks}
        queueSource={props.allTracks}
        featuredIds={props.featuredTrackIds}
        onToggleFeatured={props.onToggleFeaturedTrack}
        onPlay={props.onPlay}
        onContextMenu={(event, track) => {
          event.stopPropagation();
          props.onTrackMenu(event, track);
        }}
        emptyText="这个艺人还没有可播放的音频。"
        paginationKey={`artist-tracks:${artist.id}`}
      />
    </section>
  );
}
