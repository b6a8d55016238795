// The window's backdrop tint: watches the current screen for artwork, finds
// its colour and animates the ambient style variables towards its tone.
import {
  DEFAULT_AMBIENT,
  type Rgb,
  SAMPLE_SIZE,
  ambientToneOf,
  dominantPixelColour,
  isCool,
  mixRgb,
  parseRgbMark,
  rgbText,
  rgbToHsl,
  strongVariant,
  vividness,
} from "./ambient-colour";

const TRANSITION_MS = 760;
const DEBOUNCE_MS = 120;
const RESAMPLE_DELAYS = [100, 250, 500, 800, 1200, 1800, 2500, 3200];
const SCREEN_SELECTOR = ".screen.is-current, .player-screen";
const CANDIDATE_SELECTORS = [
  "[data-ambient-src] img",
  "[data-movie-backdrop]",
  "[data-player-artwork] img.player-backdrop",
  ".library-poster-card img",
  ".library-intro img",
  ".embedded-poster-card img",
  ".media-card img.poster",
  ".local-poster img",
  "img.poster",
  "img.movie-poster",
];

export function dominantImageColour(image: CanvasImageSource): Rgb | null {
  try {
    const canvas = document.createElement("canvas");
    canvas.width = SAMPLE_SIZE;
    canvas.height = SAMPLE_SIZE;
    const context = canvas.getContext("2d", { willReadFrequently: true });
    if (!context) return null;
    context.drawImage(image, 0, 0, SAMPLE_SIZE, SAMPLE_SIZE);
    return dominantPixelColour(context.getImageData(0, 0, SAMPLE_SIZE, SAMPLE_SIZE).data);
  } catch {
    return null;
  }
}

function loadImage(address: string, crossOrigin: boolean): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const image = new Image();
    if (crossOrigin) image.crossOrigin = "anonymous";
    image.onload = () => resolve(image);
    image.onerror = () => resolve(null);
    image.src = address;
  });
}

async function colourOfAddress(address: string): Promise<Rgb> {
  if (/^(asset|file):/i.test(address)) {
    try {
      const blob = await (await fetch(address)).blob();
      const local = URL.createObjectURL(blob);
      try {
        const image = await loadImage(local, false);
        return (image && dominantImageColour(image)) ?? DEFAULT_AMBIENT;
      } finally {
        URL.revokeObjectURL(local);
      }
    } catch {
      return DEFAULT_AMBIENT;
    }
  }
  const image = await loadImage(address, /^https?:/i.test(address));
  if (!image) return DEFAULT_AMBIENT;
  return dominantImageColour(image) ?? DEFAULT_AMBIENT;
}

async function colourOfImage(image: HTMLImageElement): Promise<Rgb> {
  const source = image.currentSrc || image.src;
  const sameOrigin = source ? new URL(source, document.baseURI).origin === window.location.origin : false;
  if (source && /^https?:/i.test(source) && !sameOrigin) return colourOfAddress(source);
  if (image.complete && image.naturalWidth > 0) {
    const colour = dominantImageColour(image);
    if (colour && rgbToHsl(colour).s > 0.05) return colour;
  }
  return source ? colourOfAddress(source) : DEFAULT_AMBIENT;
}

function isVisible(element: Element): boolean {
  if (element.closest("[hidden]")) return false;
  const style = getComputedStyle(element);
  if (style.display === "none" || style.visibility === "hidden") return false;
  const box = element.getBoundingClientRect();
  return box.width > 0 && box.height > 0;
}

function isPlaceholderImage(image: HTMLImageElement): boolean {
  if (image.classList.contains("is-fallback") || image.closest(".library-poster-placeholder")) return true;
  const source = decodeURIComponent(image.getAttribute("src") ?? "");
  return /icon-file-play\.svg|icon-music\.svg|File Type|folder\.svg/.test(source);
}

function parseRgbText(value: string): Rgb | null {
  const match = /^rgb\((\d+) (\d+) (\d+)\)$/.exec(value.trim());
  return match ? { r: Number(match[1]), g: Number(match[2]), b: Number(match[3]) } : null;
}

function shownOn(surface: HTMLElement): { primary: Rgb; right: Rgb } | undefined {
  const primary = parseRgbText(surface.style.getPropertyValue("--ambient-color"));
  const right = parseRgbText(surface.style.getPropertyValue("--ambient-right"));
  return primary && right ? { primary, right } : undefined;
}

