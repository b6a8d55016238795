// Play and pause: the user's intent (the medium is meant to play), the
// toggle (one in flight at most; after the end it replays), "play" of the
// remote control, and the autoplay of a medium that became ready while it
// is meant to play and nothing else started it.
import type { MediaItem } from "../../media/media-model";
import { type MediaSource, isPlayableSource } from "../../media/media-source";
import { errorMessage } from "../../shell/transport";
import type { PlaybackCoreStatus } from "../playback-core-commands";
import type { CoreOpening } from "./core-opening";
import { isEnded } from "./core-status";
import { type EngineCommands, type Enqueue, type OpenGeneration, Stale, isMusic } from "./engine-base";
import type { ViewState } from "./engine-view";

export interface PlayControlHost {
  commands: EngineCommands;
  generation: OpenGeneration;
  view: ViewState;
  media(): MediaItem | null;
  source(): MediaSource | null;
  applyStatus(status: PlaybackCoreStatus): void;
  enqueue: Enqueue;
  opening: CoreOpening;
}

export class PlayControl {
  // The medium is meant to play.
  intent = true;
  // The poll is not to start a medium that is ready: something else
  // started it (or is about to).
  autoplayHandled = false;
  private toggling = false;

  constructor(private readonly host: PlayControlHost) {}

  // A medium ready and meant to play that nothing else started.
  autoplayIfDue(status: PlaybackCoreStatus, generation: number): void {
    if (status.state !== "ready" || !this.intent || this.autoplayHandled) return;
    this.autoplayHandled = true;
    const { commands, generation: generations, view } = this.host;
    void this.host.enqueue(async () => {
      try {
        generations.guard(generation);
        const played = await commands.play();
        generations.guard(generation);
        this.host.applyStatus(played);
        view.changed({ playing: played.state === "playing" });
      } catch (error) {
        if (error instanceof Stale) return;
        this.autoplayHandled = false;
        view.changed({ message: errorMessage(error, "ZoziveDed Core 自动播放失败") });
      }
    });
  }

  async toggle(): Promise<void> {
    if (this.toggling) return;
    const media = this.host.media();
    const source = this.host.source();
    if (!media || !source) return;
    const { commands, generation: generations, view: state, opening } = this.host;
    const { view } = state;
    const status = view.status;
    const before = this.intent;
    this.intent = status?.available ? !view.playing : !this.intent;
    if (!isPlayableSource(source)) {
      state.changed({ playing: !view.playing });
      return;
    }
    if (!status?.available) {
      state.changed({ message: "", playing: false });
      return;
    }
    this.toggling = true;
    const generation = generations.current;
    try {
      let result: PlaybackCoreStatus;
      if (!view.playing && isEnded(status)) {
        try {
          result = await opening.replay(generation);
        } catch (error) {
          if (error instanceof Stale || !(source.type === "cloud" && isMusic(media))) throw error;
          result = await this.host.enqueue(() => opening.reopenAndPlay(generation, 0));
        }
      } else if (view.playing) {
        result = await commands.pause();
      } else {
        result = await commands.play();
      }
      generations.guard(generation);
      this.host.applyStatus(result);
      state.changed({ playing: result.state === "playing", message: "" });
    } catch (error) {
      if (error instanceof Stale) return;
      this.intent = before;
      state.changed({ message: errorMessage(error, "播放命令执行失败") });
    } finally {
      this.toggling = false;
    }
  }

  // Plays when the medium is not playing.
  async playWanted(): Promise<void> {
    this.intent = true;
    const { view } = this.host.view;
    if (view.status?.available && !view.playing) await this.toggle();
  }
}
