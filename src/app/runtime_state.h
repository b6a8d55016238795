// The one managed application state, created at start-up before the
// application exists. The command bodies never see it whole: each reaches
// its own area's member by type through the command context, from the
// table `area_states()` makes.
//
// Each member has its own guard. "Shared" members are reference-counted so
// that background tasks can keep a copy after the command that started them
// has answered.
#pragma once

#include <memory>
#include <string>

#include "ai_subtitles/job_table.h"
#include "app/legacy_migration.h"
#include "app/open_arguments.h"
#include "app/playback_window_registry.h"
#include "cache/cache_folders.h"
#include "cloudqel/cloud_state.h"
#include "command/area_states.h"
#include "coreqel/frame_capture_sessions.h"
#include "coreqel/playback_core_registry.h"
#include "library/library_jobs.h"
#include "music/music_jobs.h"
#include "support/guarded.h"

namespace zoz::app {

struct RuntimeState {
  // The playback-core session of each playback window.
  std::shared_ptr<coreqel::PlaybackCoreRegistry> playback_core_registry =
      std::make_shared<coreqel::PlaybackCoreRegistry>();
  // Library sources being scanned (a second scan of one is refused) and the
  // cancel request of the running library scrape.
  library::LibraryJobs library_jobs;
  // Cancel request of music jobs, and the flag of the running music scan.
  music::MusicJobs music_jobs;
  // Unix seconds of the last migration-status report.
  MigrationStatusTime migration_status_generated_at;
  // Launch arguments waiting to be taken by the page.
  PendingOpenArguments pending_open_arguments;
  // The cloud session and its caches; start-up restores the saved session
  // into it with cloudqel::restore_saved_cloud_session.
  cloudqel::CloudState cloud;
  // The media of each playback window.
  PlaybackWindowRegistry playback_windows;
  // How the frame capture of the local media finds the windows' playback
  // sessions.
  coreqel::CoreFrameSessions frame_sessions;
  // Clearing the temporary cache is refused while AI-subtitle jobs run.
  cache::AiSubtitleJobsCheck ai_subtitle_jobs{&ai_subtitles::ai_subtitle_jobs_running};

  // The members the command bodies reach, each under its own type. An area
  // whose bodies need a member adds it here.
  command::AreaStates area_states() {
    command::AreaStates states;
    states.add(*playback_core_registry)
        .add(migration_status_generated_at)
        .add(pending_open_arguments)
        .add(cloud)
        .add(playback_windows)
        .add(library_jobs)
        .add(music_jobs)
        .add<local::PlaybackFrameSessions>(frame_sessions)
        .add(ai_subtitle_jobs);
    return states;
  }
};

}  // namespace zoz::app
