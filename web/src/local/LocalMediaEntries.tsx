// A local catalogue entry as a card of the grid and as a row of the list:
// its poster, name, progress and favourite mark; a click plays it, the
// context menu and the "more" button open its menu.
import { formatClock, formatSize } from "../media/format";
import type { RecentHistoryEntry } from "../media/media-model";
import { AppIcon } from "../ui/AppIcon";
import { BUTTON_ROLE } from "../ui/MediaCard";
import { LocalPoster } from "./LocalPoster";
import type { LocalMediaEntry, LocalSource } from "./local-commands";
import { isWatched, progressOf } from "./local-media-logic";

export interface EntryViewProps {
  entry: LocalMediaEntry;
  source: LocalSource;
  recent: RecentHistoryEntry | undefined;
  onPlay: () => void;
  onMenu: (event: MouseEvent) => void;
}

const kindOf = (entry: LocalMediaEntry) => (entry.mediaType === "audio" ? "音乐" : "视频");

// What makes a card or a row a button: a click or Enter/Space on itself
// plays the entry, the context menu opens its menu.
function pressable(entry: LocalMediaEntry, onPlay: () => void, onMenu: (event: MouseEvent) => void) {
  return {
    ...BUTTON_ROLE,
    tabIndex: 0,
    "aria-label": entry.fileName,
    "data-context-menu": "",
    onClick: onPlay,
    onContextMenu: (event: MouseEvent) => onMenu(event),
    onKeyDown: (event: KeyboardEvent) => {
      if (event.target !== event.currentTarget) return;
      if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        onPlay();
      }
    },
  };
}

function MoreButton(props: { class: string; entry: LocalMediaEntry; onMenu: (event: MouseEvent) => void }) {
  return (
    <button
      type="button"
      class={props.class}
      aria-label={`${props.entry.fileName} 更多操作`}
      title="更多操作"
      onClick={(event) => {
        event.stopPropagation();
        props.onMenu(event);
      }}
    >
      <AppIcon name="more" />
    </button>
  );
}

export function LocalMediaCard({ entry, source, recent, onPlay, onMenu }: EntryViewProps) {
  const watched = isWatched(recent);
  const progress = progressOf(recent);
  const line = watched
    ? "已观看"
    : (recent?.position ?? 0) !== 0
      ? `继续观看 ${formatClock(recent?.position)}`
      : `${formatSize(entry.size)} · ${source.name}`;
  return (
    <article class="local-media-card" {...pressable(entry, onPlay, onMenu)}>
      <div class="local-card-visual">
        <LocalPoster path={entry.path} kind={kindOf(entry)} />
        {recent?.favorite === true ? <span class="local-card-favorite">收藏</span> : null}
        {progress > 0 ? (
          <div class="local-progress">
            <span style={{ width: `${progress * 100}%` }} />
          </div>
        ) : null}
      </div>
      <div class="media-card-body">
        <div class="media-card-title" title={entry.fileName}>
          {entry.fileName}
        </div>
        <div class="media-card-line">{line}</div>
      </div>
      <MoreButton class="local-card-more" entry={entry} onMenu={onMenu} />
    </article>
  );
}

export function LocalMediaRow({ entry, source, recent, onPlay, onMenu }: EntryViewProps) {
  const watched = isWatched(recent);
  const progress = progressOf(recent);
  const state = watched ? "已观看" : progress > 0 ? `已播放 ${Math.round(progress * 100)}%` : source.name;
  return (
    <div class="local-media-row" {...pressable(entry, onPlay, onMenu)}>
      <LocalPoster path={entry.path} kind={kindOf(entry)} />
      <div class="local-row-name">
        <strong title={entry.fileName}>{entry.fileName}</strong>
        <span title={entry.relativePath}>{entry.relativePath}</span>
      </div>
      <span class="local-row-kind">{kindOf(entry)}</span>
      <span class="local-row-size">{formatSize(entry.size)}</span>
      <span class="local-row-state">{state}</span>
      <MoreButton class="local-row-action" entry={entry} onMenu={onMenu} />
    </div>
  );
}
