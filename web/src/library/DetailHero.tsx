// The head of the detail: backdrop and poster, the title with its pills and
// source path, genres and overview, and the play, favourite, re-match,
// metadata and re-scrape buttons.
import { AppIcon } from "../ui/AppIcon";
import { LibraryPoster, libraryImageAddress } from "./LibraryPoster";
import type { EntryDetailViewProps } from "./entry-detail-props";
import { type DetailLayout, entryTitle, extensionOf, heroReference, sourceWord } from "./entry-detail-model";
import type { EntryDetailSession } from "./entry-detail-session";
import { libraryKindLabel, technicalTags } from "./library-groups";
import { sizeText } from "./library-page-logic";

export interface DetailHeroProps {
  page: EntryDetailViewProps;
  session: EntryDetailSession;
  layout: DetailLayout;
  colour: string | undefined;
}

export function DetailHero({ page, session, layout, colour }: DetailHeroProps) {
  const { entry } = page;
  const { series, episodes, current, queue } = layout;
  const reference = heroReference(entry);
  const title = entryTitle(entry);
  const metadata = entry.metadata ?? {};
  const opening = page.openingId === current.id;
  const pathShown = session.pathShown;
  return (
    <section class="library-detail-hero" data-ambient-src={reference ? libraryImageAddress(reference) : undefined} data-ambient-rgb={colour}>
      <div class="library-detail-hero-art">
        <LibraryPoster
          candidates={[entry.backdropUrl, entry.posterUrl, entry.thumbnail]}
          alt=""
          class="library-detail-backdrop"
          placeholderClass="library-detail-backdrop-placeholder"
        />
      </div>
      <div class="library-detail-poster">
        <LibraryPoster
          candidates={[entry.posterUrl, entry.thumbnail]}
          alt={title}
          eager
          class="library-detail-poster-image"
          placeholderClass="library-poster-placeholder"
        />
      </div>
      <div class="library-detail-copy">
        <span class="modal-kicker">{sourceWord(entry)}</span>
        <h1>{title}</h1>
        {entry.originalTitle ? <p class="library-original-title">{entry.originalTitle}</p> : null}
        <div class="library-detail-pills">
          {typeof entry.rating === "number" ? <span class="is-rating">{`★ ${entry.rating.toFixed(1)}`}</span> : null}
          {entry.year != null && String(entry.year).trim() ? <span>{String(entry.year)}</span> : null}
          <span>{libraryKindLabel(entry)}</span>
          {series ? <span>{`${episodes.length} 集`}</span> : null}
          <span>{`${extensionOf(current.fileName) || "媒体文件"} · ${sizeText(current.size)}`}</span>
          {technicalTags(current).map((tag) => (
            <span key={tag}>{tag}</span>
          ))}
          {metadata.collectionName ? <span>{metadata.collectionName}</span> : null}
          <button type="button" class="library-detail-source-pill" aria-expanded={pathShown} onClick={() => session.togglePath()}>
            <AppIcon name="folder" size={14} />
            {pathShown ? (current.directory || "根目录") : "来源"}
          </button>
        </div>
        {(entry.genres ?? []).length > 0 ? (
          <div class="library-detail-genres">
            {(entry.genres ?? []).map((genre) => (
              <span key={genre}>{genre}</span>
            ))}
          </div>
        ) : null}
        <p class="library-overview">{(entry.overview ?? "").trim() || "暂无简介，重新刮削后会补充 TMDB 影片信息。"}</p>
        <div class="library-detail-actions">
          <button type="button" class="primary-button" disabled={opening} onClick={() => page.onPlay(current, queue)}>
            <AppIcon name="play" size={16} />
            {opening ? "正在打开" : "播放"}
          </button>
          <button
            type="button"
            class={`soft-button library-detail-favorite${page.favorite ? " is-active" : ""}`}
            aria-pressed={page.favorite}
            title={page.favorite ? "点击取消收藏" : "添加到收藏夹"}
            onClick={page.onToggleFavorite}
          >
            <AppIcon name="heart" size={16} />
            {page.favorite ? "已收藏" : "收藏"}
          </button>
          <button type="button" class="soft-button" onClick={page.onEditMatch}>
            编辑匹配
          </button>
          <button type="button" class="soft-button" onClick={() => session.showEditor(true)}>
            编辑元数据
          </button>
          <button type="button" class="soft-button" title="只处理当前内容，不扫描整个媒体源" disabled={page.busy} onClick={page.onRescrape}>
            {page.busy ? <span class="library-spinner" aria-hidden="true" /> : null}
            {page.busy ? "正在重新刮削" : series ? "重新刮削当前影集" : "重新刮削当前影片"}
          </button>
        </div>
      </div>
    </section>
  );
}
