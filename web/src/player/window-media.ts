// Reading a playback window's media: its registration may not be visible
// yet when the page starts, so the read is tried again.
import type { PlaybackWindowMedia } from "../media/media-model";

export const MEDIA_READ_ATTEMPTS = 21;
export const MEDIA_READ_RETRY_MS = 100;

// Reads the window's media, retrying while it is not there yet; resolves
// none after the last attempt failed, with that failure.
export async function readWindowMedia(
  read: () => Promise<PlaybackWindowMedia>,
  wait: (ms: number) => Promise<void> = (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
): Promise<{ media: PlaybackWindowMedia } | { error: unknown }> {
  let failure: unknown;
  for (let attempt = 0; attempt < MEDIA_READ_ATTEMPTS; attempt += 1) {
    if (attempt > 0) await wait(MEDIA_READ_RETRY_MS);
    try {
      return { media: await read() };
    } catch (error) {
      failure = error;
    }
  }
  return { error: failure };
}
