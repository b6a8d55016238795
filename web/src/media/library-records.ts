// The video library's records as the native side answers them: entries,
// sources, the snapshot and the answers of the metadata commands. They sit
// here, below the events and the library views, which both read them.

export interface LibraryPerson {
  name: string;
  role?: string | null;
  profileUrl?: string | null;
}

export interface LibraryTechnicalInfo {
  resolution?: string | null;
  hdr?: string | null;
  videoCodec?: string | null;
  audioCodec?: string | null;
  edition?: string | null;
  hasSubtitleHint?: boolean | null;
}

export interface LibraryMetadata {
  certification?: string | null;
  collectionName?: string | null;
  productionCompanies?: string[];
  countries?: string[];
  originalLanguage?: string | null;
  languages?: string[];
  tags?: string[];
  mediaRole?: string | null;
  extraType?: string | null;
  technical?: LibraryTechnicalInfo | null;
  sidecarSubtitles?: string[];
  sidecarPoster?: string | null;
  artworkSource?: string | null;
  nfoPath?: string | null;
  lockedFields?: string[];
}

export interface LibraryEntry {
  id: string;
  fileName: string;
  title?: string | null;
  matchName?: string | null;
  episodeTitle?: string | null;
  originalTitle?: string | null;
  tmdbId?: number | null;
  year?: string | number | null;
  kind?: string | null;
  rating?: number | null;
  genres?: string[];
  overview?: string | null;
  posterUrl?: string | null;
  backdropUrl?: string | null;
  director?: LibraryPerson | null;
  cast?: LibraryPerson[];
  sourceId?: string;
  sourceType?: string;
  sourcePath?: string;
  directory?: string | null;
  size?: number | null;
  pickCode?: string | null;
  cloudParentId?: string | null;
  thumbnail?: string | null;
  metadata?: LibraryMetadata | null;
  scrapeState?: string;
  scrapeError?: string | null;
  addedAt?: number;
  // The numbers of the episode the file holds, as the scan read them (its
  // own NFO, else its name in its folder); absent for a film and in an
  // entry stored before entries carried them.
  season?: number | null;
  episode?: number | null;
}

export interface LibrarySource {
  id: string;
  name: string;
  sourceType: string;
  root: string;
  rootId?: string | null;
  addedAt?: number;
  // "running", "ready", "error", or "unavailable": the folder is not there
  // (a drive not mounted) and its entries were kept.
  scanState?: string | null;
  scanError?: string | null;
  lastScanAt?: number | null;
  scrapeState?: string | null;
  scrapeError?: string | null;
  scrapeTotal?: number | null;
  scrapedCount?: number | null;
  matchedCount?: number | null;
  lastScrapeAt?: number | null;
  // The device the local folder lay on when it was last scanned.
  rootDevice?: number | null;
}

export interface TmdbStatus {
  configured: boolean;
  verified: boolean;
  message?: string | null;
}

export interface LibrarySnapshot {
  sources: LibrarySource[];
  entries: LibraryEntry[];
  tmdb: TmdbStatus;
  groupOrder: string[];
}

export interface LibraryIndexReport {
  checkedEntries: number;
  matchedEntries: number;
  migratedEntries: number;
  technicalUpdated: number;
  extrasClassified: number;
  restoredSidecars: number;
  missingLocalFiles: number;
  missingArtwork: number;
}

export interface LibraryMatchCandidate {
  tmdbId: number;
  title: string;
  originalTitle?: string | null;
  year?: string | null;
  kind: string;
  overview?: string | null;
  posterUrl?: string | null;
}

export interface LibraryFileNamePreview {
  matchQuery?: string | null;
  preferredKind?: string | null;
  year?: string | null;
  season?: number | null;
  episode?: number | null;
  mediaRole?: string | null;
  extraType?: string | null;
  technical?: LibraryTechnicalInfo | null;
}

export interface LibraryRenameOperation {
  id: string;
  entryId: string;
  sourceId: string;
  sourceType: string;
  oldFileName: string;
  newFileName: string;
  oldSourcePath?: string | null;
  newSourcePath?: string | null;
  cloudParentId?: string | null;
  createdAt: number;
  revertedAt?: number | null;
  // The video's companion files that moved with it.
  sidecars?: { from: string; to: string }[];
}

// A companion file of a video that stayed where it was when the video was
// renamed or renamed back, and why.
export interface LibraryKeptSidecar {
  path: string;
  reason: string;
}

// What a re-match and a rollback answer: the snapshot, and the companions
// that stayed.
export interface LibraryRenameAnswer extends LibrarySnapshot {
  keptSidecars?: LibraryKeptSidecar[];
}

// The form the metadata editor sends whole.
export interface LibraryMetadataUpdate {
  title: string;
  originalTitle: string;
  year: string;
  kind: string;
  overview: string;
  rating: number | null;
  genres: string[];
  director: string;
  cast: string[];
  certification: string;
  collectionName: string;
  productionCompanies: string[];
  countries: string[];
  originalLanguage: string;
  languages: string[];
  tags: string[];
  mediaRole: string;
  extraType: string;
  lockedFields: string[];
}
