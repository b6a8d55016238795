// The asset protocol's scope: local files the pages may load (posters,
// cached images, the user's media), each below one of seven base folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zoz::platform {

// The base variables of the scope, each followed by "/**".
inline constexpr std::string_view kAssetScopeBases[] = {
    "$APPDATA", "$APPCACHE", "$DOCUMENT", "$DOWNLOAD", "$VIDEO", "$AUDIO", "$PICTURE"};

// The resolved base folders of the scope (folders the system does not name
// are left out).
std::vector<std::filesystem::path> asset_scope_folders();

// The canonical path of a local file the scope allows, or nothing: the
// path must be absolute, exist as a regular file and, once links are
// resolved, lie below one of `bases` (each also resolved).
std::optional<std::filesystem::path> asset_file_in_scope(
    std::string_view path, const std::vector<std::filesystem::path>& bases);

// The local path an asset address names: its request path is "/" followed
// by the percent-encoded absolute path ("/%2Fhome%2Fa.png" -> "/home/a.png").
// Nothing when that is not an absolute path.
std::optional<std::string> local_path_from_asset_request(std::string_view request_path);

}  // namespace zoz::platform
