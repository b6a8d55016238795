// The start-up splash: a playback window removes it at once; the main
// window keeps it at least 800 ms (including its 160 ms fade) and lets it
// fade once the views have rendered.

export const SPLASH_MINIMUM_MS = 800;
export const SPLASH_FADE_MS = 160;
export const FIRST_VIEW_MARK = "zoz-first-view";

export interface SplashEnvironment {
  doc: Document;
  now: () => number;
  nextFrame: (callback: () => void) => void;
  setTimer: (callback: () => void, ms: number) => void;
  reducedMotion: () => boolean;
}

export function browserSplashEnvironment(): SplashEnvironment {
  return {
    doc: document,
    now: () => performance.now(),
    nextFrame: (callback) => requestAnimationFrame(() => callback()),
    setTimer: (callback, ms) => void window.setTimeout(callback, ms),
    reducedMotion: () => window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false,
  };
}

export interface Splash {
  // Called once the views have rendered for the first time.
  firstRender(): void;
}

export function startSplash(isPlayback: boolean, env: SplashEnvironment): Splash {
  const splash = () => env.doc.getElementById("startup-splash");
  if (isPlayback) {
    splash()?.remove();
    return { firstRender: () => {} };
  }
  const start = env.now();
  const root = env.doc.documentElement;
  root.classList.add("startup-active");
  let started = false;
  return {
    firstRender() {
      if (started) return;
      started = true;
      env.nextFrame(() => {
        performance.mark?.(FIRST_VIEW_MARK);
        const wait = Math.max(0, SPLASH_MINIMUM_MS - SPLASH_FADE_MS - (env.now() - start));
        env.setTimer(() => {
          root.classList.add("startup-ready");
          env.setTimer(() => splash()?.remove(), env.reducedMotion() ? 0 : SPLASH_FADE_MS);
        }, wait);
      });
    },
  };
}
