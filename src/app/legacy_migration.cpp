/*
 * Carries an older data folder over into the current one in two passes, and answers a separate
 * request for a fixed feature report. The first pass copies the listed stores and folders, leaving
 * alone whatever already exists at the target; the second walks the JSON files under the current
 * folder and moves path texts from the old prefix to the new one. Both passes add to one
 * MigrationReport, and the first error ends the run while the work already done stays. The copy
 * has to come first, because the rewrite works on the copied files and not on the legacy ones.
 * Repeating the run is cheap: existing targets are skipped and files without old paths are not
 * written.
 */
#include "app/legacy_migration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>
#include <vector>

#include "support/app_data_dir.h"
#include "support/clock.h"
#include "support/json_store.h"
#include "support/text.h"

namespace zoz::app {
namespace {
namespace fs = std::filesystem;
using support::FileError;
using support::Json;
using support::Ok;
using FileResult = support::Result<void, FileError>;

// These prefixes only decide what counts as a restored picture, not what is copied. The closing
// slash keeps a sibling such as "posters-old/a.jpg" from matching "posters/".
constexpr std::array<std::string_view, 4> kImageCaches = {
    "tmdb-cache/", "posters/", "cache/local-posters/", "cache/remote-images/"};
constexpr std::array<std::string_view, 5> kImageExtensions = {"jpg", "jpeg", "png", "webp", "gif"};

// The default argument reads errno at the call, so call this right after the failed system call.
// Pass the code explicitly when cleanup in between may have changed errno.
FileError os_error(std::string step, const fs::path& path, int err = errno) {
  return FileError{std::error_code(err, std::generic_category()), std::move(step), path.string()};
}

FileError fs_error(std::string step, const fs::path& path, std::error_code code) {
  return FileError{code, std::move(step), path.string()};
}

// The kind of what lies at `path`, links not followed; nothing when there
// is nothing.
support::Result<std::optional<fs::file_type>, FileError> entry_type(const fs::path& path) {
  std::error_code error;
  fs::file_status status = fs::symlink_status(path, error);
  // Tested before the error code, because a missing path may set that code as well; the other
  // order would turn an absent file into a failure.
  if (status.type() == fs::file_type::not_found) return std::optional<fs::file_type>{};
  if (error) return fs_error("stat", path, error);
  return std::optional<fs::file_type>(status.type());
}

// True when no existing component of `root`/`relative` below `root` is a
// link, so that reading or writing there stays inside `root`.
bool stays_inside(const fs::path& root, std::string_view relative) {
  fs::path path = root;
  for (const fs::path& component : fs::path(relative)) {
    path /= component;
    std::error_code error;
    fs::file_status status = fs::symlink_status(path, error);
    // Nothing can exist beneath a missing component, so the rest of the name needs no check. For
    // "cache/local-posters" with no "cache" folder the walk ends at the first step.
    if (status.type() == fs::file_type::not_found) return true;
    if (fs::is_symlink(status)) return false;
  }
  return true;
}

std::string_view extension_of_name(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return name.substr(dot + 1);
}

// True for a picture by extension, in any ASCII case, beneath one of the image cache folders:
// "posters/a/B.JPG" counts, "posters/list.json" and "state/b.jpg" do not.
bool is_restored_medium(std::string_view relative_name) {
  std::string relative(relative_name);
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  bool in_cache = false;
  for (std::string_view prefix : kImageCaches) {
    if (relative.starts_with(prefix)) in_cache = true;
  }
  if (!in_cache) return false;
  std::string_view name = relative;
  name = name.substr(name.rfind('/') + 1);
  const std::string extension = support::ascii_lowercase(extension_of_name(name));
  for (std::string_view image : kImageExtensions) {
    if (extension == image) return true;
  }
  return false;
}

// Owns one descriptor and closes it when the scope ends, so early returns don't leak it. Copying
// is deleted because two owners would close the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Leaves -1 behind, so the destructor does nothing and the caller must close the returned
  // descriptor.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Asks for the folder entry of a newly moved file to reach the disk. Failures are ignored: the
// file is already in place by then.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

enum class CopyOutcome { copied, target_exists };

// Copies the bytes and times of a regular file into a temporary sibling of
// the target and moves it into place without replacing anything, so that
// an interrupted copy never leaves a half file that a later start-up would
// take for a finished one.
support::Result<CopyOutcome, FileError> copy_file_without_replacing(const fs::path& source,
                                                                    const fs::path& target) {
  // O_NOFOLLOW makes the open fail if the entry has become a link since copy_legacy_item looked at
  // its type.
  FileDescriptor in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) return os_error("open", source);
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return os_error("stat", source);
  // The type is checked again on the opened descriptor, so it describes the file that will really
  // be read. No system call failed here, hence the explicit EINVAL.
  if (!S_ISREG(info.st_mode)) return os_error("open", source, EINVAL);

