// The music library's two measured paths, each beside its floor in the
// same run, interleaved:
//
//   music_bench [files=20000] [tracks=50000] [rounds=5] [folder]
//
// - the scan of a local folder of generated audio files (one short tone
//   made by ffmpeg, hard-linked under every name), from the folder list to
//   the saved index, against `find -type f -printf '%s %T@ %p\n'` over the
//   same tree (the walk also reads each file's size and time);
// - `music_get_snapshot` over an index of `tracks` tracks, against reading
//   and parsing the same music-tracks.json (`load_music_tracks`).
// The page cache is warm for every measurement. Each scan also reports its
// stages (`MusicScanTimings`): the breakdown is printed as medians per
// stage, and the load average is printed before and after each part (the
// machine may be shared; the ratios to the interleaved floors are the
// figures to compare).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cloudqel/cloud_state.h"
#include "common/recording_app.h"
#include "music/music_scan.h"
#include "music/music_stores.h"
#include "music/music_views.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zoz;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sorts its own copy, so the callers' lists keep their round order, which ratio_summary needs for
// pairing. It needs at least one value; for an even number it answers the upper of the two middle
// ones.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The median of the rounds' ratios (each round's measure over its own
// floor), with the lowest and highest.
std::string ratio_summary(const std::vector<double>& measured, const std::vector<double>& floor) {
  // Pairs the values by round, so floor needs an entry for each measured one. This can differ from
  // dividing the medians: measures 2, 9, 4 over floors 1, 3, 4 give ratios 2, 3, 1 and a median of
  // 2, while the medians 4 and 3 give 1.33.
  std::vector<double> ratios;
  for (std::size_t i = 0; i < measured.size(); ++i) ratios.push_back(measured[i] / floor[i]);
  char text[96];
  std::snprintf(text, sizeof text, "round by round %.2f x (%.2f to %.2f)", median(ratios),
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
  return text;
}

std::string load_average() {
  // Only the first three fields are taken. If the file can't be read the strings stay empty and
  // the benchmark goes on.
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The medians of each stage over the rounds, and what they add up to.
void print_stages(const char* title, const std::vector<music::MusicScanTimings>& runs,
                  double total) {
  // Ties a printed label to a field of the timings through a member pointer, so one loop can
  // handle every stage.
  struct Stage {
    const char* name;
    double music::MusicScanTimings::*member;
  };
  // A stage is printed and enters the sum only through a row here, so a new timing field needs its
  // own row.
  static constexpr Stage kStages[] = {
      {"setup (folders, checkpoint load)", &music::MusicScanTimings::setup},
      {"walk (read, build, events)", &music::MusicScanTimings::walk},
      {"checkpoint encode", &music::MusicScanTimings::checkpoint_encode},
      {"checkpoint write (synced; waited)", &music::MusicScanTimings::checkpoint_write},
      {"index read and parse (waited)", &music::MusicScanTimings::index_read},
      {"merge", &music::MusicScanTimings::merge},
      {"index encode", &music::MusicScanTimings::index_encode},
      {"index write (synced)", &music::MusicScanTimings::index_write},
      {"finish (free, clear, event)", &music::MusicScanTimings::finish},
  };
  // Reads the last run, so the list must not be empty. The save count is from that round alone,
  // unlike the medians below it.
  std::printf("%s (medians; %ju checkpoint saves in the last round):\n", title,
              static_cast<std::uintmax_t>(runs.back().checkpoint_saves));
  double sum = 0;
  for (const Stage& stage : kStages) {
    std::vector<double> values;
    for (const auto& run : runs) values.push_back(run.*stage.member);
    // Each stage's median may come from a different round, so the sum need not match total, the
    // median of the whole scans, and the percentages need not reach 100.
    const double m = median(values);
    sum += m;
    std::printf("  %-34s %7.3f s  %5.1f %%\n", stage.name, m, 100.0 * m / total);
  }
  std::printf("  %-34s %7.3f s of %.3f s\n", "sum of the stage medians", sum, total);
  // Kept out of the sum because this write runs beside the merge and the index encoding; adding it
  // would count the same time twice.
  std::vector<double> write;
  for (const auto& run : runs) write.push_back(run.last_save_write);
  std::printf("  %-34s %7.3f s (beside the merge and the index encoding)\n",
              "last checkpoint write, own time", median(write));
}

std::size_t make_tree(const fs::path& root, std::size_t files) {
  // The tone lies beside root, not in it, so neither find nor the scan meets it. Being under the
  // same base also suits hard links, which can't cross filesystems.
  const fs::path tone = root.parent_path() / "tone.mp3";
  const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=0.3 '" +
                              tone.string() + "'";
  if (std::system(command.c_str()) != 0) return 0;
  std::size_t made = 0;
  // Each album takes 20 songs and each artist 10 albums, so 20000 files make 100 artists and 1000
  // albums. Every level checks the count, so the last folder may be partly filled.
  for (int artist = 0; made < files; ++artist) {
    for (int album = 0; album < 10 && made < files; ++album) {
      const fs::path folder =
          root / ("Artist " + std::to_string(artist)) / ("Album " + std::to_string(album));
      fs::create_directories(folder);
      for (int n = 1; n <= 20 && made < files; ++n, ++made) {
        // The song number runs on across folders, so each name is unique: the file made at count
        // 25 is "06 - Artist 0 - Song 25.mp3" in Album 1.
        const std::string name = (n < 10 ? "0" : "") + std::to_string(n) + " - Artist " +
                                 std::to_string(artist) + " - Song " + std::to_string(made) + ".mp3";
        // Filesystems limit the links to one file, about 65000 on ext4. A refused link ends the
        // work early, and main stops on the short count.
        if (::link(tone.c_str(), (folder / name).c_str()) != 0) return made;
      }
      // A cover and a text file beside the songs, as real folders have.
      std::FILE* cover = std::fopen((folder / "cover.jpg").c_str(), "w");
      if (cover) std::fclose(cover);
    }
  }
  return made;
}

std::size_t run_find(const fs::path& root) {
  const std::string command = "find '" + root.string() + "' -type f -printf '%s %T@ %p\\n'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  std::size_t lines = 0;
  // Reading to the end makes find list and format the whole tree within the timed span. There is
  // one line per file, so counting newlines counts files.
  for (int ch; (ch = std::fgetc(pipe)) != EOF;) lines += ch == '\n';
  ::pclose(pipe);
  return lines;
}

std::vector<music::TrackRow> generated_index(std::size_t count) {
  std::vector<music::TrackRow> tracks;
  tracks.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    music::TrackRow t;
    // Track 250 belongs to Artist 1 and Album 12 as number 11. Album numbers run on across
    // artists, so no two artists share an album name.
    const std::string artist = "Artist " + std::to_string(i / 200);
    const std::string album = "Album " + std::to_string(i / 20);
    t.file_id = "local:/music/" + artist + "/" + album + "/" + std::to_string(i) + ".flac";
    t.name = std::to_string(i % 20 + 1) + " - " + artist + " - Song " + std::to_string(i) + ".flac";
    t.title = "Song " + std::to_string(i);
    t.artist = artist;
    t.artist_display = artist;
    t.album = album;
    t.format = "flac";
    t.track_no = static_cast<std::uint32_t>(i % 20 + 1);
    t.state = "tagged";
    t.size = 30'000'000 + i;
    t.parent_id = "/music/" + artist + "/" + album;
    // Drops the six characters of "local:", leaving the plain path.
    t.path = t.file_id.substr(6);
    t.source_type = "local";
    t.source_id = "local:/music";
    t.updated_at = "1700000000";
    // Covers on every third track and lyrics on every seventh give records of different lengths;
    // track 21 has both.
    if (i % 3 == 0) t.cover = "https://img.example/covers/" + std::to_string(i) + ".jpg";
    if (i % 7 == 0) t.lyric = "[00:01.00]第一行\n[00:05.00]第二行\n[00:09.00]第三行";
    tracks.push_back(std::move(t));
  }
  return tracks;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t files = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
  const std::size_t track_count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 50000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  const fs::path base = argc > 4 ? fs::path(argv[4]) : fs::temp_directory_path() / "zoz-music-bench";
  // Whatever folder is given as the fourth argument is emptied here and removed again at the end,
  // so it must hold nothing worth keeping. This also clears what a run that stopped early left
  // behind.
  fs::remove_all(base);
  fs::create_directories(base);
  ::setenv("APPDATA", (base / "roaming").c_str(), 1);
  const fs::path root = base / "Music";

  auto start = Clock::now();
  const std::size_t made = make_tree(root, files);
  std::printf("tree: %zu audio files made in %.2f s\n", made, seconds_since(start));
  if (made != files) return 1;
  run_find(root);  // warms the caches

  const std::string cid = "local:" + root.string();
  // Stored before the first scan, since music_scan_source is given only the id and not the path.
  if (!music::save_music_folders({{cid, "Music", music::kLocalSourceType, root.string(), 1}})) return 1;
  cloudqel::CloudState cloud;
  testing::RecordingApp app;
  std::atomic<bool> cancel{false};
  std::atomic<bool> running{false};
  // The environment points at this one object, so it is cleared before each scan and copied into
  // the round's list right after it.
  music::MusicScanTimings timings;
  music::MusicScanEnv env{cancel, running, cloud, app, nullptr, &timings};
  const fs::path index = base / "roaming" / "com.zoziveded.desktop" / music::kTracksFile;

  std::vector<double> find_s, scan_s, rescan_s;
  std::vector<music::MusicScanTimings> scan_stages, rescan_stages;
  std::printf("load average before the scans: %s\n", load_average().c_str());
  for (int round = 0; round < rounds; ++round) {
    start = Clock::now();
    const std::size_t found = run_find(root);
    find_s.push_back(seconds_since(start));
    // Without the index every song counts as new, which makes this the fresh scan; the second scan
    // of the round then meets the index this one saved.
    fs::remove(index);
    timings = {};
    start = Clock::now();
    auto scanned = music::music_scan_source(env, cid);
    scan_s.push_back(seconds_since(start));
    scan_stages.push_back(timings);
    // The added count must equal the songs alone, so the covers beside them must not be taken for
    // tracks.
    if (!scanned || scanned->added != files) {
      std::printf("scan failed\n");
      return 1;
    }
    timings = {};
    start = Clock::now();
    auto again = music::music_scan_source(env, cid);  // merged with the stored index
    rescan_s.push_back(seconds_since(start));
    rescan_stages.push_back(timings);
    // An unchanged tree must add nothing. find also lists the covers, 21000 files for 20000 songs,
    // so its count is only checked for falling short.
    if (!again || again->added != 0 || found < files) return 1;
  }
  std::printf("load average after the scans: %s\n", load_average().c_str());
  const double find_m = median(find_s);
  const double scan_m = median(scan_s);
  // The rate counts songs and leaves out the covers find lists too, so all three rates share one
  // numerator.
  std::printf("find -printf size, time, path: %.3f s (%.0f files/s)\n", find_m, made / find_m);
  std::printf("music scan, fresh index:       %.3f s (%.0f files/s), %.2f x find; %s\n", scan_m,
              made / scan_m, scan_m / find_m, ratio_summary(scan_s, find_s).c_str());
  std::printf("music scan, over its index:    %.3f s (%.0f files/s), %.2f x find; %s\n",
              median(rescan_s), made / median(rescan_s), median(rescan_s) / find_m,
              ratio_summary(rescan_s, find_s).c_str());
  print_stages("fresh index, by stage", scan_stages, scan_m);
  print_stages("over its index, by stage", rescan_stages, median(rescan_s));

  // The snapshot over a large index.
  if (!music::save_music_tracks(generated_index(track_count))) return 1;
  // The generated tracks have replaced the scans' index in the same file, so this size is that of
  // the large index.
  std::printf("index: %zu tracks, %ju bytes\n", track_count,
              static_cast<std::uintmax_t>(fs::file_size(index)));
  std::printf("load average before the snapshots: %s\n", load_average().c_str());
  std::vector<double> load_s, snapshot_s;
  std::size_t answer_bytes = 0;
  for (int round = 0; round < rounds; ++round) {
    start = Clock::now();
    auto loaded = music::load_music_tracks();
    load_s.push_back(seconds_since(start));
    // A short list would make the floor too fast and the ratio meaningless, so a wrong count ends
    // the run.
    if (!loaded || loaded->size() != track_count) return 1;
    start = Clock::now();
    auto snapshot = music::music_get_snapshot();
    snapshot_s.push_back(seconds_since(start));
    if (!snapshot) return 1;
    answer_bytes = snapshot->text.size();
  }
  std::printf("load average after the snapshots: %s\n", load_average().c_str());
  const double load_m = median(load_s);
  const double snapshot_m = median(snapshot_s);
  std::printf("read and parse music-tracks.json: %.3f s\n", load_m);
  std::printf("music_get_snapshot:               %.3f s (%zu bytes), %.2f x the floor; %s\n",
              snapshot_m, answer_bytes, snapshot_m / load_m,
              ratio_summary(snapshot_s, load_s).c_str());
  // Reached only after a full run; the early returns above leave the folder in place.
  fs::remove_all(base);
  return 0;
}
