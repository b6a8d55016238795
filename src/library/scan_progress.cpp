#include "library/scan_progress.h"

#include "library/record_json.h"

namespace zoz::library {

std::string library_scan_progress_json(const LibraryScanProgress& progress) {
  JsonWriter out(false);
  out.begin_object();
  out.key("sourceId");
  out.string(progress.source_id);
  out.key("sourceName");
  out.string(progress.source_name);
  out.key("state");
  out.string(progress.state);
  out.key("directoriesVisited");
  out.u64(progress.directories_visited);
  out.key("directoriesQueued");
  out.u64(progress.directories_queued);
  out.key("mediaFound");
  out.u64(progress.media_found);
  out.key("currentDirectory");
  out.optional_string(progress.current_directory);
  out.key("message");
  out.optional_string(progress.message);
  out.end_object();
  return out.take();
}

void emit_library_scan_progress(platform::AppHandle* app, const LibraryScanProgress& progress) {
  if (app == nullptr) return;
  (void)app->emit(kLibraryScanProgressEvent, library_scan_progress_json(progress));
}

}  // namespace zoz::library
