// The library's stores in the application data folder: `library.json` (the
// entries), `library-sources.json` (the sources) and
// `library-group-order.json` (the library page's group order).
//
// Every change of a store is a read-modify-write of the whole file under
// that store's lock, and every write goes through a temporary sibling named
// for its writer, synced and renamed over the store, so that neither a
// concurrent command nor a crash loses or tears a file. Whoever needs two
// locks takes them in the order entries, sources, group order; reading the
// entries may itself take the sources' lock (the source restoration), so a
// holder of the sources' lock alone never reads the entries. The locks are
// recursive: a holder may read and write its store again. None is ever
// held across a cloud request.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/library_records.h"
#include "support/command_error.h"

namespace zoz::library {

using support::CommandError;
using support::CommandResult;

// The command error the front end shows with its code
// (support::new_flagged_command_error); not retryable unless said.
inline CommandError flagged(std::string_view code, std::string_view message,
                            bool retryable = false) {
  return support::new_flagged_command_error(code, message, retryable);
}
using Done = support::Result<void, CommandError>;

inline constexpr const char* kEntriesFile = "library.json";
inline constexpr const char* kSourcesFile = "library-sources.json";
inline constexpr const char* kGroupOrderFile = "library-group-order.json";

std::filesystem::path library_entries_path();
std::filesystem::path library_sources_path();
std::filesystem::path library_group_order_path();

// The entries in file order; a missing file is an empty list. A file in the
// older layout is migrated and written back in the current one. After every
// successful read the sources are reconciled with the entries
// (`restore_missing_library_sources`).
CommandResult<std::vector<LibraryEntry>> load_library_entries();
Done save_library_entries(const std::vector<LibraryEntry>& entries);

// For the rescans that the refusal of a damaged library.json asks for
// ("请重新扫描文件源"): when the file holds bytes that are no UTF-8, or text
// that reads neither as entries nor in the older layout, it is moved aside
// to "library.json.damaged-<time>" (support::set_aside_damaged_file) and
// the scan builds the entries anew. Answers the name the file now has;
// none when it reads or is missing. A file that cannot be read at all
// stays, with the read's error. Every other command keeps refusing such a
// file and leaves it as it is.
CommandResult<std::optional<std::string>> set_aside_unreadable_library_entries();

using StoreLock = std::unique_lock<std::recursive_mutex>;

// The text of `library.json` as it is, nothing when the file is missing;
// for readers that hold the entries' lock (`held`, else std::logic_error).
// The text lies in a room the store keeps from one read to the next (a
// large library's snapshot reads it at every command): it is valid while
// the lock is held, until the next read through here.
CommandResult<std::optional<std::string_view>> read_library_entries_text(const StoreLock& held);

CommandResult<std::vector<LibrarySource>> load_library_sources();
Done save_library_sources(const std::vector<LibrarySource>& sources);

// Missing: empty; unreadable: "library_storage_read_failed"; not an array
// of texts: "library_storage_invalid".
CommandResult<std::vector<std::string>> load_library_group_order();
Done write_library_group_order(const std::vector<std::string>& keys);

// The first source with exactly this id.
std::optional<std::size_t> find_source_position(const std::vector<LibrarySource>& sources,
                                                std::string_view id);

// The store texts: pretty, two spaces, no final line break, "[]" when empty.
std::string library_entries_text(const std::vector<LibraryEntry>& entries);
std::string library_sources_text(const std::vector<LibrarySource>& sources);

// The store errors.
CommandError library_storage_read_failed();
CommandError library_storage_invalid(std::string_view message = "影库数据格式无法识别");
CommandError library_storage_write_failed(std::string_view message);

StoreLock lock_library_entries();
StoreLock lock_library_sources();
StoreLock lock_library_group_order();

// Which of the two stores a change wrote back.
struct LibraryStoresChanged {
  bool entries = false;
  bool sources = false;
};

// Both stores as one change left them.
struct LibraryStores {
  std::vector<LibraryEntry> entries;
  std::vector<LibrarySource> sources;
};

// One read-change-write of the entries and the sources: both locks held
// throughout (the entries' first), the entries read first (reading them may
// restore sources), then the sources. `change(entries, sources)` answers
// which of them are written back, the entries before the sources. The
// answer is both as changed, or the failed read or write.
template <class Change>
CommandResult<LibraryStores> update_library_stores(Change&& change) {
  StoreLock entries_lock = lock_library_entries();
  StoreLock sources_lock = lock_library_sources();
  auto entries = load_library_entries();
  if (!entries) return std::move(entries).error();
  auto sources = load_library_sources();
  if (!sources) return std::move(sources).error();
  const LibraryStoresChanged changed = change(*entries, *sources);
  if (changed.entries) {
    if (auto saved = save_library_entries(*entries); !saved) return std::move(saved).error();
  }
  if (changed.sources) {
    if (auto saved = save_library_sources(*sources); !saved) return std::move(saved).error();
  }
  return LibraryStores{std::move(*entries), std::move(*sources)};
}

// The stored source `source_id` changed in one read-change-write of both
// stores (update_library_stores): `change(source, entries)` gets the source
// and the stored entries and answers whether it changed the entries too
// (then they are written first); the source is written back. False when no
// source has that id: then nothing is changed or written.
template <class Change>
CommandResult<bool> update_library_source(std::string_view source_id, Change&& change) {
  bool found = false;
  auto updated = update_library_stores(
      [&](std::vector<LibraryEntry>& entries, std::vector<LibrarySource>& sources) {
        auto at = find_source_position(sources, source_id);
        if (!at) return LibraryStoresChanged{};
        found = true;
        return LibraryStoresChanged{static_cast<bool>(change(sources[*at], entries)), true};
      });
  if (!updated) return std::move(updated).error();
  return found;
}

}  // namespace zoz::library
