// A library picture that tries its candidates in turn: addresses as they
// are, local paths through the shell's asset address; a local candidate
// also gets its cached colour for the ambient backdrop. With none left the
// placeholder shows.
import type { ComponentChildren } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { getCachedImageColor } from "../media/media-commands";
import { useImageCandidates } from "../ui/image-candidates";
import { isAddress, libraryImageAddress } from "./library-images";

export { isAddress, libraryImageAddress };

export function distinctCandidates(values: (string | null | undefined)[]): string[] {
  const seen: string[] = [];
  for (const value of values) {
    const item = (value ?? "").trim();
    if (item && !seen.includes(item)) seen.push(item);
  }
  return seen;
}

// The colour of a local picture as "r,g,b"; a late answer for a replaced
// candidate is dropped.
export function useLocalColour(candidate: string | undefined): string | undefined {
  const [colour, setColour] = useState<string | undefined>(undefined);
  useEffect(() => {
    setColour(undefined);
    if (!candidate || isAddress(candidate)) return undefined;
    let current = true;
    getCachedImageColor(candidate).then(
      (rgb) => {
        if (current && rgb) setColour(`${rgb.r},${rgb.g},${rgb.b}`);
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [candidate]);
  return colour;
}

export interface LibraryPosterProps {
  candidates: (string | null | undefined)[];
  alt: string;
  class?: string;
  placeholderClass: string;
  placeholder?: ComponentChildren;
  eager?: boolean;
}

export function LibraryPoster(props: LibraryPosterProps) {
  const list = useMemo(() => distinctCandidates(props.candidates), [props.candidates.join("\n")]);
  const { current: candidate, index, fail } = useImageCandidates(list);
  const colour = useLocalColour(candidate);
  const image = useRef<HTMLImageElement>(null);
  // A picture refused before the element's error handler was attached (a
  // blocked address) ends up complete without pixels: move on as well.
  useEffect(() => {
    const element = image.current;
    if (element && element.getAttribute("src") && element.complete && element.naturalWidth === 0 && element.currentSrc) {
      fail(index);
    }
  }, [candidate]);
  if (!candidate) {
    return (
      <div class={props.placeholderClass}>
        {props.placeholder ?? <img src="/assets/rozeraduzudav.png" alt="" draggable={false} />}
      </div>
    );
  }
  const src = libraryImageAddress(candidate);
  return (
    <img
      key={src}
      ref={image}
      class={props.class}
      src={src}
      alt={props.alt}
      loading={props.eager ? "eager" : "lazy"}
      decoding="async"
      draggable={false}
      data-ambient-src={src}
      data-ambient-rgb={colour}
      onError={() => fail(index)}
    />
  );
}
