// One picture of a local video at a position, decoded with FFmpeg's
// libraries, and the file cache of such pictures for the timeline preview.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "cache/image_codec.h"

namespace zoz::local {

// The largest thumbnail; smaller videos keep their size.
inline constexpr std::uint32_t kThumbnailMaxWidth = 640;
inline constexpr std::uint32_t kThumbnailMaxHeight = 360;
// The folder of cached thumbnails is trimmed to this size.
inline constexpr std::uint64_t kThumbnailCacheLimitBytes = 67108864;

// The first picture at or after `position` seconds (the last one when the
// position lies beyond the end), scaled to fit the largest thumbnail with
// its display aspect ratio. Only local files are read: a playlist that
// names network addresses is not followed. Nothing when the file has no
// decodable video.
std::optional<cache::RgbImage> decode_video_picture(const std::filesystem::path& path,
                                                    double position);

// The cached JPEG thumbnail of the file at the position (whole
// milliseconds), made on a miss; its path, or nothing. Stored in
// "cache/temp/local-thumbnails", named by the file's identity and the
// position, so a changed file gets new thumbnails.
std::optional<std::filesystem::path> local_video_thumbnail(const std::filesystem::path& path,
                                                           double position);

}  // namespace zoz::local
