/*
 * Loads and saves the three JSON stores, with one recursive mutex per file. Reads go through
 * read_store_into, whose bytes are then parsed into records or, for the entries, also handed out
 * as raw text; writes render the records as JSON and end in write_store. Loading the entries tries
 * the current layout first, then the older one, which it converts and saves back before
 * reconciling the sources. A missing file loads as an empty list, while damage is answered as an
 * error, so that a caller does not mistake a broken library for an empty one and save over it.
 */
#include "library/library_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "library/legacy_library.h"
#include "library/source_restoration.h"
#include "support/app_data_dir.h"
#include "support/clock.h"
#include "support/json_store.h"
#include "support/text.h"

namespace zoz::library {
namespace fs = std::filesystem;
namespace {

// The nesting goes three deep: set_aside_unreadable_library_entries holds this lock, calls
// load_library_entries, which locks again, and a migration there calls save_library_entries, which
// locks once more. A plain mutex would deadlock on the second step.
std::recursive_mutex entries_mutex;
std::recursive_mutex sources_mutex;
std::recursive_mutex group_order_mutex;

// What reading a store's file gave: nothing there, its text, or a failure.
struct StoreText {
  // Kept apart from an empty text: a file of zero bytes is not missing, so it goes on to the
  // parser, while a missing one becomes an empty list.
  bool missing = false;
  std::string text;
};

// Reads the whole file into `room` from its start, in one read where its
// attributes tell the size (the stores can be tens of megabytes, read at
// every command): the number of bytes, or none when the file is missing.
// The room grows as needed and never shrinks; its size is the room, not
// the text.
support::Result<std::optional<std::size_t>, CommandError> read_store_into(const fs::path& path,
                                                                          std::string& room) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Missing when even its attributes cannot be had.
    struct stat st {};
    // A file that exists but may not be opened still answers stat, so it is reported as a failed
    // read. Were it taken for missing, the caller would start from an empty list and could
    // overwrite the real one.
    if (::stat(path.c_str(), &st) != 0) return std::optional<std::size_t>{};
    return library_storage_read_failed();
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return library_storage_read_failed();
  }
  // A byte more than the size, for the read that finds the end.
  const std::size_t wanted = (st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0) + 1;
  if (room.size() < wanted) {
    // A new string is built instead of resizing the old one, so the stale text is not copied. The
    // advice comes between reserve and resize because resize writes zeros through the memory, and
    // the advice should be in place before those pages are first touched.
    std::string larger;
    larger.reserve(wanted);
    advise_huge_pages(larger.data(), larger.capacity());
    larger.resize(wanted);
    room = std::move(larger);
  }
  std::size_t filled = 0;
  for (;;) {
    // Reached when the file holds more than fstat told, for instance because it grew meanwhile.
    // Resizing keeps the bytes already read; the added 4096 makes sure that a tiny room also grows
    // by a useful step.
    if (filled == room.size()) room.resize(room.size() * 2 + 4096);
    const ssize_t n = ::read(fd, room.data() + filled, room.size() - filled);
    if (n < 0) {
      // A signal interrupted the read before it got any bytes; the position in the file is
      // unchanged, so the same read is simply tried again.
      if (errno == EINTR) continue;
      ::close(fd);
      return library_storage_read_failed();
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return std::optional<std::size_t>(filled);
}

support::Result<StoreText, CommandError> read_store_text(const fs::path& path) {
  StoreText read;
  auto filled = read_store_into(path, read.text);
  if (!filled) return std::move(filled).error();
  if (!*filled) return StoreText{true, {}};
  // Cuts the room down to the bytes read; otherwise the spare zero byte at the end would reach the
  // parser as part of the text.
  read.text.resize(**filled);
  return read;
}

// library.json's text for the snapshots, which read it at every command:
// its room is kept from one read to the next, under the entries' lock.
std::string entries_room;

Done write_store(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  // An existing folder is no error here, so this also serves the first save into a fresh data
  // folder.
  fs::create_directories(path.parent_path(), ec);
  if (ec) return library_storage_write_failed("影库数据目录创建失败");
  if (!support::write_file_through_temp(path, bytes)) {
    return library_storage_write_failed("影库数据保存失败");
  }
  return support::Ok{};
}

template <class Record>
std::string list_text(const std::vector<Record>& records) {
  JsonWriter out(true);
  // A rough guess at the final length, to spare regrowing a large text: 10 records reserve 64 +
  // 20,480 = 20,544 bytes. Longer records are still written in full.
  out.reserve(64 + records.size() * 2048);
  write_record_list(out, records);
  return out.take();
}

}  // namespace

fs::path library_entries_path() { return support::app_data_dir() / kEntriesFile; }
fs::path library_sources_path() { return support::app_data_dir() / kSourcesFile; }
fs::path library_group_order_path() { return support::app_data_dir() / kGroupOrderFile; }

CommandError library_storage_read_failed() {
  return support::new_flagged_command_error("library_storage_read_failed", "影库数据读取失败", true);
}

CommandError library_storage_invalid(std::string_view message) {
  return support::new_flagged_command_error("library_storage_invalid", message, true);
}

CommandError library_storage_write_failed(std::string_view message) {
  return support::new_flagged_command_error("library_storage_write_failed", message, true);
}

StoreLock lock_library_entries() { return StoreLock(entries_mutex); }
StoreLock lock_library_sources() { return StoreLock(sources_mutex); }
StoreLock lock_library_group_order() { return StoreLock(group_order_mutex); }

std::string library_entries_text(const std::vector<LibraryEntry>& entries) {
  return list_text(entries);
}

std::string library_sources_text(const std::vector<LibrarySource>& sources) {
  return list_text(sources);
}

CommandResult<std::optional<std::string_view>> read_library_entries_text(const StoreLock& held) {
  // Owning a lock is not enough, it must be the one on entries_mutex: a held lock on the sources
  // would not stop another thread from refilling entries_room while the view is in use.
  if (held.mutex() != &entries_mutex || !held.owns_lock()) {
    throw std::logic_error("library.json's kept text is read under the entries' lock");
  }
  auto filled = read_store_into(library_entries_path(), entries_room);
  if (!filled) return std::move(filled).error();
  if (!*filled) return std::optional<std::string_view>{};
  // The view ends at the bytes of this read, not at the room's end. After a text of 500 bytes and
  // then one of 300, the room still holds old bytes behind position 300.
  return std::optional<std::string_view>(std::string_view(entries_room.data(), **filled));
}

CommandResult<std::vector<LibraryEntry>> load_library_entries() {
  StoreLock lock = lock_library_entries();
  auto read = read_store_text(library_entries_path());
  if (!read) return std::move(read).error();
  if (read->missing) return std::vector<LibraryEntry>{};
  const std::string& text = read->text;

  // The fault tells bad UTF-8 from text of another shape. Only the latter is worth trying as the
  // older layout, so the utf8 case leaves before read_legacy_library.
  TextFault fault = TextFault::none;
  if (auto entries = read_record_list_text<LibraryEntry>(text, &fault)) {
    restore_missing_library_sources(*entries);
    return std::move(*entries);
  }
  if (fault == TextFault::utf8) return library_storage_read_failed();
  auto legacy = read_legacy_library(text);
  if (!legacy) return library_storage_invalid("影库数据格式无法识别，请重新扫描文件源");
  // Taken once, so that the entries of one migration share the same time.
  const std::uint64_t now = support::unix_now_seconds();
  std::vector<LibraryEntry> entries;
  entries.reserve(legacy->size());
  for (const LegacyLibraryEntry& record : *legacy) {
    entries.push_back(migrate_legacy_entry(record, now));
  }
  (void)save_library_entries(entries);
  restore_missing_library_sources(entries);
  return entries;
}

CommandResult<std::optional<std::string>> set_aside_unreadable_library_entries() {
  // Held from the first load to the move, so that no other command can replace the file between
  // the verdict and the renaming.
  StoreLock lock = lock_library_entries();
  auto loaded = load_library_entries();
  if (loaded) return std::optional<std::string>{};
  const CommandError refusal = std::move(loaded).error();
  // Both codes are needed: text in no known layout gives the first, while bytes that are not UTF-8
  // give the second, which is also the code of a plain read failure.
  if (refusal.code != "library_storage_invalid" && refusal.code != "library_storage_read_failed") {
    return refusal;
  }
  // Read once more, to tell bytes that do not read from a file that cannot
  // be read at all (which stays).
  auto read = read_store_text(library_entries_path());
  // This read does not look at the encoding, so a failure here means the file itself could not be
  // read; its content is unknown and it is left in place.
  if (!read) return refusal;
  if (read->missing) return std::optional<std::string>{};
  const std::string& text = read->text;
  if (support::is_valid_utf8(text) &&
      (read_record_list_text<LibraryEntry>(text) || read_legacy_library(text))) {
    return refusal;  // it reads now: a failure of its own kind, not damage
  }
  auto aside = support::set_aside_damaged_file(library_entries_path(), support::unix_now_seconds());
  if (!aside) return library_storage_write_failed("影库数据文件已损坏，且无法移开");
  return std::optional<std::string>(aside->filename().string());
}

Done save_library_entries(const std::vector<LibraryEntry>& entries) {
  StoreLock lock = lock_library_entries();
  return write_store(library_entries_path(), library_entries_text(entries));
}

CommandResult<std::vector<LibrarySource>> load_library_sources() {
  StoreLock lock = lock_library_sources();
  auto read = read_store_text(library_sources_path());
  if (!read) return std::move(read).error();
  if (read->missing) return std::vector<LibrarySource>{};
  TextFault fault = TextFault::none;
  if (auto sources = read_record_list_text<LibrarySource>(read->text, &fault)) {
    return std::move(*sources);
  }
  // Unlike the entries, the sources have no older layout to fall back on, so the remaining faults
  // are answered as invalid.
  if (fault == TextFault::utf8) return library_storage_read_failed();
  return library_storage_invalid();
}

Done save_library_sources(const std::vector<LibrarySource>& sources) {
  StoreLock lock = lock_library_sources();
  return write_store(library_sources_path(), library_sources_text(sources));
}

CommandResult<std::vector<std::string>> load_library_group_order() {
  StoreLock lock = lock_library_group_order();
  auto read = read_store_text(library_group_order_path());
  if (!read) return std::move(read).error();
  if (read->missing) return std::vector<std::string>{};
  std::vector<std::string> keys;
  TextFault fault = TextFault::none;
  if (read_record_text(read->text, keys, &fault)) return keys;
  if (fault == TextFault::utf8) return library_storage_read_failed();
  return library_storage_invalid();
}

Done write_library_group_order(const std::vector<std::string>& keys) {
  StoreLock lock = lock_library_group_order();
  JsonWriter out(true);
  out.string_list(keys);
  return write_store(library_group_order_path(), out.take());
}

std::optional<std::size_t> find_source_position(const std::vector<LibrarySource>& sources,
                                                std::string_view id) {
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (sources[i].id == id) return i;
  }
  return std::nullopt;
}

}  // namespace zoz::library