// Starts a controller on the window's frame element (the surface whose
// style variables it sets); the returned function stops it.
export function startAmbientBackdrop(surface: HTMLElement, firstAddress?: string): () => void {
  let alive = true;
  let generation = 0;
  let debounce: ReturnType<typeof setTimeout> | undefined;
  let timers: ReturnType<typeof setTimeout>[] = [];
  let frame: number | undefined;
  // A controller that replaces an earlier one starts from the colours it
  // left on the element.
  let shown: { primary: Rgb; right: Rgb } | undefined = shownOn(surface);
  let pendingAddress = firstAddress;
  const watched = new Set<HTMLImageElement>();

  const write = (primary: Rgb, right: Rgb) => {
    const { h, s, l } = rgbToHsl(primary);
    surface.style.setProperty("--ambient-color", rgbText(primary));
    surface.style.setProperty("--ambient-strong", rgbText(strongVariant(primary)));
    surface.style.setProperty("--ambient-right", rgbText(right));
    surface.style.setProperty("--ambient-hue", String(Math.round(h)));
    surface.style.setProperty("--ambient-sat", s.toFixed(3));
    surface.style.setProperty("--ambient-light", l.toFixed(3));
    surface.dataset.ambientTemperature = isCool(primary) || isCool(right) ? "cool" : "base";
  };

  const animateTo = (primary: Rgb, right: Rgb = primary) => {
    if (frame !== undefined) cancelAnimationFrame(frame);
    const start = shown ?? { primary, right };
    const began = performance.now();
    const step = () => {
      const t = Math.min(1, Math.max(0, (performance.now() - began) / TRANSITION_MS));
      const e = 1 - (1 - t) ** 3;
      const current = { primary: mixRgb(start.primary, primary, e), right: mixRgb(start.right, right, e) };
      shown = current;
      write(current.primary, current.right);
      frame = t < 1 ? requestAnimationFrame(step) : undefined;
    };
    frame = requestAnimationFrame(step);
  };

  const screen = () => surface.querySelector(SCREEN_SELECTOR);

  const sample = async (tag: number) => {
    const current = screen();
    if (!alive || !current) return;
    const marked = [...current.querySelectorAll<HTMLElement>("[data-ambient-rgb]")]
      .filter(isVisible)
      .map((element) => ({ element, colour: parseRgbMark(element.dataset.ambientRgb) }))
      .filter((item): item is { element: HTMLElement; colour: Rgb } => item.colour !== null);
    if (marked.length > 0) {
      const primary = marked.reduce((best, item) => (vividness(item.colour) > vividness(best.colour) ? item : best));
      const centre = (element: Element) => {
        const box = element.getBoundingClientRect();
        return box.left + box.width / 2;
      };
      const right = marked.reduce((best, item) => (centre(item.element) > centre(best.element) ? item : best));
      animateTo(ambientToneOf(primary.colour), ambientToneOf(right.colour));
      return;
    }
    let address = pendingAddress;
    pendingAddress = undefined;
    if (!address) {
      const source = [...current.querySelectorAll<HTMLElement>("[data-ambient-src]")].find(isVisible);
      address = source?.dataset.ambientSrc;
    }
    if (address) {
      const colour = await colourOfAddress(address);
      if (alive && tag === generation) animateTo(ambientToneOf(colour));
      return;
    }
    const seen = new Set<HTMLImageElement>();
    let candidates: HTMLImageElement[] = [];
    for (const selector of CANDIDATE_SELECTORS) {
      for (const element of current.querySelectorAll(selector)) {
        if (!(element instanceof HTMLImageElement) || seen.has(element)) continue;
        seen.add(element);
        if (isVisible(element) && !isPlaceholderImage(element)) candidates.push(element);
      }
    }
    if (candidates.length === 0) {
      candidates = [...current.querySelectorAll("img")].filter((image) => isVisible(image) && !isPlaceholderImage(image));
    }
    const chosen = candidates.find((image) => image.complete && image.naturalWidth > 0) ?? candidates[0];
    if (!chosen) return;
    const colour = await colourOfImage(chosen);
    if (alive && tag === generation) animateTo(ambientToneOf(colour));
  };

  const watchImages = (tag: number) => {
    const current = screen();
    if (!current) return;
    for (const image of current.querySelectorAll("img")) {
      if (watched.has(image)) continue;
      watched.add(image);
      if (image.complete && image.naturalWidth > 0) continue;
      image.addEventListener("load", () => {
        if (alive && tag === generation) void sample(generation);
      }, { once: true });
    }
  };

  const pass = () => {
    generation += 1;
    const tag = generation;
    for (const timer of timers) clearTimeout(timer);
    timers = [];
    watched.clear();
    requestAnimationFrame(() => {
      if (!alive || tag !== generation) return;
      watchImages(tag);
      void sample(tag);
      let delayIndex = 0;
      const chain = () => {
        if (!alive || tag !== generation || delayIndex >= RESAMPLE_DELAYS.length) return;
        timers.push(
          setTimeout(() => {
            if (!alive || tag !== generation) return;
            watchImages(tag);
            void sample(tag);
            delayIndex += 1;
            chain();
          }, RESAMPLE_DELAYS[delayIndex]),
        );
      };
      chain();
    });
  };

  const schedule = () => {
    if (debounce !== undefined) clearTimeout(debounce);
    debounce = setTimeout(() => {
      debounce = undefined;
      if (alive) pass();
    }, DEBOUNCE_MS);
  };

  const observer = new MutationObserver(schedule);
  observer.observe(surface, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ["class", "hidden", "src", "data-ambient-src", "data-ambient-rgb"],
  });
  const onLoad = (event: Event) => {
    if (event.target instanceof HTMLImageElement) schedule();
  };
  document.addEventListener("load", onLoad, true);
  schedule();

  return () => {
    alive = false;
    generation += 1;
    observer.disconnect();
    document.removeEventListener("load", onLoad, true);
    if (debounce !== undefined) clearTimeout(debounce);
    for (const timer of timers) clearTimeout(timer);
    if (frame !== undefined) cancelAnimationFrame(frame);
  };
}
