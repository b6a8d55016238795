// The views of the main window.
export type ViewName = "home" | "files-overview" | "cloud" | "local" | "recent" | "library" | "music-library" | "player";
