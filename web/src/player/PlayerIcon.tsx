// The player's icons: one 24-unit drawing per name, stroked in the
// current colour (filled where a solid shape reads better at small sizes).

const PATHS: Record<string, string> = {
  play: "M8 5.6v12.8a.8.8 0 0 0 1.2.7l10-6.4a.8.8 0 0 0 0-1.4l-10-6.4A.8.8 0 0 0 8 5.6Z",
  pause: "M7 5h3.2v14H7zM13.8 5H17v14h-3.2z",
  previous: "M6 5v14M18.4 5.8v12.4a.7.7 0 0 1-1.1.6L9 12.6a.7.7 0 0 1 0-1.2l8.3-6.2a.7.7 0 0 1 1.1.6Z",
  next: "M18 5v14M5.6 5.8v12.4a.7.7 0 0 0 1.1.6L15 12.6a.7.7 0 0 0 0-1.2L6.7 5.2a.7.7 0 0 0-1.1.6Z",
  volume: "M4 9.5h3.2L12 5.6v12.8l-4.8-3.9H4zM15.5 8.6a4.8 4.8 0 0 1 0 6.8M18.2 6a8.5 8.5 0 0 1 0 12",
  mute: "M4 9.5h3.2L12 5.6v12.8l-4.8-3.9H4zM16 9.5l5 5M21 9.5l-5 5",
  settings:
    "M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6ZM19.4 15a1.65 1.65 0 0 0 .33 1.82l.06.06a2 2 0 1 1-2.83 2.83l-.06-.06a1.65 1.65 0 0 0-1.82-.33 1.65 1.65 0 0 0-1 1.51V21a2 2 0 1 1-4 0v-.09A1.65 1.65 0 0 0 9 19.4a1.65 1.65 0 0 0-1.82.33l-.06.06a2 2 0 1 1-2.83-2.83l.06-.06A1.65 1.65 0 0 0 4.68 15a1.65 1.65 0 0 0-1.51-1H3a2 2 0 1 1 0-4h.09A1.65 1.65 0 0 0 4.6 9a1.65 1.65 0 0 0-.33-1.82l-.06-.06a2 2 0 1 1 2.83-2.83l.06.06A1.65 1.65 0 0 0 9 4.68a1.65 1.65 0 0 0 1-1.51V3a2 2 0 1 1 4 0v.09a1.65 1.65 0 0 0 1 1.51 1.65 1.65 0 0 0 1.82-.33l.06-.06a2 2 0 1 1 2.83 2.83l-.06.06A1.65 1.65 0 0 0 19.4 9a1.65 1.65 0 0 0 1.51 1H21a2 2 0 1 1 0 4h-.09a1.65 1.65 0 0 0-1.51 1Z",
  fullscreen: "M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5",
  "fullscreen-exit": "M9 4v5H4M20 9h-5V4M15 20v-5h5M4 15h5v5",
  playlist: "M4 6h11M4 11h11M4 16h7M17 13v7l4.5-3.5Z",
  camera: "M4 8h3.2l1.6-2.4h6.4L16.8 8H20v11H4zM12 10.4a3.3 3.3 0 1 0 0 6.6 3.3 3.3 0 0 0 0-6.6Z",
  heart: "M12 19.5s-7.5-4.4-7.5-10a4.2 4.2 0 0 1 7.5-2.6 4.2 4.2 0 0 1 7.5 2.6c0 5.6-7.5 10-7.5 10Z",
  close: "M6 6l12 12M18 6 6 18",
  back: "M15 5l-7 7 7 7",
  chevron: "M9 5l7 7-7 7",
  more: "M5 12h.01M12 12h.01M19 12h.01",
  plus: "M12 5v14M5 12h14",
  minus: "M5 12h14",
  keyboard: "M3 7h18v11H3zM6.5 10.5h.01M10 10.5h.01M13.5 10.5h.01M17 10.5h.01M7.5 14.5h9",
  check: "M5 12.5l4.5 4.5L19 7.5",
  subtitles: "M3.5 5.5h17v13h-17zM7 11h4M13 11h4M7 14.5h7M16 14.5h1",
  music: "M9 18V6.5l10-2v11.2M9 18a2.5 2.5 0 1 1-5 0 2.5 2.5 0 0 1 5 0ZM19 15.7a2.5 2.5 0 1 1-5 0 2.5 2.5 0 0 1 5 0Z",
  lyrics: "M4 6h16M4 10.5h10M4 15h16M4 19.5h8",
  add: "M12 5v14M5 12h14",
  select: "M4 5h16v14H4zM8 12l3 3 5-6",
  trash: "M5 7h14M9.5 7V5h5v2M7 7l1 12h8l1-12",
  loop: "M17 3.5l3 3-3 3M4 11.5v-1a4 4 0 0 1 4-4h12M7 20.5l-3-3 3-3M20 12.5v1a4 4 0 0 1-4 4H4",
  sequence: "M4 7h12M4 12h12M4 17h8M18 14.5v6M15.5 18l2.5 2.5 2.5-2.5",
  sliders: "M4 7h9M17 7h3M4 17h3M11 17h9M15 4.5v5M9 14.5v5",
  search: "M10.5 4.5a6 6 0 1 1 0 12 6 6 0 0 1 0-12ZM15 15l5 5",
  folder: "M3.5 6.5h6l2 2h9v10h-17z",
  reset: "M4.5 12a7.5 7.5 0 1 0 2.2-5.3M4.5 4.5v3.8h3.8",
};

const FILLED = new Set(["play", "pause", "previous", "next"]);

export function PlayerIcon({ name, size = 20, class: className }: { name: string; size?: number; class?: string }) {
  const filled = FILLED.has(name);
  return (
    <svg
      class={className ? `player-icon ${className}` : "player-icon"}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      aria-hidden="true"
      fill={filled ? "currentColor" : "none"}
      stroke="currentColor"
      stroke-width={name === "previous" || name === "next" ? 2 : filled ? 0.6 : 1.8}
      stroke-linecap="round"
      stroke-linejoin="round"
    >
      <path d={PATHS[name] ?? ""} />
    </svg>
  );
}
