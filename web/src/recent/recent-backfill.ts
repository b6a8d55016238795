// Completing the entries the home and recent pages show, a moment after
// they are shown: posters of local files (found once per path), and for
// cloud entries while signed in, the cloud's play position and thumbnail
// (each pick code asked once until the sign-in state changes).
import { getQelMediaThumbnail, getQelPlaybackHistory } from "../cloud/cloud-commands";
import { type RecentHistoryEntry, isPlaceholderPoster } from "../media/media-model";
import { claimPosterPath, findLocalPoster } from "../media/poster-lookup";
import { upsertRecentHistory } from "./recent-commands";
import type { RecentStore } from "./recent-store";

export const BACKFILL_DELAY_MS = 1200;

export interface BackfillRequest {
  page: "home" | "recent";
  entries: RecentHistoryEntry[];
  // Signed in and not asked to wait.
  cloudReady: boolean;
  // The pick codes already asked about.
  tried: Set<string>;
  store: RecentStore;
  applyPoster(path: string, poster: string, origin: string): void;
}

// Starts the completion; the returned function cancels what has not
// answered yet.
export function startRecentBackfill(request: BackfillRequest): () => void {
  let still = true;
  const { entries, store, tried } = request;
  const timer = setTimeout(() => {
    const local = entries.filter((entry) => entry.path && entry.posterOrigin !== "metadata").slice(0, request.page === "home" ? 3 : 12);
    for (const entry of local) {
      const path = entry.path!;
      if (!claimPosterPath(path)) continue;
      void findLocalPoster(path, true).then((found) => {
        if (still && found) request.applyPoster(path, found.poster, found.origin);
      });
    }
    if (!request.cloudReady) return;
    const cloud = entries
      .filter((entry) => entry.cloudPickCode && ((entry.position ?? 0) === 0 || isPlaceholderPoster(entry.poster)))
      .slice(0, 6);
    for (const entry of cloud) {
      const pickCode = entry.cloudPickCode!;
      if (tried.has(pickCode)) continue;
      tried.add(pickCode);
      void (async () => {
        const history = (entry.position ?? 0) === 0 ? await getQelPlaybackHistory(pickCode, entry.kind).catch(() => null) : null;
        let poster = entry.poster;
        if (isPlaceholderPoster(poster)) {
          poster = (await getQelMediaThumbnail(pickCode, entry.kind, history?.thumb ?? undefined).catch(() => null)) ?? "";
        }
        if (!still || (!poster && !history)) return;
        const updated: RecentHistoryEntry = { ...entry };
        if (poster && poster !== entry.poster) {
          updated.poster = poster;
          updated.posterOrigin = "remote";
        }
        if ((entry.position ?? 0) === 0 && history && typeof history.time === "number") updated.position = history.time;
        if (history && typeof history.addTime === "number") updated.updatedAt = Math.max(entry.updatedAt, history.addTime * 1000);
        store.replace(store.entries.map((item) => (item.cloudPickCode === pickCode ? updated : item)));
        void upsertRecentHistory(updated).catch((error) => console.error("最近播放记录保存失败", error));
      })();
    }
  }, BACKFILL_DELAY_MS);
  return () => {
    still = false;
    clearTimeout(timer);
  };
}
