// The user's base folders, by the names of the asset protocol's scope.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace zoz::platform {

enum class KnownFolder { app_data, app_cache, documents, downloads, videos, music, pictures };

// The folder, or nothing when the system names none. App data is the
// application data folder; app cache is $XDG_CACHE_HOME (else ~/.cache)
// joined with the identifier; the others are the XDG user folders.
std::optional<std::filesystem::path> known_folder(KnownFolder folder);

// "$APPDATA", "$APPCACHE", "$DOCUMENT", "$DOWNLOAD", "$VIDEO", "$AUDIO",
// "$PICTURE" -> the folder kind.
std::optional<KnownFolder> known_folder_by_variable(std::string_view variable);

// The running executable's path, if the system tells it.
std::optional<std::filesystem::path> executable_path();

}  // namespace zoz::platform
