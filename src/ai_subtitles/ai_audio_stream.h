// The cloud side of one AI-subtitle window: the smallest transcode of the
// file, its HLS playlists followed down to a media playlist (the
// lowest-bandwidth variant at each level), the window's segments copied
// into a local HLS stream (hls_window.h), and FFmpeg cutting the window's
// audio from that local playlist. Nothing is cached between calls, so the
// window job's second call after a failure starts from fresh addresses.
// FFmpeg is never given a service address or a header block.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "ai_subtitles/hls_playlist.h"
#include "ai_subtitles/job_table.h"
#include "cloudqel/video_source.h"
#include "support/command_error.h"

namespace zoz::cloudqel {
struct CloudState;
}

namespace zoz::ai_subtitles {

// The running cap on one playlist's body.
inline constexpr std::uint64_t kMaxPlaylistBytes = 8ull << 20;

// The transcode of the smallest picture (width x height, 0 ranking last; the
// first of equals); never the origin file. None when there is no transcode.
std::optional<cloudqel::CloudVideoSource> choose_ai_audio_source(
    const cloudqel::CloudVideoSources& sources);

// The variant of the smallest BANDWIDTH that is not an I-frame stream (the
// first of equals), or none.
std::optional<HlsVariant> choose_lowest_bandwidth_variant(const HlsMasterPlaylist& master);

// One playlist: up to three attempts (8 s each, through the data sender),
// 250 ms and 500 ms apart on the state's clock; then
// "cloud_ai_playlist_unavailable" with the last failure's text.
support::CommandResult<HlsPlaylist> fetch_hls_manifest(cloudqel::CloudState& state,
                                                       std::string_view url,
                                                       std::string_view headers);

// The chosen source, its `url` replaced by a media playlist's address when
// it is an HLS stream (at most three playlist fetches).
support::CommandResult<cloudqel::CloudVideoSource> resolve_ai_audio_stream(
    cloudqel::CloudState& state, std::string_view pick_code);

// The whole window: nothing once `wav_output` holds the window's audio.
support::CommandResult<void> fetch_cloud_window_audio(
    const std::filesystem::path& ffmpeg, cloudqel::CloudState& state, std::string_view pick_code,
    const std::filesystem::path& window_folder, const std::filesystem::path& wav_output,
    double start, double length, const AiCancelFlag& cancel);

}  // namespace zoz::ai_subtitles
