// What the provider tests share: the music services double, the services'
// addresses pointing at it, a throttle on a virtual clock (its pauses cost
// no time), an application data folder of the test's own, and small
// makers of replies and tracks.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "doubles/music_services/music_services_double.h"
#include "music/music_records.h"
#include "music_providers/provider_client.h"
#include "support/clock.h"

namespace zoz::testing {

using doubles::music_services::DoubleJson;
using doubles::music_services::MusicServicesDouble;
using doubles::music_services::RecordedRequest;

// Every service of `services` on the double.
music_providers::MusicServices services_on(const MusicServicesDouble& double_services);

class ProviderTest : public ::testing::Test {
 protected:
  ProviderTest();
  ~ProviderTest() override;

  std::filesystem::path data() const { return temp.path() / "roaming" / "com.zoziveded.desktop"; }
  // Writes the track index.
  void write_tracks(const std::vector<music::TrackRow>& tracks);
  std::vector<music::TrackRow> read_tracks();

  TempDir temp;
  MusicServicesDouble services_double;
  support::VirtualClock clock{true};
  music_providers::ProviderThrottle throttle{&clock};
  music_providers::MusicServices services;
};

// A local track as the scan makes it, with the tags given.
music::TrackRow track(const std::string& id, std::optional<std::string> title,
                      std::optional<std::string> artist, std::optional<std::string> album);

// `text` as a callback call: name(...);
std::string callback(const DoubleJson& value);

// A QQ Music song of the search reply.
DoubleJson qq_song(const std::string& mid, const std::string& name, const std::string& singer,
                   std::optional<int> interval = std::nullopt);

// Pairs as [name, value] lists, for comparing with the recorded order.
using Pairs = std::vector<std::pair<std::string, std::string>>;

}  // namespace zoz::testing
