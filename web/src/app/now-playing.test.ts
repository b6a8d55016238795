import { describe, expect, it } from "vitest";

import type { MediaItem } from "../media/media-model";
import { RecentStore } from "../recent/recent-store";
import { NowPlaying } from "./now-playing";

const track = (title: string, musicFileId: string): MediaItem => ({
  title,
  kind: "音乐",
  src: `/m/${title}.flac`,
  path: `/m/${title}.flac`,
  musicFileId,
});

describe("what the main window plays", () => {
  it("keeps each track's newest cover for the music library, in a new map on each change", () => {
    let redraws = 0;
    const playing = new NowPlaying({ store: new RecentStore(false), open: async () => {}, onChange: () => redraws++ });
    playing.current = { media: track("A", "11"), playlist: [track("A", "11"), track("B", "12")] };
    const first = playing.coverUpdates;

    playing.musicUpdated("12", { poster: "https://img/b.png", posterOrigin: "remote" });
    const second = playing.coverUpdates;
    expect(second).not.toBe(first);
    expect([...second]).toEqual([["12", "https://img/b.png"]]);
    expect(playing.current.playlist[1].poster).toBe("https://img/b.png");

    // A name change carries no cover; the same cover again changes nothing.
    playing.musicUpdated("11", { title: "A2" });
    playing.musicUpdated("12", { poster: "https://img/b.png", posterOrigin: "remote" });
    expect(playing.coverUpdates).toBe(second);

    playing.musicUpdated("11", { poster: "https://img/a.png", posterOrigin: "remote" });
    playing.musicUpdated("12", { poster: "https://img/b2.png", posterOrigin: "remote" });
    expect([...playing.coverUpdates]).toEqual([
      ["12", "https://img/b2.png"],
      ["11", "https://img/a.png"],
    ]);
    expect(redraws).toBe(5);
  });
});
