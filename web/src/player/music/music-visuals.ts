// How music looks in the player: the immersive style in effect (the album
// carousel needs two tracks, else the record stands in), the play mode it
// imposes (the carousel loops the list), and the cover with whether it is
// only the placeholder (whose palette the visuals then make up).
import { type MediaItem, isPlaceholderPoster, placeholderPoster, resolveImageAddress } from "../../media/media-model";
import type { Notices } from "../notices";
import type { ImmersiveStyle, PlaybackMode, PlayerSettings } from "../player-settings";

export function effectiveStyle(style: ImmersiveStyle, musicCount: number): ImmersiveStyle {
  return style === "唱片集" && musicCount < 2 ? "唱片" : style;
}

export function playbackModeOf(settings: PlayerSettings, music: boolean, musicCount: number): PlaybackMode {
  return music && effectiveStyle(settings.immersiveStyle, musicCount) === "唱片集" ? "列表循环" : settings.playbackMode;
}

export function coverOf(media: MediaItem): { cover: string; fallback: boolean } {
  const cover = media.poster && !isPlaceholderPoster(media.poster) ? resolveImageAddress(media.poster) : placeholderPoster("音乐");
  return { cover, fallback: isPlaceholderPoster(media.poster) };
}

export interface MusicVisualsHost {
  settings(): PlayerSettings;
  update(patch: Partial<PlayerSettings>): void;
  notices: Notices;
}

export class MusicVisuals {
  constructor(private readonly host: MusicVisualsHost) {}

  // A style chosen in the settings: the carousel is refused with a notice
  // while the list holds fewer than two tracks.
  choose(style: ImmersiveStyle, musicCount: number): void {
    if (style === "唱片集" && musicCount < 2) {
      this.host.notices.show("暂时无法启用唱片集", "请添加多首音乐后启用该效果");
      return;
    }
    this.host.update({ immersiveStyle: style });
  }

  // The stored carousel becomes the record once the list has too few
  // tracks for it.
  keepFitting(music: boolean, musicCount: number): void {
    if (music && this.host.settings().immersiveStyle === "唱片集" && musicCount < 2) this.host.update({ immersiveStyle: "唱片" });
  }
}
