// The series rules of the player: a folder (or cloud folder) with more than
// one video is a series, asked about once; its rule skips the intro at the
// open and moves on at the outro while it is enabled.
import { type MediaItem, seriesKeyOf } from "../media/media-model";
import type { ActiveSkipRule } from "./engine/skip-rules";
import type { PlaylistEntry } from "./playlist/playlist-model";
import { type SkipRule, readSkipRules, storeSkipRule } from "./player-settings";

export interface SeriesInfo {
  key: string;
  title: string;
  count: number;
}

export type SkipRuleChange = Partial<Omit<SkipRule, "updatedAt">>;

// The series of a video with its count in the play list, or none.
export function seriesOf(media: MediaItem, entries: PlaylistEntry[]): SeriesInfo | null {
  const key = seriesKeyOf(media);
  if (!key || media.kind === "音乐") return null;
  const count = entries.filter((entry) => seriesKeyOf(entry.media) === key).length;
  return count > 1 ? { key, title: media.seriesTitle ?? "", count } : null;
}

export class SeriesRules {
  rules: Record<string, SkipRule> = readSkipRules();
  // The question whether the folder is a series.
  promptOpen = false;

  constructor(private readonly onChange: () => void) {}

  ruleOf(series: SeriesInfo | null): SkipRule | null {
    return series ? (this.rules[series.key] ?? null) : null;
  }

  // The lengths the engine skips, while the series' rule is enabled.
  activeSkip(series: SeriesInfo | null): ActiveSkipRule | null {
    const rule = this.ruleOf(series);
    return series && rule?.enabled ? { introSeconds: rule.introSeconds, outroSeconds: rule.outroSeconds } : null;
  }

  change(series: SeriesInfo | null, change: SkipRuleChange): void {
    if (!series) return;
    storeSkipRule(series.key, change);
    this.rules = readSkipRules();
    this.promptOpen = false;
    this.onChange();
  }

  // A series without a rule yet is asked about.
  askFor(series: SeriesInfo | null): void {
    this.promptOpen = Boolean(series) && !readSkipRules()[series!.key];
    this.onChange();
  }
}
