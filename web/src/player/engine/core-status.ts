// What the engine reads from a playback core status beyond its plain
// fields: the diagnostics and capabilities of its projection, and the end.
import type { PlaybackCoreStatus } from "../playback-core-commands";
import { isEndOfStreamError } from "../text-patterns";

interface Diagnostics {
  seekRequestPending: boolean;
  nativeVideoDropRate: number | null;
  nativeVideoPresentedFps: number | null;
  avDriftMs: number | null;
}

const record = (value: unknown): Record<string, unknown> =>
  typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
const numberOrNull = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : null);

export function statusDiagnostics(status: PlaybackCoreStatus | null): Diagnostics {
  const diagnostics = record(record(status?.projection).diagnostics);
  return {
    seekRequestPending: diagnostics.seekRequestPending === true,
    nativeVideoDropRate: numberOrNull(diagnostics.nativeVideoDropRate),
    nativeVideoPresentedFps: numberOrNull(diagnostics.nativeVideoPresentedFps),
    avDriftMs: numberOrNull(diagnostics.avDriftMs),
  };
}

export function statusCanSeek(status: PlaybackCoreStatus | null): boolean {
  return record(record(status?.projection).capabilityMatrix).canSeek !== false;
}

export function statusDefaultSubtitles(status: PlaybackCoreStatus): boolean {
  return record(record(status.projection).interactionPolicy).defaultEnableSubtitle !== false;
}

// The medium played to its end: completed, or an end-of-stream error.
export function isEnded(status: PlaybackCoreStatus | null): boolean {
  return Boolean(status && (status.state === "completed" || isEndOfStreamError(status)));
}
