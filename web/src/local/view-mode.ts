// How the local media page lists its media: as a grid of cards or a list
// of rows (the page and its toolbar both speak of it).
export type ViewMode = "grid" | "list";
