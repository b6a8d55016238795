// The local HLS window of an AI-subtitle window: the segments of a cloud
// media playlist that overlap the window, downloaded with the keys and
// initialization sections in force for them into the window folder, and a
// playlist "window.m3u8" there whose every URI is a "file://" URL of one of
// those files. FFmpeg reads that playlist and never sees a service address
// or a header block.
//
// Files of the folder, for the segment at position i of the source playlist
// (six digits at least): "segment-<i>.<ext>" (its byte range only),
// "key-<i>.bin" and "init-<i>.mp4" (a key or initialization section is
// downloaded once, under the first kept segment that uses it), and
// "window.m3u8". Only http and https URIs are fetched; any other scheme
// (file:, data:, ...) counts as an invalid URI. What was written stays when
// the build fails half-way; the caller owns the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_subtitles/hls_playlist.h"
#include "ai_subtitles/job_table.h"
#include "support/command_error.h"
#include "support/http_client.h"

namespace zoz::cloudqel {
struct CloudState;
}

namespace zoz::ai_subtitles {

inline constexpr const char* kWindowPlaylistName = "window.m3u8";

// The error of an AI-subtitle job cancelled while its audio was read, and
// whether its owner has cancelled it.
support::CommandError cancelled();
bool is_cancelled(const AiCancelFlag& cancel);
// The running cap on one segment, key or initialization download.
inline constexpr std::uint64_t kMaxSegmentBytes = 64ull << 20;
// More kept segments than this is no stream a window can be cut from.
inline constexpr std::size_t kMaxWindowSegments = 4096;

struct AiAudioWindow {
  std::filesystem::path playlist_path;  // the folder's "window.m3u8"
  double seek_offset = 0;               // the window's start in the local stream, >= 0
};

// The segments a window keeps: a segment of [t, end) is kept when
// start + length > t and end > start; `stream_start` is the t of the first.
struct WindowSelection {
  std::vector<std::size_t> positions;
  double stream_start = 0;
};
WindowSelection select_window_segments(const HlsMediaPlaylist& playlist, double start,
                                       double length);

// The byte offset of each segment's range (none without a range): its own
// offset, else right after the previous segment's range when that segment
// has one and the same URI, else 0.
std::vector<std::optional<std::uint64_t>> byte_range_offsets(const HlsMediaPlaylist& playlist);

// Inclusive first and last byte of `length` bytes at `offset`; the sum
// saturates at 2^64 - 1 and a sum of 0 gives a last byte of 0.
std::pair<std::uint64_t, std::uint64_t> inclusive_range(std::uint64_t offset, std::uint64_t length);

support::CommandResult<AiAudioWindow> build_ai_audio_window(
    cloudqel::CloudState& state, HlsMediaPlaylist playlist, std::string_view playlist_url,
    std::string_view headers, const std::filesystem::path& folder, const AiCancelFlag& cancel,
    double start, double length);

// One GET (30 s, the header block, "Range: bytes=<first>-<last>" with a
// range) streamed into `file`, which is created or replaced once the first
// byte of a successful answer arrives.
support::CommandResult<void> fetch_ai_audio_segment(
    cloudqel::CloudState& state, std::string_view url, std::string_view headers,
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range,
    const std::filesystem::path& file);

// The block's "Name: value" lines added to the request in order; a line
// without ":", an invalid header name or a value with control characters
// (a tab is allowed) is skipped. Headers other than User-Agent and Referer
// are not sent on to a redirect that leaves the address's origin.
support::HttpRequest apply_header_block(support::HttpRequest request, std::string_view block);

// The lower-cased extension of the URL path's last component when it has 1
// to 8 ASCII letters and digits, else `fallback`.
std::string media_file_extension(std::string_view url, std::string_view fallback);

// "file://" and the absolute path, each component percent-encoded (control
// bytes, blank, '"', '#', '<', '>', '?', '`', '{', '}', '/', '%', '\' and
// every non-ASCII byte); "cloud_ai_local_path_invalid" for a relative path
// or a component that is not UTF-8. The window's local playlist does not use
// it: FFmpeg reads a file URL literally, so the playlist names its files by
// their plain absolute paths.
support::CommandResult<std::string> local_file_url(const std::filesystem::path& path);

}  // namespace zoz::ai_subtitles
