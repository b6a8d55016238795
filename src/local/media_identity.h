// The identity of a local media file that its cached pictures are named by:
// its canonical path, size and last-modification time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zoz::local {

struct MediaIdentity {
  std::string path;  // canonical when it resolves, else as given; as text
  std::uint64_t size = 0;
  std::uint64_t modified_seconds = 0;      // since 1970; 0 before it
  std::uint32_t modified_nanoseconds = 0;  // in whole 100 ns, as file times count
};

// Nothing when the file's attributes (links followed) cannot be read or it
// is a folder.
std::optional<MediaIdentity> media_identity(const std::filesystem::path& path);

// SHA-256 over the path's UTF-8 bytes, the size (8 bytes little-endian),
// the seconds (8 bytes) and the nanoseconds (4 bytes), in hexadecimal.
std::string media_identity_digest(const MediaIdentity& identity);

}  // namespace zoz::local
