// What the signed-in music page shows under its tabs: the search results
// while the window's search has text, else the open tab (featured, albums,
// artists, unidentified tracks, folders).
import { FeaturedView } from "./FeaturedView";
import { AlbumCard, ArtistCard, PagedRegion, TrackTable } from "./MusicParts";
import { FolderSection } from "./MusicPanels";
import { searchTracks } from "./music-logic";
import type { MusicAlbum, MusicReorderKind, TrackRow } from "./music-records";
import type { MusicSession } from "./music-session";

export function MusicTabContent({ session }: { session: MusicSession }) {
  const searchText = session.searchText;
  const play = (track: TrackRow, queue: TrackRow[]) => session.play(track, queue);
  const trackMenu = (event: MouseEvent, track: TrackRow) => session.trackMenu(event, track);
  const toggleFeatured = (track: TrackRow, on: boolean) => void session.toggleFeaturedTrack(track, on);
  const reorder = (kind: string, dragged: string, target: string) => void session.reorder(kind, dragged, target);
  const albumCard = (album: MusicAlbum, dragKind: MusicReorderKind) => (
    <AlbumCard
      key={album.id}
      album={album}
      featured={session.featuredAlbumIds.has(album.id)}
      onOpen={() => session.openAlbum(album)}
      onFindCover={() => session.findCover({ type: "album", album })}
      onToggleFeatured={(on) => void session.toggleFeaturedAlbum(album, on)}
      onContextMenu={(event) => session.albumMenu(event, album)}
      dragKind={dragKind}
      onReorder={reorder}
    />
  );

  if (searchText) {
    const found = searchTracks(session.searchIndex, searchText);
    return (
      <section class="music-search-results" data-query={searchText}>
        <div class="music-section-head">
          <span class="music-eyebrow">音乐索引</span>
          <h2>搜索结果</h2>
          <p>从已扫描的本地和 Qel 音频索引中匹配歌曲、艺人和专辑。</p>
          <span>{`${found.length} 首`}</span>
        </div>
        <TrackTable
          tracks={found}
          queueSource={session.tracks}
          featuredIds={session.featuredTrackIds}
          likedIdentities={session.liked}
          onToggleFeatured={toggleFeatured}
          onToggleLiked={session.canLike ? (track, on) => session.setLiked(track, on) : undefined}
          onPlay={play}
          onContextMenu={trackMenu}
          emptyText={`没有找到与“${searchText}”匹配的音乐。`}
          paginationKey={`search:${searchText.toLowerCase()}`}
        />
      </section>
    );
  }
  switch (session.view.tab) {
    case "tracks":
      return <FeaturedView session={session} renderAlbum={(album) => albumCard(album, "featured-album")} />;
    case "albums":
      return (
        <PagedRegion
          items={session.albums}
          resetKey="albums"
          listClass="music-entity-grid"
          unit="张"
          label="专辑"
          emptyText="暂无专辑。扫描音频来源后会自动整理专辑。"
          initialPage={session.albumPage}
          onPageChange={(page) => session.setAlbumPage(page)}
          render={(album) => albumCard(album, "album")}
        />
      );
    case "artists":
      return (
        <PagedRegion
          items={session.artists}
          resetKey="artists"
          listClass="music-entity-grid music-artist-grid"
          unit="位"
          label="艺人"
          emptyText="暂无艺人。扫描音频来源后会自动整理艺人。"
          initialPage={session.artistPage}
          onPageChange={(page) => session.setArtistPage(page)}
          render={(artist) => (
            <ArtistCard
              key={artist.id}
              artist={artist}
              onOpen={() => session.openArtist(artist)}
              onFindImage={() => session.findCover({ type: "artist", artist })}
              onContextMenu={(event) => session.artistMenu(event, artist)}
              dragKind="artist"
              onReorder={reorder}
            />
          )}
        />
      );
    case "unmatched":
      return (
        <TrackTable
          tracks={session.unmatched}
          queueSource={session.tracks}
          featuredIds={session.featuredTrackIds}
          onToggleFeatured={toggleFeatured}
          onPlay={play}
          onContextMenu={trackMenu}
          emptyText="当前没有待处理曲目。"
          paginationKey="unmatched"
        />
      );
    case "folders":
      return (
        <FolderSection
          folders={session.library.folders}
          scanning={session.scans.scanning}
          scanningId={session.scans.scanningId}
          onAdd={() => session.folders.openPicker()}
          onScan={(cid) => void session.scans.scan(cid)}
        />
      );
  }
}
