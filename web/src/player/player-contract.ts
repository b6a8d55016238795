// What a window hands its player screen: the media with its playlist, the
// preferences, and the callbacks through which the screen changes the
// current media, the favourites, the posters and the recent progress.
import type { MediaItem, MusicMediaUpdate } from "../media/media-model";

export interface PlayerScreenProps {
  media: MediaItem;
  playlist: MediaItem[];
  favoriteIdentities: Set<string>;
  defaultRate: number;
  // The native video surface: offered by the shell, and ready to use.
  nativeVideoAvailable: boolean;
  nativeVideoReady: boolean;
  // True when the screen is a view of the main window (TV mode).
  inline: boolean;
  onAddFile: () => void;
  onSelectMedia: (media: MediaItem) => void;
  onSetFavorites: (medias: MediaItem[], favorite: boolean) => void;
  // Settles once the poster is stored and reported to the other window.
  onPosterResolved: (poster: string, origin?: string) => Promise<unknown> | undefined;
  onRecordProgress: (position: number, duration: number) => Promise<void>;
  onChooseSubtitleFile: () => Promise<string | null>;
  // A music record of this window changed (a cover completed here).
  onMusicUpdated?: (fileId: string, update: MusicMediaUpdate) => void;
  // The screen registers how it records its progress once when the main
  // window asks before exit (none: nothing is recorded).
  onFlushHandler: (flush: (() => Promise<void>) | null) => void;
}
