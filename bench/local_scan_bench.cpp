// The local catalogue's scan of a large generated folder tree, timed
// against `find` listing the same tree in the same run.
//
//   local_scan_bench [files=100000] [rounds=5] [folder]
//
// The tree: folders three levels deep, 100 files in each leaf folder, four
// of five named as media of the sets, the rest as other files. The page
// cache is warm for every measurement (find runs once before timing). Each
// round times `find -printf` with sizes and times (the peer), the scan's
// own walk, the command on an empty store and the command again on its own
// result (the rescan of an unchanged tree); peer and product run in turn,
// the one going first alternating. The folder is removed at the end.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/runtime_state.h"
#include "command/dispatcher.h"
#include "common/answer_recorder.h"
#include "common/recording_app.h"
#include "local/local_catalog.h"
#include "local/local_scan.h"
#include "support/json.h"
#include "support/task_runtime.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kNames[] = {"episode.mkv", "clip.mp4", "song.flac", "track.mp3", "notes.txt"};

std::size_t make_tree(const fs::path& root, std::size_t files) {
  std::size_t made = 0;
  for (int a = 0; made < files; ++a) {
    for (int b = 0; b < 10 && made < files; ++b) {
      for (int c = 0; c < 10 && made < files; ++c) {
        const fs::path leaf = root / ("season " + std::to_string(a)) /
                              ("disc " + std::to_string(b)) / ("part " + std::to_string(c));
        fs::create_directories(leaf);
        for (int i = 0; i < 100 && made < files; ++i, ++made) {
          const fs::path file = leaf / (std::to_string(i) + " " + kNames[i % 5]);
          int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
          if (fd >= 0) ::close(fd);
        }
      }
    }
  }
  return made;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `find <root> -type f <extra>` and counts its lines.
std::size_t run_find(const fs::path& root, const std::string& extra = "") {
  const std::string command = "find '" + root.string() + "' -type f " + extra;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  std::size_t lines = 0;
  for (int ch; (ch = std::fgetc(pipe)) != EOF;) lines += ch == '\n';
  ::pclose(pipe);
  return lines;
}

// The tree's folder, removed however the program ends its run.
struct Scratch {
  fs::path base;
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t files = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  Scratch scratch{argc > 3 ? fs::path(argv[3])
                           : fs::temp_directory_path() /
                                 ("zoz-scan-bench-" + std::to_string(::getpid()))};
  const fs::path& base = scratch.base;
  fs::remove_all(base);
  const fs::path root = base / "tree";
  ::setenv("APPDATA", (base / "roaming").c_str(), 1);

  auto start = Clock::now();
  const std::size_t made = make_tree(root, files);
  std::printf("tree: %zu files made in %.2f s\n", made, seconds_since(start));
  run_find(root);  // warms the caches for everything below

  zoz::testing::RecordingApp app;
  zoz::app::RuntimeState state;
  zoz::support::TaskRuntime runtime(8, 8);
  zoz::command::CommandDispatcher dispatcher(
      zoz::app::command_table(), zoz::command::CommandEnv{state.area_states(), &app, &runtime});
  auto added =
      zoz::testing::call(dispatcher, "add_local_source",
                         zoz::support::write_json(zoz::support::Json{{"path", root.string()}}));
  const std::string id = added.json()["sources"][0]["id"];
  const std::string payload = zoz::support::write_json(zoz::support::Json{{"sourceId", id}});
  const fs::path store = base / "roaming" / "com.zoziveded.desktop" / "local-media.json";
  zoz::local::LocalSource source{
      "local-source:bench", "tree", fs::canonical(root).string(), 0, "idle", {}, {}, 0};

  // One measure of each kind; false when the product failed.
  double find_s = 0, walk_s = 0, first_s = 0, rescan_s = 0;
  std::size_t media = 0, answer_bytes = 0;
  auto peer = [&] {
    start = Clock::now();
    run_find(root, "-printf '%s %T@ %p\\n'");
    find_s = seconds_since(start);
  };
  auto scan = [&]() -> bool {
    start = Clock::now();
    auto walked = zoz::local::run_local_scan(source, app);
    walk_s = seconds_since(start);
    if (!walked) {
      std::printf("walk failed: %s\n", walked.error().message.c_str());
      return false;
    }
    media = walked->size();
    // The first scan finds no stored entries; the rescan finds its own.
    fs::remove(store);
    for (double* seconds : {&first_s, &rescan_s}) {
      start = Clock::now();
      auto call = zoz::testing::make_call("scan_local_source", payload);
      zoz::command::handle_invocation(dispatcher, std::move(call.invocation));
      const auto scanned = call.slot->wait(std::chrono::minutes(10));
      *seconds = seconds_since(start);
      if (scanned.kind != zoz::testing::Answer::Kind::resolved) {
        std::printf("scan failed: %s\n", scanned.text.c_str());
        return false;
      }
      answer_bytes = scanned.text.size();
    }
    return true;
  };

  std::printf("%d rounds; in each, find and the product in turn, the one going first alternating\n",
              rounds);
  std::vector<double> finds, walks, firsts, rescans, walk_find, first_walk, rescan_walk,
      rescan_first;
  for (int round = 1; round <= rounds; ++round) {
    if (round % 2 == 1) {
      peer();
      if (!scan()) return 1;
    } else {
      if (!scan()) return 1;
      peer();
    }
    std::printf(
        "round %d: find -printf %.3f s, walk %.3f s, scan_local_source %.3f s, rescan %.3f s\n",
        round, find_s, walk_s, first_s, rescan_s);
    finds.push_back(find_s);
    walks.push_back(walk_s);
    firsts.push_back(first_s);
    rescans.push_back(rescan_s);
    walk_find.push_back(walk_s / find_s);
    first_walk.push_back(first_s / walk_s);
    rescan_walk.push_back(rescan_s / walk_s);
    rescan_first.push_back(rescan_s / first_s);
  }
  std::printf("%zu media of %zu files; answer %zu bytes, store %ju bytes, %zu events\n", media,
              made, answer_bytes, static_cast<std::uintmax_t>(fs::file_size(store)),
              app.events().size());
  std::printf(
      "medians: find -printf (sizes, times, paths) %.3f s, walk %.3f s, scan_local_source %.3f s, "
      "rescan %.3f s\n",
      median(finds), median(walks), median(firsts), median(rescans));
  std::printf(
      "median ratios of the rounds: walk / find -printf %.2f, scan / walk %.2f, rescan / walk "
      "%.2f, rescan / scan %.2f\n",
      median(walk_find), median(first_walk), median(rescan_walk), median(rescan_first));
  return 0;
}
