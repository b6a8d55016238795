/*
 * Keeps the progress of a cloud scan on disk so that a later scan can go on from it, one JSON file
 * per library source. Saving writes a whole snapshot of the queue, the visited ids and the files
 * found. Loading hands it back only if it still describes the same source and root; a stale or
 * unparsable one is deleted and the answer is empty, so the scan starts afresh. Read and delete
 * failures come back as errors instead.
 */
#include "library/scan_checkpoint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "support/app_data_dir.h"
#include "support/clock.h"
#include "support/hash.h"
#include "support/json_store.h"
#include "support/text.h"

namespace zoz::library {
namespace fs = std::filesystem;
namespace {

using support::CommandError;
using Done = support::Result<void, CommandError>;

CommandError checkpoint_write_failed(std::string_view message) {
  return support::new_flagged_command_error("library_scan_checkpoint_write_failed", message, true);
}

// A file that is already gone counts as removed, so clearing twice succeeds.
bool remove_if_there(const fs::path& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace

// Hashing gives a usable file name whatever characters the id contains. The hash alone does not
// prove whose file it is, so loading also compares the id stored inside.
fs::path library_checkpoint_path(std::string_view source_id) {
  return support::app_data_dir() / kCheckpointFolder /
         (support::hex16(support::text_hash(source_id)) + ".json");
}

// Looks only at the file's kind, not its content: true does not promise that loading will return a
// checkpoint. `lstat` does not follow links, so a symbolic link counts as none.
bool cloud_checkpoint_exists(std::string_view source_id) {
  struct stat st {};
  return ::lstat(library_checkpoint_path(source_id).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const support::RecordTable<CloudScanCheckpoint>& record_table(
    support::RecordTag<CloudScanCheckpoint>) {
  using C = CloudScanCheckpoint;
  using support::field;
  static const support::RecordTable<C> table(
      "CloudScanCheckpoint",
      {
          field<&C::version>("version"),
          field<&C::source_id>("sourceId"),
          field<&C::root_id>("rootId", support::Presence::required),
          field<&C::root>("root"),
          field<&C::pending>("pending"),
          field<&C::visited>("visited"),
          field<&C::files>("files"),
          field<&C::started_at>("startedAt"),
          field<&C::updated_at>("updatedAt"),
      },
      kLibraryRecordOptions);
  return table;
}

std::string cloud_scan_checkpoint_text(const CloudScanCheckpoint& checkpoint) {
  JsonWriter out(true);
  write_record(out, checkpoint);
  return out.take();
}

// Passing here means readable, not usable: version 300 gives none, while version 2 is parsed and
// then turned down by the loader, which takes only 1.
std::optional<CloudScanCheckpoint> parse_cloud_scan_checkpoint(std::string_view text) {
  CloudScanCheckpoint checkpoint;
  // A version is a byte: a larger one does not read.
  if (!read_record_text(text, checkpoint) || checkpoint.version > 255) return std::nullopt;
  return checkpoint;
}

support::CommandResult<std::optional<CloudScanCheckpoint>> load_cloud_scan_checkpoint(
    const LibrarySource& source) {
  const fs::path path = library_checkpoint_path(source.id);
  struct stat st {};
  // A failed `lstat`, a link or a directory means no checkpoint, and whatever is at the path is
  // left alone.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::optional<CloudScanCheckpoint>{};
  }
  auto bytes = support::read_file_if_exists(path);
  // A read error keeps the file, since the progress in it may still be good on a retry.
  if (!bytes) {
    return support::new_flagged_command_error("library_scan_checkpoint_read_failed",
                                              "影库扫描断点读取失败，请重试扫描", true);
  }
  if (bytes->has_value()) {
    auto checkpoint = parse_cloud_scan_checkpoint(**bytes);
    // The queue and visited ids belong to one directory tree. If the source now points at another
    // root, resuming from them would skip or mix in the wrong folders.
    if (checkpoint && checkpoint->version == 1 && checkpoint->source_id == source.id &&
        checkpoint->root_id == source.root_id && checkpoint->root == source.root) {
      return std::optional<CloudScanCheckpoint>(std::move(*checkpoint));
    }
  }
  // Reached for a rejected checkpoint, and also when the file vanished after the `lstat`; clearing
  // accepts a missing file, so that case still ends as empty.
  if (auto cleared = clear_cloud_scan_checkpoint(source.id); !cleared) {
    return std::move(cleared).error();
  }
  return std::optional<CloudScanCheckpoint>{};
}

Done save_cloud_scan_checkpoint(const LibrarySource& source,
                                const std::deque<CloudScanDirectory>& pending,
                                const std::unordered_set<std::string>& visited,
                                const std::vector<CloudMedia>& files, std::uint64_t started_at) {
  const fs::path path = library_checkpoint_path(source.id);
  if (!path.has_parent_path()) return checkpoint_write_failed("影库扫描断点路径无效");
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return checkpoint_write_failed("影库扫描断点目录无法创建");

  // `version` is not set here, so the struct's default is what gets stored; it has to agree with
  // the version the loader accepts.
  CloudScanCheckpoint checkpoint;
  checkpoint.source_id = source.id;
  checkpoint.root_id = source.root_id;
  checkpoint.root = source.root;
  // The queue keeps its order, so a resumed scan takes up the directories in the same sequence.
  checkpoint.pending.assign(pending.begin(), pending.end());
  checkpoint.visited.assign(visited.begin(), visited.end());
  // An unordered set has no fixed order; sorting makes equal sets give equal text, so {b, a} and
  // {a, b} are both stored as a, b.
  std::sort(checkpoint.visited.begin(), checkpoint.visited.end());
  checkpoint.files = files;
  // The start time comes from the caller and can stay the same over many saves, while the update
  // time is taken anew at each one.
  checkpoint.started_at = started_at;
  checkpoint.updated_at = support::unix_now_seconds();
  const std::string text = cloud_scan_checkpoint_text(checkpoint);

  auto written = support::write_file_through_temp(path, text);
  if (!written) {
    // A failure at the final rename gets its own error code, apart from failures while writing.
    if (written.error().step == "rename") {
      return support::new_flagged_command_error("library_scan_checkpoint_commit_failed",
                                                "影库扫描进度保存未完成", true);
    }
    return checkpoint_write_failed("影库扫描进度无法写入磁盘");
  }
  return support::Ok{};
}

Done clear_cloud_scan_checkpoint(std::string_view source_id) {
  const fs::path path = library_checkpoint_path(source_id);
  if (!remove_if_there(path)) {
    return support::new_flagged_command_error("library_scan_checkpoint_clear_failed",
                                              "影库扫描断点无法清除", true);
  }
  // Leftover temporary files go only after the checkpoint itself is gone, and this step's outcome
  // does not affect the result.
  support::remove_orphaned_siblings(support::temp_sibling_prefix(path), ".tmp");
  return support::Ok{};
}

}  // namespace zoz::library
