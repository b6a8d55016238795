// The page of one film or series: hero, release versions, episodes by
// season with their variants, extras, cast, media assets, artwork and NFO
// actions, and the metadata editor and the rename history.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { STORAGE_KEYS, readStored, readStoredText, writeStored, writeStoredText } from "../media/storage";
import { openDialog } from "../shell/shell-commands";
import { errorMessage } from "../shell/transport";
import { AppIcon } from "../ui/AppIcon";
import { LibraryPoster, libraryImageAddress, useLocalColour } from "./LibraryPoster";
import { MetadataEditor } from "./MetadataEditor";
import { RenameHistoryDialog } from "./RenameHistoryDialog";
import {
  type LibraryEntry,
  type LibrarySnapshot,
  clearLibraryArtwork,
  exportLibraryNfo,
  setLibraryArtwork,
} from "./library-commands";
import {
  episodeCode,
  episodeDisplayTitle,
  episodeLabel,
  episodeVariantsOf,
  groupBySeason,
  isSeries,
  libraryGroupKey,
  libraryKindLabel,
  normalizeGroupKey,
  pickEpisodeVariants,
  technicalTags,
  withoutExtension,
} from "./library-groups";
import { sizeText } from "./library-page-logic";

export interface EntryDetailViewProps {
  entry: LibraryEntry;
  entries: LibraryEntry[];
  favorite: boolean;
  openingId: string | null;
  busy: boolean;
  onBack(): void;
  onPlay(entry: LibraryEntry, queue: LibraryEntry[]): void;
  onSnapshot(snapshot: LibrarySnapshot): void;
  onPrevious?: () => void;
  onNext?: () => void;
  onToggleFavorite(): void;
  onRescrape(): void;
  onEditMatch(): void;
}

type Artwork = "poster" | "backdrop";

function readVariants(): Record<string, string> {
  const value = readStored(STORAGE_KEYS.libraryEpisodeVariants);
  if (!value || typeof value !== "object" || Array.isArray(value)) return {};
  return Object.fromEntries(Object.entries(value as Record<string, unknown>).filter(([, id]) => typeof id === "string")) as Record<
    string,
    string
  >;
}

const readEpisodeView = (): "list" | "thumbnails" => (readStoredText(STORAGE_KEYS.libraryEpisodeView) === "thumbnails" ? "thumbnails" : "list");

const extensionOf = (name: string) => {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toUpperCase() : "";
};
const sourceWord = (entry: LibraryEntry) => (entry.sourceType === "local" ? "本地文件" : "QelLumo");
const joinParts = (parts: (string | null | undefined)[], separator = " · ") => parts.filter((part) => part && part.trim()).join(separator);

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

