// Times the product's playback core the way the host drives it (dlopen, the
// 42 functions, callbacks):
//   core_bench throughput FILE [RUNS]   decode as fast as possible (the core's
//                                       unpaced mode) from open to the end;
//                                       prints seconds and pictures per second
//   core_bench first-frame FILE [RUNS]  create, open, play, first picture;
//                                       prints milliseconds
//   core_bench first-frame-once FILE    one first-frame run, for timing a
//                                       whole process against a player's
// The core is looked for beside this program (dodUvurirIziDaro.so) unless
// ZOZ_CORE_LIBRARY names another file.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "pqel/pqel.h"

namespace {

using Clock = std::chrono::steady_clock;

// One pointer per function in the PQEL_FOR_EACH_FUNCTION list, named like the exported symbol.
// Members and lookups expand from the same list, so an entry added there gets both. load must
// succeed before any pointer is called.
struct Core {
#define CORE_BENCH_MEMBER(position, name) name##_fn name = nullptr;
  PQEL_FOR_EACH_FUNCTION(CORE_BENCH_MEMBER)
#undef CORE_BENCH_MEMBER
  void* module = nullptr;

  bool load(const std::string& path) {
    // RTLD_NOW resolves the library's undefined functions here, so an unresolved one fails the
    // load instead of surfacing in a timed run, and no lazy binding falls into the measurements.
    module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
      return false;
    }
// Each lookup returns from load at the first symbol that is missing, so after success no pointer
// is null.
#define CORE_BENCH_BIND(position, name)                     \
  name = reinterpret_cast<name##_fn>(dlsym(module, #name)); \
  if (!name) {                                              \
    std::fprintf(stderr, "missing %s\n", #name);            \
    return false;                                           \
  }
    PQEL_FOR_EACH_FUNCTION(CORE_BENCH_BIND)
#undef CORE_BENCH_BIND
    pqel_global_init();
    return true;
  }
};

// What the callbacks report about one player. `state` and `first_frame` are written under the
// mutex, while the counters are atomic because they are raised without it. The player holds a
// pointer to this object, so it must outlive the player.
struct Run {
  std::mutex mutex;
  std::condition_variable cv;
  std::atomic<int64_t> frames{0};
  std::atomic<int64_t> audio_frames{0};
  Clock::time_point first_frame{};
  int32_t state = -1;
};

void on_state(pqel_player*, int32_t state, void* user) {
  auto* r = static_cast<Run*>(user);
  // Changing the state under the lock keeps a waiter from missing it between testing its condition
  // and going to sleep.
  std::lock_guard lock(r->mutex);
  r->state = state;
  r->cv.notify_all();
}

void on_frame(pqel_player*, const PqelVideoFrame*, void* user) {
  auto* r = static_cast<Run*>(user);
  // The increment yields the old count, so only the first picture takes the lock and notes its
  // time; each later one costs a single atomic add.
  if (r->frames++ == 0) {
    std::lock_guard lock(r->mutex);
    r->first_frame = Clock::now();
    r->cv.notify_all();
  }
}

void on_audio(pqel_player*, const PqelAudioBlock* b, void* user) {
  static_cast<Run*>(user)->audio_frames += static_cast<int64_t>(b->frame_count);
}

// The callbacks are set before the player is returned, and so before any caller opens a file.
// Flags of 0 give the normal mode; throughput passes the unpaced one.
pqel_player* create(Core& core, Run& run, uint32_t flags) {
  PqelConfig config;
  core.pqel_config_default(&config);
  // sysconf returns -1 when it can't tell, which the max turns into one thread.
  config.thread_count = static_cast<uint32_t>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  config.core_flags = flags;
  pqel_player* p = core.pqel_create(&config);
  if (!p) return nullptr;
  PqelCallbacks table{};
  table.on_state_changed = on_state;
  table.on_video_frame = on_frame;
  table.on_audio_block = on_audio;
  table.user_data = &run;
  core.pqel_set_callbacks(p, &table);
  return p;
}

// Sorts a copy. For an even count it takes the upper middle value: of four values, index 2, the
// third smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int throughput(Core& core, const std::string& file, int runs) {
  std::vector<double> seconds, fps;
  for (int i = 0; i < runs; ++i) {
    Run run;
    pqel_player* p = create(core, run, PQEL_CORE_FLAG_UNPACED);
    if (!p) return 1;
    // Creating the player is left out of this time, but opening the file is in it.
    const auto start = Clock::now();
    if (core.pqel_open(p, file.c_str()) != 0) {
      std::fprintf(stderr, "open failed\n");
      return 1;
    }
    core.pqel_play(p);
    {
      std::unique_lock lock(run.mutex);
      // An error ends the wait as well, since a failed decode might never reach the completed
      // state.
      run.cv.wait(
          lock, [&] { return run.state == PQEL_STATE_COMPLETED || run.state == PQEL_STATE_ERROR; });
    }
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    core.pqel_destroy(p);
    seconds.push_back(s);
    // 3000 pictures in 2.5 s come out as 1200 per second.
    fps.push_back(static_cast<double>(run.frames) / s);
    std::printf("run %d: %.3f s, %lld pictures, %.1f pictures/s, %lld audio frames\n", i + 1, s,
                static_cast<long long>(run.frames.load()), fps.back(),
                static_cast<long long>(run.audio_frames.load()));
  }
  std::printf("median: %.3f s, %.1f pictures/s\n", median(seconds), median(fps));
  return 0;
}

double first_frame_ms(Core& core, const std::string& file) {
  Run run;
  // Started before create, unlike in throughput, because here the player's creation is part of
  // what is measured.
  const auto start = Clock::now();
  pqel_player* p = create(core, run, 0);
  if (!p) return -1;
  if (core.pqel_open(p, file.c_str()) != 0) return -1;
  core.pqel_play(p);
  double ms;
  {
    std::unique_lock lock(run.mutex);
    run.cv.wait(lock, [&] { return run.frames > 0 || run.state == PQEL_STATE_ERROR; });
    // Uses the time noted in the callback, so the delay until this thread wakes up doesn't count.
    ms = std::chrono::duration<double, std::milli>(run.first_frame - start).count();
  }
  core.pqel_request_abort(p);
  core.pqel_destroy(p);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s throughput|first-frame|first-frame-once FILE [RUNS]\n",
                 argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::string file = argv[2];
  // Zero, negative or non-numeric input becomes one run.
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const char* library = std::getenv("ZOZ_CORE_LIBRARY");
  // Resolved through /proc/self/exe, so the default doesn't depend on the working directory.
  const std::string path =
      library ? library
              : (std::filesystem::canonical("/proc/self/exe").parent_path() / "dodUvurirIziDaro.so")
                    .string();
  // Loaded once before the runs, so the printed first-frame times exclude dlopen; timing the whole
  // process includes it.
  Core core;
  if (!core.load(path)) return 1;
  if (mode == "throughput") return throughput(core, file, runs);
  if (mode == "first-frame" || mode == "first-frame-once") {
    // The single-run mode ignores RUNS and prints just the final line, where the median of one
    // value is that value.
    const int n = mode == "first-frame" ? runs : 1;
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
      ms.push_back(first_frame_ms(core, file));
      if (n > 1) std::printf("run %d: %.1f ms\n", i + 1, ms.back());
    }
    std::printf("%s first picture: %.1f ms\n", n > 1 ? "median" : "open to", median(ms));
    return 0;
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