  // A sibling of this writer only; one left by a copy that a crash cut
  // short goes first.
  support::remove_orphaned_siblings(fs::path(target) += ".", ".migrating");
  // The temporary file lies in the target's own folder, because a rename or hard link can't cross
  // file systems.
  fs::path temp = target;
  temp += "." + support::writer_tag() + ".migrating";
  // O_EXCL refuses a name that already exists. The source's permission bits are kept and owner
  // read and write added, so 0444 asks for 0644, still subject to the process's umask.
  FileDescriptor out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            (info.st_mode & 0777) | 0600));
  if (out.get() < 0) return os_error("open", temp);
  // Builds the error first, since close and unlink may overwrite errno, then drops the temporary
  // file.
  auto failed = [&](std::string step, const fs::path& path) {
    FileError error = os_error(std::move(step), path);
    ::close(out.release());
    ::unlink(temp.c_str());
    return error;
  };

  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed("read", source);
    }
    if (n == 0) break;
    const char* data = buffer;
    std::size_t left = static_cast<std::size_t>(n);
    // A write may take fewer bytes than offered. If 40960 of 65536 are taken, data moves on by
    // 40960 and the next turn offers the remaining 24576.
    while (left > 0) {
      ssize_t written = ::write(out.get(), data, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        return failed("write", temp);
      }
      data += written;
      left -= static_cast<std::size_t>(written);
    }
  }
  // Set after the last write, which would otherwise change the modification time again. The result
  // is ignored, so a file system that can't store the times doesn't fail the copy.
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  ::futimens(out.get(), times);
  // The contents must be on disk before the file gets its final name. Otherwise a crash could
  // leave an incomplete file there, and later runs would skip it as already present.
  if (::fsync(out.get()) != 0) return failed("sync", temp);
  // Closed by hand because close can still report a write error, which the destructor would
  // swallow. Releasing first prevents a second close.
  if (::close(out.release()) != 0) {
    FileError error = os_error("write", temp);
    ::unlink(temp.c_str());
    return error;
  }

  // The existence check in copy_legacy_item may be outdated by now. This flag makes the check and
  // the move one step, so a target created meanwhile isn't overwritten.
  int moved = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (moved != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
    // File systems without the flag: a hard link never replaces either.
    moved = ::link(temp.c_str(), target.c_str());
    if (moved == 0) ::unlink(temp.c_str());
  }
  if (moved != 0) {
    // Saved before unlink can change errno; the choice between "exists" and a real failure depends
    // on it.
    const int err = errno;
    ::unlink(temp.c_str());
    if (err == EEXIST) return CopyOutcome::target_exists;
    return os_error("rename", target, err);
  }
  sync_folder(target.parent_path());
  return CopyOutcome::copied;
}

// The components of a path text as a Windows path reads them: a drive,
// a root, then the names; "/" and "\" both separate, "." is dropped.
std::vector<std::string_view> path_components(std::string_view text) {
  // The parts are views into `text`, which must outlive them. "C:\a\.\b/" gives "C:", "/", "a",
  // "b"; ".." is kept as an ordinary name and not resolved.
  std::vector<std::string_view> components;
  std::size_t pos = 0;
  if (text.size() >= 2 && text[1] == ':' &&
      ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
    components.push_back(text.substr(0, 2));
    pos = 2;
  }
  auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  // The root is a part of its own, so "/a" and "a" differ, as do "C:\a" and "C:a".
  if (pos < text.size() && is_separator(text[pos])) components.push_back("/");
  while (pos < text.size()) {
    while (pos < text.size() && is_separator(text[pos])) ++pos;
    std::size_t end = pos;
    while (end < text.size() && !is_separator(text[end])) ++end;
    std::string_view name = text.substr(pos, end - pos);
    if (!name.empty() && name != ".") components.push_back(name);
    pos = end;
  }
  return components;
}

