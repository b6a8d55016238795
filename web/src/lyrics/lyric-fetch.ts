// The lyrics panel's rules without a view: the track's identity key, the
// stored font scale and timing offsets, and the retry chain around the
// lyric command.
import { STORAGE_KEYS, readStored, writeStored } from "../media/storage";
import { isUsableLyric } from "./lyric-text";
import type { MusicLyricSong } from "../music/music-records";

// The identity of a track for its stored offset (this key form is what the
// stored preferences already hold, so its parts join without separator).
export function lyricIdentityKey(fileId: string | undefined, title: string, artist: string | undefined): string {
  return `${fileId ?? ""}${title.trim().toLowerCase()}${(artist ?? "").trim().toLowerCase()}`;
}

export const FONT_SCALE_MIN = 0.86;
export const FONT_SCALE_MAX = 1.18;
export const FONT_SCALE_STEP = 0.04;
export const OFFSET_STEP_MS = 500;
export const OFFSET_LIMIT_MS = 10_000;

export const clampFontScale = (value: number): number =>
  Math.round(Math.min(FONT_SCALE_MAX, Math.max(FONT_SCALE_MIN, value)) * 100) / 100;
export const clampOffset = (value: number): number =>
  Math.min(OFFSET_LIMIT_MS, Math.max(-OFFSET_LIMIT_MS, Math.round(value / OFFSET_STEP_MS) * OFFSET_STEP_MS));

export interface LyricPreferences {
  fontScale: number;
  timingOffsets: Record<string, number>;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

export function readLyricPreferences(): LyricPreferences {
  const current = readStored(STORAGE_KEYS.lyricsPreferences);
  const legacy = readStored(STORAGE_KEYS.legacyLyricsPreferences);
  let scale = 1;
  if (isRecord(current) && typeof current.fontScale === "number" && Number.isFinite(current.fontScale)) scale = current.fontScale;
  else if (isRecord(legacy) && typeof legacy.fontScale === "number" && Number.isFinite(legacy.fontScale)) scale = legacy.fontScale;
  const offsets: Record<string, number> = {};
  if (isRecord(current) && isRecord(current.timingOffsets)) {
    for (const [key, value] of Object.entries(current.timingOffsets)) {
      if (typeof value === "number" && Number.isFinite(value)) offsets[key] = clampOffset(value);
    }
  }
  return { fontScale: clampFontScale(scale), timingOffsets: offsets };
}

function writePreferences(preferences: LyricPreferences): void {
  writeStored(STORAGE_KEYS.lyricsPreferences, preferences);
}

export function storeTimingOffset(identity: string, offsetMs: number): void {
  const preferences = readLyricPreferences();
  const value = clampOffset(offsetMs);
  if (value === 0) delete preferences.timingOffsets[identity];
  else preferences.timingOffsets[identity] = value;
  writePreferences(preferences);
}

export function storeFontScale(scale: number): void {
  const preferences = readLyricPreferences();
  preferences.fontScale = clampFontScale(scale);
  writePreferences(preferences);
}

export const storedTimingOffset = (identity: string): number => readLyricPreferences().timingOffsets[identity] ?? 0;

export const RETRY_WAITS_MS = [0, 450, 900, 1800] as const;

export interface RetryChainInput {
  fileId: string | undefined;
  title: string;
  artist: string;
  durationMs: number | null;
  force: boolean;
  // Whether the chain is still the panel's current one.
  current(): boolean;
  fetch(fileId: string, title: string, artist: string, durationMs: number | null, force: boolean): Promise<MusicLyricSong | null>;
  wait(ms: number): Promise<void>;
  // Told before each retry while the chain is current.
  retrying(): void;
}

// Four attempts after waits of 0, 450, 900 and 1800 ms; only the first,
// unforced one may be answered from the page's cache, and only it sends the
// duration. The last failure is raised when no attempt succeeded.
export async function fetchLyricWithRetries(input: RetryChainInput): Promise<MusicLyricSong | null> {
  let failure: unknown;
  let failed = false;
  for (let attempt = 0; attempt < RETRY_WAITS_MS.length; attempt++) {
    await input.wait(RETRY_WAITS_MS[attempt]!);
    if (!input.fileId || !input.current()) return null;
    if (attempt > 0) input.retrying();
    try {
      const answer = await input.fetch(
        input.fileId,
        input.title,
        input.artist,
        attempt === 0 ? input.durationMs : null,
        input.force || attempt > 0,
      );
      if (answer && isUsableLyric(answer.lyric, input.title)) return answer;
    } catch (error) {
      failure = error;
      failed = true;
    }
  }
  if (failed) throw failure;
  return null;
}
