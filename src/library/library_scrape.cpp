/*
 * Matches library entries against TMDB and writes the results into the stores, either for one
 * source with progress events and a stop flag, or for the whole library in one quiet pass. Both
 * ways turn an entry into an EntryOutcome first, which needs no store, and apply that outcome
 * later to the entry as it is stored by then. The one-source run marks the source as running,
 * saves after each entry and closes with a summary; the whole-library run collects its outcomes in
 * memory and saves once at the end.
 */
#include "library/library_scrape.h"

#include <unordered_map>

#include "library/entry_builder.h"
#include "library/scrape_summary.h"
#include "library/tmdb_apply.h"
#include "library/tmdb_search.h"
#include "library/tmdb_settings.h"
#include "support/clock.h"
#include "support/text.h"

namespace zoz::library {
namespace {

using support::CommandError;
using support::CommandResult;

constexpr const char* kNoMatch = "TMDB 没有找到足够匹配的结果";

// What the TMDB work found for one entry, ready to be written into the
// entry as it is stored when the result is saved.
struct EntryOutcome {
  // After scrape_one exactly one of match and failure is set. The episode title can only accompany
  // a match, and no_match tells a search without a good result from a search that failed.
  std::optional<TmdbMatch> match;
  std::optional<std::string> episode_title;
  std::optional<std::string> failure;  // "unmatched" or "error" reason
  bool no_match = false;
};

// Reads only the entry it is given and touches no store, so callers can run it without a lock.
// Both caches are the caller's and carry over from one entry to the next.
EntryOutcome scrape_one(const TmdbServices& services, const TmdbSettings& settings,
                        const LibraryEntry& entry, TmdbSearchCache& searches,
                        TmdbSeasonCache& seasons) {
  // A match name set on the entry takes precedence over its file name as the search text.
  const std::string query = entry.match_name ? *entry.match_name : entry.file_name;
  TmdbSearchOutcome found = tmdb_search_multi(services, settings, query, searches);
  EntryOutcome outcome;
  if (found.error) {
    outcome.failure = found.error->message;
  } else if (!found.match) {
    outcome.no_match = true;
    outcome.failure = kNoMatch;
  } else {
    // The title lookup reads found.match, so it has to come before the move below empties it.
    outcome.episode_title =
        tmdb_episode_title(services, *found.match, settings, entry_season_episode(entry), seasons);
    outcome.match = std::move(found.match);
  }
  return outcome;
}

// A failure changes only the scrape state and its reason; details from an earlier match stay in
// the entry.
void apply_outcome(LibraryEntry& entry, const EntryOutcome& outcome) {
  if (outcome.match) {
    merge_tmdb_details_into_entry(entry, *outcome.match);
    // Assigned even when no title was found, so a title from an earlier match does not linger
    // beside the new one.
    entry.episode_title = outcome.episode_title;
    return;
  }
  entry.scrape_state = outcome.no_match ? "unmatched" : "error";
  entry.scrape_error = outcome.failure;
}

// The index is good only for the vector searched, and only until entries are added or removed.
std::optional<std::size_t> find_entry(const std::vector<LibraryEntry>& entries,
                                      std::string_view id) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].id == id) return i;
  }
  return std::nullopt;
}

// The result of the emit is dropped on purpose: an event that cannot be delivered does not stop
// the scrape.
void emit_scrape_progress(platform::AppHandle* app, const LibraryScrapeProgress& progress) {
  if (app == nullptr) return;
  (void)app->emit(kLibraryScrapeProgressEvent, library_scrape_progress_json(progress));
}

}  // namespace

const support::RecordTable<LibraryScrapeProgress>& record_table(
    support::RecordTag<LibraryScrapeProgress>) {
  using P = LibraryScrapeProgress;
  using support::field;
  // The strings are the keys listeners see in the event's JSON, so changing one changes the
  // payload even if the member keeps its name.
  static const support::RecordTable<P> table("LibraryScrapeProgress",
                                             {
                                                 field<&P::source_id>("sourceId"),
                                                 field<&P::source_name>("sourceName"),
                                                 field<&P::state>("state"),
                                                 field<&P::total>("total"),
                                                 field<&P::completed>("completed"),
                                                 field<&P::matched>("matched"),
                                                 field<&P::failed>("failed"),
                                                 field<&P::current_file>("currentFile"),
                                                 field<&P::entry>("entry"),
                                                 field<&P::message>("message"),
                                             });
  return table;
}

