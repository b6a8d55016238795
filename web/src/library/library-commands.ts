// Wrappers of the video library commands, with the records they answer.
// Every library change answers a whole snapshot, which the page applies in
// place of its copy.
import type {
  LibraryFileNamePreview,
  LibraryIndexReport,
  LibraryMatchCandidate,
  LibraryMetadataUpdate,
  LibraryRenameAnswer,
  LibraryRenameOperation,
  LibrarySnapshot,
  TmdbStatus,
} from "../media/library-records";
import { invoke } from "../shell/transport";

export type {
  LibraryPerson,
  LibraryTechnicalInfo,
  LibraryMetadata,
  LibraryEntry,
  LibrarySource,
  TmdbStatus,
  LibrarySnapshot,
  LibraryIndexReport,
  LibraryMatchCandidate,
  LibraryFileNamePreview,
  LibraryRenameOperation,
  LibraryKeptSidecar,
  LibraryRenameAnswer,
  LibraryMetadataUpdate,
} from "../media/library-records";

// A rebuilt index: the snapshot and what the rebuilding found.
export interface LibraryIndexRefresh {
  snapshot: LibrarySnapshot;
  report: LibraryIndexReport;
}

export const getLibrarySnapshot = () => invoke<LibrarySnapshot>("get_library_snapshot");
export const saveLibraryGroupOrder = (groupKeys: string[]) =>
  invoke<string[]>("save_library_group_order", { groupKeys });
export const addLocalLibrarySource = (path: string) => invoke<LibrarySnapshot>("add_local_library_source", { path });
export const addCloudLibrarySource = (parentId: string | undefined, name: string) =>
  invoke<LibrarySnapshot>("add_cloud_library_source", { parentId, name });
export const removeLibrarySource = (sourceId: string) => invoke<LibrarySnapshot>("remove_library_source", { sourceId });
export const removeLibraryEntries = (entryIds: string[]) =>
  invoke<LibrarySnapshot>("remove_library_entries", { entryIds });
export const refreshLibraryIndex = () =>
  invoke<LibraryIndexRefresh>("refresh_library_index");
export const previewLibraryFileName = (fileName: string, directory: string | null) =>
  invoke<LibraryFileNamePreview>("preview_library_file_name", { fileName, directory });
export const scanLibrarySource = (sourceId: string) => invoke<LibrarySnapshot>("scan_library_source", { sourceId });
export const saveTmdbApiKey = (apiKey: string) => invoke<TmdbStatus>("save_tmdb_api_key", { apiKey });
export const testTmdbApiKey = (apiKey: string) => invoke<TmdbStatus>("test_tmdb_api_key", { apiKey });
export const scrapeLibrarySource = (sourceId: string) => invoke<LibrarySnapshot>("scrape_library_source", { sourceId });
export const cancelScrapeLibrary = () => invoke<void>("cancel_scrape_library");
export const exportLibraryNfo = (entryId: string, overwrite: boolean) =>
  invoke<string>("export_library_nfo", { entryId, overwrite });
export const setLibraryArtwork = (entryIds: string[], imagePath: string, artworkKind: "poster" | "backdrop") =>
  invoke<LibrarySnapshot>("set_library_artwork", { entryIds, imagePath, artworkKind });
export const clearLibraryArtwork = (entryIds: string[], artworkKind: "poster" | "backdrop") =>
  invoke<LibrarySnapshot>("clear_library_artwork", { entryIds, artworkKind });
export const updateLibraryMetadata = (entryIds: string[], update: LibraryMetadataUpdate) =>
  invoke<LibrarySnapshot>("update_library_metadata", { entryIds, update });
export const searchLibraryMatchCandidates = (query: string, kind: string, year: string | null, tmdbId: number | null) =>
  invoke<LibraryMatchCandidate[]>("search_library_match_candidates", { query, kind, year, tmdbId });

export interface RematchRequest {
  entryId: string;
  matchName: string;
  fileName: string | null;
  renameOriginal: boolean;
  tmdbId: number | null;
  tmdbKind: string | null;
}

export const rematchLibraryEntry = ({ entryId, matchName, fileName, renameOriginal, tmdbId, tmdbKind }: RematchRequest) =>
  invoke<LibraryRenameAnswer>("rematch_library_entry", { entryId, matchName, fileName, renameOriginal, tmdbId, tmdbKind });
export const listLibraryRenameHistory = (entryIds: string[] | null) =>
  invoke<LibraryRenameOperation[]>("list_library_rename_history", { entryIds });
export const rollbackLibraryRename = (operationId: string) =>
  invoke<LibraryRenameAnswer>("rollback_library_rename", { operationId });

// The TMDB key built into the front end: a build setting (ZOZ_BUILTIN_TMDB_KEY
// at configure time), empty unless the builder gives one.
export const BUILTIN_TMDB_KEY: string = typeof __ZOZ_BUILTIN_TMDB_KEY__ === "string" ? __ZOZ_BUILTIN_TMDB_KEY__ : "";

export interface TmdbSetupCommands {
  getSnapshot(): Promise<LibrarySnapshot>;
  testKey(apiKey: string): Promise<unknown>;
}

const defaultSetupCommands: TmdbSetupCommands = { getSnapshot: getLibrarySnapshot, testKey: testTmdbApiKey };

// The snapshot, after one test of the built-in key when no key is stored yet;
// concurrent callers share that one test. A failed test answers the first
// snapshot.
export function makeTmdbConfigurer(builtinKey: string, commands: TmdbSetupCommands = defaultSetupCommands) {
  let running: Promise<LibrarySnapshot> | null = null;
  return async function ensureConfigured(): Promise<LibrarySnapshot> {
    const first = await commands.getSnapshot();
    if (first?.tmdb?.configured || !builtinKey) return first;
    if (!running) {
      running = (async () => {
        try {
          await commands.testKey(builtinKey);
          return await commands.getSnapshot();
        } catch {
          return first;
        }
      })().finally(() => {
        running = null;
      });
    }
    return running;
  };
}

export const ensureTmdbConfigured = makeTmdbConfigurer(BUILTIN_TMDB_KEY);
