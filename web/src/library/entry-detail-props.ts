// What the page of one film or series is given, and what its parts (the
// hero, the episodes, the sections and the asset panel) read of it.
import type { LibraryEntry, LibrarySnapshot } from "./library-commands";

export interface EntryDetailViewProps {
  entry: LibraryEntry;
  entries: LibraryEntry[];
  favorite: boolean;
  openingId: string | null;
  busy: boolean;
  onBack(): void;
  onPlay(entry: LibraryEntry, queue: LibraryEntry[]): void;
  onSnapshot(snapshot: LibrarySnapshot): void;
  onNfoWritten?: (entryId: string, path: string) => void;
  onPrevious?: () => void;
  onNext?: () => void;
  onToggleFavorite(): void;
  onRescrape(): void;
  onEditMatch(): void;
}