std::string library_scrape_progress_json(const LibraryScrapeProgress& progress) {
  return record_json_text(progress);
}

// Runs in three steps: select the entries and mark the source, scrape and save them one by one,
// then store a closing state. The TMDB settings are checked before the source is touched, so a
// missing setup leaves its scrape state alone.
CommandResult<LibrarySnapshot> scrape_library_source(const TmdbServices& services,
                                                     std::atomic<bool>& cancel,
                                                     platform::AppHandle* app,
                                                     std::string_view source_id) {
  // Clears a stop request left from before; only one made after this point ends the run.
  cancel.store(false);
  auto settings = load_tmdb_settings();
  if (!settings) return std::move(settings).error();
  if (support::trim(settings->api_key).empty() || !settings->verified) return tmdb_not_ready();

  LibrarySource source;
  std::vector<LibraryEntry> selected;
  std::uint64_t already = 0;
  // Selection and the new scrape state are made in one update, so the totals stored fit the
  // entries chosen. The entries are copied out because the stores may change while the requests
  // run.
  auto started = update_library_source(
      source_id, [&](LibrarySource& stored, const std::vector<LibraryEntry>& entries) {
        for (const LibraryEntry& entry : entries) {
          if (entry.source_id != source_id) continue;
          if (entry_needs_scrape(entry)) {
            selected.push_back(entry);
          } else {
            ++already;
          }
        }
        stored.scrape_state = selected.empty() ? "ready" : "running";
        stored.scrape_error.reset();
        stored.scrape_total = selected.size();
        stored.scraped_count = 0;
        // Entries that need no scrape count as matched from the start. With 10 entries of which 7
        // need nothing, total is 3 and matched begins at 7.
        stored.matched_count = already;
        source = stored;
        return false;
      });
  if (!started) return std::move(started).error();
  if (!*started) {
    return support::new_flagged_command_error("library_source_missing", "找不到要刮削的文件源",
                                              false);
  }

  LibraryScrapeProgress progress;
  progress.source_id = source.id;
  progress.source_name = source.name;
  // With nothing selected the first event already says "completed"; the loop is skipped, but the
  // closing summary and its event still follow.
  progress.state = selected.empty() ? "completed" : "running";
  progress.total = selected.size();
  progress.matched = already;
  emit_scrape_progress(app, progress);

  TmdbSearchCache searches;
  TmdbSeasonCache seasons;
  bool stopped = false;
  for (const LibraryEntry& chosen : selected) {
    // Checked before the requests so that a stop does not begin another entry, and again after
    // them so that an interrupted outcome is not stored.
    if (cancel.load()) {
      stopped = true;
      break;
    }
    const EntryOutcome outcome = scrape_one(services, *settings, chosen, searches, seasons);
    // Cancelled while its requests ran (they end at once): the entry was not
    // scraped and stays as it is.
    if (cancel.load()) {
      stopped = true;
      break;
    }
    // failed takes in both unmatched entries and errors. Continuing with 3 selected and 7 already
    // matched, two matches and one failure give completed 3, matched 9, failed 1.
    if (outcome.match) {
      ++progress.matched;
    } else {
      ++progress.failed;
    }
    ++progress.completed;

    // The event needs an entry even if the stored one was removed meanwhile, so this copy gets the
    // outcome first and is replaced by the stored entry when that is still there.
    LibraryEntry updated = chosen;
    apply_outcome(updated, outcome);
    auto saved = update_library_stores(
        [&](std::vector<LibraryEntry>& entries, std::vector<LibrarySource>& sources) {
          LibraryStoresChanged changed;
          // Positions are looked up anew for each save, since entries and sources may have moved
          // or gone during the requests. Only the stores really changed are flagged.
          if (auto at = find_entry(entries, chosen.id)) {
            apply_outcome(entries[*at], outcome);
            updated = entries[*at];
            changed.entries = true;
          }
          if (auto at = find_source_position(sources, source_id)) {
            sources[*at].scraped_count = progress.completed;
            sources[*at].matched_count = progress.matched;
            changed.sources = true;
          }
          return changed;
        });
    if (!saved) return std::move(saved).error();
    LibraryScrapeProgress step = progress;
    step.state = "running";
    step.current_file = chosen.file_name;
    step.entry = std::move(updated);
    step.message = outcome.failure;
    emit_scrape_progress(app, step);
  }

  LibraryScrapeProgress last = progress;
  if (stopped) {
    // The comparison keeps the unsigned subtraction from wrapping. With total 12 and completed 5,
    // 7 files are left.
    const std::uint64_t left = progress.total > progress.completed ? progress.total - progress.completed : 0;
    const std::string message = "已停止刮削，剩余 " + std::to_string(left) + " 个文件待处理";
    // A source removed meanwhile is left removed.
    auto saved = update_library_source(
        source_id, [&](LibrarySource& stored, const std::vector<LibraryEntry>& entries) {
          // The summary is refreshed first so that the lines after it have the last word: the
          // stopped state, its message and this run's counts replace whatever the summary put
          // there.
          refresh_source_scrape_summary(stored, entries);
          stored.scrape_state = "pending";
          stored.scrape_error = message;
          stored.scraped_count = progress.completed;
          stored.matched_count = progress.matched;
          return false;
        });
    if (!saved) return std::move(saved).error();
    last.state = "cancelled";
    last.message = message;
  } else {
    // Both stay empty when the source was removed meanwhile, and the closing event then says
    // "completed" without a message.
    std::optional<std::string> state;
    std::optional<std::string> error;
    auto saved = update_library_source(
        source_id, [&](LibrarySource& stored, const std::vector<LibraryEntry>& entries) {
          refresh_source_scrape_summary(stored, entries);
          // Set only when the run reached its end; a stopped run keeps the earlier time.
          stored.last_scrape_at = support::unix_now_seconds();
          state = stored.scrape_state;
          error = stored.scrape_error;
          return false;
        });
    if (!saved) return std::move(saved).error();
    // Any summary state but "error" is reported as "completed"; the stored error text, if there is
    // one, goes along as the message.
    last.state = state == std::optional<std::string>("error") ? "error" : "completed";
    last.message = error;
  }
  emit_scrape_progress(app, last);
  return load_library_snapshot();
}

