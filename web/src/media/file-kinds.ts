// File kinds by extension: which names play, which icon and label a file
// row shows, and the extension lists of the open-file dialog.

export const VIDEO_EXTENSIONS = [
  "mp4", "m4v", "mov", "mkv", "webm", "avi", "asf", "wmv", "flv", "rm", "rmvb", "ts", "mts", "m2ts",
  "m2t", "mpg", "mpeg", "vob", "ogv", "3gp", "m3u8", "mpd", "iso",
] as const;
export const AUDIO_EXTENSIONS = [
  "mp3", "flac", "wav", "m4a", "aac", "ogg", "opus", "wma", "aiff", "aif", "iff", "wv", "dsf", "dff",
] as const;
const PICTURE_EXTENSIONS = ["jpg", "jpeg", "png", "gif", "webp", "bmp", "heic", "svg"];
const TEXT_EXTENSIONS = ["srt", "ass", "vtt", "txt", "md", "log", "json", "xml", "csv"];
const SUBTITLE_EXTENSIONS = ["srt", "ass", "vtt"];
const ARCHIVE_EXTENSIONS = ["zip", "rar", "7z", "tar", "gz", "bz2"];
const LINK_EXTENSIONS = ["url", "webloc", "lnk"];

const video = new Set<string>(VIDEO_EXTENSIONS);
const audio = new Set<string>(AUDIO_EXTENSIONS);

export type FileKind = "video" | "audio" | "picture" | "text" | "archive" | "link" | "other";
export type MediaKind = "视频" | "音乐";

// The last path segment of a name or address, without the address's query
// and fragment. A local path keeps its "?" and "#": they are part of file
// names ("第 #1 集.mp4").
export function lastSegment(name: string): string {
  const cut = /^[a-z][a-z0-9+.-]*:\/\//i.test(name) ? name.search(/[?#]/) : -1;
  const bare = cut >= 0 ? name.slice(0, cut) : name;
  const parts = bare.split(/[\\/]/);
  return parts[parts.length - 1] ?? "";
}

// The lower-cased extension of the last segment; "" for a name that begins
// with its only dot, ends with a dot, or has none.
export function fileExtension(name: string): string {
  const segment = lastSegment(name);
  const dot = segment.lastIndexOf(".");
  if (dot <= 0 || dot === segment.length - 1) return "";
  return segment.slice(dot + 1).toLowerCase();
}

export function isVideoName(name: string): boolean {
  return video.has(fileExtension(name));
}

export function isAudioName(name: string): boolean {
  return audio.has(fileExtension(name));
}

export function isPlayableName(name: string): boolean {
  const extension = fileExtension(name);
  return video.has(extension) || audio.has(extension);
}

// "音乐" for an audio name, "视频" for everything else.
export function mediaKindOfName(name: string): MediaKind {
  return isAudioName(name) ? "音乐" : "视频";
}

export function fileKind(name: string): FileKind {
  const extension = fileExtension(name);
  if (video.has(extension)) return "video";
  if (audio.has(extension)) return "audio";
  if (PICTURE_EXTENSIONS.includes(extension)) return "picture";
  if (TEXT_EXTENSIONS.includes(extension)) return "text";
  if (ARCHIVE_EXTENSIONS.includes(extension)) return "archive";
  if (LINK_EXTENSIONS.includes(extension)) return "link";
  return "other";
}

const ICONS: Record<FileKind, string> = {
  video: "/assets/File%20Type/video%20file.svg",
  audio: "/assets/File%20Type/Audio%20File.svg",
  picture: "/assets/File%20Type/picture%20file.svg",
  text: "/assets/File%20Type/text%20file.svg",
  archive: "/assets/File%20Type/Compressed%20file.svg",
  link: "/assets/File%20Type/Link%20file.svg",
  other: "/assets/File%20Type/Unknown%20file.svg",
};

export function fileIcon(name: string, isFolder = false): string {
  return isFolder ? "/assets/folder.svg" : ICONS[fileKind(name)];
}

export function fileKindLabel(name: string, isFolder = false): string {
  if (isFolder) return "文件夹";
  switch (fileKind(name)) {
    case "video":
      return "视频";
    case "audio":
      return "音乐";
    case "picture":
      return "图片";
    case "archive":
      return "压缩包";
    case "text":
      return SUBTITLE_EXTENSIONS.includes(fileExtension(name)) ? "字幕" : "文件";
    default:
      return "文件";
  }
}

// The filter of the open-file dialog: every video and audio extension.
export const MEDIA_FILE_FILTER = {
  name: "媒体文件",
  extensions: [...VIDEO_EXTENSIONS, ...AUDIO_EXTENSIONS],
};
