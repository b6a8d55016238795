/*
 * Turns a request for a local file into a status, headers and an open descriptor, leaving the
 * content unread. The path is first resolved against the scope, then opened and checked on the
 * descriptor, and last the Range header picks the bytes to send. The reply can be moved but not
 * copied, since it owns the descriptor; until it has taken that over, each early return after the
 * open closes it by hand.
 */
#include "platform/asset_reply.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "platform/asset_scope.h"
#include "platform/loopback_http.h"

namespace zoz::platform {
namespace {

// The type the system gives the file's name.
std::string media_type_of(const std::filesystem::path& file) {
  // The guess gets the name and no data. Both strings belong to this function, and g_free accepts
  // null.
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(file.c_str(), nullptr, 0, &uncertain);
  gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  std::string result = mime ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
  return result;
}

}  // namespace

AssetReply::AssetReply(AssetReply&& other) noexcept
    : status(other.status),
      headers(std::move(other.headers)),
      first(other.first),
      length(other.length),
      fd_(std::exchange(other.fd_, -1)) {}

AssetReply& AssetReply::operator=(AssetReply&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far would leak if it were simply overwritten.
    if (fd_ >= 0) close(fd_);
    status = other.status;
    headers = std::move(other.headers);
    first = other.first;
    length = other.length;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

AssetReply::~AssetReply() {
  if (fd_ >= 0) close(fd_);
}

int AssetReply::take_fd() {
  return std::exchange(fd_, -1);
}

AssetReply answer_asset_request(std::string_view path, std::string_view range_header,
                                const std::vector<std::filesystem::path>& bases) {
  AssetReply reply;
  std::optional<std::filesystem::path> file = asset_file_in_scope(path, bases);
  if (!file) return reply;
  // Non-blocking, so that something other than a regular file put there
  // since the check cannot hold the open.
  int fd = open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return reply;
  struct stat info {};
  // Checking the descriptor rather than the path makes the answer hold for the very file that will
  // be sent.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return reply;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const ByteRange range = parse_byte_range(range_header, size);
  reply.headers = {{"Content-Type", media_type_of(*file)}, {"Accept-Ranges", "bytes"}};
  if (!range.satisfiable) {
    close(fd);
    reply.status = 416;
    reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return reply;
  }
  reply.fd_ = fd;
  if (range.whole) {
    reply.status = 200;
    reply.length = size;
    return reply;
  }
  reply.status = 206;
  reply.first = range.first;
  // Both ends are inclusive: bytes 100 to 199 give a length of 100.
  reply.length = range.last - range.first + 1;
  reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                  std::to_string(range.last) + "/" +
                                                  std::to_string(size));
  return reply;
}

}  // namespace zoz::platform
