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

}  // namespace zoz::library
