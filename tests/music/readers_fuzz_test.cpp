// The strict readers of the track index, the folder list, the featured
// lists and the scan checkpoint against mutated files, for a bounded time:
// never a crash; a file that does not read gives the store's error and
// stays as it was (the checkpoint is deleted instead); a file that reads
// writes back into a file that reads the same.
#include <chrono>
#include <random>

#include "music/music_stores.h"
#include "music/scan_checkpoint.h"
#include "music_fixture.h"

namespace zoz::music {
namespace {

using testing::MusicTest;

constexpr auto kBudget = std::chrono::milliseconds(1500);
// However busy the machine, a run makes at least this many rounds (about a
// tenth of what the budget gives a quiet one).
constexpr int kMinimumRounds = 200;

std::string mutate(std::string text, std::mt19937& random) {
  static const char kAlphabet[] = "{}[]:,\"\\ -0123456789.eE+nulltruefalse\x01\xFF\xC3\xA9\n\t";
  const int changes = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < changes && !text.empty(); ++i) {
    const std::size_t at = random() % text.size();
    switch (random() % 6) {
      case 0:
        text[at] = kAlphabet[random() % (sizeof kAlphabet - 1)];
        break;
      case 1:
        text.insert(at, 1, kAlphabet[random() % (sizeof kAlphabet - 1)]);
        break;
      case 2:
        text.erase(at, 1 + random() % 8);
        break;
      case 3:
        text.insert(at, text.substr(random() % text.size(), 1 + random() % 24));
        break;
      case 4:
        text.resize(at);
        break;
      default:
        text[at] = static_cast<char>(text[at] ^ (1 << (random() % 8)));
        break;
    }
  }
  return text;
}

class ReadersFuzz : public MusicTest {
 protected:
  // Mutates `seed` until the budget is spent and the minimum is reached;
  // `check` loads the file.
  template <class Check>
  void fuzz(const std::string& name, const std::string& seed, Check check) {
    std::mt19937 random(20261216);
    const auto end = std::chrono::steady_clock::now() + kBudget;
    int rounds = 0;
    int accepted = 0;
    while (rounds < kMinimumRounds || std::chrono::steady_clock::now() < end) {
      const std::string text = mutate(seed, random);
      write(name, text);
      accepted += check(text) ? 1 : 0;
      ++rounds;
    }
    EXPECT_GT(rounds, 100);
    RecordProperty("rounds_" + name, rounds);
    RecordProperty("accepted_" + name, accepted);
  }
};

std::string indented_tracks() {
  TrackRow full = testing::local_track("/m/Album/01 - A - T.mp3", "A", "T", "Album");
  full.cover = "https://c";
  full.duration_ms = 1234;
  full.track_no = 1;
  full.lyric = "[00:01.00]歌\n词";
  full.source_id = "local:/m";
  full.updated_at = "1700000000";
  TrackRow bare = testing::cloud_track("99", "p", std::nullopt, std::nullopt);
  return tracks_store_text({full, bare});
}

TEST_F(ReadersFuzz, TrackIndex) {
  fuzz(kTracksFile, indented_tracks(), [&](const std::string& text) {
    auto loaded = load_music_tracks();
    if (!loaded) {
      EXPECT_TRUE(loaded.error().code == "music_storage_invalid" ||
                  loaded.error().code == "music_storage_read_failed")
          << loaded.error().code;
      EXPECT_EQ(read(kTracksFile), text);
      return false;
    }
    std::vector<TrackRow> again;
    EXPECT_TRUE(parse_tracks_text(tracks_store_text(*loaded), again));
    EXPECT_EQ(again, *loaded);
    return true;
  });
}

TEST_F(ReadersFuzz, FolderList) {
  const std::string seed =
      R"([{"cid":"local:/m","label":"音乐","sourceType":"local","root":"/m","addedAt":9},)"
      R"({"cid":"42","label":"云","addedAt":5},{"cid":"7","label":"x"}])";
  fuzz(kFoldersFile, seed, [&](const std::string& text) {
    auto loaded = load_music_folders();
    if (!loaded) {
      EXPECT_TRUE(loaded.error().code == "music_storage_invalid" ||
                  loaded.error().code == "music_storage_read_failed")
          << loaded.error().code;
      EXPECT_EQ(read(kFoldersFile), text);
      return false;
    }
    // Normalised once: a second load writes nothing and reads the same.
    const std::string written = *read(kFoldersFile);
    EXPECT_EQ(*load_music_folders(), *loaded);
    EXPECT_EQ(*read(kFoldersFile), written);
    return true;
  });
}

TEST_F(ReadersFuzz, FeaturedLists) {
  const std::string seed =
      R"({"albumIds":[1,-2,9223372036854775807],"trackIds":["a","b"],"albumOrderIds":[],"artistOrderIds":[3]})";
  fuzz(kFeaturedFile, seed, [&](const std::string& text) {
    auto loaded = load_music_featured();
    if (!loaded) {
      EXPECT_TRUE(loaded.error().code == "music_storage_invalid" ||
                  loaded.error().code == "music_storage_read_failed");
      EXPECT_EQ(read(kFeaturedFile), text);
      return false;
    }
    EXPECT_TRUE(save_music_featured(*loaded));
    EXPECT_EQ(*load_music_featured(), *loaded);
    return true;
  });
}

TEST_F(ReadersFuzz, ScanCheckpoint) {
  ASSERT_TRUE(save_music_scan_state(
      "local:/m",
      {LocalScanRoot{"/m", "/m", "M", "local:/m"}, CloudScanRoot{std::nullopt, "云端根目录", std::nullopt}},
      {CloudScanRoot{"5", "sub", "c"}}, {"/m", "root"},
      {testing::cloud_track("1", "p", "A", "B")}, 2, "M"));
  const std::string seed = *read(kScanCheckpointFile);
  fuzz(kScanCheckpointFile, seed, [&](const std::string&) {
    auto loaded = load_music_scan_checkpoint();
    EXPECT_TRUE(loaded) << loaded.error().code;  // unreadable content is never an error
    if (!loaded || !*loaded) {
      EXPECT_FALSE(read(kScanCheckpointFile));
      return false;
    }
    return true;
  });
}

}  // namespace
}  // namespace zoz::music
