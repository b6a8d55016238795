// The synced lyrics of the playing track: the full panel beside the
// artwork with its active line, timing and size tools, re-match and import,
// the compact lines of the small forms, and the lyric search dialog. The
// panel lives per track (its owner keys it by file id): its tokens drop the
// answers of an earlier track or a finished search.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { type MediaItem, withoutMediaExtension } from "../../media/media-model";
import { activeLineIndex, compactWindow, isUsableLyric, parseLrc, plainLyricLines } from "../../music/lyric-text";
import { applyMusicLyric, fetchMusicLyric, findMusicLyricCandidates, importMusicLyric } from "../../music/music-commands";
import { formatClock } from "../../music/music-logic";
import type { MusicLyricSong } from "../../music/music-records";
import { openDialog } from "../../shell/shell-commands";
import { errorMessage } from "../../shell/transport";
import {
  FONT_SCALE_MAX,
  FONT_SCALE_MIN,
  FONT_SCALE_STEP,
  OFFSET_STEP_MS,
  clampFontScale,
  clampOffset,
  fetchLyricWithRetries,
  lyricIdentityKey,
  readLyricPreferences,
  storeFontScale,
  storeTimingOffset,
  storedTimingOffset,
} from "./lyric-fetch";

export interface LyricsPanelProps {
  media: MediaItem;
  positionSeconds: number;
  onSeek: (ms: number) => void;
  // Counts the player's requests to open the search dialog.
  searchRequest: number;
  fullVisible: boolean;
  compactVisible: boolean;
  singleLine: boolean;
}

const FETCH_DELAY_MS = 120;

const sleep = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

