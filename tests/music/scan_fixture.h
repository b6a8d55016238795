// A music scan's surroundings for tests: the music test's data folder, a
// signed-in cloud state against the cloud double's drive (virtual clock,
// so the listing gap costs no time), a recording application handle and
// the two flags.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "cloudqel/cloud_fixture.h"
#include "common/recording_app.h"
#include "doubles/cloud/cloud_drive.h"
#include "music/music_scan.h"
#include "music/music_stores.h"
#include "music_fixture.h"
#include "support/json.h"

namespace zoz::testing {

inline constexpr const char* kOpenFilesRoute = "/open-api/open/ufile/files";

class ScanTest : public MusicTest {
 protected:
  ScanTest() {
    cloud.store_signed_in(7200);
    state = cloud.restore();
  }

  music::MusicScanEnv& env() {
    if (!env_) env_ = std::make_unique<music::MusicScanEnv>(
                   music::MusicScanEnv{cancel, running, *state, app, nullptr});
    return *env_;
  }

  // The payloads of "music://scan-progress", in order.
  std::vector<support::Json> progress() {
    std::vector<support::Json> out;
    for (const RecordedEvent& event : app.events()) {
      if (event.event == music::kMusicScanProgressEvent) {
        out.push_back(*support::parse_json(event.payload_json));
      }
    }
    return out;
  }

  void set_folders(const std::vector<music::MusicFolder>& folders) {
    ASSERT_TRUE(music::save_music_folders(folders));
  }
  static music::MusicFolder local_folder(const std::filesystem::path& root,
                                         const std::string& label, std::uint64_t added = 1) {
    return {"local:" + root.string(), label, music::kLocalSourceType, root.string(), added};
  }
  static music::MusicFolder cloud_folder(const std::string& cid, const std::string& label,
                                         std::uint64_t added = 1) {
    return {cid, label, music::kCloudSourceType, std::nullopt, added};
  }
  std::vector<music::TrackRow> index() {
    auto tracks = music::load_music_tracks();
    EXPECT_TRUE(tracks);
    return tracks ? *tracks : std::vector<music::TrackRow>{};
  }

  CloudFixture cloud;
  doubles::CloudDrive drive{cloud.cloud};
  std::unique_ptr<cloudqel::CloudState> state;
  RecordingApp app;
  std::atomic<bool> cancel{false};
  std::atomic<bool> running{false};

 private:
  std::unique_ptr<music::MusicScanEnv> env_;
};

}  // namespace zoz::testing
