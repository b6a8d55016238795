// What the window-job tests share: a medium made by the ffmpeg tool, an
// application data folder of the test's own, the stand-in recognition tool
// found through ZOZIVEDED_VIDEOCAPTIONER_BIN and steered through its
// control file, and readings of the events and of the tool's log.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai_subtitles/ai_request.h"
#include "common/recording_app.h"
#include "common/temp_dir.h"
#include "common/env_guard.h"
#include "support/json.h"

namespace zoz::ai_subtitles::job_testing {

namespace fs = std::filesystem;

// A 130-second video (64x48 picture, a 440 Hz tone as its sound), made once
// per test run.
fs::path speech_video();

class WindowJobTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Replaces the stand-in's control file; the log entry is kept.
  void control(support::Json switches);
  AiSubtitleRequest request(std::string id, double start = 0,
                            std::optional<double> window = std::nullopt);
  support::CommandResult<AiSubtitleWindowResult> generate(const AiSubtitleRequest& request);

  // The "ai-subtitle-progress" payloads so far, and their states.
  std::vector<support::Json> progress();
  std::vector<std::string> states();
  void forget_events();
  // One entry per run of the stand-in: {"argv": [...], "env": {...}}.
  std::vector<support::Json> tool_log();

  fs::path app_data() const;
  fs::path temp_area() const;
  fs::path window_dir(const AiSubtitleRequest& request, double window_seconds = 300) const;
  // Every path under the folder, relative to it.
  static std::vector<std::string> listing(const fs::path& folder);

  // The folder APPDATA names, inside `dir`; set before SetUp to change it.
  std::string appdata_folder = "appdata";
  zoz::testing::TempDir dir;
  zoz::testing::EnvGuard env;
  zoz::testing::RecordingApp app;
  fs::path media;
  fs::path control_file;
  fs::path log_file;
  std::size_t forgotten_events = 0;
};

}  // namespace zoz::ai_subtitles::job_testing
