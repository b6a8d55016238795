import { describe, expect, it } from "vitest";

import type { RecentHistoryEntry } from "../media/media-model";
import type { CloudFileItem } from "./cloud-commands";
import { cloudOpening } from "./cloud-records";

const file = (id: string, name: string, more: Partial<CloudFileItem> = {}): CloudFileItem => ({
  id,
  name,
  itemType: "file",
  parentId: "d1",
  pickCode: `pc-${id}`,
  ...more,
});

const RECENT = [
  { title: "a.mkv", kind: "视频", cloudPickCode: "pc-a", position: 42, duration: 600 },
  { title: "secret.mkv", kind: "视频", cloudPickCode: "pc-h", position: 30, duration: 90 },
] as RecentHistoryEntry[];

describe("opening a cloud file", () => {
  const shown = [
    file("a", "a.mkv"),
    file("b", "b.mp3"),
    file("h", "secret.mkv", { isHidden: true }),
    file("n", "notes.txt"),
    file("x", "nocode.mp4", { pickCode: " " }),
    file("o", "other.mkv", { parentId: "d2" }),
    { id: "f", name: "folder.mkv", itemType: "folder", parentId: "d1" } as CloudFileItem,
  ];

  it("plays with the shown playable files of its folder that are not hidden, resuming from the recent list", () => {
    const opening = cloudOpening(shown[0], shown, RECENT);
    if (!opening || "failure" in opening) throw new Error("no opening");
    expect(opening.media).toMatchObject({ cloudPickCode: "pc-a", position: 42, duration: 600, privacyMode: false, seriesKey: "cloud:d1" });
    expect(opening.playlist.map((media) => media.title)).toEqual(["a.mkv", "b.mp3"]);
    expect(opening.forgetPickCode).toBeUndefined();
  });

  it("plays a hidden file alone in privacy mode, without its recorded position, and forgets its recent entries", () => {
    const opening = cloudOpening(shown[2], shown, RECENT);
    if (!opening || "failure" in opening) throw new Error("no opening");
    expect(opening.media).toMatchObject({ cloudPickCode: "pc-h", privacyMode: true });
    expect(opening.media.position).toBeUndefined();
    expect(opening.playlist).toEqual([opening.media]);
    expect(opening.forgetPickCode).toBe("pc-h");
  });

  it("refuses a playable file without a pick code and ignores what cannot play", () => {
    expect(cloudOpening(shown[4], shown, RECENT)).toEqual({ failure: "该云端文件没有可用的播放标识" });
    expect(cloudOpening(shown[3], shown, RECENT)).toBeNull();
    expect(cloudOpening(shown[6], shown, RECENT)).toBeNull();
  });
});
