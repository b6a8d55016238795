// The remote-image cache ("cache/remote-images"): images that do not live
// on the user's disk, stored as files named by the SHA-256 digest of a key
// the caller chooses (an image address, a data URL), and the trimming of
// an image cache folder to its size limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zoz::cache {

inline constexpr std::size_t kMaxRemoteImageBytes = 8388608;

// The 64 lower-case hexadecimal digits of SHA-256 over the trimmed key.
std::string remote_image_digest(std::string_view key);

// Stores the image under the key and answers its path, or nothing: for a
// blank key, 0 or more than 8 MiB of bytes, bytes that do not decode as a
// PNG, JPEG or WebP image within the size limits, or a failed write. A
// non-empty file already stored for the key and format is answered as it
// is. Each writer writes its own ".part" sibling and renames it into place,
// so two writers of one image cannot tear it. Blocking file work.
std::optional<std::filesystem::path> cache_remote_image(std::string_view key,
                                                        std::string_view bytes);

// The non-empty file already stored for the key, in any of the formats.
std::optional<std::filesystem::path> find_cached_remote_image(std::string_view key);

// The stored image for the key; on a miss `download` is asked for the
// bytes (nothing: no image) and they are stored as cache_remote_image
// stores them. A key stored once is never downloaded again.
std::optional<std::filesystem::path> cached_remote_image(
    std::string_view key, const std::function<std::optional<std::string>()>& download);

// Writes an image file of a cache folder (created when missing) through a
// ".part" sibling of this writer only, renamed into place.
bool write_cached_image(const std::filesystem::path& target, std::string_view bytes);

// Holds an image cache folder to `limit` bytes: deletes leftover ".part"
// files, then the oldest files while the rest is above the limit. Folders
// and links are left alone; nothing is reported.
void trim_image_cache(const std::filesystem::path& folder, std::uint64_t limit);

}  // namespace zoz::cache
