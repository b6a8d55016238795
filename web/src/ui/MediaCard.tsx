// A media card: poster with its kind, progress, favourite mark, title and
// the line of its last position or origin. Cards open their media, or
// toggle their selection in selection mode.
import { formatClock } from "../media/format";
import type { MediaItem } from "../media/media-model";
import { AppIcon } from "./AppIcon";
import { useCachedAccent, usePosterImage } from "./poster-image";

// An article that acts as a button (the typings allow fewer roles).
export const BUTTON_ROLE = { role: "button" } as Record<string, string>;

export interface MediaCardProps {
  media: MediaItem;
  onOpen: () => void;
  recentStyle?: boolean;
  favorite?: boolean;
  showProgress?: boolean;
  selectionMode?: boolean;
  selected?: boolean;
  onSelect?: () => void;
  onMore?: (event: MouseEvent) => void;
}

function KindBadge({ media, class: className }: { media: MediaItem; class: string }) {
  const music = media.kind === "音乐";
  return (
    <span class={className}>
      <AppIcon name={music ? "music" : "video"} size={13} />
      {media.kind}
    </span>
  );
}

export function MediaCard(props: MediaCardProps) {
  const { media, recentStyle = false, favorite = false, showProgress = true, selectionMode = false, selected = false } = props;
  const poster = usePosterImage(media.poster, media.kind);
  const accent = useCachedAccent(media.posterOrigin === "local-native" ? media.poster : null);
  const duration = media.duration ?? 0;
  const position = media.position ?? 0;
  const progress = duration > 0 ? Math.min(1, position / duration) : 0;
  const line =
    showProgress && position !== 0 ? `上次播放 ${formatClock(position)}` : `来自 ${media.source ?? ""}`;

  const activate = () => {
    if (selectionMode) props.onSelect?.();
    else props.onOpen();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      activate();
    }
  };
  const classes = ["media-card"];
  if (recentStyle) classes.push("local-media-card");
  if (favorite) classes.push("is-favorite");
  if (selected) classes.push("is-selected");

  const image = (
    <img
      class={poster.isPlaceholder ? "poster is-fallback" : "poster"}
      src={poster.src}
      alt=""
      draggable={false}
      onError={poster.onError}
    />
  );
  const ambient = poster.isPlaceholder ? {} : { "data-ambient-src": poster.src };

  return (
    <article
      class={classes.join(" ")}
      {...BUTTON_ROLE}
      tabIndex={0}
      aria-label={media.title}
      data-recent-card={recentStyle ? "" : undefined}
      data-ambient-rgb={accent}
      onClick={activate}
      onKeyDown={onKeyDown}
    >
      {recentStyle ? (
        <div class={`local-poster local-poster-${media.kind === "音乐" ? "audio" : "video"}`} {...ambient}>
          {image}
          <KindBadge media={media} class="local-poster-type" />
          {progress > 0 ? (
            <div class="local-progress">
              <span style={{ width: `${progress * 100}%` }} />
            </div>
          ) : null}
        </div>
      ) : (
        <div class="cover-shell" {...ambient}>
          {image}
          <KindBadge media={media} class={`media-kind ${media.kind === "音乐" ? "media-kind-music" : "media-kind-video"}`} />
          {progress > 0 ? (
            <div class="local-progress">
              <span style={{ width: `${progress * 100}%` }} />
            </div>
          ) : null}
        </div>
      )}
      <div class="media-card-body">
        {favorite ? <span class="media-card-favorite">已收藏</span> : null}
        <div class="media-card-title" title={media.title}>
          {media.title}
        </div>
        <div class="media-card-line">{line}</div>
      </div>
      {selectionMode ? (
        <button
          type="button"
          class={selected ? "card-select is-selected" : "card-select"}
          aria-label={`${selected ? "取消选择 " : "选择 "}${media.title}`}
          aria-pressed={selected}
          onClick={(event) => {
            event.stopPropagation();
            props.onSelect?.();
          }}
        >
          {selected ? "✓" : ""}
        </button>
      ) : null}
      {props.onMore ? (
        <button
          type="button"
          class={recentStyle ? "card-more local-card-more" : "card-more"}
          aria-label={`${media.title} 更多操作`}
          title="更多操作"
          onClick={(event) => {
            event.stopPropagation();
            props.onMore?.(event);
          }}
        >
          <AppIcon name="more" />
        </button>
      ) : null}
    </article>
  );
}
