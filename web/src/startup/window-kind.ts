// Which kind of window a page runs in, and on which client platform.

export type WindowKind = "main" | "player";
export type ClientPlatform = "desktop" | "android-tv";

export function windowKind(search: string): WindowKind {
  return new URLSearchParams(search).get("window") === "player" ? "player" : "main";
}

const TV_MARKERS = ["tv", "leanback", "miitv", "smarttv", "aft"];

export function clientPlatform(search: string, userAgent: string): ClientPlatform {
  if (new URLSearchParams(search).get("target") === "android-tv") return "android-tv";
  const agent = userAgent.toLowerCase();
  if (agent.includes("android") && TV_MARKERS.some((marker) => agent.includes(marker)))
    return "android-tv";
  return "desktop";
}

// The page draws its own title bar when the user agent names Windows.
export function drawsOwnTitleBar(userAgent: string): boolean {
  return /windows/i.test(userAgent);
}
