// The immersive visuals of music: a turning record with its tonearm, water
// ripples on the beats, spectrum rings on a canvas and a progress halo
// around a breathing cover (the carousel of the queue's covers is in
// AlbumCarousel.tsx). The ripple and aurora styles poll the core's audio
// spectrum while playing.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { getMusicCoverAccent } from "../../music/music-commands";
import { getPlaybackCoreAudioSpectrum } from "../playback-core-commands";
import type { ImmersiveStyle } from "../player-settings";
import {
  type Colour,
  DEFAULT_BLUE,
  DEFAULT_CYAN,
  EMPTY_SPECTRUM,
  RippleDetector,
  type Spectrum,
  WHITE,
  auroraRing,
  coverPalette,
  cssColour,
  easeSpectrum,
  haloArc,
  haloPalette,
  mix,
  parseCssColour,
  readSpectrum,
  spectrumLevels,
  spectrumPalette,
} from "./visualizer-model";

export const SPECTRUM_POLL_MS = 200;
const ARM_PATH = "M 22 22 C 32 78 45 126 79 160 C 99 179 119 192 137 201";
const ARM_HIGHLIGHT = "M 26 27 C 37 82 50 123 82 152";

export interface VisualProps {
  style: ImmersiveStyle;
  cover: string;
  playing: boolean;
  fallback: boolean;
  lyricsOpen: boolean;
  progress: number;
}

export const prefersReducedMotion = () =>
  typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;

