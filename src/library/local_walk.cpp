#include "library/local_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "library/sidecar_files.h"
#include "support/directory_listing.h"
#include "support/media_extensions.h"
#include "support/text.h"

namespace zoz::library {
namespace {

using support::CommandError;
using Walked = support::Result<void, CommandError>;

CommandError scan_failed() {
  return support::new_flagged_command_error("local_scan_failed", "本地目录读取失败", true);
}

struct Item {
  std::string name;
  bool folder = false;
  std::uint64_t size = 0;
};

std::string join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// The extension by the walk's rule: after the last dot, none for a name
// whose only dot comes first.
std::string_view extension_or_empty(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
}

bool is_video_name(std::string_view name) {
  const std::string_view extension = extension_or_empty(name);
  return !extension.empty() && support::is_valid_utf8(extension) &&
         support::is_media_video_extension(extension);
}

class Walker {
 public:
  Walker(std::string_view root, LocalWalkSkips* skips)
      : root_(root), root_name_(root_directory_name(root)), skips_(skips) {}

  // The root must be listed; a folder below it that cannot be is passed
  // over (and noted), and the walk goes on with the rest.
  Walked walk(int fd, const std::string& folder, const std::string& relative) {
    auto listed = support::list_directory(fd);
    if (!listed) {
      ::close(fd);
      if (relative.empty()) return scan_failed();
      note(&LocalWalkSkips::unreadable, folder);
      return support::Ok{};
    }
    std::vector<Item> items;
    std::vector<std::string> regular;  // names of the folder's regular files
    for (const support::DirectoryEntry& entry : *listed) {
      const std::string_view name = entry.name;
      unsigned char type = entry.type;
      struct stat st {};
      bool have_stat = false;
      if (type == DT_UNKNOWN) {
        if (::fstatat(fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        have_stat = true;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      // No text names what is not UTF-8: such a folder or video is refused
      // and noted (a replaced name would be a path that does not exist, and
      // two such names one entry), such a sibling is no sidecar.
      const bool text_name = support::is_valid_utf8(name);
      if (type == DT_DIR) {
        if (text_name) {
          items.push_back({std::string(name), true, 0});
        } else {
          note(&LocalWalkSkips::refused, join(folder, name));
        }
        continue;
      }
      if (type != DT_REG) continue;  // links and everything that is no file
      if (!text_name) {
        if (is_video_name(name)) note(&LocalWalkSkips::refused, join(folder, name));
        continue;
      }
      regular.emplace_back(name);
      if (!is_video_name(name)) continue;
      if (!have_stat && ::fstatat(fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;
      items.push_back({std::string(name), false, static_cast<std::uint64_t>(st.st_size)});
    }
    // Both lists follow the listing's byte order of the names.
    std::vector<std::string> siblings;
    siblings.reserve(regular.size());
    for (const std::string& name : regular) siblings.push_back(join(folder, name));

    Walked result = support::Ok{};
    for (const Item& item : items) {
      if (item.folder) {
        const int child =
            ::openat(fd, item.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
          note(&LocalWalkSkips::unreadable, join(folder, item.name));
          continue;
        }
        result = walk(child, join(folder, item.name),
                      relative.empty() ? item.name : relative + "/" + item.name);
        if (!result) break;
        continue;
      }
      LocalMediaFile file;
      file.file_name = item.name;
      file.path = join(folder, item.name);
      file.directory = relative.empty() ? root_name_ : relative;
      file.sidecar_subtitles = find_sidecar_subtitles(file.path, siblings);
      file.sidecar_poster = find_sidecar_poster(file.path, siblings);
      file.nfo_path = find_sidecar_nfo(file.path, siblings);
      file.size = item.size;
      files_.push_back(std::move(file));
    }
    ::close(fd);
    return result;
  }

  std::vector<LocalMediaFile> take() { return std::move(files_); }

 private:
  void note(std::vector<std::string> LocalWalkSkips::*list, std::string path) {
    if (skips_ != nullptr) (skips_->*list).push_back(support::to_valid_utf8(path));
  }

  std::string root_;
  std::string root_name_;
  LocalWalkSkips* skips_;
  std::vector<LocalMediaFile> files_;
};

}  // namespace

std::string root_directory_name(std::string_view root) {
  std::size_t end = root.size();
  while (end > 0 && root[end - 1] == '/') --end;
  std::size_t start = end;
  while (start > 0 && root[start - 1] != '/') --start;
  const std::string_view name = root.substr(start, end - start);
  if (name.empty() || name == "." || name == ".." || !support::is_valid_utf8(name)) {
    return "本地目录";
  }
  return std::string(name);
}

support::CommandResult<std::vector<LocalMediaFile>> collect_local_library_files(
    std::string_view root, LocalWalkSkips* skips) {
  const std::string folder(root);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return scan_failed();
  Walker walker(root, skips);
  if (auto walked = walker.walk(fd, folder, ""); !walked) return std::move(walked).error();
  return walker.take();
}

}  // namespace zoz::library
