/*
 * Decides which local files a page may load, by comparing resolved paths with resolved base
 * folders. An asset address is first decoded to an absolute path, which is then matched against
 * the folders collected from the scope's variables.
 */
#include "platform/asset_scope.h"

#include <system_error>

#include "platform/embedded_assets.h"
#include "platform/known_folders.h"

namespace zoz::platform {
namespace {

// Compares whole path components, not characters, so "/home/ab" is not below "/home/a". The base
// itself does not count as below: something must remain after its last component.
bool is_below(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // the trailing separator of "dir/"
    if (p == path.end() || *p != *b) return false;
  }
  return p != path.end();
}

}  // namespace

std::vector<std::filesystem::path> asset_scope_folders() {
  std::vector<std::filesystem::path> folders;
  for (std::string_view variable : kAssetScopeBases) {
    auto kind = known_folder_by_variable(variable);
    if (!kind) continue;
    if (auto folder = known_folder(*kind); folder && folder->is_absolute())
      folders.push_back(*folder);
  }
  return folders;
}

std::optional<std::filesystem::path> asset_file_in_scope(
    std::string_view path, const std::vector<std::filesystem::path>& bases) {
  std::filesystem::path requested{std::string(path)};
  if (!requested.is_absolute()) return std::nullopt;
  std::error_code error;
  std::filesystem::path real = std::filesystem::canonical(requested, error);
  if (error || !std::filesystem::is_regular_file(real, error) || error) return std::nullopt;
  for (const auto& base : bases) {
    std::filesystem::path real_base = std::filesystem::canonical(base, error);
    // A base that does not exist or cannot be resolved is skipped, and the remaining ones still
    // count.
    if (error) {
      error.clear();
      continue;
    }
    if (is_below(real, real_base)) return real;
  }
  return std::nullopt;
}

std::optional<std::string> local_path_from_asset_request(std::string_view request_path) {
  if (!request_path.starts_with('/')) return std::nullopt;
  request_path.remove_prefix(1);
  std::optional<std::string> unescaped = percent_decode(request_path);
  if (!unescaped) return std::nullopt;
  std::string decoded = std::move(*unescaped);
  // A zero byte would end the path early once it is passed on as a C string.
  if (decoded.empty() || decoded.front() != '/' || decoded.find('\0') != std::string::npos)
    return std::nullopt;
  return decoded;
}

}  // namespace zoz::platform
