// The qualities of a cloud video: the list the service offers (the origin
// file asked for after the first picture and when the menu opens without
// it), the active one the core reports, and the switch to another at the
// position shown, falling back to the previous quality on failure.
import type { CloudVideoQuality, CloudVideoQualityList } from "../../cloud/cloud-commands";
import { type CloudSource, sourceKey } from "../../media/media-source";
import { errorMessage } from "../../shell/transport";
import type { PlaybackCoreStatus } from "../playback-core-commands";
import { isRecoveryNetworkText, isSeekFailureText } from "../text-patterns";
import type { CoreOpening } from "./core-opening";
import { type EngineCommands, type EngineContext, Stale, isMusic, wait } from "./engine-base";

// Merges a quality list into the stored one: by id (later wins), sorted by
// height, width, and transcodes before the origin file.
export function mergeQualities(
  stored: CloudVideoQualityList | null,
  fresh: CloudVideoQualityList,
): CloudVideoQualityList {
  const byId = new Map<string, CloudVideoQuality>();
  for (const quality of stored?.qualities ?? []) byId.set(quality.id, quality);
  for (const quality of fresh.qualities ?? []) byId.set(quality.id, quality);
  const qualities = [...byId.values()].sort(
    (a, b) => a.height - b.height || a.width - b.width || Number(a.isOrigin) - Number(b.isOrigin),
  );
  return { qualities, defaultQualityId: stored?.defaultQualityId || fresh.defaultQualityId };
}

export interface QualityHost
  extends Pick<EngineContext, "generation" | "view" | "media" | "source" | "playIntent" | "enqueue" | "applyStatus" | "holdMediaInfo"> {
  commands: Pick<EngineCommands, "videoQualities">;
  opening: CoreOpening;
  // The media key of the last open that finished.
  openedKey(): string | null;
  // A switch plays by itself: the poll is not to start the medium.
  autoplayHandled(): void;
}

export class QualitySwitch {
  // The full list (with the origin file) was fetched, or a fetch runs.
  private originFetched = false;
  private originFetching = false;

  constructor(private readonly host: QualityHost) {}

  reset(): void {
    this.originFetched = false;
    this.originFetching = false;
  }

  // The current medium's cloud file, when it is a cloud video.
  private cloudVideo(): CloudSource | null {
    const media = this.host.media();
    const source = this.host.source();
    return media && !isMusic(media) && source?.type === "cloud" ? source : null;
  }

  private hasOrigin(): boolean {
    return Boolean(this.host.view.view.qualities?.qualities.some((quality) => quality.isOrigin));
  }

  // The quality a status names as active becomes the current one, and
  // joins the list when it is not in it.
  noteActive(status: PlaybackCoreStatus): void {
    const { view } = this.host;
    const active = status.activeQuality as CloudVideoQuality | null | undefined;
    if (active && typeof active.id === "string" && active.id !== view.view.qualityId) {
      const known = view.view.qualities?.qualities.some((quality) => quality.id === active.id);
      view.patch({
        qualityId: active.id,
        qualities: known
          ? view.view.qualities
          : mergeQualities(view.view.qualities, { qualities: [active], defaultQualityId: active.id }),
      });
    }
  }

  fetch(generation: number, includeOrigin: boolean): void {
    const cloud = this.cloudVideo();
    if (!cloud) return;
    const { view } = this.host;
    this.host.commands.videoQualities(cloud.pickCode, includeOrigin).then(
      (list) => {
        if (!this.host.generation.isCurrent(generation)) return;
        const merged = mergeQualities(view.view.qualities, list);
        const active = (view.view.status?.activeQuality as CloudVideoQuality | null)?.id;
        view.changed({ qualities: merged, qualityId: view.view.qualityId ?? active ?? list.defaultQualityId ?? null });
      },
      () => {},
    );
  }

  // The open of a cloud video failed: the full list, for another choice.
  openFailed(generation: number): void {
    if (!this.hasOrigin()) this.fetch(generation, true);
  }

