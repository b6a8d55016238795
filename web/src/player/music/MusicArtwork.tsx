// Music in the player: the cover as the backdrop, the turntable of the
// small windows, the immersive visual of the style in effect (or the
// carousel of the queue), the caption and the lyrics panel.
import { type MediaItem, withoutMediaExtension } from "../../media/media-model";
import type { ImmersiveStyle } from "../player-settings";
import { AlbumCarousel } from "./AlbumCarousel";
import { LyricsPanel } from "../../lyrics/LyricsPanel";
import { MusicVisualizer, TurntableVisual } from "./MusicVisualizer";

export interface MusicArtworkProps {
  media: MediaItem;
  playlist: MediaItem[];
  style: ImmersiveStyle;
  cover: string;
  // The cover is only the placeholder.
  fallback: boolean;
  playing: boolean;
  lyricsOpen: boolean;
  progress: number;
  onSelect: (item: MediaItem) => void;
  onDrag: () => void;
  positionSeconds: number;
  onSeek: (ms: number) => void;
  lyricSearch: number;
}

export function MusicArtwork(props: MusicArtworkProps) {
  const { media, style, cover, playing, lyricsOpen } = props;
  return (
    <>
      <div class="player-compact-drag-region" onPointerDown={(event) => event.button === 0 && props.onDrag()} />
      <div
        class="player-artwork player-music-artwork"
        aria-label="正在播放的音乐"
        data-audio-style={style}
        data-lyrics-open={lyricsOpen ? "true" : "false"}
        data-ambient-src={style !== "唱片集" && !props.fallback ? cover : undefined}
        data-player-artwork=""
      >
        <img class="player-backdrop" src={cover} alt="" draggable={false} />
        <div class="player-artwork-shade" />
        <div class="player-compact-turntable">
          <TurntableVisual cover={cover} playing={playing} />
        </div>
        <div class="player-immersive-visual">
          {style === "唱片集" ? (
            <AlbumCarousel playlist={props.playlist} current={media} playing={playing} lyricsOpen={lyricsOpen} onSelect={props.onSelect} />
          ) : (
            <MusicVisualizer
              style={style}
              cover={cover}
              playing={playing}
              fallback={props.fallback}
              lyricsOpen={lyricsOpen}
              progress={props.progress}
            />
          )}
        </div>
        <div class="player-artwork-copy player-music-copy">
          <span class="player-music-eyebrow">Now Playing</span>
          <h2>{withoutMediaExtension(media.title)}</h2>
          <p>
            {style === "光环封面"
              ? media.musicArtist || "未知歌手"
              : `${media.musicArtist || media.source || "未知歌手"} · ${media.musicAlbum || "音乐"}`}
          </p>
        </div>
        {lyricsOpen || style === "光环封面" ? (
          <LyricsPanel
            key={media.musicFileId || media.title}
            media={media}
            positionSeconds={props.positionSeconds}
            onSeek={props.onSeek}
            searchRequest={props.lyricSearch}
            fullVisible={lyricsOpen && style !== "唱片集"}
            compactVisible={lyricsOpen || style === "光环封面"}
            singleLine={lyricsOpen}
          />
        ) : null}
      </div>
    </>
  );
}
