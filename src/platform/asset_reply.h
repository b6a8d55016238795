// What a request for a local file of the asset scope answers, the same in
// both shells: the status and headers, and the open file with the part of
// it to send. A Range header with one byte range gets that part (206 with
// Content-Range), one that lies beyond the file 416 with
// "Content-Range: bytes */<size>"; the file is never read here, so each
// shell streams the part from the descriptor in pieces.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zoz::platform {

class AssetReply {
 public:
  AssetReply() = default;
  AssetReply(AssetReply&& other) noexcept;
  AssetReply& operator=(AssetReply&& other) noexcept;
  AssetReply(const AssetReply&) = delete;
  AssetReply& operator=(const AssetReply&) = delete;
  ~AssetReply();

  // 200, 206, 403 (outside the scope, no regular file, unreadable) or 416.
  int status = 403;
  std::vector<std::pair<std::string, std::string>> headers;
  // The part to send: `length` bytes from `first` (200 and 206 only).
  std::uint64_t first = 0;
  std::uint64_t length = 0;

  // The open file (200 and 206 only), or -1. The reply closes it unless
  // it was taken.
  int fd() const { return fd_; }
  int take_fd();

 private:
  friend AssetReply answer_asset_request(std::string_view, std::string_view,
                                         const std::vector<std::filesystem::path>&);
  int fd_ = -1;
};

// Answers a request for the local file at `path` (already decoded from the
// address) under the scope's `bases`, with the request's Range header
// (empty: none).
AssetReply answer_asset_request(std::string_view path, std::string_view range_header,
                                const std::vector<std::filesystem::path>& bases);

}  // namespace zoz::platform