  // After the first picture of a cloud video: the list with the origin
  // file, up to three tries (0, 450 and 1200 ms before them), stopping at
  // the first list that holds it; none of them bringing it lets a later
  // first picture try again.
  firstFrameShown(generation: number): void {
    const cloud = this.cloudVideo();
    if (!cloud || this.originFetched || this.originFetching) return;
    const { generation: generations, view } = this.host;
    const key = sourceKey(cloud);
    const current = () => generations.isCurrent(generation) && this.host.openedKey() === key;
    this.originFetching = true;
    void (async () => {
      try {
        for (const delay of [0, 450, 1200]) {
          await wait(delay);
          if (!current()) return;
          try {
            const list = await this.host.commands.videoQualities(cloud.pickCode, true);
            if (!current()) return;
            view.changed({ qualities: mergeQualities(view.view.qualities, list) });
            if (list.qualities?.some((quality) => quality.isOrigin)) {
              this.originFetched = true;
              return;
            }
          } catch {
            // A failed fetch is ignored; the next try follows.
          }
        }
      } finally {
        if (generations.isCurrent(generation)) this.originFetching = false;
      }
    })();
  }

  // The quality menu opened: the full list once more when the stored one
  // has no origin entry.
  menuOpened(): void {
    if (!this.cloudVideo() || this.hasOrigin()) return;
    this.fetch(this.host.generation.current, true);
  }

  // Switches a cloud video to another quality at the position it shows;
  // a failure falls back to the previous quality.
  switchTo(targetId: string): Promise<void> {
    const { generation: generations, opening, view } = this.host;
    if (!this.cloudVideo() || view.view.switching || targetId === view.view.qualityId) {
      return Promise.resolve();
    }
    const generation = generations.current;
    const position = Math.max(view.view.position, view.view.status?.currentTime ?? 0);
    const intent = this.host.playIntent();
    const previous = view.view.qualityId;
    const origin = Boolean(view.view.qualities?.qualities.find((quality) => quality.id === targetId)?.isOrigin);
    this.host.holdMediaInfo(true);
    this.host.autoplayHandled();
    view.changed({ switching: true, qualityId: targetId });
    const attempt = (qualityId: string, refreshSource: boolean) =>
      this.host.enqueue(async () => {
        generations.guard(generation);
        let status = await opening.reopen(generation, () => opening.command(refreshSource, 0, qualityId));
        if (position > 0.25) {
          ({ status } = await opening.seekBack(generation, status, position, { firstFrame: true, failure: null, intent: () => intent }));
        }
        status = await opening.playIfMeant(generation, status, intent);
        this.host.applyStatus(status);
        view.changed({ position: status.currentTime, duration: status.duration, playing: status.state === "playing", message: "" });
      });
    return (async () => {
      try {
        let failure: unknown;
        try {
          await attempt(targetId, origin);
          return;
        } catch (error) {
          if (error instanceof Stale) return;
          failure = error;
        }
        const text = errorMessage(failure, "");
        if (origin || isRecoveryNetworkText(text) || isSeekFailureText(text)) {
          try {
            await attempt(targetId, true);
            return;
          } catch (error) {
            if (error instanceof Stale) return;
            failure = error;
          }
        }
        const first = errorMessage(failure, "切换视频清晰度失败");
        view.patch({ qualityId: previous });
        if (!previous) {
          view.changed({ message: first });
          return;
        }
        try {
          await attempt(previous, false);
          view.changed({ qualityId: previous, message: `${first}，已自动恢复上一清晰度` });
        } catch (error) {
          if (error instanceof Stale) return;
          view.changed({ qualityId: previous, message: `${first}；${errorMessage(error, "恢复上一清晰度失败")}` });
        }
      } finally {
        if (generations.isCurrent(generation)) {
          this.host.holdMediaInfo(false);
          view.changed({ switching: false });
        }
      }
    })();
  }
}
