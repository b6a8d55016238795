// The local catalogue's scan of a large generated folder tree, timed
// against `find` listing the same tree in the same run.
//
//   local_scan_bench [files=100000] [folder]
//
// The tree: folders three levels deep, 100 files in each leaf folder, four
// of five named as media of the sets, the rest as other files. The page
// cache is warm for every measurement (find runs once before timing).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  const std::size_t files = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "zoz-scan-bench";
  fs::remove_all(base);
  const fs::path root = base / "tree";
  ::setenv("APPDATA", (base / "roaming").c_str(), 1);

  auto start = Clock::now();
  const std::size_t made = make_tree(root, files);
  std::printf("tree: %zu files made in %.2f s\n", made, seconds_since(start));
  run_find(root);  // warms the caches for everything below

  start = Clock::now();
  const std::size_t found = run_find(root);
  const double find_s = seconds_since(start);
  std::printf("find -type f: %zu files in %.3f s (%.0f files/s)\n", found, find_s, found / find_s);
  // The walk also reads each media file's size and time: find doing the same.
  start = Clock::now();
  run_find(root, "-printf '%s %T@ %p\\n'");
  const double find_stat_s = seconds_since(start);
  std::printf("find -type f -printf size, time, path: %.3f s (%.0f files/s)\n", find_stat_s,
              found / find_stat_s);

  zoz::testing::RecordingApp app;
  zoz::local::LocalSource source{
      "local-source:bench", "tree", fs::canonical(root).string(), 0, "idle", {}, {}, 0};
  start = Clock::now();
  auto walked = zoz::local::run_local_scan(source, app);
  const double walk_s = seconds_since(start);
  if (!walked) {
    std::printf("walk failed: %s\n", walked.error().message.c_str());
    return 1;
  }
  std::printf(
      "walk (run_local_scan): %zu media of %zu files in %.3f s (%.0f files/s, %zu events)\n",
      walked->size(), made, walk_s, made / walk_s, app.events().size());

  // The whole command: the walk, the merge, the sort and the saved store.
  zoz::app::RuntimeState state;
  zoz::support::TaskRuntime runtime(8, 8);
  zoz::command::CommandDispatcher dispatcher(
      zoz::app::command_table(), zoz::command::CommandEnv{state.area_states(), &app, &runtime});
  auto added =
      zoz::testing::call(dispatcher, "add_local_source",
                         zoz::support::write_json(zoz::support::Json{{"path", root.string()}}));
  const std::string id = added.json()["sources"][0]["id"];
  const std::string payload = zoz::support::write_json(zoz::support::Json{{"sourceId", id}});
  for (int run = 1; run <= 2; ++run) {
    start = Clock::now();
    auto call = zoz::testing::make_call("scan_local_source", payload);
    zoz::command::handle_invocation(dispatcher, std::move(call.invocation));
    const auto scanned = call.slot->wait(std::chrono::minutes(10));
    const double scan_s = seconds_since(start);
    if (scanned.kind != zoz::testing::Answer::Kind::resolved) {
      std::printf("scan failed: %s\n", scanned.text.c_str());
      return 1;
    }
    std::printf(
        "scan_local_source run %d: %.3f s (%.0f files/s), answer %zu bytes, store %ju bytes\n", run,
        scan_s, made / scan_s, scanned.text.size(),
        static_cast<std::uintmax_t>(
            fs::file_size(base / "roaming" / "com.zoziveded.desktop" / "local-media.json")));
  }
  std::printf("walk / find: %.2f, walk / find with sizes and times: %.2f\n", walk_s / find_s,
              walk_s / find_stat_s);
  fs::remove_all(base);
  return 0;
}
