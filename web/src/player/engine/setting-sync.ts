// Rate, volume and sound reach the core a short while after their last
// change, each on its own timer, once the core has the medium.
import { errorMessage } from "../../shell/transport";
import { type EngineCommands, type EngineContext, volumeToSend } from "./engine-base";

export const RATE_SYNC_MS = 52;
export const VOLUME_SYNC_MS = 36;
export const SOUND_SYNC_MS = 48;

export type SyncedSetting = "rate" | "volume" | "sound";

export interface SyncHost extends Pick<EngineContext, "generation" | "view" | "settings" | "applyStatus"> {
  commands: Pick<EngineCommands, "setRate" | "setVolume" | "setAudioProcessing">;
  // The core has the medium.
  syncable(): boolean;
}

export class SettingSync {
  private timers: Partial<Record<SyncedSetting, ReturnType<typeof setTimeout>>> = {};

  constructor(private readonly host: SyncHost) {}

  sync(kind: SyncedSetting): void {
    const delay = kind === "rate" ? RATE_SYNC_MS : kind === "volume" ? VOLUME_SYNC_MS : SOUND_SYNC_MS;
    const pendingTimer = this.timers[kind];
    if (pendingTimer !== undefined) clearTimeout(pendingTimer);
    this.timers[kind] = setTimeout(() => {
      delete this.timers[kind];
      const { commands, generation: generations } = this.host;
      if (!this.host.syncable() || generations.disposed) return;
      const settings = this.host.settings();
      const generation = generations.current;
      const sent =
        kind === "rate"
          ? commands.setRate(settings.rate)
          : kind === "volume"
            ? commands.setVolume(volumeToSend(settings))
            : commands.setAudioProcessing(settings.audio.mode, settings.audio.equalizerEnabled, settings.audio.bands);
      const fallback = kind === "rate" ? "播放速度同步失败" : kind === "volume" ? "播放音量同步失败" : "声音设置同步失败";
      sent.then(
        (status) => {
          if (generations.isCurrent(generation)) this.host.applyStatus(status);
        },
        (error) => {
          if (generations.isCurrent(generation)) this.host.view.changed({ message: errorMessage(error, fallback) });
        },
      );
    }, delay);
  }

  stop(): void {
    for (const timer of Object.values(this.timers)) if (timer !== undefined) clearTimeout(timer);
    this.timers = {};
  }
}
