/*
 * Finds the application data folder and lets it be fixed once for the process. app_data_dir
 * answers from the cell that set_app_data_dir fills, and until then resolves the folder from the
 * environment.
 */
#include "support/app_data_dir.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace zoz::support {
namespace fs = std::filesystem;
namespace {

std::mutex cell_mutex;
std::optional<fs::path> cell;

// An empty or relative value counts as unset, so the lookup moves on to the next variable.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

Result<fs::path, std::string> roaming_data_folder() {
  if (auto appdata = absolute_env("APPDATA")) return *appdata;
  if (auto data_home = absolute_env("XDG_DATA_HOME")) return *data_home;
  if (auto home = absolute_env("HOME")) return *home / ".local" / "share";
  return fail(std::string("APPDATA、XDG_DATA_HOME 与 HOME 均未设置为绝对路径"));
}

Result<fs::path, std::string> resolve_app_data_dir() {
  auto base = roaming_data_folder();
  if (!base) return std::move(base).error();
  return *base / kApplicationIdentifier;
}

bool set_app_data_dir(const fs::path& folder) {
  std::lock_guard lock(cell_mutex);
  if (cell) return false;
  cell = folder;
  return true;
}

fs::path app_data_dir() {
  {
    std::lock_guard lock(cell_mutex);
    if (cell) return *cell;
  }
  // The result is not stored: set_app_data_dir can still succeed later, and until then each call
  // reads the environment anew.
  auto resolved = resolve_app_data_dir();
  if (resolved) return *resolved;
  return fs::path(kApplicationIdentifier);
}

}  // namespace zoz::support
