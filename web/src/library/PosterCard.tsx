// A poster card of the library grid (the poster, its kind and episode
// count, the sort grip, the menu and play buttons, the watch progress) and
// the menu a card opens.
import { AppIcon } from "../ui/AppIcon";
import type { MenuState } from "./library-dialogs";
import { type LibraryGroup, isSeries, libraryKindLabel, pickEpisodeVariants } from "./library-groups";
import { displayTitle } from "./library-listing";
import { LibraryPoster } from "./LibraryPoster";

export interface PosterCardProps {
  group: LibraryGroup;
  opening: boolean;
  dragging: boolean;
  drop: "before" | "after" | null;
  savingOrder: boolean;
  watch: number;
  onOpen(): void;
  onPlay(): void;
  onMenu(x: number, y: number): void;
  onGripDown(event: PointerEvent): void;
  onGripKey(event: KeyboardEvent): void;
}

export function PosterCard(props: PosterCardProps) {
  const { group } = props;
  const entry = group.entry;
  const title = displayTitle(entry);
  const kind = libraryKindLabel(entry);
  const mains = group.entries.filter((item) => item.metadata?.mediaRole !== "extra");
  const episodes = pickEpisodeVariants(mains).length;
  const showEpisodes = isSeries(entry) && episodes > 1;
  const classes = ["library-poster-card"];
  if (props.opening) classes.push("is-playing");
  if (props.dragging) classes.push("is-dragging");
  if (props.drop === "before") classes.push("is-drop-before");
  if (props.drop === "after") classes.push("is-drop-after");
  const year = entry.year != null && String(entry.year).trim() ? String(entry.year) : "未匹配年份";
  return (
    <article
      class={classes.join(" ")}
      data-library-group-key={group.key}
      onClick={props.onOpen}
      onContextMenu={(event) => {
        event.preventDefault();
        props.onMenu(event.clientX, event.clientY);
      }}
    >
      <div class="library-poster-wrap">
        <LibraryPoster
          candidates={[entry.posterUrl, entry.thumbnail]}
          alt={title}
          class="library-poster-image"
          placeholderClass="library-poster-placeholder"
        />
        <span class="library-poster-kind">{kind}</span>
        {showEpisodes ? <span class="library-poster-episode-count">{`${episodes} 集`}</span> : null}
        <button
          type="button"
          class="library-poster-sort"
          title={`拖动排序：${title}`}
          aria-label={`拖动排序：${title}`}
          disabled={props.savingOrder}
          onClick={(event) => event.stopPropagation()}
          onPointerDown={props.onGripDown}
          onKeyDown={props.onGripKey}
        >
          <AppIcon name="grip" size={16} />
        </button>
        <button
          type="button"
          class="library-poster-more"
          aria-label={`${title} 更多操作`}
          onClick={(event) => {
            event.stopPropagation();
            const rect = (event.currentTarget as HTMLElement).getBoundingClientRect();
            props.onMenu(rect.left, rect.bottom);
          }}
        >
          <AppIcon name="more" size={16} />
        </button>
        <button
          type="button"
          class="library-poster-play"
          aria-label={props.opening ? `正在准备 ${title}` : `播放 ${title}`}
          disabled={props.opening}
          onClick={(event) => {
            event.stopPropagation();
            props.onPlay();
          }}
        >
          <AppIcon name="play" size={20} />
        </button>
        {props.watch > 0 && props.watch < 1 ? (
          <span class="library-poster-progress" style={{ "--watch-progress": `${Math.round(props.watch * 100)}%` }} />
        ) : null}
      </div>
      <div class="library-poster-overlay-copy">
        <strong title={title}>{title}</strong>
        <span>{`${year} · ${kind}${showEpisodes ? ` · ${episodes} 集` : ""}`}</span>
        <span class="library-poster-source">{entry.sourceType === "local" ? "本地文件" : "QelLumo"}</span>
      </div>
    </article>
  );
}

export function CardMenu(props: {
  menu: MenuState;
  favorite: boolean;
  onClose(): void;
  onPlay(): void;
  onFavorite(): void;
  onWatched(fraction: number): void;
  onEditMatch(): void;
  onRescrape(): void;
  onRemove(): void;
}) {
  const item = (label: string, action: () => void, extra: { class?: string; title?: string } = {}) => (
    <button
      type="button"
      role="menuitem"
      class={extra.class}
      title={extra.title}
      onClick={() => {
        props.onClose();
        action();
      }}
    >
      {label}
    </button>
  );
  return (
    <div class="library-poster-menu" role="menu" style={{ left: `${props.menu.left}px`, top: `${props.menu.top}px` }}>
      {item("播放", props.onPlay)}
      {item(props.favorite ? "取消收藏" : "添加到收藏夹", props.onFavorite)}
      {item("标记为已观看", () => props.onWatched(1))}
      {item("标记为未观看", () => props.onWatched(0))}
      <hr role="separator" />
      {item("编辑匹配", props.onEditMatch)}
      {item("重新刮削当前内容", props.onRescrape, { title: "只重新刮削当前影集或影片，不扫描整个媒体源" })}
      <hr role="separator" />
      {item("从影库中移除", props.onRemove, { class: "is-danger" })}
    </div>
  );
}
