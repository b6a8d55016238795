// The carousel of the queue's covers in the album style of music: the
// music of the play list around the current track (nine at most), one
// step on every few seconds unless the pointer or focus is inside, the
// lyrics are open or motion is reduced; a card chosen twice plays.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { type MediaItem, isPlaceholderPoster, playlistKey, resolveImageAddress, withoutMediaExtension } from "../../media/media-model";
import { prefersReducedMotion } from "./MusicVisualizer";

export const CAROUSEL_STEP_MS = 5200;

export interface AlbumCarouselProps {
  playlist: MediaItem[];
  current: MediaItem;
  playing: boolean;
  lyricsOpen: boolean;
  onSelect: (media: MediaItem) => void;
}

export function carouselItems(playlist: MediaItem[], current: MediaItem): { items: MediaItem[]; currentIndex: number } {
  const order: string[] = [];
  const byKey = new Map<string, MediaItem>();
  for (const item of [...playlist, current]) {
    if (item.kind !== "音乐") continue;
    const key = playlistKey(item);
    if (!byKey.has(key)) order.push(key);
    byKey.set(key, item);
  }
  let items = order.map((key) => byKey.get(key)!);
  let currentIndex = items.findIndex((item) => playlistKey(item) === playlistKey(current));
  if (items.length > 9) {
    const around: MediaItem[] = [];
    for (let k = -4; k <= 4; k += 1) around.push(items[(((currentIndex + k) % items.length) + items.length) % items.length]!);
    items = around;
    currentIndex = 4;
  }
  return { items, currentIndex: Math.max(0, currentIndex) };
}

export function carouselOffset(index: number, active: number, count: number): number {
  const half = Math.floor(count / 2);
  let offset = index - active;
  while (offset > half) offset -= count;
  while (offset < -half) offset += count;
  return offset;
}

export function AlbumCarousel({ playlist, current, playing, lyricsOpen, onSelect }: AlbumCarouselProps) {
  const { items, currentIndex } = useMemo(() => carouselItems(playlist, current), [playlist, current]);
  const [active, setActive] = useState(currentIndex);
  const inside = useRef(false);
  const element = useRef<HTMLElement>(null);
  useEffect(() => setActive(currentIndex), [playlistKey(current)]);
  useEffect(() => {
    if (items.length < 2 || lyricsOpen || prefersReducedMotion()) return undefined;
    const timer = setInterval(() => {
      if (!inside.current) setActive((index) => (index + 1) % items.length);
    }, CAROUSEL_STEP_MS);
    return () => clearInterval(timer);
  }, [items.length, lyricsOpen]);
  const currentKey = playlistKey(current);
  const shownTitle = withoutMediaExtension(current.title);
  return (
    <section
      ref={element}
      class="player-music-album-carousel"
      aria-label="播放队列唱片集"
      data-lyrics-open={lyricsOpen ? "true" : "false"}
      onPointerEnter={() => (inside.current = true)}
      onPointerLeave={() => (inside.current = false)}
      onFocusIn={() => (inside.current = true)}
      onFocusOut={() => (inside.current = false)}
    >
      <header class="player-album-carousel-head">
        <span class="player-album-carousel-eyebrow">ZOZIVEDED · DAILY SELECTION</span>
        <h2>{current.musicAlbum?.trim() || "你的专属唱片集"}</h2>
        <p>正在播放 · {shownTitle}</p>
      </header>
      <div class="player-album-carousel-stage">
        {items.map((item, index) => {
          const offset = carouselOffset(index, active, items.length);
          const distance = Math.abs(offset);
          const isActive = index === active;
          const isCurrent = playlistKey(item) === currentKey;
          const real = item.poster && !isPlaceholderPoster(item.poster);
          const title = withoutMediaExtension(item.title);
          const name = isActive && isCurrent ? `正在播放 ${title}` : isActive ? `播放 ${title}` : `查看 ${title}`;
          return (
            <button
              type="button"
              key={playlistKey(item)}
              class="player-album-carousel-card"
              style={{ "--album-card-offset": String(offset), "--album-card-distance": String(distance), zIndex: 10 - distance }}
              data-active={isActive ? "true" : "false"}
              data-playing={isCurrent && playing ? "true" : "false"}
              data-distance={String(distance)}
              data-ambient-src={isActive && real ? resolveImageAddress(item.poster!) : undefined}
              data-ambient-rgb={isActive && !real ? "38,92,142" : undefined}
              tabIndex={distance <= 1 ? 0 : -1}
              aria-label={name}
              onClick={() => {
                if (!isActive) setActive(index);
                else if (!isCurrent) onSelect(item);
              }}
            >
              <img
                src={real ? resolveImageAddress(item.poster!) : "/assets/music-cover-placeholder.svg"}
                alt={`${title}封面`}
                loading={isActive ? "eager" : "lazy"}
                draggable={false}
              />
              <strong>{title}</strong>
              <span>{item.musicArtist || "未知歌手"}</span>
            </button>
          );
        })}
      </div>
      <div class="player-album-carousel-dots" role="group" aria-label="选择唱片">
        {items.map((item, index) => (
          <button
            type="button"
            key={playlistKey(item)}
            class={index === active ? "is-active" : ""}
            aria-label={withoutMediaExtension(item.title)}
            onClick={() => setActive(index)}
          />
        ))}
      </div>
    </section>
  );
}
