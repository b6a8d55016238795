// A poster shown the way every card shows one: the kind's placeholder at
// first, the real picture once it has loaded in the background, and the
// placeholder again when the picture fails.
import { useEffect, useState } from "preact/hooks";

import { getCachedImageColor } from "../media/media-commands";
import { isPlaceholderPoster, placeholderPoster, resolveImageAddress } from "../media/media-model";

export interface ShownPoster {
  src: string;
  isPlaceholder: boolean;
  onError: () => void;
}

export function usePosterImage(poster: string | undefined, kind: string | undefined): ShownPoster {
  const placeholder = placeholderPoster(kind);
  const real = poster && !isPlaceholderPoster(poster) ? resolveImageAddress(poster) : "";
  const [shown, setShown] = useState<string>(placeholder);
  useEffect(() => {
    setShown(placeholder);
    if (!real) return undefined;
    let current = true;
    const image = new Image();
    image.onload = () => {
      if (current) setShown(real);
    };
    image.src = real;
    return () => {
      current = false;
      image.onload = null;
    };
  }, [real, placeholder]);
  return { src: shown, isPlaceholder: shown === placeholder, onError: () => setShown(placeholder) };
}

const isAbsoluteLocal = (path: string) => path.startsWith("/") || /^[a-z]:[\\/]/i.test(path) || path.startsWith("\\\\");

// The accent of a cached local picture as "r,g,b", for data-ambient-rgb.
export function useCachedAccent(path: string | null | undefined): string | undefined {
  const [accent, setAccent] = useState<string | undefined>(undefined);
  useEffect(() => {
    setAccent(undefined);
    if (!path || !isAbsoluteLocal(path)) return undefined;
    let current = true;
    getCachedImageColor(path).then(
      (colour) => {
        if (current && colour) setAccent(`${colour.r},${colour.g},${colour.b}`);
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [path]);
  return accent;
}
