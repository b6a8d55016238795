#include <sys/stat.h>


#include "library/library_store.h"
#include "library/nfo_files.h"
#include "support/failure_text.h"
#include "support/json_store.h"

namespace zoz::library {
namespace {

// The media path with its extension replaced by "nfo" (".nfo" appended to
// a name without one).
std::string nfo_path_for(const std::string& media_path) {
  const std::size_t slash = media_path.rfind('/');
  const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = media_path.rfind('.');
  if (dot == std::string::npos || dot <= name || media_path.substr(name) == "..") {
    return media_path + ".nfo";
  }
  return media_path.substr(0, dot) + ".nfo";
}

}  // namespace

CommandResult<std::string> export_library_nfo(std::string_view entry_id, bool overwrite) {
  auto entries = load_library_entries();
  if (!entries) return std::move(entries).error();
  const LibraryEntry* entry = nullptr;
  for (const LibraryEntry& candidate : *entries) {
    if (candidate.id == entry_id) {
      entry = &candidate;
      break;
    }
  }
  if (entry == nullptr) return flagged("library_entry_missing", "找不到要导出的影库条目", false);
  if (entry->source_type != kLocalSourceType) {
    return flagged("library_nfo_local_only", "NFO 只能写入本地媒体目录", false);
  }
  struct stat st {};
  if (::stat(entry->source_path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    return flagged("library_media_missing", "原始媒体文件不存在，无法写出 NFO", false);
  }
  const std::string path = nfo_path_for(entry->source_path);
  if (!overwrite && ::lstat(path.c_str(), &st) == 0) {
    return flagged("library_nfo_exists", "同名 NFO 已存在，请确认覆盖后重试", false);
  }
  if (auto written = support::write_file_through_temp(path, nfo_document(*entry)); !written) {
    // What stopped it: no permission, a full or read-only disk, a name too
    // long, a folder at the NFO's name...
    return flagged("library_nfo_write_failed",
                   "NFO 写入失败：" + support::file_failure_reason(written.error().code.value()),
                   true);
  }
  return path;
}

}  // namespace zoz::library
