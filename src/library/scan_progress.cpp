/*
 * Pairs each member of a progress record with its outside name in one shared table, and sends the
 * record as an event whose payload is its text.
 */
#include "library/scan_progress.h"

#include "library/record_json.h"

namespace zoz::library {

const support::RecordTable<LibraryScanProgress>& record_table(
    support::RecordTag<LibraryScanProgress>) {
  using P = LibraryScanProgress;
  using support::field;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. Each quoted name is bound to the member beside it.
  static const support::RecordTable<P> table(
      "LibraryScanProgress", {
                                 field<&P::source_id>("sourceId"),
                                 field<&P::source_name>("sourceName"),
                                 field<&P::state>("state"),
                                 field<&P::directories_visited>("directoriesVisited"),
                                 field<&P::directories_queued>("directoriesQueued"),
                                 field<&P::media_found>("mediaFound"),
                                 field<&P::current_directory>("currentDirectory"),
                                 field<&P::message>("message"),
                             });
  return table;
}

std::string library_scan_progress_json(const LibraryScanProgress& progress) {
  return record_json_text(progress);
}

void emit_library_scan_progress(platform::AppHandle* app, const LibraryScanProgress& progress) {
  // The test comes before the text is built, so a call without an application does no work.
  if (app == nullptr) return;
  (void)app->emit(kLibraryScanProgressEvent, library_scan_progress_json(progress));
}

}  // namespace zoz::library