// Takes entries that are already matched too, and has neither events nor a stop flag. Nothing is
// stored until the requests of all entries are done.
CommandResult<LibrarySnapshot> scrape_library(const TmdbServices& services) {
  auto settings = load_tmdb_settings();
  if (!settings) return std::move(settings).error();
  if (support::trim(settings->api_key).empty() || !settings->verified) return tmdb_not_ready();
  auto entries = load_library_entries();
  if (!entries) return std::move(entries).error();
  if (entries->empty()) {
    return support::new_flagged_command_error("library_files_missing", "请先扫描已添加的文件源", false);
  }
  TmdbSearchCache searches;
  TmdbSeasonCache seasons;
  std::vector<std::pair<std::string, EntryOutcome>> outcomes;
  outcomes.reserve(entries->size());
  for (const LibraryEntry& entry : *entries) {
    // Outcomes are kept by id, not by position, because the list may differ when it is read again
    // below.
    outcomes.emplace_back(entry.id, scrape_one(services, *settings, entry, searches, seasons));
  }
  {
    // Held from the second read to the save, so no other holder of this lock can change the
    // entries in between. The block ends before the snapshot is loaded.
    StoreLock entries_lock = lock_library_entries();
    auto current = load_library_entries();
    if (!current) return std::move(current).error();
    std::unordered_map<std::string, std::size_t> positions;
    // try_emplace keeps the first position of a repeated id, the same entry find_entry would
    // choose.
    for (std::size_t i = 0; i < current->size(); ++i) positions.try_emplace((*current)[i].id, i);
    for (const auto& [id, outcome] : outcomes) {
      auto at = positions.find(id);
      if (at != positions.end()) apply_outcome((*current)[at->second], outcome);
    }
    if (auto saved = save_library_entries(*current); !saved) return std::move(saved).error();
  }
  return load_library_snapshot();
}

}  // namespace zoz::library
