// Wrappers of the video library commands the shell reads.
import { invoke } from "../shell/transport";

export interface LibraryEntry {
  id: string;
  title?: string;
  originalTitle?: string;
  fileName: string;
  directory?: string;
  sourcePath?: string;
  sourceType?: string;
  sourceId?: string;
  posterUrl?: string;
  backdropUrl?: string;
  thumbnail?: string;
  year?: string | number;
  [key: string]: unknown;
}

export interface LibrarySnapshot {
  entries: LibraryEntry[];
  tmdb?: { configured?: boolean };
  [key: string]: unknown;
}

export const getLibrarySnapshot = () => invoke<LibrarySnapshot>("get_library_snapshot");
