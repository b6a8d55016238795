// The lines of the lyrics panel: the full form (the timed lines that seek
// when pressed, the plain lines, or the state with its actions) and the
// compact lines of the small forms around the active line.
import type { Ref } from "preact";

import { type TimedLine, compactWindow } from "./lyric-text";

export interface LyricsBodyProps {
  loading: boolean;
  status: string;
  timed: TimedLine[];
  plain: string[];
  active: number;
  hasFile: boolean;
  listRef: Ref<HTMLDivElement>;
  onLine(line: TimedLine): void;
  onSearch(): void;
  onImport(): void;
}

export function LyricsBody(props: LyricsBodyProps) {
  const { timed, plain, status } = props;
  if (props.loading) {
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
      <div class="music-lyrics-scroll" ref={props.listRef}>
        {timed.map((line, index) => (
          <button
            type="button"
            key={`${line.timeMs}-${index}`}
            data-line-index={index}
            class={`music-lyrics-line${index === props.active ? " is-active" : ""}`}
            onClick={() => props.onLine(line)}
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
      <p class="music-lyrics-note">{props.hasFile ? "在线来源均未命中，可以搜索其他版本或导入本地歌词。" : "当前曲目没有可用的音乐文件标识。"}</p>
      {props.hasFile ? (
        <div class="music-lyrics-actions">
          <button type="button" onClick={props.onSearch}>
            搜索歌词
          </button>
          <button type="button" onClick={props.onImport}>
            导入歌词文件
          </button>
        </div>
      ) : null}
    </div>
  );
}

export interface CompactLyricsProps {
  loading: boolean;
  status: string;
  timed: TimedLine[];
  plain: string[];
  active: number;
}

export function CompactLyrics({ loading, status, timed, plain, active }: CompactLyricsProps) {
  if (timed.length > 0) {
    return (
      <>
        {compactWindow(timed, active).map((line) => (
          <p
            key={line.index}
            class={`music-compact-lyric${line.active ? " is-active" : ""}${line.edge ? " is-edge" : ""}`}
            style={{ "--compact-lyric-offset": `${line.offset * 34}px` }}
          >
            {line.text}
          </p>
        ))}
      </>
    );
  }
  if (plain.length > 0) {
    const first = plain.slice(0, 5);
    const middle = Math.floor((first.length - 1) / 2);
    return (
      <>
        {first.map((line, index) => (
          <p key={index} class="music-compact-lyric is-plain" style={{ "--compact-lyric-offset": `${(index - middle) * 34}px` }}>
            {line}
          </p>
        ))}
      </>
    );
  }
  return <p class="music-compact-lyric is-status">{loading ? "正在匹配歌词" : status || "暂无歌词"}</p>;
}
