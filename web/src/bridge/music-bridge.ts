// Wrappers of the music library commands the shell reads.
import { invoke } from "../shell/transport";

export interface MusicSnapshot {
  tracks: unknown[];
  [key: string]: unknown;
}

export const musicGetSnapshot = () => invoke<MusicSnapshot>("music_get_snapshot");
