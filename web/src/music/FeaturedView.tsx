// The featured tab: the featured albums as a paged strip, the liked tracks
// and the featured tracks (ordered by dragging).
import type { ComponentChildren } from "preact";
import { useRef, useState } from "preact/hooks";

import { AppIcon } from "../ui/AppIcon";
import { Pagination, TrackTable } from "./MusicParts";
import { clampPage, pageItems } from "./music-logic";
import type { MusicAlbum, TrackRow } from "./music-records";
import type { MusicSession } from "./music-session";

export function FeaturedView({ session, renderAlbum }: { session: MusicSession; renderAlbum: (album: MusicAlbum) => ComponentChildren }) {
  const { featured } = session;
  const likedList = session.likedList;
  const onToggleLiked = session.canLike ? (track: TrackRow, on: boolean) => session.setLiked(track, on) : undefined;
  return (
    <div class="music-featured-view">
      <section class="music-featured-section">
        <div class="music-featured-section-head">
          <h2>收藏专辑</h2>
          <p>手动加入的专辑会固定在这里，不会因扫描来源自动变化。</p>
          <span>{`${featured.albums.length} 张`}</span>
        </div>
        {featured.albums.length === 0 ? (
          <div class="music-featured-inline-empty">
            <strong>还没有收藏专辑</strong>
            <span>在“专辑”或专辑详情中点击星标加入。</span>
          </div>
        ) : (
          <FeaturedCarousel albums={featured.albums} render={renderAlbum} />
        )}
      </section>
      <section class="music-featured-section">
        <div class="music-featured-section-head">
          <h2>我喜欢的音乐</h2>
          <p>播放工具条上的红心会把音乐收进这里。</p>
          <span>{`${likedList.length} 首`}</span>
        </div>
        <TrackTable
          tracks={likedList}
          queueSource={session.tracks}
          likedIdentities={session.liked}
          onToggleLiked={onToggleLiked}
          onPlay={(track, queue) => session.play(track, queue)}
          onContextMenu={(event, track) => session.trackMenu(event, track)}
          emptyText="还没有喜欢的音乐。播放一首音乐后点亮工具条上的红心。"
          extraClass="music-featured-track-list"
          paginationKey="liked-tracks"
        />
      </section>
      <section class="music-featured-section">
        <div class="music-featured-section-head">
          <h2>最新添加单曲</h2>
          <p>手动加入精选的单曲按最近添加顺序排列。</p>
          <span>{`${featured.tracks.length} 首`}</span>
        </div>
        <TrackTable
          tracks={featured.tracks}
          queueSource={session.tracks}
          featuredIds={session.featuredTrackIds}
          onToggleFeatured={(track, on) => void session.toggleFeaturedTrack(track, on)}
          onPlay={(track, queue) => session.play(track, queue)}
          onContextMenu={(event, track) => session.trackMenu(event, track)}
          emptyText="还没有精选单曲。曲目列表中的星标可以加入这里。"
          extraClass="music-featured-track-list"
          dragKind="featured-track"
          onReorder={(kind, dragged, target) => void session.reorder(kind, dragged, target)}
          paginationKey="featured-tracks"
        />
      </section>
    </div>
  );
}

// The featured albums as a horizontal strip between two arrows, paged.
function FeaturedCarousel({ albums, render }: { albums: MusicAlbum[]; render: (album: MusicAlbum) => ComponentChildren }) {
  const strip = useRef<HTMLDivElement>(null);
  const [page, setPage] = useState(1);
  const shown = clampPage(page, albums.length);
  const scroll = (direction: 1 | -1) => {
    const element = strip.current;
    if (!element) return;
    const gap = Number.parseFloat(getComputedStyle(element).columnGap) || 14;
    const card = element.querySelector<HTMLElement>(".music-entity-card-shell");
    const width = element.clientWidth;
    const step = card ? Math.max(1, Math.floor((width + gap) / (card.offsetWidth + gap))) * (card.offsetWidth + gap) : width * 0.88;
    element.scrollBy({ left: direction * step, behavior: "smooth" });
  };
  return (
    <div class="music-paginated-region" data-music-page-region="">
      <div class="music-featured-carousel">
        <button type="button" class="music-carousel-arrow is-left" title="向左浏览专辑" aria-label="向左浏览专辑" onClick={() => scroll(-1)}>
          <AppIcon name="back" size={16} />
        </button>
        <div class="music-featured-albums" ref={strip}>
          {pageItems(albums, shown).map(render)}
        </div>
        <button type="button" class="music-carousel-arrow is-right" title="向右浏览专辑" aria-label="向右浏览专辑" onClick={() => scroll(1)}>
          <AppIcon name="chevron" size={16} />
        </button>
      </div>
      <Pagination
        page={shown}
        total={albums.length}
        unit="张"
        label="收藏专辑"
        onPage={(next) => {
          setPage(next);
          strip.current?.scrollTo?.({ left: 0 });
        }}
      />
    </div>
  );
}
