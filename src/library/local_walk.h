// The walk of a local library source: every video file under its root,
// folders depth first in byte order of their names, links skipped, each
// file with the sidecar files that lie beside it. A folder below the root
// that cannot be listed is passed over, and so is a folder or video whose
// name is no UTF-8 (no text would name it): both are noted for the scan
// to report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/command_error.h"

namespace zoz::library {

struct LocalMediaFile {
  std::string file_name;
  std::string path;  // full path, UTF-8 (other names are refused)
  // The folder relative to the root, "/"-separated; for a file in the root
  // the root folder's own name (or "本地目录").
  std::string directory;
  std::vector<std::string> sidecar_subtitles;
  std::optional<std::string> sidecar_poster;
  std::optional<std::string> nfo_path;
  std::uint64_t size = 0;
};

// What a walk passed over, as path texts (bad sequences replaced), in the
// order met.
struct LocalWalkSkips {
  std::vector<std::string> unreadable;  // folders below the root not listed
  std::vector<std::string> refused;     // folders and videos named in no UTF-8

  bool empty() const { return unreadable.empty() && refused.empty(); }
};

// Walks `root`. A root that cannot be listed fails the walk with
// "local_scan_failed" ("本地目录读取失败"); what is passed over below it
// goes into `skips` when given.
support::CommandResult<std::vector<LocalMediaFile>> collect_local_library_files(
    std::string_view root, LocalWalkSkips* skips = nullptr);

// The directory text of files lying directly in the root.
std::string root_directory_name(std::string_view root);

}  // namespace zoz::library
