// The pictures an image element tries in turn: the first candidate, then
// the next each time the one shown fails to load, and none once all have
// failed (the element's placeholder then shows). What failed is kept with
// the list it belongs to rather than reset after the fact, so a failure
// however early stands (an address the page's policy refuses fails before
// the element's first effects have run), and a new list starts afresh from
// its first candidate.
import { useState } from "preact/hooks";

export interface ImageCandidates {
  // The candidate to show, or undefined once every one has failed.
  current: string | undefined;
  index: number;
  // The candidate at `at` (the one shown, by default) failed to load; a
  // second report of the same failure moves nothing.
  fail(at?: number): void;
}

export function useImageCandidates(candidates: readonly string[]): ImageCandidates {
  const key = candidates.join("\n");
  const [failed, setFailed] = useState({ key, count: 0 });
  const index = failed.key === key ? failed.count : 0;
  return {
    current: candidates[index],
    index,
    fail: (at = index) =>
      setFailed((seen) => ({ key, count: Math.max(seen.key === key ? seen.count : 0, at + 1) })),
  };
}
