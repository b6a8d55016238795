/*
 * Reads a file's path, size and modification time and condenses them into one digest, so a file
 * that is moved, resized or rewritten gets another digest.
 */
#include "local/media_identity.h"

#include <sys/stat.h>

#include "local/local_paths.h"
#include "support/hash.h"

namespace zoz::local {
namespace {

// Puts the lowest byte first whatever the machine's byte order: 258 in 4 bytes becomes 02 01 00
// 00.
void append_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::optional<MediaIdentity> media_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  MediaIdentity identity;
  std::optional<std::filesystem::path> canonical = canonical_path(path);
  identity.path = path_text(canonical ? *canonical : path);
  identity.size = static_cast<std::uint64_t>(st.st_size);
  if (st.st_mtim.tv_sec >= 0) {
    identity.modified_seconds = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    // Integer division drops the last two digits: 123456789 becomes 123456700.
    identity.modified_nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec / 100 * 100);
  }
  return identity;
}

std::string media_identity_digest(const MediaIdentity& identity) {
  // Exactly 20 bytes follow the path, so path and numbers cannot run into each other.
  std::string bytes = identity.path;
  append_le(bytes, identity.size, 8);
  append_le(bytes, identity.modified_seconds, 8);
  append_le(bytes, identity.modified_nanoseconds, 4);
  return support::sha256_hex(bytes);
}

}  // namespace zoz::local
