// Wrappers of the local catalogue commands: the folders of the local media
// page, their entries and their scans. They need the desktop shell:
// elsewhere they refuse with the sentence the local page shows.
import { requireDesktopShell } from "../media/media-commands";
import { invoke } from "../shell/transport";

export type LocalScanState = "idle" | "running" | "ready" | "error";

export interface LocalSource {
  id: string;
  name: string;
  root: string;
  addedAt: number;
  scanState: LocalScanState;
  scanError: string | null;
  lastScanAt: number | null;
  itemCount: number;
  // The device the folder lay on when it was last scanned.
  rootDevice?: number | null;
}

export interface LocalMediaEntry {
  id: string;
  sourceId: string;
  fileName: string;
  relativePath: string;
  path: string;
  mediaType: "video" | "audio";
  size: number;
  modifiedAt: number;
  lastSeenAt: number;
  isAvailable: boolean;
}

export interface LocalCatalog {
  sources: LocalSource[];
  entries: LocalMediaEntry[];
}

export const getLocalCatalog = () => requireDesktopShell(() => invoke<LocalCatalog>("get_local_catalog"));

export const addLocalSource = (path: string) =>
  requireDesktopShell(() => invoke<LocalCatalog>("add_local_source", { path }));

export const removeLocalSources = (sourceIds: string[]) =>
  requireDesktopShell(() => invoke<LocalCatalog>("remove_local_sources", { sourceIds }));

export const removeLocalEntry = (entryId: string) =>
  requireDesktopShell(() => invoke<LocalCatalog>("remove_local_entry", { entryId }));

export const scanLocalSource = (sourceId: string) =>
  requireDesktopShell(() => invoke<LocalCatalog>("scan_local_source", { sourceId }));