export function LyricsPanel(props: LyricsPanelProps) {
  const { media } = props;
  const fileId = media.musicFileId;
  const title = withoutMediaExtension(media.title);
  const artist = media.musicArtist ?? "";
  const durationMs = media.duration && media.duration > 0 ? Math.round(media.duration * 1000) : null;
  const identity = lyricIdentityKey(fileId, title, artist);

  const [lyric, setLyric] = useState<MusicLyricSong | null>(null);
  const [status, setStatus] = useState("");
  const [loading, setLoading] = useState(false);
  const [offset, setOffset] = useState(() => storedTimingOffset(identity));
  const [scale, setScale] = useState(() => readLyricPreferences().fontScale);
  const [search, setSearch] = useState<{
    open: boolean;
    title: string;
    artist: string;
    candidates: MusicLyricSong[] | null;
    searchingKey: string | null;
    error: string;
    applying: number | null;
  }>({ open: false, title: "", artist: "", candidates: null, searchingKey: null, error: "", applying: null });
  const fetchToken = useRef(0);
  const searchToken = useRef(0);
  const shown = useRef<MusicLyricSong | null>(null);
  shown.current = lyric;
  const lastIdentity = useRef<string | null>(null);

  const show = (song: MusicLyricSong) => {
    shown.current = song;
    setLyric(song);
  };

  // A failure or an empty answer never replaces a lyric already shown.
  const runChain = async (token: number, force: boolean) => {
    try {
      const answer = await fetchLyricWithRetries({
        fileId,
        title,
        artist,
        durationMs,
        force,
        current: () => fetchToken.current === token,
        fetch: fetchMusicLyric,
        wait: sleep,
        retrying: () => {
          if (fetchToken.current === token) setStatus("正在重试获取歌词");
        },
      });
      if (fetchToken.current !== token) return;
      if (answer) {
        show(answer);
        setStatus("");
      } else if (!shown.current) setStatus("没有找到匹配歌词");
      else setStatus("");
    } catch (failure) {
      if (fetchToken.current !== token) return;
      if (!shown.current) setStatus(errorMessage(failure, "歌词请求失败，请稍后重试"));
      else setStatus("");
    } finally {
      if (fetchToken.current === token) setLoading(false);
    }
  };

  // The lyric of the track: the stored one when usable, else the chain.
  useEffect(() => {
    const token = ++fetchToken.current;
    const changed = lastIdentity.current !== identity;
    lastIdentity.current = identity;
    if (changed) {
      shown.current = null;
      setLyric(null);
      setOffset(storedTimingOffset(identity));
    }
    if (isUsableLyric(media.musicLyric, title)) {
      show({ title, artist, lyric: media.musicLyric!, source: media.musicLyricSource || "本地缓存", durationMs });
      setStatus("");
      setLoading(false);
      return undefined;
    }
    if (!changed && shown.current && isUsableLyric(shown.current.lyric, title)) return undefined;
    shown.current = null;
    setLyric(null);
    searchToken.current += 1;
    setSearch((value) => ({ ...value, open: false, candidates: null, searchingKey: null }));
    if (!fileId) {
      setStatus("当前曲目没有可用的音乐文件标识");
      setLoading(false);
      return undefined;
    }
    setStatus("正在获取歌词");
    setLoading(true);
    const timer = setTimeout(() => void runChain(token, false), FETCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [fileId, title, artist, identity]);

  // Every outdated answer goes with the panel.
  useEffect(
    () => () => {
      fetchToken.current += 1;
      searchToken.current += 1;
    },
    [],
  );

  const timed = useMemo(() => parseLrc(lyric?.lyric), [lyric]);
  const plain = useMemo(() => (timed.length === 0 ? plainLyricLines(lyric?.lyric) : []), [lyric, timed]);
  const active = activeLineIndex(timed, props.positionSeconds, offset);

  // The active line sits in the middle of the list.
  const scroller = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const list = scroller.current;
    if (!list || active < 0 || !props.fullVisible) return;
    const line = list.querySelector<HTMLElement>(`[data-line-index="${active}"]`);
    if (!line) return;
    const listBox = list.getBoundingClientRect();
    const lineBox = line.getBoundingClientRect();
    const top = Math.max(0, list.scrollTop + lineBox.top - listBox.top - (listBox.height - lineBox.height) / 2);
    list.scrollTo?.({ top, behavior: prefersReducedMotion() ? "auto" : "smooth" });
  }, [active, props.fullVisible]);

  const rematch = () => {
    const token = ++fetchToken.current;
    if (!shown.current) {
      setLoading(true);
      setStatus("正在获取歌词");
    }
    void runChain(token, true);
  };

  const importFile = async () => {
    if (!fileId) return;
    let chosen: string | string[] | null = null;
    try {
      chosen = await openDialog({ multiple: false, filters: [{ name: "歌词文件", extensions: ["lrc", "txt"] }] });
    } catch {
      return;
    }
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    const token = fetchToken.current;
    setStatus("正在导入歌词…");
    try {
      const answer = await importMusicLyric(fileId, path, title, artist, durationMs);
      if (fetchToken.current !== token) return;
      show(answer);
      setStatus("");
      setLoading(false);
    } catch (failure) {
      if (fetchToken.current === token) setStatus(errorMessage(failure, "歌词导入失败"));
    }
  };

  const changeOffset = (delta: number) => {
    const next = clampOffset(offset + delta);
    setOffset(next);
    storeTimingOffset(identity, next);
  };
  const changeScale = (delta: number) => {
    const next = clampFontScale(scale + delta);
    setScale(next);
    storeFontScale(next);
  };
  const resetTools = () => {
    setOffset(0);
    storeTimingOffset(identity, 0);
    setScale(1);
    storeFontScale(1);
  };

  // ---- The search dialog ----

  const runSearch = async (searchTitle: string, searchArtist: string) => {
    if (!searchTitle.trim()) {
      setSearch((value) => ({ ...value, error: "请输入歌曲名称", candidates: null }));
      return;
    }
    const token = ++searchToken.current;
    const key = `${searchTitle.trim().toLowerCase()}${searchArtist.trim().toLowerCase()}`;
    setSearch((value) => ({ ...value, searchingKey: key, error: "", candidates: null }));
    try {
      const found = await findMusicLyricCandidates(searchTitle.trim(), searchArtist.trim(), null, true);
      if (searchToken.current !== token) return;
      setSearch((value) => ({ ...value, searchingKey: null, candidates: found, error: found.length ? "" : "没有找到匹配歌词" }));
    } catch (failure) {
      if (searchToken.current !== token) return;
      setSearch((value) => ({ ...value, searchingKey: null, candidates: null, error: errorMessage(failure, "歌词搜索失败") }));
    }
  };
  const openSearch = () => {
    setSearch({ open: true, title, artist, candidates: null, searchingKey: null, error: "", applying: null });
    void runSearch(title, artist);
  };
  const closeSearch = () => {
    searchToken.current += 1;
    setSearch((value) => ({ ...value, open: false, searchingKey: null }));
  };
  const editSearch = (patch: { title?: string; artist?: string }) => {
    if (search.searchingKey !== null) searchToken.current += 1;
    setSearch((value) => ({ ...value, ...patch, searchingKey: null }));
  };
  const applyCandidate = async (candidate: MusicLyricSong, index: number) => {
    if (!fileId) return;
    setSearch((value) => ({ ...value, applying: index, error: "" }));
    try {
      const answer = await applyMusicLyric(fileId, candidate);
      fetchToken.current += 1;
      show(answer);
      setStatus("");
      setLoading(false);
      setOffset(0);
      storeTimingOffset(identity, 0);
      setSearch((value) => ({ ...value, open: false, applying: null }));
    } catch (failure) {
      setSearch((value) => ({ ...value, applying: null, error: errorMessage(failure, "歌词应用失败") }));
    }
  };

  const firstRequest = useRef(props.searchRequest);
  useEffect(() => {
    if (props.searchRequest === firstRequest.current) return;
    firstRequest.current = props.searchRequest;
    if (fileId) openSearch();
  }, [props.searchRequest]);

  // ---- Rendering ----

  const source = lyric?.source;
  const body = () => {
    if (loading) {
      return (
        <div class="music-lyrics-state">
          <p>
            {status || "正在获取歌词"}
            <span class="music-search-ellipsis" aria-hidden="true">
              <i />
              <i />
              <i />
            </span>
          </p>
        </div>
      );
    }
    if (timed.length > 0) {
      return (
        <div class="music-lyrics-scroll" ref={scroller}>
          {timed.map((line, index) => (
            <button
              type="button"
              key={`${line.timeMs}-${index}`}
              data-line-index={index}
              class={`music-lyrics-line${index === active ? " is-active" : ""}`}
              onClick={() => props.onSeek(Math.max(0, line.timeMs + offset))}
            >
              {line.text}
            </button>
          ))}
        </div>
      );
    }
    if (plain.length > 0) {
      return (
        <div class="music-lyrics-plain">
          {plain.map((line, index) => (
            <p key={index}>{line}</p>
          ))}
        </div>
      );
    }
    return (
      <div class="music-lyrics-state">
        <p>{status || "没有找到匹配歌词"}</p>
        <p class="music-lyrics-note">{fileId ? "在线来源均未命中，可以搜索其他版本或导入本地歌词。" : "当前曲目没有可用的音乐文件标识。"}</p>
        {fileId ? (
          <div class="music-lyrics-actions">
            <button type="button" onClick={openSearch}>
              搜索歌词
            </button>
            <button type="button" onClick={() => void importFile()}>
              导入歌词文件
            </button>
          </div>
        ) : null}
      </div>
    );
  };

  const compact = () => {
    if (timed.length > 0) {
      return compactWindow(timed, active).map((line) => (
        <p
          key={line.index}
          class={`music-compact-lyric${line.active ? " is-active" : ""}${line.edge ? " is-edge" : ""}`}
          style={{ "--compact-lyric-offset": `${line.offset * 34}px` }}
        >
          {line.text}
        </p>
      ));
    }
    if (plain.length > 0) {
      const first = plain.slice(0, 5);
      const middle = Math.floor((first.length - 1) / 2);
      return first.map((line, index) => (
        <p key={index} class="music-compact-lyric is-plain" style={{ "--compact-lyric-offset": `${(index - middle) * 34}px` }}>
          {line}
        </p>
      ));
    }
    return <p class="music-compact-lyric is-status">{loading ? "正在匹配歌词" : status || "暂无歌词"}</p>;
  };

  const searching = search.searchingKey !== null;
  const sameKey = search.searchingKey === `${search.title.trim().toLowerCase()}${search.artist.trim().toLowerCase()}`;

  return (
    <>
      <aside
        class="music-lyrics-panel"
        aria-label="音乐歌词"
        hidden={!props.fullVisible}
        style={{ "--lyrics-font-scale": String(scale) }}
      >
        <header>
          <span class="music-lyrics-eyebrow">歌词</span>
          <strong>{title}</strong>
          <span>{`${artist || "未知艺人"}${source ? ` · ${source}` : ""}`}</span>
        </header>
        {body()}
        <div class="music-lyrics-footer">
          {!loading && fileId && timed.length === 0 ? (
            <button type="button" class="music-lyrics-rematch" onClick={rematch}>
              重新匹配
            </button>
          ) : null}
          {fileId && (timed.length > 0 || plain.length > 0) ? (
            <>
              <button type="button" onClick={openSearch}>
                搜索歌词
              </button>
              <button type="button" onClick={() => void importFile()}>
                导入歌词文件
              </button>
            </>
          ) : null}
        </div>
        {timed.length > 0 ? (
          <div class="music-lyrics-tools" role="group" aria-label="歌词时间与字体调整">
            <button type="button" aria-label="歌词提前0.5秒" title="歌词提前0.5秒" onClick={() => changeOffset(-OFFSET_STEP_MS)}>
              -0.5s
            </button>
            <span class="music-lyrics-timing" aria-label="当前歌词时间偏移">
              {`${offset > 0 ? "+" : ""}${(offset / 1000).toFixed(1)}s`}
            </span>
            <button type="button" aria-label="歌词延后0.5秒" title="歌词延后0.5秒" onClick={() => changeOffset(OFFSET_STEP_MS)}>
              +0.5s
            </button>
            <button type="button" aria-label="减小歌词字体" title="减小歌词字体" disabled={scale <= FONT_SCALE_MIN} onClick={() => changeScale(-FONT_SCALE_STEP)}>
              A−
            </button>
            <button type="button" aria-label="增大歌词字体" title="增大歌词字体" disabled={scale >= FONT_SCALE_MAX} onClick={() => changeScale(FONT_SCALE_STEP)}>
              A+
            </button>
            <button type="button" aria-label="重置歌词时间与字体" title="重置歌词时间与字体" onClick={resetTools}>
              ↺
            </button>
          </div>
        ) : null}
      </aside>
      {props.compactVisible ? (
        <div class={`music-compact-lyrics${props.singleLine ? " is-single-line" : ""}`} aria-label="同步歌词">
          {compact()}
        </div>
      ) : null}
      {search.open ? (
        <div class="music-lyrics-search-backdrop" onPointerDown={(event) => event.target === event.currentTarget && closeSearch()}>
          <section class="music-lyrics-search-dialog" role="dialog" aria-modal="true" aria-label="搜索歌词">
            <header>
              <h2>搜索歌词</h2>
              <button type="button" aria-label="关闭歌词搜索" onClick={closeSearch}>
                ×
              </button>
            </header>
            <form
              onSubmit={(event) => {
                event.preventDefault();
                void runSearch(search.title, search.artist);
              }}
            >
              <input required aria-label="歌曲名称" placeholder="歌曲名称" value={search.title} onInput={(event) => editSearch({ title: event.currentTarget.value })} />
              <input aria-label="艺人，可留空" placeholder="艺人，可留空" value={search.artist} onInput={(event) => editSearch({ artist: event.currentTarget.value })} />
              <button type="submit" disabled={!search.title.trim() || searching || search.applying !== null}>
                {searching && sameKey ? "搜索中" : "搜索"}
              </button>
            </form>
            <p class="music-lyrics-search-hint">可搜索当前歌曲或输入其他歌曲，选择结果后立即应用。</p>
            {search.candidates && search.candidates.length > 0 ? (
              <div class="music-lyrics-candidates">
                {search.candidates.map((candidate, index) => (
                  <button
                    type="button"
                    key={`${candidate.source}-${index}`}
                    class="music-lyrics-candidate"
                    disabled={search.applying !== null}
                    onClick={() => void applyCandidate(candidate, index)}
                  >
                    <span class="music-lyrics-candidate-source">{candidate.source}</span>
                    <strong>{candidate.title}</strong>
                    <span>{candidate.artist || "未知艺人"}</span>
                    <span>{candidate.durationMs && candidate.durationMs > 0 ? formatClock(candidate.durationMs / 1000) : "--:--"}</span>
                    {search.applying === index ? <em>应用中</em> : null}
                  </button>
                ))}
              </div>
            ) : (
              <p class="music-lyrics-search-state">{searching ? "搜索中" : search.error || "输入歌曲名称后点击搜索"}</p>
            )}
            {search.error && search.candidates && search.candidates.length > 0 ? <p class="music-error">{search.error}</p> : null}
          </section>
        </div>
      ) : null}
    </>
  );
}
