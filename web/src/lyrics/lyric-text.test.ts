import { describe, expect, it } from "vitest";

import { activeLineIndex, compactWindow, isUsableLyric, parseLrc, plainLyricLines } from "./lyric-text";

// "[mm:ss.xx]" (or with other brackets) of a time in milliseconds.
const stamp = (ms: number, open: string, close: string): string =>
  `${open}${String(Math.floor(ms / 60000)).padStart(2, "0")}:${String(Math.floor((ms % 60000) / 1000)).padStart(2, "0")}.${String(Math.floor((ms % 1000) / 10)).padStart(2, "0")}${close}`;

describe("LRC parsing", () => {
  it.each([
    ["equal times merge: a / b at 12,500", "[00:12.5]a\n[00:12.50]b", [{ timeMs: 12500, text: "a / b" }]],
    ["the same text stays once", "[00:01]x\n[00:01.0]x", [{ timeMs: 1000, text: "x" }]],
    ["an offset of 500 moves a later line earlier", "[offset:500]\n[00:10.00]line", [{ timeMs: 9500, text: "line" }]],
    ["a negative offset, tag in any case", "[OFFSET:-250]\n[00:01]x", [{ timeMs: 1250, text: "x" }]],
    ["fractions of 1, 2 and 3 digits", "[00:01.5]a\n[00:02.05]b\n[00:03.005]c", [
      { timeMs: 1500, text: "a" },
      { timeMs: 2050, text: "b" },
      { timeMs: 3005, text: "c" },
    ]],
    ["several tags on one line, sorted", "[01:00][00:05]chorus\n[00:30]verse", [
      { timeMs: 5000, text: "chorus" },
      { timeMs: 30000, text: "verse" },
      { timeMs: 60000, text: "chorus" },
    ]],
    ["minutes of any digits", "[123:04]late", [{ timeMs: 123 * 60000 + 4000, text: "late" }]],
    ["no time below zero", "[offset:5000]\n[00:01]x", [{ timeMs: 0, text: "x" }]],
    ["tags without text, broken tags and metadata add nothing", "[00:01]\n[ar:Someone]\n[00:xx]bad\n[0:1234]bad\n[00:02.1234]bad", []],
  ])("%s", (_name, text, lines) => expect(parseLrc(text)).toEqual(lines));

  // Word and character timing as lyric editors write it: the tags that open
  // a line are its times, every tag after the text has begun times one word
  // (or one character) and is left out of the text.
  it.each([
    ["a tag before each word", "[00:32.20]ka [00:32.33]ze [00:32.45]ga [00:32.71]fu [00:33.82]ku", [{ timeMs: 32200, text: "ka ze ga fu ku" }]],
    ["a tag before each character, three-digit fractions", "[00:14.05]風[00:14.051]が[00:14.651]吹[00:15.131]く[00:15.491]", [{ timeMs: 14050, text: "風が吹く" }]],
    ["angle tags after the line's own", "[00:10.00]<00:10.00>Hello <00:10.50>bright <00:11.20>world", [{ timeMs: 10000, text: "Hello bright world" }]],
    ["a line opened by angle tags only", "<00:03.00>one <00:03.40>two", [{ timeMs: 3000, text: "one two" }]],
    // The enhanced form: the first word's own tag, after a blank, is no
    // second time of the line.
    ["a word's angle tag after the line's own and a blank", "[00:00.00] <00:00.04> When <00:00.16> the <00:00.82> truth <00:01.29>", [{ timeMs: 0, text: "When the truth" }]],
    ["a line opened by several angle tags", "<00:05.00><00:05.30>word", [{ timeMs: 5000, text: "word" }]],
    ["several opening tags, then word timing", "[00:04.01][03:11.34]lights [00:04.60]on", [
      { timeMs: 4010, text: "lights on" },
      { timeMs: 191340, text: "lights on" },
    ]],
    ["word timing inside brackets of the text", "[00:00.55]Sea [00:00.555]GLASS ([00:00.787]TV [00:00.987]size)", [{ timeMs: 550, text: "Sea GLASS (TV size)" }]],
    ["opening tags without text, however many", "[00:01.09][00:01.09]\n[00:39.46][00:53.94][01:07.98]", []],
    ["a byte-order mark after the tag", "[00:00.86]\uFEFFhand in hand", [{ timeMs: 860, text: "hand in hand" }]],
  ])("word timing: %s", (_name, text, lines) => expect(parseLrc(text)).toEqual(lines));

  it("a file with a tag before every word gives one line per lyric line", () => {
    const words = ["na", "tsu", "no", "so", "ra", "ni", "ki", "e", "ta", "ko", "e", "ga", "a"];
    const text = Array.from({ length: 41 }, (_, n) => {
      const start = n * 4000;
      const line = words.map((word, w) => `${stamp(start + w * 200, "[", "]")}${word} `).join("");
      return `${line}${stamp(start + 3000, "[", "]")}`;
    }).join("\r\n");
    const lines = parseLrc(`\uFEFF[ar:Someone]\r\n[ti:Song]\r\n\r\n${text}`);
    expect(lines).toHaveLength(41);
    expect(lines[0]).toEqual({ timeMs: 0, text: words.join(" ") });
    expect(lines[40]!.timeMs).toBe(160_000);
  });

  it("10,000 lines parse and the active line is found", () => {
    const text = Array.from({ length: 10_000 }, (_, n) => `[${Math.floor(n / 60)}:${String(n % 60).padStart(2, "0")}.00]line ${n}`).join("\n");
    const lines = parseLrc(text);
    expect(lines).toHaveLength(10_000);
    expect(lines[activeLineIndex(lines, 4321.5, 0)]!.text).toBe("line 4321");
  });

  it("plain lines leave metadata tags out", () => {
    expect(plainLyricLines("[ti:Song]\n  first \n\n[by:x]\nsecond")).toEqual(["first", "second"]);
  });
});

