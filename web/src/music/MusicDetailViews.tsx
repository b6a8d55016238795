// The album and artist detail views: the hero with its actions, an
// album's track cover progress, an artist's albums, and the tracks.
import type { ComponentChildren } from "preact";

import { AppIcon } from "../ui/AppIcon";
import { AlbumCard, MusicCoverImage, PagedRegion, TrackTable } from "./MusicParts";
import type { CoverBatchProgress } from "./music-covers";
import { albumImage, artistImage } from "./music-logic";
import type { MusicAlbum, MusicArtist, TrackRow } from "./music-records";

// The page a detail fills; a context menu on it is the page's own.
function DetailPage(props: { onPageMenu: (event: MouseEvent) => void; children: ComponentChildren }) {
  return (
    <section
      class="music-detail-page"
      data-context-menu=""
      onContextMenu={(event) => {
        event.preventDefault();
        props.onPageMenu(event);
      }}
    >
      {props.children}
    </section>
  );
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
    <DetailPage onPageMenu={props.onPageMenu}>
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
    </DetailPage>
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
    <DetailPage onPageMenu={props.onPageMenu}>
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
    </DetailPage>
  );
}
