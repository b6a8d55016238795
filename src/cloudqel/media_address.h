// A cloud file's pick code turned into addresses that play or download it:
// the playable sources of a video (its transcodes and, when asked for, the
// origin file), each with its header block, kept 90 s in the playback-source
// cache; and one address for any file (a video's largest source, else the
// download address).
//
// The web API with the account cookie is asked first, the open API with the
// access token second. Only http and https addresses of the service's
// answers are ever handed on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloudqel/video_source.h"
#include "support/command_error.h"

namespace zoz::cloudqel {

struct CloudState;

// A cache entry serves this long after it was stored.
inline constexpr std::int64_t kPlaybackSourceCacheSeconds = 90;
// An address whose "t" expires within this many seconds counts as stale.
inline constexpr std::uint64_t kMediaUrlMarginSeconds = 30;

// The extension of a file name's last component ("/" and "\" separate):
// the text after its last "."; none for a component without a dot, one
// whose only dot is its first character, "..", or no component. A name
// ending in "." has the empty extension.
std::optional<std::string> cloud_file_extension(std::string_view file_name);
// Whether that extension is a video extension (valid UTF-8 only).
bool is_cloud_video_file(std::string_view file_name);

// The address parses and either has no query parameter "t" or its first
// "t" (form-decoded) is an optional "+" and decimal digits within 64 bits,
// greater than now + 30 s.
bool is_media_url_fresh(std::string_view url, std::uint64_t now_seconds);

// The sources of a video, ascending by height and width. Without the origin
// the list may be empty when only an origin file was found.
support::CommandResult<CloudVideoSources> resolve_cloud_playback_source(CloudState& state,
                                                                        std::string_view pick_code,
                                                                        bool include_origin);

// One address for the file: a video's widest source (then tallest, the last
// of equals), else its download address, fetched again once when stale and
// once with a forced token refresh when the authorisation was refused.
support::CommandResult<std::string> resolve_cloud_media_url(CloudState& state,
                                                            std::string_view pick_code,
                                                            std::string_view file_name);

// POST /open/ufile/downurl: the first http(s) address under `url` in the
// members of `data`, or none.
support::CommandResult<std::optional<std::string>> fetch_cloud_download_url(
    CloudState& state, std::string_view access_token, std::string_view pick_code);

// GET /open/video/play: a non-empty list, else "cloud_video_sources_empty".
support::CommandResult<CloudVideoSources> fetch_open_video_sources(CloudState& state,
                                                                   std::string_view access_token,
                                                                   std::string_view pick_code);

// GET /files/video on the web API with the cookie (`local`: the origin
// file's answer). Fails when sending or reading fails or nothing came back.
support::CommandResult<CloudVideoSources> fetch_web_video_sources(CloudState& state,
                                                                  std::string_view cookie,
                                                                  std::string_view pick_code,
                                                                  bool local);

CloudVideoSources filter_video_sources(const CloudVideoSources& sources, bool include_origin);
void store_playback_sources(CloudState& state, std::string_view pick_code,
                            CloudVideoSources sources, bool has_origin);
// Drops the cached sources of the trimmed pick code.
void forget_playback_sources(CloudState& state, std::string_view pick_code);

// The header block of an address found without a play answer: Referer and
// User-Agent.
std::string default_header_block(const CloudState& state);

support::CommandError missing_pick_code_error();

}  // namespace zoz::cloudqel
