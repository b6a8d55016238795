// The video library's hot paths, each timed beside a floor measured in the
// same run, interleaved (floor, subject, floor, subject, ...), medians of
// the rounds:
//
//   library_bench names [names=100000] [rounds=7]
//     parse_release_name over generated release names, against splitting
//     the same names into tokens and lower-casing them.
//   library_bench snapshot [entries=20000] [rounds=7]
//     the answer of get_library_snapshot (its compact JSON text) over a
//     library.json of that many entries, against reading and parsing the
//     same file.
//   library_bench refresh [entries=20000] [rounds=5]
//     refresh_library_index over that many local entries (real files in
//     folders of 100), against a stat of the same files.
//
// Without arguments it runs all three. Data lives in a throw-away folder
// under $TMPDIR (or /tmp), removed at the end.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "library/index_refresh.h"
#include "library/library_snapshot.h"
#include "library/library_sources.h"
#include "library/library_store.h"
#include "library/release_name.h"
#include "local/local_paths.h"
#include "support/json.h"
#include "support/json_store.h"
#include "support/text.h"

namespace fs = std::filesystem;
using namespace zoz;
using Clock = std::chrono::steady_clock;

namespace {

// Reads the steady clock, so setting the system time during a run can't distort or reverse an
// interval.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes its own copy, so sorting leaves the caller's list in round order. With 7 values it answers
// index 3, the true middle; with 4 it answers index 2, the upper of the two middle ones. The list
// must hold at least one value, so the rounds must be 1 or more.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The calling thread's processor time in seconds: on a shared machine the
// wall time also counts the waits for a processor.
double thread_seconds() {
  // This clock counts only the thread that asks, so work a subject hands to other threads shows up
  // in its wall time but not here.
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  // Whole seconds and nanoseconds are joined into one number: 2 s and 500000000 ns become 2.5.
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The two medians are taken separately, so they may come from different rounds. A wall time well
// above the processor time points to waiting, on the disk, on a processor or on another thread.
struct Timing {
  double wall = 0;  // median seconds
  double cpu = 0;   // median processor seconds of the thread
};

// Runs floor and subject alternately; answers their medians.
template <class Floor, class Subject>
std::pair<Timing, Timing> interleaved(int rounds, Floor floor, Subject subject) {
  // One list per side and clock, each gaining exactly one value per round.
  std::vector<double> floor_wall, floor_cpu, subject_wall, subject_cpu;
  // Alternating within each round lets a slow change in the machine's load fall on both sides
  // about equally, which keeps their ratio steadier than two separate blocks of rounds would.
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    // The wall clock starts before the processor clock and is read after it, so the wall interval
    // encloses the processor interval. Keep this nesting the same for floor and subject, or their
    // figures carry different overheads.
    double cpu = thread_seconds();
    floor();
    floor_cpu.push_back(thread_seconds() - cpu);
    floor_wall.push_back(seconds_since(start));
    // Both clocks are started afresh, so storing the floor's figures is not charged to the
    // subject.
    start = Clock::now();
    cpu = thread_seconds();
    subject();
    subject_cpu.push_back(thread_seconds() - cpu);
    subject_wall.push_back(seconds_since(start));
  }
  return {Timing{median(floor_wall), median(floor_cpu)},
          Timing{median(subject_wall), median(subject_cpu)}};
}

std::string shown(const Timing& timing) {
  // snprintf cuts off anything past 63 characters instead of overrunning the buffer. A Timing of
  // 0.0425 and 0.041 gives "42.5 ms (processor 41.0 ms)".
  char text[64];
  std::snprintf(text, sizeof text, "%.1f ms (processor %.1f ms)", timing.wall * 1e3,
                timing.cpu * 1e3);
  return text;
}

void print_load() {
  double load[3] = {0, 0, 0};
  // getloadavg answers how many averages it filled in, so the line is printed only when all three
  // are there and is left out otherwise.
  if (::getloadavg(load, 3) == 3) {
    std::printf("load average: %.2f %.2f %.2f on %ld processors\n", load[0], load[1], load[2],
                ::sysconf(_SC_NPROCESSORS_ONLN));
  }
}

// A folder of the run's own, gone at the end.
class Scratch {
 public:
  // Besides making the folder, this points APPDATA at its "roaming" subfolder for the whole
  // process. A benchmark must therefore create its Scratch before it saves or loads any store.
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X's inside this very string, so it
    // needs writable characters, and path_ may be set only after the call.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/library-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    ::setenv("APPDATA", (path_ / "roaming").c_str(), 1);
  }
  // Setting LIBRARY_BENCH_KEEP to anything, even an empty value, leaves the data in place and
  // prints where it is.
  ~Scratch() {
    if (std::getenv("LIBRARY_BENCH_KEEP")) {
      std::printf("data kept in %s\n", path_.c_str());
      return;
    }
    // With an error code remove_all reports a failure without throwing; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// ---- names -----------------------------------------------------------------

std::vector<std::string> generated_names(std::size_t count) {
  const char* titles[] = {"The.Dark.Knight", "Spirited.Away", "流浪地球", "Heat", "Inception",
                          "Mad.Max.Fury.Road", "让子弹飞", "The Grand Budapest Hotel",
                          "Blade.Runner.2049", "Parasite"};
  const char* shows[] = {"Breaking.Bad", "The.Office", "Chainsaw Man", "三体", "Game.of.Thrones"};
  const char* tails[] = {"1080p.BluRay.x264-GROUP", "2160p.WEB-DL.DDP5.1.HDR.HEVC",
                         "720p.HDTV.x264", "BluRay.REMUX.AVC.DTS-HD.MA", "中英双字",
                         "WEBRip.AAC", "Extended.Cut.1080p"};
  const char* extensions[] = {"mkv", "mp4", "ts", "avi"};
  // The seed is fixed and the standard defines this generator's sequence, so the same count gives
  // the same names in each run and timings can be compared between builds.
  std::mt19937 random(20260101);
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // One draw decides the whole name through different divisors and remainders. A pick of 9 has 9
    // % 8 = 1, show 9 / 8 % 5 = 1, season 1, episode 19, tail 0 and extension 9 / 7 % 4 = 1,
    // giving "The.Office.S01E19.1080p.BluRay.x264-GROUP.mp4".
    const unsigned pick = random();
    const std::string show = shows[pick / 8 % 5];
    const std::string title = titles[pick / 8 % 10];
    // Seasons stay within 1 to 9 because the forms below put a literal "0" in front of them; a 10
    // would come out as "S010". Episodes run from 10 to 49 and need no padding.
    const std::string season = std::to_string(1 + pick % 9);
    const std::string episode = std::to_string(10 + pick % 40);
    std::string name;
    // Half the names in the older forms, half in those of real downloads:
    // NxM, anime numbering behind group tags, several episodes, spelled
    // markers, years in titles, language tags, obfuscated names.
    switch (pick % 8) {
      case 0:
        // Dividing by 80 takes out the 8 forms and 10 titles already drawn from the pick, so the
        // tail varies independently of both. The show form below divides by 40 for the same
        // reason, 8 forms times 5 shows.
        name = title + "." + std::to_string(1950 + pick % 75) + "." + tails[pick / 80 % 7];
        break;
      case 1:
        name = show + ".S0" + season + "E" + episode + "." + tails[pick / 40 % 7];
        break;
      case 2:
        name = "[字幕组] " + show + " 第" + std::to_string(1 + pick % 5) + "季 " +
               std::to_string(1 + pick % 24);
        break;
      case 3:
        name = "美剧 " + title + " " + std::to_string(1990 + pick % 35);
        break;
      case 4:
        // The halves are split by pick / 8 because pick % 8 is fixed within a case, so pick % 2
        // would choose the same branch each time. Pick 4 gives
        // "Breaking.Bad.5x14.Episode.Title.720p"; pick 12 gives
        // "The.Office.S04E22E23.1080p.WEB-DL", with two consecutive episodes.
        name = pick / 8 % 2 == 0 ? show + "." + season + "x" + episode + ".Episode.Title.720p"
                                 : show + ".S0" + season + "E" + episode + "E" +
                                       std::to_string(11 + pick % 40) + ".1080p.WEB-DL";
        break;
      case 5:
        name = "[HorribleSubs] " + show + " - " + std::to_string(100 + pick % 900) +
               " [720p][ABCD1234]";
        break;
      case 6:
        // The second branch is one constant name holding two years, so it occurs many times in a
        // large list.
        name = pick / 8 % 2 == 0 ? show + " Season " + season + " Episode " + episode
                                 : "2001.A.Space.Odyssey.1968.German.AC3D.DL.720p";
        break;
      default:
        name = pick / 8 % 2 == 0 ? std::to_string(160000 + pick % 9999) + "_0" + season
                                 : "Parks_and_Recreation-s0" + season + "-e" + episode;
        break;
    }
    names.push_back("/media/影视/" + name + "." + extensions[pick / 7 % 4]);
  }
  return names;
}

// The floor: the same names split into tokens and lower-cased.
std::size_t split_and_lower(const std::vector<std::string>& names) {
  std::size_t tokens = 0;
  for (const std::string& name : names) {
    // The stem is only a view, so each token is cut out without copying and the one new string per
    // token comes from the lower-casing.
    std::string_view stem = library::release_name_stem(name);
    std::size_t start = std::string_view::npos;
    // The loop runs one step past the last character, and that step acts as a separator closing
    // the final token. The size test stands first so that stem[pos] is not read there. All
    // separators are ASCII, so a multi-byte UTF-8 character is never cut.
    for (std::size_t pos = 0; pos <= stem.size(); ++pos) {
      const bool split = pos == stem.size() || std::string_view("()-.[]_{} ").find(stem[pos]) !=
                                                   std::string_view::npos;
      if (split) {
        // A start of npos means no token is open, so neighbouring separators add nothing: "[a] b"
        // counts two tokens, "a" and "b".
        if (start != std::string_view::npos) {
          // Counting through the lowered text's size makes the conversion's result part of the
          // answer.
          tokens += local::unicode_lowercase(stem.substr(start, pos - start)).size() > 0;
        }
        start = std::string_view::npos;
      } else if (start == std::string_view::npos) {
        start = pos;
      }
    }
  }
  return tokens;
}

void bench_names(std::size_t count, int rounds) {
  // Generated once, outside the timed parts, so both sides work on the same strings and neither
  // pays for building them.
  const std::vector<std::string> names = generated_names(count);
  // A checksum of title lengths plus names with a season or episode. It makes the parsers' results
  // used, and because the names are fixed, a different value for the same count means that parsing
  // results changed.
  std::size_t kept = 0;
  std::size_t tokens = 0;
  auto [floor, subject] = interleaved(
      rounds, [&] { tokens = split_and_lower(names); },
      [&] {
        // Reset in each round, so the printed checksum covers one pass whatever the number of
        // rounds.
        kept = 0;
        for (const std::string& name : names) {
          kept += library::parse_release_name(name).title.size();
          kept += library::parse_season_episode(name).has_value();
        }
      });
  std::printf("names: %zu names, %zu tokens\n", names.size(), tokens);
  std::printf("  floor (split + lower-case): %s, %.0f names/s\n", shown(floor).c_str(),
              static_cast<double>(count) / floor.wall);
  // One name here means both parser calls, so the rate is that of the pair.
  std::printf("  parse_release_name + parse_season_episode: %s, %.0f names/s (goal >= 100000)\n",
              shown(subject).c_str(), static_cast<double>(count) / subject.wall);
  std::printf("  ratio subject/floor: %.2f (checksum %zu)\n", subject.wall / floor.wall, kept);
}

// ---- snapshot --------------------------------------------------------------

library::LibraryEntry realistic_entry(std::size_t i, const std::string& folder) {
  library::LibraryEntry entry;
  const std::string name = "Film." + std::to_string(i) + ".2019.1080p.BluRay.x264.mkv";
  entry.source_id = "local:" + folder;
  entry.source_type = "local";
  // A hundred entries share a folder, the same grouping bench_refresh uses for its real files.
  // Entry 250 under "/media" lies at "/media/2/Film.250.2019.1080p.BluRay.x264.mkv".
  entry.source_path = folder + "/" + std::to_string(i / 100) + "/" + name;
  // The id contains the path, so code that changes source_path has to build the id again, as
  // bench_refresh does.
  entry.id = entry.source_id + "|" + entry.source_path;
  entry.file_name = name;
  entry.directory = std::to_string(i / 100);
  entry.size = 1'500'000'000 + i;
  entry.metadata.media_role = "main";
  entry.metadata.technical.resolution = "1080P";
  entry.metadata.technical.video_codec = "H.264";
  entry.added_at = 1'700'000'000 + i;
  // Even entries carry the long metadata and odd ones little more than the file name, so the
  // stored list mixes large and small records.
  if (i % 2 == 0) {
    // Half of them matched, with the metadata a match brings.
    entry.title = "影片 " + std::to_string(i);
    entry.match_name = entry.title;
    entry.original_title = "Film " + std::to_string(i);
    entry.tmdb_id = static_cast<std::int64_t>(100000 + i);
    entry.year = "2019";
    entry.kind = "电影";
    entry.rating = 7.5;
    entry.genres = {"剧情", "科幻", "冒险"};
    entry.overview = "一段大约两百字节的剧情简介，讲述主人公在一个遥远的未来世界里寻找归途的故事。";
    entry.poster_url = "/home/user/.local/share/com.zoziveded.desktop/tmdb-cache/" +
                       std::to_string(i) + "-poster.jpg";
    entry.backdrop_url = "https://image.tmdb.org/t/p/w1280/backdrop" + std::to_string(i) + ".jpg";
    entry.director = library::LibraryPerson{"导演 " + std::to_string(i), "导演", std::nullopt};
    for (int c = 0; c < 5; ++c) {
      entry.cast.push_back({"演员 " + std::to_string(c), "角色 " + std::to_string(c),
                            "https://image.tmdb.org/t/p/w185/p" + std::to_string(c) + ".jpg"});
    }
    entry.metadata.certification = "PG-13";
    entry.metadata.countries = {"中国"};
    entry.metadata.languages = {"zh"};
    entry.metadata.production_companies = {"某某影业"};
    entry.scrape_state = "matched";
  } else {
    entry.title = name;
    entry.scrape_state = "pending";
  }
  return entry;
}

void bench_snapshot(std::size_t count, int rounds) {
  Scratch scratch;
  // No files are made under this folder; this part works from the stored entries alone.
  const std::string folder = "/media/影视";
  std::vector<library::LibraryEntry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) entries.push_back(realistic_entry(i, folder));
  if (!library::save_library_entries(entries)) std::abort();
  library::LibrarySource source;
  // Must be the same text realistic_entry puts into source_id, or the entries would belong to no
  // stored source.
  source.id = "local:" + folder;
  source.name = "影视";
  source.source_type = "local";
  source.root = folder;
  if (!library::save_library_sources({source})) std::abort();
  (void)library::get_library_snapshot();  // the sources' summaries get written once
  const fs::path file = library::library_entries_path();
  const auto bytes = fs::file_size(file);

