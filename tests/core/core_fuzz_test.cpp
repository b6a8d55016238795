// Mutated copies of small media files through the product's core: open,
// play as fast as it decodes, seek, tear down. Nothing may crash, hang or
// leave a callback running after destroy. Run against the AddressSanitizer
// build of the core, so that memory errors fail the test too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

#include "core_harness.h"
#include "media_fixtures.h"

namespace core_test {
namespace {

using namespace std::chrono_literals;

// A small deterministic generator, so that a failing case can be replayed.
struct Lcg {
  uint64_t state;
  uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
  size_t below(size_t n) { return n ? next() % n : 0; }
};

std::vector<uint8_t> mutate(std::vector<uint8_t> bytes, Lcg& rng) {
  if (bytes.empty()) return bytes;
  const int ops = 1 + static_cast<int>(rng.below(4));
  for (int op = 0; op < ops; ++op) {
    switch (rng.below(5)) {
      case 0:  // flip a few bytes
        for (int i = 0, n = 1 + static_cast<int>(rng.below(32)); i < n; ++i) {
          bytes[rng.below(bytes.size())] ^= static_cast<uint8_t>(1 + rng.below(255));
        }
        break;
      case 1: {  // overwrite a range with noise
        const size_t at = rng.below(bytes.size());
        const size_t n = std::min(bytes.size() - at, 1 + rng.below(512));
        for (size_t i = 0; i < n; ++i) bytes[at + i] = static_cast<uint8_t>(rng.next());
        break;
      }
      case 2:  // truncate
        bytes.resize(rng.below(bytes.size()) + 1);
        break;
      case 3: {  // repeat a range
        const size_t at = rng.below(bytes.size());
        const size_t n = std::min(bytes.size() - at, 1 + rng.below(2048));
        bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(rng.below(bytes.size())),
                     bytes.begin() + static_cast<ptrdiff_t>(at),
                     bytes.begin() + static_cast<ptrdiff_t>(at + n));
        break;
      }
      default: {  // interesting values into size fields
        static const uint8_t values[] = {0x00, 0x7F, 0x80, 0xFF};
        const size_t at = rng.below(bytes.size());
        for (size_t i = at; i < std::min(bytes.size(), at + 4); ++i) {
          bytes[i] = values[rng.below(4)];
        }
        break;
      }
    }
  }
  return bytes;
}

TEST(CoreFuzz, MutatedFilesNeverCrashOrHang) {
  const char* env = std::getenv("ZOZ_CORE_FUZZ_ITERATIONS");
  const int iterations = env ? std::atoi(env) : 2000;
  const auto budget = 150s;
  CoreApi api(asan_core_path());
  ASSERT_TRUE(api.ok()) << api.error;
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> bases = {
      {"mp4", read_file(fixture("tiny.mp4"))},
      {"mkv", read_file(fixture("tiny.mkv"))},
      {"ts", read_file(fixture("tiny.ts"))},
  };
  std::map<int32_t, int> statuses;
  const auto start = Steady::now();
  int done = 0;
  // ZOZ_CORE_FUZZ_CASE=n replays one case and keeps its file.
  const char* only = std::getenv("ZOZ_CORE_FUZZ_CASE");
  for (int i = only ? std::atoi(only) : 0;
       i < (only ? std::atoi(only) + 1 : iterations) && Steady::now() - start < budget;
       ++i, ++done) {
    Lcg rng{0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(i)};
    const auto& base = bases[static_cast<size_t>(i) % bases.size()];
    const fs::path path =
        (only ? fs::temp_directory_path() : scratch_dir()) / ("fuzz." + base.first);
    write_file(path, mutate(base.second, rng));

    const auto case_start = Steady::now();
    Options o;
    o.core_flags = PQEL_CORE_FLAG_UNPACED;
    o.thread_count = 1;
    auto s = std::make_unique<Session>(api, o);
    const int32_t status = s->open(path.string());
    ++statuses[status];
    if (status == 0) {
      s->play();
      if (rng.below(3) == 0) {
        PqelSeekAdmissionV1 a;
        s->admit(0.1 * static_cast<double>(rng.below(10)), 0, &a);
      }
      s->wait(
          [&] {
            const auto& st = s->states_locked();
            return !st.empty() &&
                   (st.back() == PQEL_STATE_COMPLETED || st.back() == PQEL_STATE_ERROR);
          },
          3s);
    }
    s->destroy(rng.below(2) == 0);
    ASSERT_LT(Steady::now() - case_start, 10s) << "case " << i << " hung";
    ASSERT_EQ(s->after_destroy(), 0) << "case " << i;
  }
  if (!only) {
    // The budget bounds the run's time; a loaded machine gets through fewer
    // cases, but never so few that the run proves nothing.
    EXPECT_GE(done, std::min(iterations, 50)) << "too few cases ran in the time budget";
  }
  std::string summary;
  for (const auto& [status, n] : statuses) {
    summary += " status " + std::to_string(status) + ": " + std::to_string(n);
  }
  RecordProperty("summary", summary);
  std::printf("%d cases;%s\n", done, summary.c_str());
}

}  // namespace
}  // namespace core_test
