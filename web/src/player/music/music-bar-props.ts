// What the mini player is given by its owner, and the controls it hands
// back; the bar and its queue popover both read them.
import type { MediaItem } from "../../media/media-model";
import type { RenamedTrackUpdate } from "./track-rename";

export type BarControl = { action: "previous" } | { action: "toggle" } | { action: "next" } | { action: "seek"; value: number };

export interface MusicPlayerBarProps {
  media: MediaItem;
  playlist: MediaItem[];
  favourites: Set<string>;
  state: { playing: boolean; currentTime: number; duration: number };
  looping: boolean;
  onOpen: () => void;
  onClose: () => void;
  onSelect: (item: MediaItem) => void;
  onControl: (control: BarControl) => void;
  onSetFavourites: (items: MediaItem[], favourite: boolean) => void;
  onRecommend: (item: MediaItem) => Promise<void>;
  onMusicUpdated: (fileId: string, update: RenamedTrackUpdate) => void;
  onClearQueue: () => void;
  onRemove: (item: MediaItem) => void;
  onToggleLooping: () => void;
  // A track's cover for the queue's menu: the applied address, or none.
  completeCover: (fileId: string) => Promise<string | null>;
}