// Polls the spectrum every 200 ms while active: one request in flight,
// none while the page is hidden; failures are ignored.
function useSpectrum(active: boolean, onSpectrum: (spectrum: Spectrum) => void): void {
  const latest = useRef(onSpectrum);
  latest.current = onSpectrum;
  useEffect(() => {
    if (!active) return undefined;
    let alive = true;
    let busy = false;
    const poll = () => {
      if (!alive || busy || document.hidden) return;
      busy = true;
      getPlaybackCoreAudioSpectrum().then(
        (answer) => {
          busy = false;
          if (alive) latest.current(readSpectrum(answer));
        },
        () => {
          busy = false;
        },
      );
    };
    poll();
    const timer = setInterval(poll, SPECTRUM_POLL_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [active]);
}

// The cover's palette from a 32 x 32 copy; none when it cannot be read.
function useCoverPalette(cover: string, fallback: boolean): Colour[] {
  const [palette, setPalette] = useState<Colour[]>([]);
  useEffect(() => {
    setPalette([]);
    if (fallback || !cover) return undefined;
    let alive = true;
    const image = new Image();
    image.crossOrigin = "anonymous";
    image.onload = () => {
      if (!alive) return;
      try {
        const canvas = document.createElement("canvas");
        canvas.width = 32;
        canvas.height = 32;
        const context = canvas.getContext("2d", { willReadFrequently: true });
        if (!context) return;
        context.drawImage(image, 0, 0, 32, 32);
        setPalette(coverPalette(context.getImageData(0, 0, 32, 32).data));
      } catch {
        setPalette([]);
      }
    };
    image.src = cover;
    return () => {
      alive = false;
      image.onload = null;
    };
  }, [cover, fallback]);
  return palette;
}

function ambientOf(element: Element | null): { ambient: Colour | null; right: Colour | null } {
  if (!element) return { ambient: null, right: null };
  const style = getComputedStyle(element);
  return {
    ambient: parseCssColour(style.getPropertyValue("--ambient-color")),
    right: parseCssColour(style.getPropertyValue("--ambient-right")),
  };
}

function Record({ cover, spinning }: { cover: string; spinning: boolean }) {
  return (
    <div class={spinning ? "music-platter is-spinning" : "music-platter"}>
      <div class="music-vinyl">
        <div class="music-cover-inner">
          <img class="music-label" src={cover} alt="" draggable={false} />
        </div>
      </div>
    </div>
  );
}

export function TurntableVisual({ cover, playing }: { cover: string; playing: boolean }) {
  return (
    <div class="music-turntable" data-playing={playing ? "true" : "false"}>
      <Record cover={cover} spinning={playing} />
      <div class="music-tonearm">
        <span class="music-tonearm-pivot" />
        <svg class="music-tonearm-arm" viewBox="0 0 184 248" aria-hidden="true">
          <path class="music-tonearm-shadow" d={ARM_PATH} />
          <path class="music-tonearm-line" d={ARM_PATH} />
          <path class="music-tonearm-highlight" d={ARM_HIGHLIGHT} />
        </svg>
        <span class="music-tonearm-head" />
      </div>
    </div>
  );
}

function HaloVisual({ cover, playing, fallback, lyricsOpen, progress }: VisualProps) {
  const element = useRef<HTMLDivElement>(null);
  const palette = useCoverPalette(cover, fallback);
  const [accent, setAccent] = useState<Colour | null>(null);
  useEffect(() => {
    setAccent(null);
    if (fallback) return undefined;
    let alive = true;
    void getMusicCoverAccent(cover).then((colour) => alive && colour && setAccent(colour));
    return () => {
      alive = false;
    };
  }, [cover, fallback]);
  useEffect(() => {
    const write = () => {
      const node = element.current;
      if (!node) return;
      const { ambient } = ambientOf(node);
      const colours = haloPalette(fallback, accent ? [accent] : palette, ambient);
      node.style.setProperty("--halo-primary", cssColour(colours.primary));
      node.style.setProperty("--halo-secondary", cssColour(colours.secondary));
      node.style.setProperty("--halo-bright", cssColour(colours.bright));
    };
    write();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const later = () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = setTimeout(write, 180);
    };
    const frame = element.current?.closest(".app-shell");
    const observer = frame ? new MutationObserver(later) : null;
    if (frame) observer?.observe(frame, { attributes: true, attributeFilter: ["style"] });
    return () => {
      observer?.disconnect();
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [fallback, accent, palette]);
  const arc = haloArc(progress);
  return (
    <div
      ref={element}
      class="music-visualizer music-halo-visualizer"
      data-visualizer-style="光环封面"
      data-lyrics-open={lyricsOpen ? "true" : "false"}
      data-playing={playing ? "true" : "false"}
    >
      <svg class="music-halo-ring" viewBox="0 0 100 100" aria-hidden="true">
        <circle class="music-halo-track" cx="50" cy="50" r="47" />
        {arc ? <path class="music-halo-progress-line" d={arc} /> : null}
      </svg>
      <div class="music-halo-cover">
        <img src={cover} alt="" draggable={false} />
      </div>
    </div>
  );
}

function useSpectrumPalette(element: { current: Element | null }, cover: string, fallback: boolean) {
  const palette = useCoverPalette(cover, fallback);
  return useMemo(() => {
    const { ambient, right } = fallback ? { ambient: null, right: null } : ambientOf(element.current);
    return spectrumPalette(fallback, ambient, right, palette);
  }, [palette, fallback, cover, element.current]);
}

interface Ripple {
  endsAt: number;
  startedAt: number;
}

function RippleVisual({ cover, playing, fallback, lyricsOpen }: VisualProps) {
  const element = useRef<HTMLDivElement>(null);
  const circles = useRef<(SVGCircleElement | null)[]>([]);
  const ripples = useRef<Ripple[]>([0, 1, 2, 3].map(() => ({ endsAt: 0, startedAt: 0 })));
  const detector = useRef(new RippleDetector());
  const colourTurn = useRef(0);
  const palette = useSpectrumPalette(element, cover, fallback);
  const [beats, setBeats] = useState(0);

  const start = (strength: number) => {
    const now = performance.now();
    let index = ripples.current.findIndex((ripple) => ripple.endsAt <= now);
    if (index < 0) {
      index = ripples.current.reduce((best, ripple, i) => (ripple.startedAt < ripples.current[best]!.startedAt ? i : best), 0);
    }
    const circle = circles.current[index];
    if (!circle) return;
    const duration = 920 + 420 * strength;
    ripples.current[index] = { startedAt: now, endsAt: now + duration };
    const colour = mix(
      palette.spectrum[colourTurn.current % palette.spectrum.length] ?? DEFAULT_BLUE,
      palette.bright ?? DEFAULT_CYAN,
      0.08 + 0.18 * strength,
    );
    colourTurn.current += 1;
    circle.setAttribute("stroke", cssColour(colour));
    circle.setAttribute("stroke-width", (1.35 + 1.85 * strength).toFixed(3));
    const [radius, opacity] = [...circle.querySelectorAll("animate")] as SVGAnimateElement[];
    if (!radius || !opacity) return;
    radius.setAttribute("values", `31.5;32.6;${(46.6 + 6.3 * strength).toFixed(3)}`);
    opacity.setAttribute("values", `0;${(0.48 + 0.42 * strength).toFixed(3)};0`);
    for (const animation of [radius, opacity]) {
      animation.setAttribute("dur", `${Math.round(duration)}ms`);
      try {
        animation.beginElement();
      } catch {
        // An animation that cannot start leaves the circle invisible.
      }
    }
    setBeats((count) => count + 1);
  };

  useSpectrum(playing, (spectrum) => {
    const strength = detector.current.next(spectrum, performance.now());
    if (strength !== null) start(strength);
  });

  useEffect(() => {
    if (playing) return;
    for (const circle of circles.current) {
      for (const animation of circle?.querySelectorAll("animate") ?? []) {
        try {
          (animation as SVGAnimateElement).endElement();
        } catch {
          // Nothing to stop.
        }
      }
    }
    ripples.current = ripples.current.map(() => ({ endsAt: 0, startedAt: 0 }));
  }, [playing]);

  return (
    <div
      ref={element}
      class="music-visualizer music-water-visualizer"
      data-visualizer-style="唱片声纹"
      data-lyrics-open={lyricsOpen ? "true" : "false"}
      data-playing={playing ? "true" : "false"}
      data-ripples={String(beats)}
    >
      <svg class="music-water-ripples" viewBox="0 0 100 100" aria-hidden="true">
        {[0, 1, 2, 3].map((index) => (
          <circle
            key={index}
            ref={(node) => {
              circles.current[index] = node;
            }}
            cx="50"
            cy="50"
            r="31.5"
            fill="none"
            opacity="0"
          >
            <animate attributeName="r" begin="indefinite" dur="1s" values="31.5;32.6;46.6" keyTimes="0;0.08;1" calcMode="spline" keySplines=".16 .72 .24 1;.16 .72 .24 1" fill="freeze" />
            <animate attributeName="opacity" begin="indefinite" dur="1s" values="0;0.6;0" keyTimes="0;0.08;1" calcMode="spline" keySplines=".16 .72 .24 1;.16 .72 .24 1" fill="freeze" />
          </circle>
        ))}
      </svg>
      <div class="music-visualizer-record">
        <Record cover={cover} spinning={false} />
      </div>
    </div>
  );
}

function AuroraVisual({ cover, playing, fallback, lyricsOpen }: VisualProps) {
  const element = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const target = useRef<Spectrum>(EMPTY_SPECTRUM);
  const shown = useRef<Spectrum>(EMPTY_SPECTRUM);
  const palette = useSpectrumPalette(element, cover, fallback);
  const paletteRef = useRef(palette);
  paletteRef.current = palette;

  useSpectrum(playing, (spectrum) => {
    target.current = spectrum;
  });

  useEffect(() => {
    const node = canvas.current;
    if (!node) return undefined;
    if (!playing) {
      target.current = EMPTY_SPECTRUM;
      node.width = 1;
      node.height = 1;
      return undefined;
    }
    const size = { width: 1, height: 1 };
    const measure = () => {
      const rect = node.getBoundingClientRect();
      size.width = Math.max(1, Math.round(rect.width));
      size.height = Math.max(1, Math.round(rect.height));
      if (node.width !== size.width) node.width = size.width;
      if (node.height !== size.height) node.height = size.height;
    };
    measure();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    observer?.observe(node);
    const reduced = prefersReducedMotion();
    const interval = reduced ? 200 : 1000 / 15;
    let last = 0;
    let frame = requestAnimationFrame(function draw(now) {
      frame = requestAnimationFrame(draw);
      if (document.hidden || now - last < interval) return;
      last = now;
      shown.current = easeSpectrum(shown.current, target.current, reduced);
      paint(node, shown.current, paletteRef.current.spectrum);
    });
    return () => {
      cancelAnimationFrame(frame);
      observer?.disconnect();
    };
  }, [playing]);

  return (
    <div
      ref={element}
      class="music-visualizer music-aurora-visualizer"
      data-visualizer-style="极光轨道"
      data-lyrics-open={lyricsOpen ? "true" : "false"}
      data-playing={playing ? "true" : "false"}
    >
      <canvas ref={canvas} class="music-aurora-canvas" width={1} height={1} />
      <div class="music-visualizer-record">
        <Record cover={cover} spinning={false} />
      </div>
    </div>
  );
}

function paint(canvas: HTMLCanvasElement, spectrum: Spectrum, colours: Colour[]): void {
  const context = canvas.getContext("2d");
  if (!context) return;
  const { width: w, height: h } = canvas;
  context.clearRect(0, 0, w, h);
  const cx = w / 2;
  const cy = h / 2;
  const c = 0.272 * Math.min(w, h);
  const levels = spectrumLevels(spectrum);
  const ringLevels = [levels.low, levels.mid, levels.high];
  context.save();
  context.globalCompositeOperation = "screen";
  const gradient =
    typeof context.createConicGradient === "function" ? context.createConicGradient(-Math.PI / 2, cx, cy) : null;
  const palette = colours.length ? colours : [DEFAULT_BLUE, DEFAULT_CYAN, WHITE];
  if (gradient) {
    palette.forEach((colour, i) => gradient.addColorStop(i / palette.length, cssColour(colour)));
    gradient.addColorStop(1, cssColour(palette[0]!));
  }
  context.lineCap = "round";
  context.lineJoin = "round";
  for (let ring = 0; ring < 3; ring += 1) {
    const M = ringLevels[ring]!;
    const points = auroraRing(spectrum, ring, cx, cy, c);
    context.beginPath();
    points.forEach(([x, y], i) => (i === 0 ? context.moveTo(x, y) : context.lineTo(x, y)));
    context.closePath();
    context.strokeStyle = gradient ?? cssColour(palette[ring % palette.length]!);
    context.globalAlpha = Math.min(1, 0.12 + 0.26 * M);
    context.lineWidth = 8 - 1.2 * ring + 4 * M;
    context.stroke();
    context.globalAlpha = Math.min(1, 0.34 + 0.62 * M + 0.08 * levels.transient);
    context.lineWidth = 1.15 + M * (3.6 - 0.45 * ring);
    context.stroke();
  }
  context.restore();
}

export function MusicVisualizer(props: VisualProps) {
  switch (props.style) {
    case "唱片集":
      return null;
    case "唱片":
      return <TurntableVisual cover={props.cover} playing={props.playing} />;
    case "唱片声纹":
      return <RippleVisual {...props} />;
    case "极光轨道":
      return <AuroraVisual {...props} />;
    default:
      return <HaloVisual {...props} />;
  }
}
