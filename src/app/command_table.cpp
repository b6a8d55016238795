#include "app/command_table.h"

#include <vector>

#include "ai_subtitles/command_rows.h"
#include "app/command_rows.h"
#include "cache/command_rows.h"
#include "cloudqel/command_rows.h"
#include "coreqel/command_rows.h"
#include "library/command_rows.h"
#include "local/command_rows.h"
#include "music/command_rows.h"
#include "music_providers/command_rows.h"
#include "subtitles/command_rows.h"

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

}  // namespace

command::CommandRows command_table() {
  // Never destroyed: tasks may still run their rows while the process exits.
  static const auto* table = new std::vector<command::CommandRow>(join_area_rows());
  return *table;
}

}  // namespace zoz::app