export function EntryDetailView(props: EntryDetailViewProps) {
  const { entry, entries } = props;
  const root = useRef<HTMLDivElement>(null);
  const [variants, setVariants] = useState<Record<string, string>>(readVariants);
  const [mode, setMode] = useState<"list" | "thumbnails">(readEpisodeView);
  const [season, setSeason] = useState<number | null>(null);
  const [pathShown, setPathShown] = useState(false);
  const [notice, setNotice] = useState("");
  const [editorOpen, setEditorOpen] = useState(false);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [artworkBusy, setArtworkBusy] = useState(false);

  const series = isSeries(entry);
  const groupKey = libraryGroupKey(entry);
  const mains = useMemo(() => entries.filter((item) => item.metadata?.mediaRole !== "extra"), [entries]);
  const extras = useMemo(() => entries.filter((item) => item.metadata?.mediaRole === "extra"), [entries]);
  const episodes = useMemo(
    () =>
      pickEpisodeVariants(mains).map((episode) => {
        const code = episodeCode(episode);
        if (!code) return episode;
        const chosen = variants[`${groupKey}:${code}`] ?? variants[`${normalizeGroupKey(groupKey)}:${code}`];
        return (chosen && mains.find((item) => item.id === chosen)) || episode;
      }),
    [mains, variants, groupKey],
  );
  const current = episodes[0] ?? entry;
  const queue = series ? episodes : [current];
  const seasons = useMemo(() => groupBySeason(episodes), [episodes]);
  const selectedSeason = seasons.find((item) => item.season === season) ?? seasons[0] ?? null;
  const seasonEpisodes = selectedSeason?.entries ?? episodes;

  useEffect(() => {
    root.current?.closest(".screen")?.scrollTo?.({ top: 0 });
    setPathShown(false);
  }, [entry.id]);
  useEffect(() => {
    setNotice("");
    setSeason(null);
  }, [groupKey]);
  useEffect(() => {
    if (season !== null && !seasons.some((item) => item.season === season)) setSeason(null);
  }, [seasons]);
  useEffect(() => writeStored(STORAGE_KEYS.libraryEpisodeVariants, variants), [variants]);
  useEffect(() => writeStoredText(STORAGE_KEYS.libraryEpisodeView, mode), [mode]);

  const live = useRef(props);
  live.current = props;
  useEffect(() => {
    const key = (event: KeyboardEvent) => {
      if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
      if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
      const target = event.target as HTMLElement | null;
      if (target?.closest?.("input, textarea, select, [contenteditable='true'], [contenteditable='']")) return;
      if (document.querySelector(".modal-backdrop")) return;
      const move = event.key === "ArrowLeft" ? live.current.onPrevious : live.current.onNext;
      if (move) {
        event.preventDefault();
        move();
      }
    };
    document.addEventListener("keydown", key);
    return () => document.removeEventListener("keydown", key);
  }, []);

  const heroReference = (entry.backdropUrl ?? "").trim() || (entry.posterUrl ?? "").trim() || (entry.thumbnail ?? "").trim();
  const heroColour = useLocalColour(heroReference || undefined);
  const ids = entries.map((item) => item.id);
  const title = (entry.title ?? "").trim() || entry.fileName;
  const locked = entry.metadata?.lockedFields ?? [];
  const metadata = entry.metadata ?? {};
  const currentMeta = current.metadata ?? {};
  const opening = (item: LibraryEntry) => props.openingId === item.id;

  const changeArtwork = async (kind: Artwork) => {
    const word = kind === "poster" ? "海报" : "背景";
    let chosen: string | string[] | null;
    try {
      chosen = await openDialog({
        multiple: false,
        directory: false,
        filters: [{ name: `${word}图片`, extensions: ["jpg", "jpeg", "png", "webp"] }],
      });
    } catch (failure) {
      setNotice(errorMessage(failure, "自定义图片更新失败"));
      return;
    }
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    setArtworkBusy(true);
    try {
      props.onSnapshot(await setLibraryArtwork(ids, path, kind));
      setNotice(`自定义${word}已复制到应用缓存并锁定，后续自动刮削不会覆盖。`);
    } catch (failure) {
      setNotice(errorMessage(failure, "自定义图片更新失败"));
    } finally {
      setArtworkBusy(false);
    }
  };
  const restoreArtwork = async (kind: Artwork) => {
    const word = kind === "poster" ? "海报" : "背景";
    if (!window.confirm(`确认恢复自动${word}吗？后续重新刮削可以再次更新该图片。`)) return;
    setArtworkBusy(true);
    try {
      props.onSnapshot(await clearLibraryArtwork(ids, kind));
      setNotice(`已恢复自动${word}。`);
    } catch (failure) {
      setNotice(errorMessage(failure, "恢复图片失败"));
    } finally {
      setArtworkBusy(false);
    }
  };
  const writeNfo = async () => {
    const existing = Boolean(currentMeta.nfoPath);
    if (existing && !window.confirm("同名 NFO 已存在，确认使用当前影库信息覆盖吗？")) return;
    try {
      const path = await exportLibraryNfo(current.id, existing);
      setNotice(`NFO 已写入：${path}`);
    } catch (failure) {
      setNotice(errorMessage(failure, "NFO 导出失败"));
    }
  };

  const variantSelect = (episode: LibraryEntry, extraClass = "") => {
    const code = episodeCode(episode);
    const options = episodeVariantsOf(mains, episode);
    if (!code || options.length <= 1) return null;
    return (
      <label class={`library-episode-variant ${extraClass}`.trim()}>
        <span>发行版本</span>
        <select
          class="select-field"
          aria-label="发行版本"
          value={episode.id}
          onClick={(event) => event.stopPropagation()}
          onChange={(event) => {
            const id = (event.target as HTMLSelectElement).value;
            setVariants((currentVariants) => ({ ...currentVariants, [`${groupKey}:${code}`]: id }));
          }}
        >
          {options.map((option, index) => (
            <option key={option.id} value={option.id}>
              {`${index + 1}. ${[...technicalTags(option), option.sourceType === "cloudqel" ? "Qel" : "本地"].join(" · ")}`}
            </option>
          ))}
        </select>
      </label>
    );
  };

  const assetPoster =
    currentMeta.artworkSource === "custom"
      ? "自定义并锁定"
      : currentMeta.sidecarPoster
        ? "本地 sidecar"
        : current.posterUrl
          ? "TMDB 缓存"
          : "缺失";
  const assetBackdrop = (currentMeta.lockedFields ?? []).includes("backdrop")
    ? "自定义并锁定"
    : current.backdropUrl
      ? "TMDB 缓存"
      : "缺失";
  const subtitles = (currentMeta.sidecarSubtitles ?? []).length;
  const assetSubtitles =
    subtitles > 0 ? `${subtitles} 个外挂字幕` : currentMeta.technical?.hasSubtitleHint ? "文件名包含字幕标记" : "未检测到外挂字幕";

  return (
    <div class="library-detail-react" ref={root}>
      <div class="library-detail-topbar">
        <button type="button" class="soft-button library-detail-back" onClick={props.onBack}>
          <AppIcon name="back" size={16} />
          返回影库列表
        </button>
        <nav class="library-detail-navigation" aria-label="切换影片">
          <button type="button" class="soft-button" title="上一部影片（左方向键）" disabled={!props.onPrevious} onClick={props.onPrevious}>
            上一部影片
          </button>
          <button type="button" class="soft-button" title="下一部影片（右方向键）" disabled={!props.onNext} onClick={props.onNext}>
            下一部影片
          </button>
        </nav>
      </div>
      <section
        class="library-detail-hero"
        data-ambient-src={heroReference ? libraryImageAddress(heroReference) : undefined}
        data-ambient-rgb={heroColour}
      >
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
            <button type="button" class="library-detail-source-pill" aria-expanded={pathShown} onClick={() => setPathShown(!pathShown)}>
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
            <button type="button" class="primary-button" disabled={opening(current)} onClick={() => props.onPlay(current, queue)}>
              <AppIcon name="play" size={16} />
              {opening(current) ? "正在打开" : "播放"}
            </button>
            <button
              type="button"
              class={`soft-button library-detail-favorite${props.favorite ? " is-active" : ""}`}
              aria-pressed={props.favorite}
              title={props.favorite ? "点击取消收藏" : "添加到收藏夹"}
              onClick={props.onToggleFavorite}
            >
              <AppIcon name="heart" size={16} />
              {props.favorite ? "已收藏" : "收藏"}
            </button>
            <button type="button" class="soft-button" onClick={props.onEditMatch}>
              编辑匹配
            </button>
            <button type="button" class="soft-button" onClick={() => setEditorOpen(true)}>
              编辑元数据
            </button>
            <button type="button" class="soft-button" title="只处理当前内容，不扫描整个媒体源" disabled={props.busy} onClick={props.onRescrape}>
              {props.busy ? <span class="library-spinner" aria-hidden="true" /> : null}
              {props.busy ? "正在重新刮削" : series ? "重新刮削当前影集" : "重新刮削当前影片"}
            </button>
          </div>
        </div>
      </section>

      {!series && mains.length > 1 ? (
        <section class="library-versions">
          <header>
            <h2>可用版本</h2>
            <span>{`${mains.length} 个发行版本 · 保留原文件`}</span>
          </header>
          <ol>
            {mains.map((version, index) => (
              <li key={version.id}>
                <strong>{`版本 ${index + 1}`}</strong>
                <span class="library-version-name">{version.fileName}</span>
                <span>{joinParts([technicalTags(version).join(" · "), sizeText(version.size), version.sourceType === "cloudqel" ? "QelLumo" : "本地文件"])}</span>
                <button type="button" class="soft-button" disabled={opening(version)} onClick={() => props.onPlay(version, [version])}>
                  {opening(version) ? "正在打开" : "播放此版本"}
                </button>
              </li>
            ))}
          </ol>
        </section>
      ) : null}

      {series ? (
        <section class="library-episodes">
          <header>
            <h2>剧集文件</h2>
            <div class="library-episode-mode" role="group" aria-label="剧集展示模式">
              <button type="button" aria-pressed={mode === "list"} onClick={() => setMode("list")}>
                <AppIcon name="list" size={14} />
                列表模式
              </button>
              <button type="button" aria-pressed={mode === "thumbnails"} onClick={() => setMode("thumbnails")}>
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
                aria-selected={item === selectedSeason}
                class={item === selectedSeason ? "is-active" : undefined}
                onClick={() => setSeason(item.season)}
              >
                {item.season === 0 ? "特别篇" : `第 ${item.season} 季`}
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
                  {variantSelect(episode)}
                  <button type="button" class="soft-button" disabled={opening(episode)} onClick={() => props.onPlay(episode, episodes)}>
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
                    onClick={() => props.onPlay(episode, episodes)}
                  >
                    <EpisodeThumbnail episode={episode} shown={entry} />
                    <span class="library-episode-badge">{episodeLabel(episode, index)}</span>
                    <span class="library-episode-play">{opening(episode) ? "正在打开" : "播放"}</span>
                  </button>
                  <strong>{episodeDisplayTitle(episode)}</strong>
                  <span>{episode.fileName}</span>
                  <span>{joinParts([technicalTags(episode).join(" · "), sizeText(episode.size), episode.sourceType === "cloudqel" ? "QelLumo" : "本地文件"])}</span>
                  {variantSelect(episode, "library-episode-thumbnail-variant")}
                </article>
              ))}
            </div>
          )}
        </section>
      ) : null}

      {extras.length > 0 ? (
        <section class="library-extras">
          <header>
            <h2>附加内容</h2>
            <span>{`${extras.length} 个 · 不进入正片播放队列`}</span>
          </header>
          <ul>
            {extras.map((extra) => (
              <li key={extra.id}>
                <strong>{extra.metadata?.extraType || "附加视频"}</strong>
                <span>{withoutExtension(extra.fileName)}</span>
                <span>{technicalTags(extra).join(" · ") || sizeText(extra.size)}</span>
                <button type="button" class="soft-button" disabled={opening(extra)} onClick={() => props.onPlay(extra, [extra])}>
                  播放
                </button>
              </li>
            ))}
          </ul>
        </section>
      ) : null}

      <section class="library-cast">
        <header>
          <h2>主演与导演</h2>
          <span>{entry.director?.name ? `导演 · ${entry.director.name}` : "TMDB 演职员信息"}</span>
        </header>
        {(entry.cast ?? []).length > 0 ? (
          <ul>
            {(entry.cast ?? []).slice(0, 8).map((person, index) => (
              <li key={`${person.name}${index}`}>
                <span class="library-cast-avatar" aria-hidden="true">
                  {Array.from(person.name ?? "")[0] ?? ""}
                </span>
                <strong>{person.name}</strong>
                <span>{person.role || "演员"}</span>
              </li>
            ))}
          </ul>
        ) : (
          <p class="empty-line">暂无演职员信息</p>
        )}
      </section>

      <section class="library-file-info">
        <header>
          <h2>媒体资产</h2>
          <span>{current.sourceType === "local" ? "本地目录" : "Qel 网络目录"}</span>
        </header>
        <dl>
          <div>
            <dt>文件名</dt>
            <dd>{current.fileName}</dd>
          </div>
          <div>
            <dt>所在目录</dt>
            <dd>{current.directory || "根目录"}</dd>
          </div>
          <div>
            <dt>文件大小</dt>
            <dd>{sizeText(current.size)}</dd>
          </div>
        </dl>
        <p class="library-asset-status">
          <span>{`字幕：${assetSubtitles}`}</span>
          <span>{`海报：${assetPoster}`}</span>
          <span>{`背景：${assetBackdrop}`}</span>
          <span>{`NFO：${currentMeta.nfoPath ? "已导入" : "未发现"}`}</span>
          {metadata.certification ? <span>{`分级：${metadata.certification}`}</span> : null}
          {(metadata.countries ?? []).length > 0 ? <span>{`地区：${(metadata.countries ?? []).join(" / ")}`}</span> : null}
          {metadata.originalLanguage ? <span>{`原始语言：${metadata.originalLanguage}`}</span> : null}
          {(metadata.productionCompanies ?? []).length > 0 ? (
            <span>{`制片：${(metadata.productionCompanies ?? []).slice(0, 2).join(" / ")}`}</span>
          ) : null}
          {(metadata.tags ?? []).length > 0 ? <span>{`标签：${(metadata.tags ?? []).slice(0, 3).join(" / ")}`}</span> : null}
        </p>
        <div class="library-asset-actions">
          <button type="button" class="soft-button" disabled={artworkBusy} onClick={() => void changeArtwork("poster")}>
            更换海报
          </button>
          <button type="button" class="soft-button" disabled={artworkBusy} onClick={() => void changeArtwork("backdrop")}>
            更换背景
          </button>
          {locked.includes("poster") ? (
            <button type="button" class="soft-button" disabled={artworkBusy} onClick={() => void restoreArtwork("poster")}>
              恢复自动海报
            </button>
          ) : null}
          {locked.includes("backdrop") ? (
            <button type="button" class="soft-button" disabled={artworkBusy} onClick={() => void restoreArtwork("backdrop")}>
              恢复自动背景
            </button>
          ) : null}
          {current.sourceType === "local" ? (
            <button type="button" class="soft-button" onClick={() => void writeNfo()}>
              写出 NFO
            </button>
          ) : null}
          <button type="button" class="soft-button" onClick={() => setHistoryOpen(true)}>
            改名记录
          </button>
        </div>
        {notice ? (
          <p class="library-asset-notice" role="status">
            {notice}
          </p>
        ) : null}
      </section>

      {editorOpen ? (
        <MetadataEditor
          entry={entry}
          entryIds={ids}
          onClose={() => setEditorOpen(false)}
          onSaved={(snapshot) => {
            props.onSnapshot(snapshot);
            setEditorOpen(false);
            setNotice("元数据与字段锁定已保存。");
          }}
        />
      ) : null}
      {historyOpen ? (
        <RenameHistoryDialog
          entryIds={ids}
          onClose={() => setHistoryOpen(false)}
          onRolledBack={(snapshot) => {
            props.onSnapshot(snapshot);
            setNotice("真实文件名与影库索引已回滚。");
          }}
        />
      ) : null}
    </div>
  );
}
