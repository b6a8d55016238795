// The progress events of the library's long tasks: the last scan, scrape
// and re-match progress. Scan and scrape events are merged into the
// snapshot as they come (a scrape event may carry a finished entry), and a
// scan that stops running has the snapshot read again.
import type {
  EventMap,
  LibraryRematchProgress,
  LibraryScanProgress,
  LibraryScrapeProgress,
} from "../events/events";
import type { LibrarySnapshot } from "./library-commands";
import { mergeScanProgress, mergeScrapeProgress } from "./library-page-logic";

export type LibraryEventName = "library:scan-progress" | "library:scrape-progress" | "library:rematch-progress";

export type Subscribe = <K extends LibraryEventName>(name: K, handler: (payload: EventMap[K]) => void) => () => void;

export interface ProgressHost {
  snapshot(): LibrarySnapshot | null;
  // The merged snapshot, as it is.
  replace(snapshot: LibrarySnapshot): void;
  // Reads the snapshot again, a failure left unsaid.
  reread(): void;
  onChange(): void;
}

export class LibraryProgress {
  scan: LibraryScanProgress | null = null;
  scrape: LibraryScrapeProgress | null = null;
  rematch: LibraryRematchProgress | null = null;

  constructor(private readonly host: ProgressHost) {}

  // Subscribes to the three events; the returned function ends that, and
  // no event is taken after it.
  listen(subscribe: Subscribe): () => void {
    let alive = true;
    const stops = [
      subscribe("library:scan-progress", (payload) => alive && payload && this.scanned(payload)),
      subscribe("library:scrape-progress", (payload) => alive && payload && this.scraped(payload)),
      subscribe("library:rematch-progress", (payload) => alive && payload && this.rematched(payload)),
    ];
    return () => {
      alive = false;
      for (const stop of stops) stop();
    };
  }

  scanned(payload: LibraryScanProgress): void {
    this.scan = payload;
    const current = this.host.snapshot();
    if (current) this.host.replace(mergeScanProgress(current, payload));
    this.host.onChange();
    if (payload.state !== "running") this.host.reread();
  }

  scraped(payload: LibraryScrapeProgress): void {
    this.scrape = payload;
    const current = this.host.snapshot();
    if (current) this.host.replace(mergeScrapeProgress(current, payload));
    this.host.onChange();
  }

  rematched(payload: LibraryRematchProgress): void {
    this.rematch = payload;
    this.host.onChange();
  }

  // A new scrape (or a new source) starts without the last one's progress.
  clearScrape(): void {
    this.scrape = null;
    this.host.onChange();
  }

  // A re-match dialog opens without the last one's progress.
  clearRematch(): void {
    this.rematch = null;
    this.host.onChange();
  }
}