// old_components points into a string held by the caller, which has to stay alive as long as this
// struct is used.
struct PrefixRewrite {
  std::vector<std::string_view> old_components;
  fs::path new_prefix;
};

// Descends through objects and arrays and changes texts in place; member names of objects are not
// touched. With the old prefix "/d/Qel Player" and the new one "/d/new", "/d/Qel
// Player/posters/a.jpg" becomes "/d/new/posters/a.jpg".
std::uint64_t rewrite_value(Json& value, const PrefixRewrite& rewrite) {
  if (value.is_object() || value.is_array()) {
    std::uint64_t count = 0;
    for (Json& element : value) count += rewrite_value(element, rewrite);
    return count;
  }
  if (!value.is_string()) return 0;
  std::string_view text = value.get_ref<const std::string&>();
  std::string_view candidate = text;
  if (text.size() > 6 && text.starts_with("file://")) candidate.remove_prefix(7);
  const auto components = path_components(candidate);
  const auto& old = rewrite.old_components;
  // An empty prefix would match every text, so it rewrites nothing.
  if (old.empty() || components.size() < old.size()) return 0;
  // Whole parts are compared, with case, so "/d/Qel Player2/a" isn't taken for a path beneath
  // "/d/Qel Player".
  for (std::size_t i = 0; i < old.size(); ++i) {
    if (components[i] != old[i]) return 0;
  }
  fs::path rewritten = rewrite.new_prefix;
  for (std::size_t i = old.size(); i < components.size(); ++i) rewritten /= components[i];
  // The new path must be complete before this assignment: the parts are views into the old text,
  // which the assignment replaces.
  value = rewritten.string();
  return 1;
}

// A missing file or one that isn't valid JSON is passed over without an error. A file without
// matches isn't written, and the count grows only after a successful write.
FileResult rewrite_json_file(const fs::path& path, const PrefixRewrite& rewrite,
                             MigrationReport& report) {
  auto bytes = support::read_file_if_exists(path);
  if (!bytes) return std::move(bytes).error();
  if (!bytes->has_value()) return Ok{};
  auto parsed = support::parse_json(**bytes);
  if (!parsed) return Ok{};
  const std::uint64_t count = rewrite_value(*parsed, rewrite);
  if (count == 0) return Ok{};
  if (auto written = support::write_file_through_temp(path, support::write_json_pretty(*parsed));
      !written) {
    return written;
  }
  report.paths_rewritten += count;
  return Ok{};
}

FileResult walk_json_files(const fs::path& folder, const PrefixRewrite& rewrite,
                           MigrationReport& report) {
  std::error_code error;
  // The listing is finished before any file is rewritten, because a rewrite creates a temporary
  // sibling in the folder being listed.
  std::vector<fs::path> entries;
  fs::directory_iterator it(folder, error);
  if (error) return fs_error("list", folder, error);
  for (; it != fs::directory_iterator(); it.increment(error)) {
    entries.push_back(it->path());
  }
  // A failed increment ends the loop like a normal end, so only this check tells a broken listing
  // from a complete one.
  if (error) return fs_error("list", folder, error);

  for (const fs::path& entry : entries) {
    auto type = entry_type(entry);
    if (!type) return std::move(type).error();
    // The entry was removed after the listing.
    if (!type->has_value()) continue;
    if (**type == fs::file_type::directory) {
      if (auto walked = walk_json_files(entry, rewrite, report); !walked) return walked;
      continue;
    }
    if (**type != fs::file_type::regular) continue;
    const std::string name = entry.filename().string();
    const auto dot = name.rfind('.');
    // The match is exact: "a.json" is handled, while "a.JSON" and a file named just ".json" are
    // left alone.
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
    if (auto rewritten = rewrite_json_file(entry, rewrite, report); !rewritten) return rewritten;
  }
  return Ok{};
}

MigrationFeature feature(const char* state, const char* owner) {
  return MigrationFeature{state, owner};
}

}  // namespace

