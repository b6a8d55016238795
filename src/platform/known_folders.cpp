/*
 * Resolves the per-user folders, the folder variables and the program's own path, giving nothing
 * where the system has no usable answer. Folders are only named here, not created, apart from
 * whatever app_data_dir does for the data folder. Cache paths come from the environment, and media
 * folders from GLib.
 */
#include "platform/known_folders.h"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "support/app_data_dir.h"

namespace zoz::platform {
namespace {

// Unset, empty and relative values all count as missing, so a relative path never depends on the
// current directory.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> user_special(GUserDirectory directory) {
  // GLib owns this string, so it is copied into the path and must not be freed.
  const char* path = g_get_user_special_dir(directory);
  if (path == nullptr || *path == '\0') return std::nullopt;
  return std::filesystem::path(path);
}

}  // namespace

std::optional<std::filesystem::path> known_folder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::app_data:
      return support::app_data_dir();
    case KnownFolder::app_cache: {
      // With XDG_CACHE_HOME unset or relative and HOME=/home/u, the base is /home/u/.cache;
      // without a usable HOME either, there is no cache folder.
      auto base = absolute_env("XDG_CACHE_HOME");
      if (!base) {
        auto home = absolute_env("HOME");
        if (!home) return std::nullopt;
        base = *home / ".cache";
      }
      return *base / support::kApplicationIdentifier;
    }
    case KnownFolder::documents:
      return user_special(G_USER_DIRECTORY_DOCUMENTS);
    case KnownFolder::downloads:
      return user_special(G_USER_DIRECTORY_DOWNLOAD);
    case KnownFolder::videos:
      return user_special(G_USER_DIRECTORY_VIDEOS);
    case KnownFolder::music:
      return user_special(G_USER_DIRECTORY_MUSIC);
    case KnownFolder::pictures:
      return user_special(G_USER_DIRECTORY_PICTURES);
  }
  return std::nullopt;
}

// Matches the bare variable exactly, with its "$" and in capitals; "$APPDATA/x" gives nothing, so
// callers must split off the rest of a path first.
std::optional<KnownFolder> known_folder_by_variable(std::string_view variable) {
  if (variable == "$APPDATA") return KnownFolder::app_data;
  if (variable == "$APPCACHE") return KnownFolder::app_cache;
  if (variable == "$DOCUMENT") return KnownFolder::documents;
  if (variable == "$DOWNLOAD") return KnownFolder::downloads;
  if (variable == "$VIDEO") return KnownFolder::videos;
  if (variable == "$AUDIO") return KnownFolder::music;
  if (variable == "$PICTURE") return KnownFolder::pictures;
  return std::nullopt;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code error;
  // On Linux this link names the running executable, whatever argv[0] or the current directory
  // says.
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

}  // namespace zoz::platform
