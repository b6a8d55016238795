// The episodes of a series: the list or thumbnail view, the season tabs,
// and each episode's play button with its release variant to choose.
import { AppIcon } from "../ui/AppIcon";
import { LibraryPoster } from "./LibraryPoster";
import type { EntryDetailViewProps } from "./entry-detail-props";
import { type DetailLayout, joinParts, seasonLabel, shownSeason, variantOptionLabel, variantOptions } from "./entry-detail-model";
import type { EntryDetailSession } from "./entry-detail-session";
import type { LibraryEntry } from "./library-commands";
import { episodeDisplayTitle, episodeLabel, technicalTags } from "./library-groups";
import { sizeText } from "./library-page-logic";

function EpisodeThumbnail({ episode, shown }: { episode: LibraryEntry; shown: LibraryEntry }) {
  return (
    <LibraryPoster
      candidates={[episode.backdropUrl, episode.posterUrl, shown.backdropUrl, shown.posterUrl]}
      alt=""
      class="library-episode-thumbnail-image"
      placeholderClass="library-episode-thumbnail-placeholder"
      placeholder={<AppIcon name="cover" size={26} />}
    />
  );
}

interface VariantSelectProps {
  session: EntryDetailSession;
  layout: DetailLayout;
  episode: LibraryEntry;
  extraClass?: string;
}

// The release variants of an episode; none when it has one.
function VariantSelect({ session, layout, episode, extraClass = "" }: VariantSelectProps) {
  const variants = variantOptions(layout.mains, episode);
  if (!variants) return null;
  return (
    <label class={`library-episode-variant ${extraClass}`.trim()}>
      <span>发行版本</span>
      <select
        class="select-field"
        aria-label="发行版本"
        value={episode.id}
        onClick={(event) => event.stopPropagation()}
        onChange={(event) => session.chooseVariant(layout.groupKey, variants.code, (event.target as HTMLSelectElement).value)}
      >
        {variants.options.map((option, index) => (
          <option key={option.id} value={option.id}>
            {variantOptionLabel(option, index)}
          </option>
        ))}
      </select>
    </label>
  );
}

export interface DetailEpisodesProps {
  page: EntryDetailViewProps;
  session: EntryDetailSession;
  layout: DetailLayout;
}

export function DetailEpisodes({ page, session, layout }: DetailEpisodesProps) {
  const { episodes, seasons } = layout;
  const selected = shownSeason(seasons, session.season);
  const seasonEpisodes = selected?.entries ?? episodes;
  const mode = session.view;
  const opening = (item: LibraryEntry) => page.openingId === item.id;
  return (
    <section class="library-episodes">
      <header>
        <h2>剧集文件</h2>
        <div class="library-episode-mode" role="group" aria-label="剧集展示模式">
          <button type="button" aria-pressed={mode === "list"} onClick={() => session.showEpisodes("list")}>
            <AppIcon name="list" size={14} />
            列表模式
          </button>
          <button type="button" aria-pressed={mode === "thumbnails"} onClick={() => session.showEpisodes("thumbnails")}>
            <AppIcon name="grid" size={14} />
            缩略图模式
          </button>
        </div>
        <span>{`${episodes.length} 集 · 按季集排序`}</span>
      </header>
      <div class="library-season-tabs" role="tablist" aria-label="季数">
        {seasons.map((item) => (
          <button
            type="button"
            role="tab"
            key={item.season}
            aria-selected={item === selected}
            class={item === selected ? "is-active" : undefined}
            onClick={() => session.chooseSeason(item.season)}
          >
            {seasonLabel(item.season)}
            <span>{`${item.entries.length} 集`}</span>
          </button>
        ))}
      </div>
      {mode === "list" ? (
        <ol class="library-episode-list">
          {seasonEpisodes.map((episode, index) => (
            <li key={episode.id}>
              <span class="library-episode-label">{episodeLabel(episode, index)}</span>
              <div class="library-episode-text">
                <strong title={episode.episodeTitle || episode.fileName}>{episodeDisplayTitle(episode)}</strong>
                <span>{`原始文件名：${episode.fileName} · ${episode.directory || "根目录"} · ${sizeText(episode.size)}`}</span>
              </div>
              <VariantSelect session={session} layout={layout} episode={episode} />
              <button type="button" class="soft-button" disabled={opening(episode)} onClick={() => page.onPlay(episode, episodes)}>
                {opening(episode) ? "正在打开" : "播放"}
              </button>
            </li>
          ))}
        </ol>
      ) : (
        <div class="library-episode-thumbnail-grid">
          {seasonEpisodes.map((episode, index) => (
            <article key={episode.id} class="library-episode-thumbnail-card">
              <button
                type="button"
                class="library-episode-thumbnail"
                aria-label={`播放 ${episodeDisplayTitle(episode)}`}
                disabled={opening(episode)}
                onClick={() => page.onPlay(episode, episodes)}
              >
                <EpisodeThumbnail episode={episode} shown={page.entry} />
                <span class="library-episode-badge">{episodeLabel(episode, index)}</span>
                <span class="library-episode-play">{opening(episode) ? "正在打开" : "播放"}</span>
              </button>
              <strong>{episodeDisplayTitle(episode)}</strong>
              <span>{episode.fileName}</span>
              <span>{joinParts([technicalTags(episode).join(" · "), sizeText(episode.size), episode.sourceType === "cloudqel" ? "QelLumo" : "本地文件"])}</span>
              <VariantSelect session={session} layout={layout} episode={episode} extraClass="library-episode-thumbnail-variant" />
            </article>
          ))}
        </div>
      )}
    </section>
  );
}
