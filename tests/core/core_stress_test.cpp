// Tearing instances of the product's core down while everything runs at once:
// callbacks that call back into the core and dawdle, seeks, transport and
// track changes from other threads, aborts at any moment. Built and run with
// AddressSanitizer against the sanitized copy of the core.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>

#include "core_harness.h"
#include "loopback_server.h"
#include "media_fixtures.h"

namespace core_test {
namespace {

using namespace std::chrono_literals;

// Each round opens a file, lets two threads call into the session while its own callbacks do the
// same, then stops the threads, destroys the session and checks two things: after_destroy() is
// still 0 a little later, and each seek that was admitted got exactly one terminal.
TEST(CoreStress, ClosingWhileCallbacksRunNeverCrashes) {
  CoreApi api(asan_core_path());
  ASSERT_TRUE(api.ok()) << api.error;
  const std::vector<std::string> files = {fixture("av.mp4").string(), fixture("multi.mkv").string(),
                                          fixture("bitmap.mkv").string(),
                                          fixture("tone.wav").string()};
  // Only the main thread draws from this generator. Each worker gets a seed drawn here and builds
  // its own generator, because std::mt19937 must not be shared between threads without a lock.
  std::mt19937 rng(12345);
  for (int round = 0; round < 24; ++round) {
    // The file and the delay in on_frame both follow round % 4, so a file meets the same delay in
    // all six of its rounds: av.mp4 has none, bitmap.mkv has 1000 microseconds.
    const std::string& file = files[static_cast<size_t>(round) % files.size()];
    auto s = std::make_unique<Session>(api);
    Session* raw = s.get();
    std::atomic<int> reentered{0};
    // Callbacks read from the core, change its state and take their time.
    s->on_frame = [&api, &reentered, round](Session& self) {
      api.pqel_get_current_time(self.handle());
      (void)api.pqel_get_media_info(self.handle());
      // The counter pauses on frames 7, 14, 21 and plays on 11, 22, 33. If a pause stops the
      // frames, it is the controller thread's play that gets them going again.
      if (++reentered % 7 == 0) api.pqel_pause(self.handle());
      if (reentered % 11 == 0) api.pqel_play(self.handle());
      std::this_thread::sleep_for(std::chrono::microseconds(500 * (round % 4)));
    };
    s->on_audio = [&api](Session& self) {
      api.pqel_set_external_clock(self.handle(), 1);
      api.pqel_set_audio_output_active(self.handle(), 1);
      api.pqel_update_audio_clock(self.handle(), api.pqel_get_current_time(self.handle()));
    };
    // No thread has been started yet, so leaving the round here leaves nothing to join.
    if (s->open(file) != 0) {
      ADD_FAILURE() << "open " << file;
      continue;
    }
    s->play();
    std::atomic<bool> stop{false};
    std::mutex m;
    std::vector<PqelSeekAdmissionV1> admitted;
    std::thread seeker([&, seed = rng()] {
      std::mt19937 r(seed);
      while (!stop) {
        PqelSeekAdmissionV1 a;
        // Only seeks the core accepted are recorded, since the check below expects a terminal for
        // each entry.
        if (raw->admit(std::uniform_real_distribution<double>(0, 6)(r), 0, &a) == 0) {
          std::lock_guard lock(m);
          admitted.push_back(a);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + r() % 20));
      }
    });
    std::thread controller([&, seed = rng()] {
      std::mt19937 r(seed);
      while (!stop) {
        switch (r() % 8) {
          case 0:
            api.pqel_pause(raw->handle());
            break;
          case 1:
            api.pqel_play(raw->handle());
            break;
          case 2:
            // Rates run from 0.5 to 4.0 in steps of 0.5; a draw of 3 gives 2.0.
            api.pqel_set_rate(raw->handle(), 0.5f + static_cast<float>(r() % 8) * 0.5f);
            break;
          case 3:
            api.pqel_select_audio_track(raw->handle(), static_cast<int32_t>(r() % 2));
            break;
          case 4:
            // The draw gives -1 or 0, and -1 turns subtitles off.
            api.pqel_select_subtitle_track(raw->handle(), static_cast<int32_t>(r() % 2) - 1);
            break;
          case 5:
            api.pqel_seek_to_chapter(raw->handle(), static_cast<int32_t>(r() % 3));
            break;
          case 6:
            (void)api.pqel_get_core_diagnostics_snapshot(raw->handle());
            break;
          default:
            api.pqel_set_external_clock(raw->handle(), 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + r() % 15));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + rng() % 400));
    // The host stops calling before it lets go of the instance.
    const bool abort_first = rng() % 2 == 0;
    // In about half of the rounds the abort lands while both threads are still calling, as stop is
    // set only afterwards.
    if (abort_first) api.pqel_request_abort(raw->handle());
    stop = true;
    seeker.join();
    controller.join();
    // Both threads are joined by now, so nobody on the host side can still use the handle. The
    // callbacks may well be running.
    s->destroy(false);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(s->after_destroy(), 0) << "round " << round;
    std::map<int64_t, int> terminals;
    for (const auto& t : s->terminals()) ++terminals[t.seek_sequence];
    for (const auto& a : admitted) {
      // operator[] adds a zero entry for a sequence without a terminal, so a lost one shows up as
      // 0 and a repeated one as 2 or more.
      EXPECT_EQ(terminals[a.seek_sequence], 1) << "round " << round << " seek " << a.seek_sequence;
    }
    // Equal sizes mean that no terminal carries a sequence the seeker thread did not record.
    EXPECT_EQ(terminals.size(), admitted.size()) << "round " << round;
  }
}

TEST(CoreStress, AbortAtAnyMomentOfAnOpen) {
  fixture("hls/index.m3u8");
  CoreApi api(asan_core_path());
  ASSERT_TRUE(api.ok()) << api.error;
  LoopbackServer server(fixture_dir(), scratch_dir());
  const std::vector<std::string> sources = {
      fixture("av.mp4").string(), fixture("multi.mkv").string(),
      server.url("/media/hls/index.m3u8"), server.url("/media/av.mp4")};
  for (int round = 0; round < 40; ++round) {
    Session s(api);
    const std::string& source = sources[static_cast<size_t>(round) % sources.size()];
    std::thread opener([&] {
      // True only for sources that start with "http": rfind with position 0 looks nowhere else.
      if (source.rfind("http", 0) == 0) {
        s.open_url(source, "Cookie: a=b\r\n");
      } else {
        s.open(source);
      }
      // Play is called whatever the open returned, because the abort may already have made it
      // fail.
      s.play();
    });
    // The delay grows by 997 microseconds a round, from 0 to 38883 in round 39, so the aborts fall
    // on different stages of the open.
    std::this_thread::sleep_for(std::chrono::microseconds(round * 997 % 40000));
    api.pqel_request_abort(s.handle());
    // The opener uses s by reference, so it has to finish before the session is destroyed.
    opener.join();
    s.destroy(false);
    EXPECT_EQ(s.after_destroy(), 0);
  }
}

}  // namespace
}  // namespace core_test
