// How one track's lyric is drawn: its timing offset (kept per track
// identity in the lyric preferences) and the font scale (one for every
// track). Each change is written to the preferences as it is made.
import {
  clampFontScale,
  clampOffset,
  readLyricPreferences,
  storeFontScale,
  storeTimingOffset,
  storedTimingOffset,
} from "./lyric-fetch";

export class LyricDisplay {
  offset: number;
  scale: number;

  // `identity` gives the identity of the track shown now.
  constructor(
    private readonly identity: () => string,
    private readonly onChange: () => void,
  ) {
    this.offset = storedTimingOffset(identity());
    this.scale = readLyricPreferences().fontScale;
  }

  // Another track: the offset stored for it.
  load(identity: string): void {
    this.offset = storedTimingOffset(identity);
  }

  changeOffset(delta: number): void {
    const next = clampOffset(this.offset + delta);
    this.offset = next;
    storeTimingOffset(this.identity(), next);
    this.onChange();
  }

  changeScale(delta: number): void {
    const next = clampFontScale(this.scale + delta);
    this.scale = next;
    storeFontScale(next);
    this.onChange();
  }

  reset(): void {
    this.offset = 0;
    storeTimingOffset(this.identity(), 0);
    this.scale = 1;
    storeFontScale(1);
    this.onChange();
  }

  // A lyric applied from the search starts without an offset.
  clearOffset(identity: string): void {
    this.offset = 0;
    storeTimingOffset(identity, 0);
  }
}
