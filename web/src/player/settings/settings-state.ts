// The player's settings while it runs: the stored settings record, the
// rate (starting at the default rate of every open), hardware decoding
// (which rebuilds the core where it is) and the audio track. Each change is
// stored and reaches the core through the engine a short while later.
import { readPlaybackPreferences, writeHardwareAcceleration, writeSettingsMember } from "../../media/storage";
import { errorMessage } from "../../shell/transport";
import {
  type CoreMediaInfo,
  type CoreTrack,
  getHardwareAccelerationEnabled,
  selectPlaybackCoreAudioTrack,
  setHardwareAccelerationEnabled,
} from "../playback-core-commands";
import type { Enqueue, EngineSettings } from "../engine/engine-base";
import type { SyncedSetting } from "../engine/setting-sync";
import { type PlayerSettings, clampNumber, readPlayerSettings, writePlayerSettings } from "../player-settings";

// What the settings need of the engine: a changed setting sent to the core,
// the reopen that a change of hardware decoding needs, and the operation
// chain an audio track's choice runs in.
export interface SettingsEngine {
  syncSetting(kind: SyncedSetting): void;
  reopenInPlace(): Promise<void>;
  enqueue: Enqueue;
}

export interface SettingsHost {
  engine(): SettingsEngine;
  playable(): boolean;
  message(text: string): void;
  onChange(): void;
}

export class SettingsState {
  settings: PlayerSettings = readPlayerSettings();
  rate: number;
  hardware = { enabled: true, applying: false };
  audioTrack: CoreTrack | null = null;
  audioSwitching = false;

  constructor(
    private readonly host: SettingsHost,
    defaultRate: number,
  ) {
    this.rate = defaultRate;
  }

  // What the engine sends to the core.
  engineSettings(): EngineSettings {
    const { volume, muted, audioProcessing, subtitleOffset } = this.settings;
    return { rate: this.rate, volume, muted, audio: audioProcessing, subtitleOffset };
  }

  update(patch: Partial<PlayerSettings>): void {
    this.settings = { ...this.settings, ...patch };
    this.host.onChange();
    writePlayerSettings(this.settings);
    if ("volume" in patch || "muted" in patch) this.host.engine().syncSetting("volume");
    if ("audioProcessing" in patch) this.host.engine().syncSetting("sound");
  }

  // 0.5 to 3, two decimals; stored as the default rate.
  setRate(value: number): void {
    this.rate = Math.round(clampNumber(value, 0.5, 3, 1) * 100) / 100;
    this.host.onChange();
    writeSettingsMember("defaultPlaybackRate", this.rate);
    this.host.engine().syncSetting("rate");
  }

  toggleMute(): void {
    this.update({ muted: !this.settings.muted });
  }

  togglePlayMode(): void {
    this.update({ playbackMode: this.settings.playbackMode === "列表循环" ? "顺序播放" : "列表循环" });
  }

  // "<" and ">": the offset in steps of 0.1 s within a second.
  moveSubtitleOffset(delta: number): void {
    this.update({ subtitleOffset: Math.round(Math.min(1, Math.max(-1, this.settings.subtitleOffset + delta)) * 10) / 10 });
  }

  // A new medium: the default rate again, and no audio track chosen yet.
  opened(): void {
    this.rate = readPlaybackPreferences().defaultPlaybackRate;
    this.audioTrack = null;
    this.audioSwitching = false;
    this.host.onChange();
  }

  readHardware(): void {
    void getHardwareAccelerationEnabled().then(
      (enabled) => {
        this.hardware = { ...this.hardware, enabled: enabled !== false };
        this.host.onChange();
      },
      () => {},
    );
  }

  async toggleHardware(): Promise<void> {
    if (this.hardware.applying) return;
    const next = !this.hardware.enabled;
    this.setHardware({ ...this.hardware, applying: true });
    try {
      await setHardwareAccelerationEnabled(next);
      writeHardwareAcceleration(next);
      this.setHardware({ enabled: next, applying: true });
      await this.host.engine().reopenInPlace();
    } catch (error) {
      this.host.message(errorMessage(error, "硬件加速设置失败"));
    } finally {
      this.setHardware({ ...this.hardware, applying: false });
    }
  }

  // The track the core plays, once the media information is in.
  mediaInfo(info: CoreMediaInfo): void {
    const tracks = info.audioTracks ?? [];
    this.audioTrack =
      tracks.find((track) => track.selected) ?? tracks.find((track) => track.trackIndex === info.audioSelectedIndex) ?? tracks[0] ?? null;
    this.host.onChange();
  }

  chooseAudioTrack(track: CoreTrack): void {
    if (this.audioSwitching) return;
    this.audioTrack = track;
    this.host.onChange();
    if (!this.host.playable()) return;
    this.audioSwitching = true;
    void this.host
      .engine()
      .enqueue(() => selectPlaybackCoreAudioTrack(track.trackIndex))
      .then(
        () => {},
        (error) => this.host.message(errorMessage(error, "切换音轨失败")),
      )
      .finally(() => {
        this.audioSwitching = false;
        this.host.onChange();
      });
  }

  private setHardware(hardware: { enabled: boolean; applying: boolean }): void {
    this.hardware = hardware;
    this.host.onChange();
  }
}
