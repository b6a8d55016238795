#include "app/command_table.h"

#include <vector>

#include "ai_subtitles/ai_request.h"
#include "ai_subtitles/command_rows.h"
#include "app/command_rows.h"
#include "app/open_arguments.h"
#include "app/playback_window_registry.h"
#include "cache/command_rows.h"
#include "cloudqel/command_rows.h"
#include "command/command.h"
#include "coreqel/command_rows.h"
#include "library/command_rows.h"
#include "library/library_rematch.h"
#include "library/library_scrape.h"
#include "library/scan_progress.h"
#include "local/command_rows.h"
#include "local/local_scan.h"
#include "music/command_rows.h"
#include "music/music_records.h"
#include "music/music_scan.h"
#include "music_providers/command_rows.h"
#include "platform/dropped_inputs.h"
#include "platform/shell.h"
#include "subtitles/command_rows.h"
#include "subtitles/subtitle_files.h"

namespace zoz::app {
namespace {

// The table is the areas' lists one after the other, in this order, each
// list in table order. A new area adds its list at its place here.
std::vector<command::CommandRow> join_area_rows() {
  const command::CommandRows areas[] = {
      app::command_rows(),           // the application: start-up, windows, client state
      coreqel::command_rows(),       // the playback core
      local::command_rows(),         // local media and the media workers
      cache::command_rows(),         // the cache folders and the image cache
      cloudqel::command_rows(),      // the cloud session, cloud media and cloud files
      library::command_rows(),       // the video library
      music::command_rows(),         // the music library and its providers
      music_providers::command_rows(),
      subtitles::command_rows(),     // online subtitles
      ai_subtitles::command_rows(),  // AI subtitles
  };
  std::vector<command::CommandRow> table;
  for (command::CommandRows rows : areas) table.insert(table.end(), rows.begin(), rows.end());
  return table;
}

// Each event by the name its sender uses, with the payload it writes.
const command::EventRow kEvents[] = {
    command::event<std::vector<std::string>>(kOpenArgumentsEvent),
    command::event<platform::RefusedInputs>(platform::kRefusedInputsEvent),
    command::event<PlaybackWindowMedia>(kPlaybackWindowMediaUpdated),
    command::event<local::LocalScanProgress>(local::kLocalScanProgressEvent),
    command::event<library::LibraryScanProgress>(library::kLibraryScanProgressEvent),
    command::event<library::LibraryScrapeProgress>(library::kLibraryScrapeProgressEvent),
    command::event<library::LibraryRematchProgress>(library::kLibraryRematchProgressEvent),
    command::event<music::MusicScanProgress>(music::kMusicScanProgressEvent),
    command::event<subtitles::SubtitleDownloadProgress>(subtitles::kDownloadProgressEvent),
    command::event<ai_subtitles::AiSubtitleProgress>(ai_subtitles::kProgressEvent),
    command::event<platform::DroppedFiles>(platform::kDragDropEvent),
    command::event<void>(platform::kCloseRequestedEvent),
    command::event<platform::WindowSize>(platform::kResizedEvent),
};

}  // namespace

std::span<const command::EventRow> event_table() { return kEvents; }

command::CommandRows command_table() {
  // Never destroyed: tasks may still run their rows while the process exits.
  static const auto* table = new std::vector<command::CommandRow>(join_area_rows());
  return *table;
}

}  // namespace zoz::app
