// The library state every library command answers with: the sources, the
// entries, the TMDB status and the group order of the library page.
#pragma once

#include <string>
#include <vector>

#include "library/library_records.h"
#include "library/library_store.h"
#include "library/tmdb_status.h"

namespace zoz::library {

struct LibrarySnapshot {
  std::vector<LibrarySource> sources;
  std::vector<LibraryEntry> entries;
  TmdbStatus tmdb;
  std::vector<std::string> group_order;
};

// Written as {sources, entries, tmdb, groupOrder}.
const support::RecordTable<LibrarySnapshot>& record_table(support::RecordTag<LibrarySnapshot>);

// Reads the sources, then the entries (which may restore sources; those
// appear in the next snapshot), takes the TMDB status and reads the group
// order, whose failures give an empty order.
CommandResult<LibrarySnapshot> load_library_snapshot();

// The same with the given sources and entries, read just before.
LibrarySnapshot library_snapshot_of(std::vector<LibrarySource> sources,
                                    std::vector<LibraryEntry> entries);

// The compact JSON text of a command result.
std::string library_snapshot_json(const LibrarySnapshot& snapshot);
// The same as a command's answer (record_json.h, json_text).
inline std::string json_text(const LibrarySnapshot& snapshot) {
  return library_snapshot_json(snapshot);
}

// library_snapshot_json(load_library_snapshot()), byte for byte, with the
// same reads and writes of the stores, made without holding the entries:
// each stored entry is read and written into the answer in turn, so a
// large library costs no list of records and no second walk over it. When
// the stored text is not a list of current entries (missing, the older
// layout, unreadable) or the sources would be restored, it takes the whole
// way through load_library_snapshot.
CommandResult<std::string> library_snapshot_answer();

}  // namespace zoz::library
