// How the player reads error texts of the playback core: the end of a
// stream reported as an error, network-like failures (one pattern for an
// open, a stricter one that starts a recovery), seek failures and requests
// that a newer one overtook. Every test is a case-insensitive search.
import type { PlaybackCoreStatus } from "./playback-core-commands";

const END_OF_STREAM = /错误\s*-8|Premature EOF before current-generation media tail/i;

const OPEN_NETWORK =
  /401|403|expired|timeout|timed out|network|\bIO\b|EOF|错误\s*-[78]|Seek failed|超时|网络|断开/i;

const RECOVERY_NETWORK =
  /401|403|expired|timeout|timed out|Premature EOF|Too many IO errors|media tail|地址.{0,8}过期|(?:网络|连接).{0,8}(?:中断|断开|失败)|请求超时/i;

const SEEK_FAILURE = /(?:seek|定位).*(?:未落地|失败|failed|超时|timeout|终态)|等待终态超时/i;

const SUPERSEDED = /superseded|cancelled|取消|新播放请求/i;

// The text a status reports for its error: lastError, else message.
export function statusErrorText(status: Pick<PlaybackCoreStatus, "lastError" | "message">): string {
  return status.lastError || status.message || "";
}

// A core that ends a stream with an error in its last moments has
// finished: it counts as completed for replay and automatic advance.
export function isEndOfStreamError(
  status: Pick<
    PlaybackCoreStatus,
    "state" | "firstVideoFrame" | "firstAudioFrame" | "duration" | "currentTime" | "lastError" | "message"
  >,
): boolean {
  if (status.state !== "error") return false;
  if (!status.firstVideoFrame && !status.firstAudioFrame) return false;
  const duration = status.duration;
  if (!(duration > 0)) return false;
  if (status.currentTime < duration - Math.max(0.75, duration * 0.002)) return false;
  return END_OF_STREAM.test(statusErrorText(status));
}

export const isOpenNetworkText = (text: string) => OPEN_NETWORK.test(text);
export const isRecoveryNetworkText = (text: string) => RECOVERY_NETWORK.test(text);
export const isSeekFailureText = (text: string) => SEEK_FAILURE.test(text);
export const isSupersededText = (text: string) => SUPERSEDED.test(text);
