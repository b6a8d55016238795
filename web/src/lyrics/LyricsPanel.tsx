// The synced lyrics of the playing track: the full panel beside the
// artwork with its active line, timing and size tools, re-match and import,
// the compact lines of the small forms, and the lyric search dialog. The
// panel renders; its state lives in a `LyricsSession` made once per panel
// (its owner keys it by file id), whose tokens drop the answers of an
// earlier track or a finished search.
import { useEffect, useMemo, useReducer, useRef } from "preact/hooks";

import { activeLineIndex } from "./lyric-text";
import { applyMusicLyric, fetchMusicLyric, findMusicLyricCandidates, importMusicLyric } from "./lyrics-commands";
import type { MediaItem } from "../media/media-model";
import { openDialog } from "../shell/shell-commands";
import { CompactLyrics, LyricsBody } from "./LyricLines";
import { LyricSearchDialog } from "./LyricSearchDialog";
import { FONT_SCALE_MAX, FONT_SCALE_MIN, FONT_SCALE_STEP, OFFSET_STEP_MS } from "./lyric-fetch";
import { type LyricCommands, LyricsSession, lyricTrackOf } from "./lyrics-session";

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

// The music library's lyric commands and the file dialog.
const LYRIC_COMMANDS: LyricCommands = {
  fetch: fetchMusicLyric,
  importLyric: importMusicLyric,
  findCandidates: findMusicLyricCandidates,
  apply: applyMusicLyric,
  openDialog,
};

const sleep = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

const later = (run: () => void, ms: number) => {
  const timer = setTimeout(run, ms);
  return () => clearTimeout(timer);
};

function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

export function LyricsPanel(props: LyricsPanelProps) {
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const latest = useRef(props);
  latest.current = props;
  const session = useMemo(
    () =>
      new LyricsSession(
        { track: () => lyricTrackOf(latest.current.media), commands: LYRIC_COMMANDS, wait: sleep, later, onChange: () => redraw(0) },
        props.searchRequest,
      ),
    [],
  );
  const { fileId, title, artist, identity } = lyricTrackOf(props.media);
  const { lyric, status, loading, display, search } = session;

  useEffect(() => session.trackChanged(), [fileId, title, artist, identity]);
  useEffect(() => () => session.dispose(), []);

  const { timed, plain } = session.lines();
  const offset = display.offset;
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

  useEffect(() => session.searchRequested(props.searchRequest), [props.searchRequest]);

  const openSearch = () => session.openSearch();
  const importFile = () => void session.importFile();
  const source = lyric?.source;

  return (
    <>
      <aside
        class="music-lyrics-panel"
        aria-label="音乐歌词"
        hidden={!props.fullVisible}
        style={{ "--lyrics-font-scale": String(display.scale) }}
      >
        <header>
          <span class="music-lyrics-eyebrow">歌词</span>
          <strong>{title}</strong>
          <span>{`${artist || "未知艺人"}${source ? ` · ${source}` : ""}`}</span>
        </header>
        <LyricsBody
          loading={loading}
          status={status}
          timed={timed}
          plain={plain}
          active={active}
          hasFile={Boolean(fileId)}
          listRef={scroller}
          onLine={(line) => props.onSeek(Math.max(0, line.timeMs + offset))}
          onSearch={openSearch}
          onImport={importFile}
        />
        <div class="music-lyrics-footer">
          {!loading && fileId && timed.length === 0 ? (
            <button type="button" class="music-lyrics-rematch" onClick={() => session.rematch()}>
              重新匹配
            </button>
          ) : null}
          {fileId && (timed.length > 0 || plain.length > 0) ? (
            <>
              <button type="button" onClick={openSearch}>
                搜索歌词
              </button>
              <button type="button" onClick={importFile}>
                导入歌词文件
              </button>
            </>
          ) : null}
        </div>
        {timed.length > 0 ? (
          <div class="music-lyrics-tools" role="group" aria-label="歌词时间与字体调整">
            <button type="button" aria-label="歌词提前0.5秒" title="歌词提前0.5秒" onClick={() => display.changeOffset(-OFFSET_STEP_MS)}>
              -0.5s
            </button>
            <span class="music-lyrics-timing" aria-label="当前歌词时间偏移">
              {`${offset > 0 ? "+" : ""}${(offset / 1000).toFixed(1)}s`}
            </span>
            <button type="button" aria-label="歌词延后0.5秒" title="歌词延后0.5秒" onClick={() => display.changeOffset(OFFSET_STEP_MS)}>
              +0.5s
            </button>
            <button
              type="button"
              aria-label="减小歌词字体"
              title="减小歌词字体"
              disabled={display.scale <= FONT_SCALE_MIN}
              onClick={() => display.changeScale(-FONT_SCALE_STEP)}
            >
              A−
            </button>
            <button
              type="button"
              aria-label="增大歌词字体"
              title="增大歌词字体"
              disabled={display.scale >= FONT_SCALE_MAX}
              onClick={() => display.changeScale(FONT_SCALE_STEP)}
            >
              A+
            </button>
            <button type="button" aria-label="重置歌词时间与字体" title="重置歌词时间与字体" onClick={() => display.reset()}>
              ↺
            </button>
          </div>
        ) : null}
      </aside>
      {props.compactVisible ? (
        <div class={`music-compact-lyrics${props.singleLine ? " is-single-line" : ""}`} aria-label="同步歌词">
          <CompactLyrics loading={loading} status={status} timed={timed} plain={plain} active={active} />
        </div>
      ) : null}
      {search.open ? <LyricSearchDialog search={search} /> : null}
    </>
  );
}
