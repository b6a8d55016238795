// The picture of a cloud file as a local image file: the page's poster
// address, or for a video without one the thumbnail address the web API
// names, downloaded into the remote-image cache. Answers, failed downloads
// included, are remembered 300 s per (pick code, kind, poster address).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/command_error.h"
#include "support/json.h"

namespace zoz::cloudqel {

struct CloudState;
struct CloudServices;

inline constexpr std::int64_t kThumbnailCacheSeconds = 300;

// The cached image's path, or none. Fails only when the cloud state
// cannot be locked.
support::CommandResult<std::optional<std::string>> get_media_thumbnail(
    CloudState& state, std::string_view pick_code, std::string_view kind,
    const std::optional<std::string>& poster_url);

// The first address under thumb_url, thumb, video_thumb or cover_url of the
// data object, its `file` or its `video_info` that is on the service's
// domain, moved to https.
std::optional<std::string> find_thumbnail_url(const CloudServices& services,
                                              const support::Json& response);

}  // namespace zoz::cloudqel
