// Wrappers of the music library commands the shell reads.
import { invoke } from "../shell/transport";

export interface MusicSnapshot {
  tracks: unknown[];
  [key: string]: unknown;
}

export const musicGetSnapshot = () => invoke<MusicSnapshot>("music_get_snapshot");

export interface CoverAccent {
  r: number;
  g: number;
  b: number;
}

// Accent colours by cover address for the life of the page, failures
// (remembered as none) included; only HTTP(S) addresses are asked for.
const accents = new Map<string, Promise<CoverAccent | null>>();

export function musicCoverAccent(url: string): Promise<CoverAccent | null> {
  if (!/^https?:/i.test(url)) return Promise.resolve(null);
  let answer = accents.get(url);
  if (!answer) {
    answer = invoke<CoverAccent | null>("music_cover_accent", { url }).catch(() => null);
    accents.set(url, answer);
  }
  return answer;
}

export const musicSetFeaturedTrack = (fileId: string, featured: boolean) =>
  invoke<unknown>("music_set_featured_track", { fileId, featured });

export const musicAutoTrackCover = (fileId: string, force = false) =>
  invoke<string | null>("music_auto_track_cover", { fileId, force });
