// The index refresh: every entry's file name classified again (and an
// entry stored without episode numbers numbered by it), every local
// entry's file and sidecars looked at, lost posters restored from sidecars,
// the summaries recounted, and a report of what was found and changed. No
// cloud request is made and nothing is deleted.
#pragma once

#include <cstdint>
#include <string>

#include "library/library_snapshot.h"

namespace zoz::library {

struct LibraryIndexReport {
  std::uint64_t checked_entries = 0;
  std::uint64_t matched_entries = 0;
  std::uint64_t missing_local_files = 0;
  std::uint64_t missing_artwork = 0;
  std::uint64_t restored_sidecars = 0;
  std::uint64_t migrated_entries = 0;
  std::uint64_t technical_updated = 0;
  std::uint64_t extras_classified = 0;

  friend bool operator==(const LibraryIndexReport&, const LibraryIndexReport&) = default;
};

struct LibraryIndexRefresh {
  LibrarySnapshot snapshot;
  LibraryIndexReport report;
};

const support::RecordTable<LibraryIndexReport>& record_table(
    support::RecordTag<LibraryIndexReport>);
// Written as {snapshot, report}.
const support::RecordTable<LibraryIndexRefresh>& record_table(
    support::RecordTag<LibraryIndexRefresh>);
// Compact.
std::string library_index_refresh_json(const LibraryIndexRefresh& refresh);
// The same as a command's answer (record_json.h, json_text).
inline std::string json_text(const LibraryIndexRefresh& refresh) {
  return library_index_refresh_json(refresh);
}

CommandResult<LibraryIndexRefresh> refresh_library_index();

}  // namespace zoz::library
