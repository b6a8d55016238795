// The walk of a local library source: every video file under its root,
// folders depth first in byte order of their names, links skipped, each
// file with the sidecar files that lie beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/command_error.h"

namespace zoz::library {

struct LocalMediaFile {
  std::string file_name;  // "未命名文件" when the name is not UTF-8
  std::string path;       // full path as text, bad sequences replaced
  // The folder relative to the root, "/"-separated; for a file in the root
  // the root folder's own name (or "本地目录").
  std::string directory;
  std::vector<std::string> sidecar_subtitles;
  std::optional<std::string> sidecar_poster;
  std::optional<std::string> nfo_path;
  std::uint64_t size = 0;
};

// Walks `root`. A folder that cannot be listed, the root or any below it,
// fails the walk with "local_scan_failed" ("本地目录读取失败").
support::CommandResult<std::vector<LocalMediaFile>> collect_local_library_files(
    std::string_view root);

// The directory text of files lying directly in the root.
std::string root_directory_name(std::string_view root);

}  // namespace zoz::library