// Folders are merged: an existing target folder is kept and only the entries missing in it are
// added. A missing source is no error, since a legacy folder needn't hold every listed item.
support::Result<void, FileError> copy_legacy_item(const fs::path& source, const fs::path& target,
                                                  std::string_view relative_name,
                                                  MigrationReport& report) {
  auto source_type = entry_type(source);
  if (!source_type) return std::move(source_type).error();
  if (!source_type->has_value()) return Ok{};

  if (**source_type == fs::file_type::directory) {
    auto target_type = entry_type(target);
    if (!target_type) return std::move(target_type).error();
    if (target_type->has_value()) {
      // Never write through a link in the application data folder.
      if (**target_type == fs::file_type::symlink) return Ok{};
      if (**target_type != fs::file_type::directory) {
        // A folder can't be merged into a file, so this ends the whole migration as failed,
        // whereas an existing target for a plain file is simply kept.
        return fs_error("create folder", target, std::make_error_code(std::errc::not_a_directory));
      }
    } else {
      std::error_code error;
      fs::create_directories(target, error);
      if (error) return fs_error("create folder", target, error);
    }
    std::error_code error;
    fs::directory_iterator it(source, error);
    if (error) return fs_error("list", source, error);
    for (; it != fs::directory_iterator(); it.increment(error)) {
      const std::string name = it->path().filename().string();
      // The name grows with the depth, for example from "posters" to "posters/a.jpg", which is the
      // form is_restored_medium compares with its prefixes.
      std::string relative = std::string(relative_name) + "/" + name;
      if (auto copied = copy_legacy_item(source / name, target / name, relative, report); !copied) {
        return copied;
      }
    }
    if (error) return fs_error("list", source, error);
    return Ok{};
  }

  // Links and special files are not followed or copied.
  if (**source_type != fs::file_type::regular) return Ok{};

  auto target_type = entry_type(target);
  if (!target_type) return std::move(target_type).error();
  // Spares reading a file that is already there; the move without replacing still has the last
  // word.
  if (target_type->has_value()) return Ok{};

  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) return fs_error("create folder", target.parent_path(), error);
  auto copied = copy_file_without_replacing(source, target);
  if (!copied) return std::move(copied).error();
  // Another writer created the target during the copy. Its file stays and nothing is counted.
  if (*copied == CopyOutcome::target_exists) return Ok{};
  ++report.files_copied;
  if (is_restored_medium(relative_name)) ++report.media_restored;
  return Ok{};
}

support::Result<void, FileError> migrate_legacy_json_files(const fs::path& folder,
                                                           const fs::path& old_prefix,
                                                           const fs::path& new_prefix,
                                                           MigrationReport& report) {
  auto type = entry_type(folder);
  if (!type) return std::move(type).error();
  if (!type->has_value() || **type != fs::file_type::directory) return Ok{};
  // Needs a name of its own: the parts in `rewrite` are views into it, and a temporary would be
  // gone before the walk.
  const std::string old_text = old_prefix.string();
  PrefixRewrite rewrite{path_components(old_text), new_prefix};
  return walk_json_files(folder, rewrite, report);
}

std::uint64_t rewrite_legacy_paths(Json& value, const fs::path& old_prefix,
                                   const fs::path& new_prefix) {
  const std::string old_text = old_prefix.string();
  PrefixRewrite rewrite{path_components(old_text), new_prefix};
  return rewrite_value(value, rewrite);
}