describe("active line and compact window", () => {
  const lines = parseLrc("[00:01]a\n[00:02]b\n[00:03]c\n[00:04]d\n[00:05]e\n[00:06]f");
  it("the last line at or before the position, with the offset", () => {
    expect(activeLineIndex(lines, 0.5, 0)).toBe(-1);
    expect(activeLineIndex(lines, 2, 0)).toBe(1);
    expect(activeLineIndex(lines, 2.9, 0)).toBe(1);
    expect(activeLineIndex(lines, 2, -1000)).toBe(2);
    expect(activeLineIndex(lines, 2, 1500)).toBe(-1);
  });
  it("before the first line the window centres on it with no line active", () => {
    const window = compactWindow(lines, -1);
    expect(window.map((line) => [line.text, line.offset, line.active, line.edge])).toEqual([
      ["a", 0, false, false],
      ["b", 1, false, false],
      ["c", 2, false, true],
    ]);
    expect(compactWindow(lines, 3).map((line) => line.text)).toEqual(["b", "c", "d", "e", "f"]);
  });
});

describe("usable lyrics", () => {
  it.each([
    ["", "Song", false],
    ["   ", "Song", false],
    ["[00:01]作词：某人\n[00:02]作曲：某人", "Song", false],
    ["[00:01]作词：某人\n[00:05]真正的歌词", "Song", true],
    ["纯音乐，请欣赏", "Song", false],
    ["纯音乐，请欣赏", "Song (纯音乐)", true],
    ["[00:01]Instrumental", "Song", false],
    ["[00:01][00:02] hello", "Song", true],
    ["[00:01]作[00:01.20]词：某人\n[00:02]作[00:02.20]曲：某人", "Song", false],
    ["[00:01]作[00:01.20]词：某人\n[00:05]真[00:05.30]的", "Song", true],
  ])("%j for %j is %s", (lyric, title, usable) => expect(isUsableLyric(lyric, title)).toBe(usable));
});
