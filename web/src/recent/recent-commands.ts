// Wrappers of the commands that keep the recent-play history and the other
// client-state files: reading and writing a file whole, and the native
// upsert of one history entry.
import type { RecentHistoryEntry } from "../media/media-model";
import type { ClientStateName } from "../media/storage";
import { invoke } from "../shell/transport";

// What a client-state file holds: the JSON the page wrote, read back as it is.
export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

export const readClientState = (name: ClientStateName) => invoke<JsonValue>("read_client_state", { name });

export const writeClientState = (name: ClientStateName, value: unknown) =>
  invoke<null>("write_client_state", { name, value });

export const upsertRecentHistory = (entry: RecentHistoryEntry) => invoke<null>("upsert_recent_history", { entry });