  std::size_t answer = 0;
  std::size_t parsed = 0;
  auto [floor, subject] = interleaved(
      rounds,
      [&] {
        auto text = support::read_file_if_exists(file);
        auto json = support::parse_json(**text);
        parsed = json->size();
      },
      [&] {
        // What the command answers with.
        answer = library::library_snapshot_answer()->size();
      });
  // Runs after the interleaved rounds, so the extra work can't touch their medians.
  if (std::getenv("LIBRARY_BENCH_PHASES")) {
    for (int i = 0; i < rounds; ++i) {
      auto start = Clock::now();
      auto text = support::read_file_if_exists(file);
      const double read = seconds_since(start);
      start = Clock::now();
      auto parsed_entries = library::read_record_list_text<library::LibraryEntry>(**text);
      const double parse = seconds_since(start);
      start = Clock::now();
      // This call is handed neither the text nor the entries from the steps above, so its time is
      // a whole of its own and the four phases must not be added up.
      auto snapshot = library::get_library_snapshot();
      const double whole = seconds_since(start);
      start = Clock::now();
      answer = library::library_snapshot_json(*snapshot).size();
      const double write = seconds_since(start);
      std::printf("  phases: read %.1f ms, parse %.1f ms, snapshot %.1f ms, answer %.1f ms\n",
                  read * 1e3, parse * 1e3, whole * 1e3, write * 1e3);
    }
  }
  std::printf("snapshot: %zu entries, library.json %.1f MB, answer %.1f MB (%zu parsed)\n", count,
              static_cast<double>(bytes) / 1e6, static_cast<double>(answer) / 1e6, parsed);
  std::printf("  floor (read + parse library.json): %s\n", shown(floor).c_str());
  std::printf("  get_library_snapshot + its JSON answer: %s (goal < 100 ms)\n",
              shown(subject).c_str());
  std::printf("  ratio subject/floor: %.2f\n", subject.wall / floor.wall);
}

