// What a cloud window leaves to explain a failure without keeping its media:
// a one-line summary of the downloaded segments (appended to an FFmpeg
// failure), and, when the job gives up on the window, small diagnostic
// files in the window folder, after which its media files are deleted.
// Nothing here holds an address's query, a header or a token: the local
// playlist names only "file://" URLs, reduced here to their last component.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zoz::ai_subtitles {

inline constexpr std::size_t kSegmentHeadBytes = 4096;

// "segments=N; total_bytes=…; min_bytes=…; max_bytes=…; extensions=…;
// payloads=…; playlist_bytes=…; seek=<s.sss>s" over the folder's
// "segment-" files; lists sorted and joined by ",", "unknown" when empty.
std::string format_ai_audio_segment_list(const std::filesystem::path& window_folder,
                                         const std::filesystem::path& playlist,
                                         double seek_seconds);

// The kind of a segment's first (up to) 64 bytes: "html", "json", "mpegts",
// "isobmff", "id3", "adts" or "unknown".
std::string_view segment_payload_kind(std::string_view head);

// Tags, comments and blank lines unchanged; a resource line reduced to its
// last path component ("<invalid-local-resource>" when there is none or it
// is not UTF-8).
std::string redact_playlist_line(std::string_view line);

// The text of "diagnostic.txt" for a playlist text, the first segment's
// leading bytes (at least its first 4096 packets of 188 bytes) and its size.
std::string hls_diagnostic_text(std::string_view playlist, std::string_view first_segment,
                                std::uint64_t first_segment_size);

// Writes "diagnostic-window.m3u8", "first-segment-head.bin" and
// "diagnostic.txt", then deletes "window.m3u8" and the "segment-", "key-"
// and "init-" files. Never fails.
void write_hls_window_diagnostic_files(const std::filesystem::path& window_folder,
                                       const std::filesystem::path& playlist);

}  // namespace zoz::ai_subtitles