// The outcome stays "skipped" if there is no roaming folder, if both folders are the same, or if
// the legacy folder is missing.
MigrationOutcome migrate_legacy_data(const fs::path& current, std::FILE* out, std::FILE* err) {
  MigrationOutcome outcome;
  auto roaming = support::roaming_data_folder();
  if (!roaming) return outcome;
  const fs::path legacy = *roaming / kLegacyFolderName;
  // Compared as normalized text, without asking the file system, so "/d/a/../b" equals "/d/b".
  if (legacy.lexically_normal() == current.lexically_normal()) return outcome;
  std::error_code error;
  if (!fs::is_directory(legacy, error)) return outcome;

  MigrationReport& report = outcome.report;
  report.legacy = legacy;
  report.current = current;
  auto run = [&]() -> FileResult {
    std::error_code created;
    fs::create_directories(current, created);
    if (created) return fs_error("create folder", current, created);
    for (std::string_view name : kLegacyMigrationList) {
      // A link on the way to either side skips this one item and the run goes on; it isn't a
      // failure.
      if (!stays_inside(legacy, name) || !stays_inside(current, name)) continue;
      const fs::path relative{std::string(name)};
      if (auto copied = copy_legacy_item(legacy / relative, current / relative, name, report);
          !copied) {
        return copied;
      }
    }
    // Covers the whole current folder and not just this run's copies, so files copied by a run
    // that stopped before this step are still rewritten.
    return migrate_legacy_json_files(current, legacy, current, report);
  };

  if (auto done = run(); !done) {
    outcome.kind = MigrationOutcome::Kind::failed;
    outcome.failure = done.error().describe();
    std::fprintf(err, "影库存储迁移失败，将保留现有数据并继续启动: %s\n", outcome.failure.c_str());
    std::fflush(err);
    return outcome;
  }
  outcome.kind = MigrationOutcome::Kind::completed;
  // A run that changed nothing prints nothing, which keeps repeated start-ups quiet.
  if (report.files_copied > 0 || report.paths_rewritten > 0) {
    std::fprintf(
        out,
        "影库存储迁移完成: %s -> %s, 复制 %llu 个文件，恢复 %llu 个媒体资源，重写 %llu 个路径\n",
        legacy.c_str(), current.c_str(), static_cast<unsigned long long>(report.files_copied),
        static_cast<unsigned long long>(report.media_restored),
        static_cast<unsigned long long>(report.paths_rewritten));
    std::fflush(out);
  }
  return outcome;
}

// The tag only selects the overload. The table is built on the first call and shared by later
// ones.
const support::RecordTable<MigrationFeature>& record_table(support::RecordTag<MigrationFeature>) {
  using support::field;
  static const support::RecordTable<MigrationFeature> table(
      "MigrationFeature",
      {field<&MigrationFeature::state>("state"), field<&MigrationFeature::owner>("owner")});
  return table;
}

const support::RecordTable<MigrationFeatures>& record_table(support::RecordTag<MigrationFeatures>) {
  using F = MigrationFeatures;
  using support::field;
  static const support::RecordTable<F> table("MigrationFeatures",
                                             {
                                                 field<&F::local_media>("localMedia"),
                                                 field<&F::recent_history>("recentHistory"),
                                                 field<&F::cloudqel>("cloudqel"),
                                                 field<&F::playback_core>("playbackCore"),
                                                 field<&F::library>("library"),
                                                 field<&F::secure_storage>("secureStorage"),
                                             });
  return table;
}

const support::RecordTable<MigrationStatus>& record_table(support::RecordTag<MigrationStatus>) {
  using S = MigrationStatus;
  using support::field;
  static const support::RecordTable<S> table("MigrationStatus",
                                             {
                                                 field<&S::schema_version>("schemaVersion"),
                                                 field<&S::client>("client"),
                                                 field<&S::generated_at>("generatedAt"),
                                                 field<&S::features>("features"),
                                             });
  return table;
}

CommandResult<MigrationStatus> get_migration_status(MigrationStatusTime& stamp) {
  const auto now = support::process_clock().wall_now();
  // Refused before the conversion, because seconds before the epoch don't fit the unsigned count.
  if (now < support::Clock::WallTime{}) {
    return support::new_flagged_command_error("clock_unavailable", "无法读取客户端系统时间", false);
  }
  const std::uint64_t seconds = support::unix_seconds(now);
  {
    // The lock is held only for the store and released at the end of this block, before the report
    // is filled in.
    auto held = stamp.lock();
    if (!held) {
      return support::new_flagged_command_error("runtime_state_unavailable",
                                                "客户端服务状态暂时不可用", true);
    }
    **held = seconds;
  }
  // schema_version keeps its default of 1. The feature texts are constants and don't reflect how
  // migrate_legacy_data ended.
  MigrationStatus status;
  status.client = "gtk3+preact";
  status.generated_at = seconds;
  MigrationFeatures& features = status.features;
  features.local_media = feature("first-version", "native-local-catalog + shell-dialog");
  features.recent_history =
      feature("migrated", "native-cloud-history + native-local-upsert + page-merge");
  features.cloudqel = feature("first-version", "native-cloudqel-client");
  features.playback_core = feature("first-version", "native-playback-core-binding");
  features.library = feature("first-version", "native-library + tmdb-metadata");
  features.secure_storage = feature("first-version", "windows-credential-manager");
  return status;
}

}  // namespace zoz::app
