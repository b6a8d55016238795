/*
 * Rebuilds source records that entries still refer to but the stored list lacks, and fills in
 * missing scrape summaries. NamedLibrarySources gathers the distinct source ids of entries one by
 * one, so the check can tell from those ids alone whether the restoration would change anything.
 * Check and restoration apply the same tests and must be changed together.
 */
#include "library/source_restoration.h"

#include <string>
#include <unordered_set>

#include "library/library_store.h"
#include "library/local_walk.h"
#include "library/scrape_summary.h"

namespace zoz::library {

void restore_missing_library_sources(const std::vector<LibraryEntry>& entries) {
  // Held from the load to the save, so another holder of this lock cannot write in between and
  // have its change overwritten.
  StoreLock lock = lock_library_sources();
  auto loaded = load_library_sources();
  if (!loaded) return;
  std::vector<LibrarySource>& sources = *loaded;
  std::unordered_set<std::string> known;
  // The ids are copied, because sources grows below and views into its elements could dangle.
  for (const LibrarySource& source : sources) known.insert(source.id);
  bool changed = false;

  for (const LibraryEntry& entry : entries) {
    if (entry.source_type != kLocalSourceType || known.contains(entry.source_id)) continue;
    // The root is what follows the 6 characters of "local:": "local:/m/films" gives "/m/films". A
    // bare "local:" names no folder and is skipped.
    if (!entry.source_id.starts_with("local:") || entry.source_id.size() <= 6) continue;
    LibrarySource source;
    source.id = entry.source_id;
    source.root = entry.source_id.substr(6);
    source.name = root_directory_name(source.root);
    source.source_type = kLocalSourceType;
    // Taken from the first entry listed for this source, which need not be the oldest.
    source.added_at = entry.added_at;
    source.scan_state = "ready";
    known.insert(source.id);
    sources.push_back(std::move(source));
    changed = true;
  }
  for (const LibraryEntry& entry : entries) {
    if (entry.source_type != kCloudSourceType || known.contains(entry.source_id)) continue;
    LibrarySource source;
    source.id = entry.source_id;
    source.name = "QelLumo历史来源";
    source.source_type = kCloudSourceType;
    source.root = "QelLumo历史目录";
    source.added_at = entry.added_at;
    source.scan_state = "ready";
    known.insert(source.id);
    sources.push_back(std::move(source));
    changed = true;
  }
  for (LibrarySource& source : sources) {
    // Sources that already have a total keep their summary. The refresh sets one, so a later run
    // finds nothing to do here.
    if (source.scrape_total) continue;
    refresh_source_scrape_summary(source, entries);
    changed = true;
  }
  if (changed) (void)save_library_sources(sources);
}

void NamedLibrarySources::add(const LibraryEntry& entry) {
  const bool local = entry.source_type == kLocalSourceType;
  if (!local && entry.source_type != kCloudSourceType) return;
  std::vector<std::string>& ids = local ? this->local : cloud;
  // A shortcut for runs of entries of one source; the set below catches ids that come back later,
  // as in a, b, a.
  if (!ids.empty() && ids.back() == entry.source_id) return;
  if ((local ? seen_local_ : seen_cloud_).insert(entry.source_id).second) {
    ids.push_back(entry.source_id);
  }
}

bool library_sources_need_restoring(const NamedLibrarySources& named) {
  // The restoration's own tests, without its changes.
  StoreLock lock = lock_library_sources();
  auto loaded = load_library_sources();
  if (!loaded) return false;  // the restoration would give up
  // Views are enough here, as the loaded list is not changed while they are used.
  std::unordered_set<std::string_view> known;
  for (const LibrarySource& source : *loaded) {
    if (!source.scrape_total) return true;
    known.insert(source.id);
  }
  for (const std::string& id : named.local) {
    if (!known.contains(id) && id.starts_with("local:") && id.size() > 6) return true;
  }
  for (const std::string& id : named.cloud) {
    if (!known.contains(id)) return true;
  }
  return false;
}

}  // namespace zoz::library