// ---- refresh ---------------------------------------------------------------

void bench_refresh(std::size_t count, int rounds) {
  Scratch scratch;
  const fs::path root = scratch.path() / "media";
  std::vector<std::string> paths;
  std::vector<library::LibraryEntry> entries;
  const std::string root_text = root.string();
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path dir = root / std::to_string(i / 100);
    // Each hundredth entry opens a new folder, before the first file in it is written.
    if (i % 100 == 0) fs::create_directories(dir);
    library::LibraryEntry entry = realistic_entry(i, root_text);
    const fs::path video = dir / entry.file_name;
    // The temporary stream closes at the end of the statement, so the file is on hand for the
    // refresh. It holds one byte, while the entry states about 1.5 GB.
    std::ofstream(video).put('x');
    // Every tenth video gets a subtitle file with the same stem; stem() drops just the last
    // extension, so the dots inside the name stay.
    if (i % 10 == 0) std::ofstream(dir / (video.stem().string() + ".srt")).put('s');
    entry.source_path = video.string();
    entry.id = entry.source_id + "|" + entry.source_path;
    // Copied before the entry is moved into the list below, after which its path can no longer be
    // relied on.
    paths.push_back(entry.source_path);
    entries.push_back(std::move(entry));
  }
  if (!library::save_library_entries(entries)) std::abort();
  if (!library::add_local_library_source(root_text)) std::abort();
  (void)library::refresh_library_index();  // the first run picks up the sidecars

  std::size_t present = 0;
  std::uint64_t checked = 0;
  auto [floor, subject] = interleaved(
      rounds,
      [&] {
        present = 0;
        struct stat st {};
        // lstat looks at the path itself without following a link, and each success adds one, so
        // present should equal the number of entries.
        for (const std::string& path : paths) present += ::lstat(path.c_str(), &st) == 0;
      },
      [&] {
        auto refreshed = library::refresh_library_index();
        checked = refreshed->report.checked_entries;
      });
  // Rounds up, so a last, partly filled folder counts: 250 entries give 3 folders.
  std::printf("refresh: %zu local entries in %zu folders (%zu present, %llu checked)\n", count,
              (count + 99) / 100, present, static_cast<unsigned long long>(checked));
  std::printf("  floor (lstat of every file): %s\n", shown(floor).c_str());
  std::printf("  refresh_library_index (read, look, write both stores): %s\n",
              shown(subject).c_str());
  std::printf("  ratio subject/floor: %.1f\n", subject.wall / floor.wall);
}

// Only a missing argument gives the fallback. Text that doesn't start with a number is read as 0.
std::size_t argument(int argc, char** argv, int index, std::size_t fallback) {
  return argc > index ? static_cast<std::size_t>(std::strtoull(argv[index], nullptr, 10)) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "all";
  print_load();
  // With "all" the same two numbers go to each part: "all 5000 3" runs all three with 5000 items
  // and 3 rounds, and the differing defaults apply only where a number is left out.
  if (what == "names" || what == "all") {
    bench_names(argument(argc, argv, 2, 100000), static_cast<int>(argument(argc, argv, 3, 7)));
  }
  if (what == "snapshot" || what == "all") {
    bench_snapshot(argument(argc, argv, 2, 20000), static_cast<int>(argument(argc, argv, 3, 7)));
  }
  if (what == "refresh" || what == "all") {
    bench_refresh(argument(argc, argv, 2, 20000), static_cast<int>(argument(argc, argv, 3, 5)));
  }
  print_load();
  return 0;
}
