/*
 * Looks for an external tool's file in a fixed order of places and returns the first match, or
 * nothing. Each candidate path, from whichever place, passes the same file test, and a miss falls
 * through to the next place. Nothing is cached, so each call reads the environment and the disk
 * again.
 */
#include "ai_subtitles/tool_finders.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/known_folders.h"

namespace zoz::ai_subtitles {
namespace {

// Exists (links followed) and is not a folder.
bool is_tool_file(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) return false;
  return !std::filesystem::is_directory(status);
}

std::optional<std::filesystem::path> find_on_search_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view folders(path);
  std::size_t start = 0;
  // The bound includes the size itself so that an empty last entry still ends cleanly. For "/a:/b"
  // (size 5) start goes 0, 3, 6, and 6 ends the loop.
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string_view::npos) end = folders.size();
    std::string_view folder = folders.substr(start, end - start);
    start = end + 1;
    // An empty entry would mean the working folder: never look there.
    if (folder.empty()) continue;
    std::filesystem::path base{std::string(folder)};
    std::filesystem::path bare = base / std::string(name);
    // Both spellings are tried before moving on, so an earlier folder with the ".exe" name beats a
    // later one with the bare name.
    if (is_tool_file(bare)) return bare;
    std::filesystem::path suffixed = base / (std::string(name) + ".exe");
    if (is_tool_file(suffixed)) return suffixed;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> find_in_ai_runtime_dir(const std::filesystem::path& base,
                                                            std::string_view name) {
  for (const char* folder : {"resources/ai-runtime/bin", "ai-runtime/bin"}) {
    std::filesystem::path candidate = base / folder / std::string(name);
    if (is_tool_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_ai_tool(platform::AppHandle& app,
                                                  std::string_view variable,
                                                  std::string_view name) {
  if (auto resources = app.resource_dir()) {
    if (auto found = find_in_ai_runtime_dir(*resources, name)) return found;
  }
  if (auto exe = platform::executable_path(); exe && exe->has_parent_path()) {
    std::filesystem::path folder = exe->parent_path();
    // The parent of a root folder is that folder itself, so an executable directly in the root has
    // no bundle folder to try.
    if (folder.has_parent_path() && folder.parent_path() != folder) {
      if (auto found = find_in_ai_runtime_dir(folder.parent_path() / "Resources", name))
        return found;
    }
  }
  // The view need not end in a null character, which getenv requires, hence the string copy. A
  // value that names no file is passed over and the search path is still tried.
  if (const char* value = std::getenv(std::string(variable).c_str());
      value != nullptr && *value != '\0') {
    std::filesystem::path candidate(value);
    if (is_tool_file(candidate)) return candidate;
  }
  return find_on_search_path(name);
}

std::optional<std::filesystem::path> find_videocaptioner(platform::AppHandle& app) {
  for (std::string_view name : kVideoCaptionerNames) {
    // The whole search runs for one name before the next, so the first name on the search path
    // wins over the second in the resource folder.
    if (auto found = find_ai_tool(app, kVideoCaptionerVariable, name)) return found;
  }
  return std::nullopt;
}

}  // namespace zoz::ai_subtitles
