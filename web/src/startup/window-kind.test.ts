import { describe, expect, it } from "vitest";

import { clientPlatform, windowKind } from "./window-kind";

describe("window kind and client platform", () => {
  it.each([
    ["", "main"],
    ["?window=player&label=player-2", "player"],
    ["?window=main", "main"],
  ])("%s is a %s window", (search, kind) => expect(windowKind(search)).toBe(kind));

  it.each([
    ["?target=android-tv", "Mozilla/5.0 (X11; Linux x86_64)", "android-tv"],
    ["", "Mozilla/5.0 (Linux; Android 12; AFTKA) AppleWebKit", "android-tv"],
    ["", "Mozilla/5.0 (Linux; Android 11; MiTV Leanback)", "android-tv"],
    ["", "Mozilla/5.0 (Linux; Android 13; Pixel 7) Mobile", "desktop"],
    ["", "Mozilla/5.0 (X11; Linux x86_64) smarttv", "desktop"],
  ])("%s %s -> %s", (search, agent, platform) =>
    expect(clientPlatform(search, agent)).toBe(platform),
  );
});
