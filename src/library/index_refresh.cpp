/*
 * Brings the stored entries back in line with their names and with the disk, inside a single
 * update of the library stores. Each entry is first classified again from its name; a local entry
 * whose file is present then has its sidecars compared with the stored ones. Fields the entry
 * lists as locked keep their classification. One report is passed through the whole run and counts
 * as it goes, while the source summaries and the matched count wait until the entries are settled.
 */
#include "library/index_refresh.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include "library/entry_builder.h"
#include "library/file_classifier.h"
#include "library/nfo_files.h"
#include "library/scrape_summary.h"
#include "library/sidecar_files.h"

namespace zoz::library {
namespace {

// A file there, not a folder and not a link.
bool local_file_present(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself, where stat would report its target and let a link pass as a
  // file. A path that cannot be examined counts as not there.
  return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
}

// Folder listings, each read once per refresh.
class Listings {
 public:
  const std::vector<std::string>& of(std::string_view media_path) {
    const std::filesystem::path folder = media_folder(media_path);
    auto found = cache_.find(folder.native());
    if (found != cache_.end()) return found->second;
    // The returned reference outlives later calls, since an unordered_map keeps its elements in
    // place when it grows. An empty listing is cached too.
    return cache_.emplace(folder.native(), list_regular_files(folder)).first->second;
  }

 private:
  std::unordered_map<std::string, std::vector<std::string>> cache_;
};

void refresh_entry(LibraryEntry& entry, Listings& listings, LibraryIndexReport& report) {
  const LibraryMetadata classified = classify_library_file(entry.file_name, entry.directory);
  LibraryMetadata& metadata = entry.metadata;
  bool changed = false;
  if (!holds(metadata.locked_fields, "technical") && metadata.technical != classified.technical) {
    metadata.technical = classified.technical;
    ++report.technical_updated;
    changed = true;
  }
  // Role and extra type share one lock and are replaced together.
  if (!holds(metadata.locked_fields, "mediaRole") &&
      (metadata.media_role != classified.media_role || metadata.extra_type != classified.extra_type)) {
    // Tested before the role is overwritten below, or the old role would be lost. Only an entry
    // that becomes an extra counts; one whose extra type alone changes does not.
    if (classified.media_role == kExtraRole && metadata.media_role != kExtraRole) {
      ++report.extras_classified;
    }
    metadata.media_role = classified.media_role;
    metadata.extra_type = classified.extra_type;
    changed = true;
  }
  // An entry with both new technical facts and a new role counts once.
  if (changed) ++report.migrated_entries;
  // An entry stored before entries carried their numbers takes those its
  // name reads in its folder.
  if (!entry.episode) read_entry_numbers(entry);

  if (entry.source_type == kLocalSourceType) {
    // A missing file keeps its stored sidecar paths, and the return also passes over the artwork
    // count at the end.
    if (!local_file_present(entry.source_path)) {
      ++report.missing_local_files;
      return;
    }
    const std::vector<std::string>& siblings = listings.of(entry.source_path);
    std::vector<std::string> subtitles = find_sidecar_subtitles(entry.source_path, siblings);
    // A difference either way counts, so a sidecar that has gone is cleared here and adds to the
    // same number.
    if (subtitles != metadata.sidecar_subtitles) {
      metadata.sidecar_subtitles = std::move(subtitles);
      ++report.restored_sidecars;
    }
    std::optional<std::string> poster = find_sidecar_poster(entry.source_path, siblings);
    if (poster != metadata.sidecar_poster) {
      metadata.sidecar_poster = poster;
      ++report.restored_sidecars;
    }
    std::optional<std::string> nfo = find_sidecar_nfo(entry.source_path, siblings);
    if (nfo != metadata.nfo_path) {
      metadata.nfo_path = nfo;
      ++report.restored_sidecars;
      // Applied only when the path differs from the stored one; new contents under the same path
      // are not read here.
      if (nfo) apply_sidecar_nfos(entry, entry.source_path, *nfo);
    }
    // A poster that can still be shown is left alone. A newly found sidecar that also replaces a
    // lost poster adds two to the count, one above and one here.
    if (!artwork_is_available(entry.poster_url) && artwork_is_available(poster)) {
      entry.poster_url = poster;
      if (!holds(entry.metadata.locked_fields, "poster")) {
        entry.metadata.locked_fields.push_back("poster");
      }
      ++report.restored_sidecars;
    }
  }
  // Comes after the restore, so a poster just recovered is not reported missing. Cloud entries
  // reach this too.
  if (entry.scrape_state == kScrapeMatched && !artwork_is_available(entry.poster_url)) {
    ++report.missing_artwork;
  }
}

}  // namespace

const support::RecordTable<LibraryIndexReport>& record_table(
    support::RecordTag<LibraryIndexReport>) {
  using R = LibraryIndexReport;
  using support::field;
  static const support::RecordTable<R> table(
      "LibraryIndexReport", {
                                field<&R::checked_entries>("checkedEntries"),
                                field<&R::matched_entries>("matchedEntries"),
                                field<&R::missing_local_files>("missingLocalFiles"),
                                field<&R::missing_artwork>("missingArtwork"),
                                field<&R::restored_sidecars>("restoredSidecars"),
                                field<&R::migrated_entries>("migratedEntries"),
                                field<&R::technical_updated>("technicalUpdated"),
                                field<&R::extras_classified>("extrasClassified"),
                            });
  return table;
}

const support::RecordTable<LibraryIndexRefresh>& record_table(
    support::RecordTag<LibraryIndexRefresh>) {
  using R = LibraryIndexRefresh;
  using support::field;
  static const support::RecordTable<R> table(
      "LibraryIndexRefresh", {field<&R::snapshot>("snapshot"), field<&R::report>("report")});
  return table;
}

std::string library_index_refresh_json(const LibraryIndexRefresh& refresh) {
  JsonWriter out(false);
  // For 100 entries this asks for 1024 + 160000 = 161024 bytes up front.
  out.reserve(1024 + refresh.snapshot.entries.size() * 1600);
  write_record(out, refresh);
  return out.take();
}

CommandResult<LibraryIndexRefresh> refresh_library_index() {
  LibraryIndexReport report;
  auto updated = update_library_stores(
      [&](std::vector<LibraryEntry>& entries, std::vector<LibrarySource>& sources) {
        report.checked_entries = entries.size();
        Listings listings;
        for (LibraryEntry& entry : entries) refresh_entry(entry, listings, report);
        // Needs the finished entries, so it follows the loop.
        refresh_all_scrape_summaries(sources, entries);
        report.matched_entries = count_matched_entries(entries);
        // Both stores are declared changed whatever the report counted.
        return LibraryStoresChanged{true, true};
      });
  if (!updated) return std::move(updated).error();
  return LibraryIndexRefresh{
      library_snapshot_of(std::move(updated->sources), std::move(updated->entries)), report};
}

}  // namespace zoz::library
