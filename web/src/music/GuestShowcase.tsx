// The music page signed out: a carousel of sample records and the way to
// sign in.
import { useEffect, useRef, useState } from "preact/hooks";

import { AppIcon } from "../ui/AppIcon";

const SAMPLES = [
  { title: "午夜电台", artist: "林间回声", album: "霓虹慢车", palette: "violet", rgb: "122,48,235" },
  { title: "极光来信", artist: "北纬乐队", album: "冰原之上", palette: "aurora", rgb: "17,188,214" },
  { title: "雨林深处", artist: "青苔", album: "绿色频率", palette: "emerald", rgb: "0,198,143" },
  { title: "电流漫步", artist: "Voltage Kids", album: "蓝色脉冲", palette: "electric", rgb: "0,136,238" },
  { title: "落日海岸", artist: "暮色合唱团", album: "橘子汽水", palette: "sunset", rgb: "244,101,54" },
  { title: "玫瑰与猫", artist: "苏念", album: "温柔时刻", palette: "rose", rgb: "232,71,121" },
  { title: "棱镜", artist: "光谱计划", album: "七种颜色", palette: "prism", rgb: "51,211,196" },
];
const ADVANCE_MS = 4800;
const SWIPE_PX = 48;

function offsetOf(index: number, active: number, count: number): number {
  let offset = index - active;
  if (offset > count / 2) offset -= count;
  if (offset < -count / 2) offset += count;
  return offset;
}

export function GuestShowcase({ onOpenAccount }: { onOpenAccount: () => void }) {
  const [active, setActive] = useState(0);
  const press = useRef<number | null>(null);
  const count = SAMPLES.length;
  useEffect(() => {
    if (window.matchMedia?.("(prefers-reduced-motion: reduce)").matches) return undefined;
    const timer = setTimeout(() => setActive((index) => (index + 1) % count), ADVANCE_MS);
    return () => clearTimeout(timer);
  }, [active]);
  return (
    <section class="music-library-page music-library-guest" aria-label="音乐库精选唱片">
      <div class="music-guest-showcase-head">
        <h1>
          一听就会喜欢的 <em>专属唱片集</em>
        </h1>
        <p>登录后可添加音乐并打造自己的专属乐库</p>
        <button type="button" class="primary-button music-guest-login" onClick={onOpenAccount}>
          登录 Qel Lumo
        </button>
      </div>
      <div
        class="music-guest-showcase-carousel"
        role="group"
        aria-roledescription="carousel"
        aria-label="精选唱片"
        onPointerDown={(event) => (press.current = event.clientX)}
        onPointerCancel={() => (press.current = null)}
        onPointerUp={(event) => {
          if (press.current === null) return;
          const moved = event.clientX - press.current;
          press.current = null;
          if (moved < -SWIPE_PX) setActive((index) => (index + 1) % count);
          else if (moved > SWIPE_PX) setActive((index) => (index - 1 + count) % count);
        }}
      >
        {SAMPLES.map((sample, index) => {
          const offset = offsetOf(index, active, count);
          const distance = Math.abs(offset);
          return (
            <button
              type="button"
              key={sample.title}
              class="music-guest-showcase-card"
              style={{ "--music-guest-offset": offset, "--music-guest-distance": distance, zIndex: 10 - distance }}
              data-active={offset === 0 ? "true" : undefined}
              data-distance={distance}
              data-palette={sample.palette}
              data-ambient-rgb={offset === 0 ? sample.rgb : undefined}
              tabIndex={distance > 1 ? -1 : 0}
              aria-label={`查看 ${sample.title}，${sample.artist}`}
              onClick={() => setActive(index)}
            >
              <span class="music-guest-showcase-art">
                <AppIcon name="music" size={42} />
              </span>
              <span class="music-guest-showcase-caption">
                <strong>{sample.title}</strong>
                <span>{`${sample.artist} · ${sample.album}`}</span>
              </span>
            </button>
          );
        })}
      </div>
      <div class="music-guest-showcase-dots" aria-label="选择唱片">
        {SAMPLES.map((sample, index) => (
          <button
            type="button"
            key={sample.title}
            aria-label={`查看 ${sample.title}`}
            aria-current={index === active ? "true" : undefined}
            class={index === active ? "is-current" : ""}
            onClick={() => setActive(index)}
          />
        ))}
      </div>
    </section>
  );
}

