// What the player screen renders of the engine, and the one place it
// changes: the parts patch it and ask for a redraw through `ViewState`.
import type { CloudVideoQualityList } from "../../cloud/cloud-commands";
import type { CoreMediaInfo, CoreSubtitleEvent, PlaybackCoreStatus } from "../playback-core-commands";

export interface EngineView {
  position: number;
  duration: number;
  playing: boolean;
  message: string;
  status: PlaybackCoreStatus | null;
  mediaInfo: CoreMediaInfo | null;
  mediaInfoLoaded: boolean;
  cue: CoreSubtitleEvent | null;
  recovering: boolean;
  qualityId: string | null;
  qualities: CloudVideoQualityList | null;
  // The open of this medium failed and nothing has played since.
  openFailed: boolean;
  // A quality switch runs.
  switching: boolean;
}

// What belongs to one medium: a new medium starts with none of it.
const NO_MEDIUM = {
  status: null,
  mediaInfo: null,
  mediaInfoLoaded: false,
  cue: null,
  recovering: false,
  qualityId: null,
  qualities: null,
  openFailed: false,
  switching: false,
} as const satisfies Omit<EngineView, "position" | "duration" | "playing" | "message">;

export class ViewState {
  view: EngineView = { position: 0, duration: 0, playing: false, message: "", ...NO_MEDIUM };

  constructor(private readonly onChange: () => void) {}

  // Changes the view without a redraw.
  patch(patch: Partial<EngineView>): void {
    this.view = { ...this.view, ...patch };
  }

  // Changes the view and redraws.
  changed(patch: Partial<EngineView> = {}): void {
    this.patch(patch);
    this.onChange();
  }

  redraw(): void {
    this.onChange();
  }

  // A new medium: the position, duration, play state and message stay
  // until the open sets them.
  forgetMedium(): void {
    this.patch(NO_MEDIUM);
  }
}
