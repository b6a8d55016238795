// Lyric texts: whether a lyric is worth showing for a title, LRC parsing
// into timed lines, plain lines, the active line and the compact window.

export interface TimedLine {
  timeMs: number;
  text: string;
}

const CREDIT_WORDS = ["作词", "作曲", "编曲", "混音", "制作人", "词曲", "lyricist", "composer", "arranger", "producer"];
const PLACEHOLDERS = ["纯音乐请欣赏", "此歌曲为没有填词的纯音乐请您欣赏", "暂无歌词", "没有歌词", "歌词暂不可用", "instrumental"];
const INSTRUMENTAL_WORDS = ["纯音乐", "伴奏", "instrumental", "karaoke"];

const normalized = (text: string): string => text.toLowerCase().replace(/[^\p{L}\p{N}]/gu, "");

const OFFSET_TAG = /^\s*\[offset:\s*([+-]?\d+)\s*\]/i;
// A time tag in either form: "[mm:ss.xx]" opens a line (and may time a
// word), "<mm:ss.xx>" times a word or character.
const TIME_TAG_SOURCE = String.raw`(?:\[(\d+):(\d{1,2})(?:\.(\d{1,3}))?\]|<(\d+):(\d{1,2})(?:\.(\d{1,3}))?>)`;
const OPENING_TAG = new RegExp(String.raw`^\s*${TIME_TAG_SOURCE}`);
const ANY_TIME_TAG = new RegExp(TIME_TAG_SOURCE, "g");
// A run of word tags with the blanks around and between them: it stands for
// one blank when it holds any ("When <00:00.16> the"), else for nothing
// ("風[00:14.051]が").
const TAG_FORM = String.raw`(?:\[\d+:\d{1,2}(?:\.\d{1,3})?\]|<\d+:\d{1,2}(?:\.\d{1,3})?>)`;
const WORD_TAG_RUN = new RegExp(String.raw`\s*${TAG_FORM}(?:\s*${TAG_FORM})*\s*`, "g");
const METADATA_LINE = /^\[[A-Za-z]+:.*\]$/;

const tagMs = (tag: RegExpExecArray): number => {
  const minutes = Number(tag[1] ?? tag[4]);
  const seconds = Number(tag[2] ?? tag[5]);
  const digits = tag[3] ?? tag[6];
  const fraction = digits ? Number(`0.${digits}`) : 0;
  return minutes * 60000 + seconds * 1000 + fraction * 1000;
};

// A lyric is usable when at least one of its lines is neither a credit nor
// (unless the title is instrumental) a placeholder.
export function isUsableLyric(lyric: string | null | undefined, title: string | null | undefined): boolean {
  if (typeof lyric !== "string" || lyric.trim() === "") return false;
  const instrumental = INSTRUMENTAL_WORDS.some((word) => normalized(title ?? "").includes(word));
  for (const raw of lyric.split(/\r\n|\r|\n/)) {
    const line = raw.replace(/^(\s*\[[^\]]*\])+/, "").replace(ANY_TIME_TAG, "").trim();
    if (line === "") continue;
    const form = normalized(line);
    if (CREDIT_WORDS.some((word) => form.startsWith(word))) continue;
    if (!instrumental && PLACEHOLDERS.some((word) => form === word || form.includes(word))) continue;
    return true;
  }
  return false;
}

// The times of a line and its words: the "[…]" tags of the run of time tags
// that opens the line give its times; "<…>" tags time words, so one of them
// times the line only when no "[…]" tag opens it ("[00:00.00] <00:00.04>
// When <00:00.16> the" is one line at 0). Tags after the text has begun
// time single words or characters and are left out of the text.
function timedLine(raw: string): { times: number[]; words: string } {
  const times: number[] = [];
  let firstWord: number | null = null;
  let rest = raw;
  for (let tag = OPENING_TAG.exec(rest); tag; tag = OPENING_TAG.exec(rest)) {
    const ms = tagMs(tag);
    if (tag[1] !== undefined) {
      if (!times.includes(ms)) times.push(ms);
    } else if (firstWord === null) firstWord = ms;
    rest = rest.slice(tag[0].length);
  }
  if (times.length === 0 && firstWord !== null) times.push(firstWord);
  const words = rest.replace(WORD_TAG_RUN, (run) => (/\s/.test(run) ? " " : "")).trim();
  return { times, words: times.length === 0 ? "" : words };
}

// Timed lines of an LRC text, sorted; lines of equal time merged.
export function parseLrc(text: string | null | undefined): TimedLine[] {
  if (typeof text !== "string" || text === "") return [];
  let offset = 0;
  const lines: TimedLine[] = [];
  for (const raw of text.split(/\r\n|\r|\n/)) {
    const offsetTag = OFFSET_TAG.exec(raw);
    if (offsetTag) {
      offset = Number(offsetTag[1]);
      continue;
    }
    const { times, words } = timedLine(raw);
    if (times.length === 0 || words === "") continue;
    for (const ms of times) lines.push({ timeMs: Math.max(0, Math.round(ms - offset)), text: words });
  }
  lines.sort((a, b) => a.timeMs - b.timeMs);
  const merged: TimedLine[] = [];
  for (const line of lines) {
    const last = merged[merged.length - 1];
    if (last && last.timeMs === line.timeMs) {
      if (!last.text.split(" / ").includes(line.text)) last.text = `${last.text} / ${line.text}`;
    } else merged.push({ ...line });
  }
  return merged;
}

// The lines of a lyric without time tags: trimmed, non-empty, whole-line
// metadata tags left out.
export function plainLyricLines(text: string | null | undefined): string[] {
  if (typeof text !== "string") return [];
  return text
    .split(/\r\n|\r|\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "" && !METADATA_LINE.test(line));
}

// The index of the last line at or before the position (seconds), with the
// timing offset applied; -1 before the first line. Binary search: lyrics may
// be long.
export function activeLineIndex(lines: TimedLine[], positionSeconds: number, offsetMs: number): number {
  const at = positionSeconds * 1000 - offsetMs;
  let low = 0;
  let high = lines.length - 1;
  let found = -1;
  while (low <= high) {
    const mid = (low + high) >> 1;
    if (lines[mid]!.timeMs <= at) {
      found = mid;
      low = mid + 1;
    } else high = mid - 1;
  }
  return found;
}

export interface CompactLine {
  index: number;
  text: string;
  offset: number;
  active: boolean;
  edge: boolean;
}

// Two lines either side of the active one (centred on the first before it).
export function compactWindow(lines: TimedLine[], active: number): CompactLine[] {
  if (lines.length === 0) return [];
  const centre = active < 0 ? 0 : active;
  const out: CompactLine[] = [];
  for (let index = centre - 2; index <= centre + 2; index++) {
    const line = lines[index];
    if (!line) continue;
    const offset = index - centre;
    out.push({ index, text: line.text, offset, active: index === active, edge: Math.abs(offset) === 2 });
  }
  return out;
}
