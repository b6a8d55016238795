// Scraping: matching library entries against TMDB without the user picking
// a match. `scrape_library_source` takes the entries of one source that
// still need it, one after the other, saves after each and reports each
// step ("library:scrape-progress"); it stops between entries when asked.
// `scrape_library` matches every entry in one pass, quietly.
//
// The TMDB work of an entry runs without any store lock; its outcome is
// then written under the entries' and the sources' locks into the stores
// as they are at that moment: only the scraped entry (by id; one removed
// meanwhile stays removed) and the source's scrape members. So edits,
// removals and scans made during a scrape survive it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "library/library_snapshot.h"
#include "library/tmdb_client.h"
#include "platform/app_handle.h"

namespace zoz::library {

inline constexpr std::string_view kLibraryScrapeProgressEvent = "library:scrape-progress";

struct LibraryScrapeProgress {
  std::string source_id;
  std::string source_name;
  std::string state;  // "running", "completed", "cancelled" or "error"
  std::uint64_t total = 0;
  std::uint64_t completed = 0;
  std::uint64_t matched = 0;
  std::uint64_t failed = 0;
  std::optional<std::string> current_file;
  std::optional<LibraryEntry> entry;
  std::optional<std::string> message;
};

const support::RecordTable<LibraryScrapeProgress>& record_table(
    support::RecordTag<LibraryScrapeProgress>);
// The event's payload: the record, compact.
std::string library_scrape_progress_json(const LibraryScrapeProgress& progress);

support::CommandResult<LibrarySnapshot> scrape_library_source(const TmdbServices& services,
                                                              std::atomic<bool>& cancel,
                                                              platform::AppHandle* app,
                                                              std::string_view source_id);

support::CommandResult<LibrarySnapshot> scrape_library(const TmdbServices& services);

}  // namespace zoz::library
