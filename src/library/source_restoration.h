// The repair that runs after every read of `library.json`: a source that
// entries still point to but that `library-sources.json` lacks is made
// again, and sources without a scrape summary get one.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "library/library_records.h"

namespace zoz::library {

// Loads the sources under their lock, appends a local source for each
// unknown "local:<root>" id of a local entry and a cloud source
// ("QelLumo历史来源") for each unknown id of a cloud entry, recounts the
// sources without a summary, and writes the sources when anything changed.
// Every failure is ignored.
void restore_missing_library_sources(const std::vector<LibraryEntry>& entries);

// The sources that entries name, as the restoration looks at them: each
// local and each cloud source id once.
struct NamedLibrarySources {
  std::vector<std::string> local;
  std::vector<std::string> cloud;

  // Notes the entry's source (a repeat of the entry before costs a compare).
  void add(const LibraryEntry& entry);

 private:
  std::unordered_set<std::string> seen_local_;
  std::unordered_set<std::string> seen_cloud_;
};

// Whether restore_missing_library_sources, over entries naming these
// sources, would change the sources as they are now (read under their
// lock): an unknown source to make again, or a source without a summary.
bool library_sources_need_restoring(const NamedLibrarySources& named);

}  // namespace zoz::library
