// Stopping and closing a window's playback, and the order in which a closed
// instance goes: no callback is taken after the close, no audio stream
// outlives the instance, destroy comes with the last reference.
#include <gtest/gtest.h>

#include "app/window_events.h"
#include "coreqel/playback_core.h"
#include "coreqel/session_close.h"
#include "coreqel/session_slot.h"
#include "host_fixture.h"

namespace zoz::coreqel {
namespace {

using testing::FakeCore;
using testing::Host;

using testing::kOpen;

using testing::quiet;

// The command makes the window's slot before it finds that nothing is loaded, and the failure
// leaves that slot in the registry.
TEST(StopAndClose, AStopWithoutMediaFailsAndKeepsTheEmptySlot) {
  Host host;
  auto error = host.error("stop_playback_core");
  EXPECT_EQ(error["code"], "playback_core_session_unavailable");
  EXPECT_EQ(error["retryable"], true);
  EXPECT_TRUE(find_core_session(*host.state().playback_core_registry, "player-1"));
}

TEST(StopAndClose, StopsKeepTheInstanceAndResetTheAudio) {
  FakeCore fake(quiet);
  Host host;
  host.ok("open_playback_core_media", kOpen);
  // The tone is delivered once the instance reports that it is playing, and an output stream is
  // opened for it. Without that stream the count of 0 after the stop would prove nothing.
  fake.pqel_fake_emit_state(1, PQEL_STATE_PLAYING);
  fake.pqel_fake_emit_tone(1, 48000, 2, 4800, 1.0, 0);
  EXPECT_EQ(host.audio()->streams_open(), 1);
  auto first = host.ok("stop_playback_core");
  // A second stop is no error: it succeeds and reaches the core again, which is why two calls are
  // counted below.
  auto second = host.ok("stop_playback_core");
  EXPECT_EQ(first["state"], "idle");
  EXPECT_EQ(second["available"], true);
  EXPECT_EQ(fake.calls("pqel_stop"), 2);
  EXPECT_EQ(host.audio()->streams_open(), 0);
  // The instance is still alive after both stops, and no abort was requested. That separates a
  // stop from a close.
  EXPECT_EQ(fake.pqel_fake_live_count(), 1);
  auto calls = fake.clock_calls(1);
  EXPECT_EQ(calls.external_clock, 0);
  EXPECT_EQ(calls.output_active, 0);
  EXPECT_EQ(fake.calls("pqel_request_abort"), 0);
}

TEST(StopAndClose, CloseReleasesTheSessionOnceAndAnswersTheReleasedStatus) {
  FakeCore fake;
  Host host;
  // A window that has no session gets the same released status as one that was just closed, and
  // the empty log shows that the core was not called for it.
  auto none = host.ok("close_playback_core", "{}", "player-3");
  EXPECT_EQ(none["message"], "ZoziveDed Core 会话已释放");
  EXPECT_EQ(none["available"], false);
  EXPECT_EQ(fake.log(), "");

  host.ok("open_playback_core_media", kOpen);
  auto closed = host.ok("close_playback_core");
  EXPECT_EQ(closed["state"], "unavailable");
  EXPECT_EQ(closed["message"], "ZoziveDed Core 会话已释放");
  EXPECT_EQ(closed["projection"]["diagnostics"]["qualityGateStatus"], "");
  EXPECT_FALSE(find_core_session(*host.state().playback_core_registry, "player-1"));
  EXPECT_EQ(fake.pqel_fake_destroyed(1), 1);
  // Closing again is harmless: the slot is gone from the registry, so the abort and the destroy
  // counted below stay at one each.
  auto again = host.ok("close_playback_core");
  EXPECT_EQ(again["message"], "ZoziveDed Core 会话已释放");
  EXPECT_EQ(fake.calls("pqel_request_abort"), 1);
  EXPECT_EQ(fake.calls("pqel_destroy"), 1);
  // A later command of the window starts from a new, empty slot.
  EXPECT_EQ(host.ok("get_playback_core_status")["message"],
            "ZoziveDed Core 尚未加载，打开媒体后按需初始化");
}

TEST(StopAndClose, AClosedInstanceTakesNoCallbacksAndIsDestroyedWithItsLastReference) {
  FakeCore fake(quiet);
  Host host;
  host.ok("open_playback_core_media", kOpen);
  fake.pqel_fake_emit_state(1, PQEL_STATE_PLAYING);
  auto slot = find_core_session(*host.state().playback_core_registry, "player-1");
  // The reference is copied out under the state's lock, which ends with this statement. Holding
  // the lock longer would block the close below.
  CoreSessionRef held = (*slot->state.lock())->session;

  host.ok("close_playback_core");
  // The abort comes with the close itself, while the destroy waits for the last reference to go.
  EXPECT_EQ(fake.calls("pqel_request_abort"), 1);
  EXPECT_EQ(fake.pqel_fake_destroyed(1), 0);  // this test still holds it

  // Whatever the aborted core still delivers is ignored by the host.
  fake.pqel_fake_emit_tone(1, 48000, 2, 4800, 1.0, 0);
  fake.pqel_fake_emit_test_frame(1, 64, 48, PQEL_PIXEL_YUV420P, 1.0, 1, 0);
  PqelSubtitleEvent cue{};
  cue.text = "late";
  fake.pqel_fake_emit_subtitle(1, &cue);
  // The context belongs to the held session, so it is read only before held is reset.
  CoreHostContext& context = *held->context;
  EXPECT_EQ(host.audio()->streams_built(), 0);
  EXPECT_FALSE(context.first_audio_frame.load());
  EXPECT_FALSE(context.first_video_frame.load());
  EXPECT_FALSE((*context.latest_frame.lock())->has_value());
  EXPECT_TRUE((*context.subtitles.lock())->empty());

  held.reset();
  EXPECT_EQ(fake.pqel_fake_destroyed(1), 1);
  std::string log = fake.log();
  // The leading 1 is the instance's ordinal. A missing abort would make the first position npos
  // and fail the comparison; a missing destroy is caught by the count above.
  EXPECT_LT(log.find("1 pqel_request_abort"), log.find("1 pqel_destroy"));
  EXPECT_EQ(fake.calls("pqel_global_deinit"), 1);
}

TEST(StopAndClose, CloseWakesAWaitingSeekAtOnce) {
  FakeCore fake([](PqelFakeScript& s) {
    quiet(s);
    // In this mode the seek stays open in the core, so nothing but the close can end the wait.
    s.seek_mode = PQEL_FAKE_SEEK_MANUAL;
  });
  Host host;
  host.ok("open_playback_core_media", kOpen);
  auto seek = testing::make_call("seek_playback_core", R"({"position":5})", "player-1");
  // The invocation is handed over without waiting for its answer, which arrives later in
  // seek.slot. host.ok() would block here.
  command::handle_invocation(host.dispatcher(), std::move(seek.invocation));
  // The close must not overtake the seek: only when the core has the seek open is there a waiter
  // to wake.
  ASSERT_TRUE(testing::eventually([&] { return fake.pqel_fake_open_seek_count(1) == 1; }));
  auto started = std::chrono::steady_clock::now();
  host.ok("close_playback_core");
  auto answer = seek.slot->wait();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_EQ(answer.kind, testing::Answer::Kind::rejected);
  EXPECT_EQ(answer.json()["code"], "playback_seek_cancelled");
}

TEST(StopAndClose, ADestroyedWindowsSessionIsClosedInTheBackground) {
  FakeCore fake;
  Host host;
  host.ok("open_playback_core_media", kOpen, "player-2");
  // Removing the slot hands it to the caller, and the registry no longer finds it. The background
  // close works on this slot alone, with no need of the window's label.
  auto slot = remove_core_session(*host.state().playback_core_registry, "player-2");
  ASSERT_TRUE(slot);
  std::uint64_t open_generation = slot->open_generation.load();
  close_core_session_in_background(support::TaskRuntime::shared(), slot);
  // The close runs on the shared runtime, so its outcome is polled for instead of checked at once.
  ASSERT_TRUE(testing::eventually([&] { return fake.pqel_fake_destroyed(1) == 1; }));
  // The close raises the open generation by one, the number by which an open still under way
  // learns that it was overtaken.
  EXPECT_EQ(slot->open_generation.load(), open_generation + 1);
  EXPECT_EQ((*slot->state.lock())->status.message, "ZoziveDed Core 会话已释放");
  EXPECT_FALSE(remove_core_session(*host.state().playback_core_registry, "player-2"));
}

TEST(StopAndClose, DestroyingAPlayerWindowClosesItsSessionButTheMainWindowClosesNothing) {
  FakeCore fake;
  Host host;
  host.ok("open_playback_core_media", kOpen, "main");
  host.ok("open_playback_core_media", kOpen, "player-2");
  // A request to close is not yet the end of the window, and the main window's end leaves sessions
  // alone. Only the destroyed event of a player window closes one.
  app::handle_window_event(&host.state(), "player-2", platform::WindowEvent::close_requested);
  app::handle_window_event(&host.state(), "main", platform::WindowEvent::destroyed);
  EXPECT_EQ(fake.calls("pqel_request_abort"), 0);
  app::handle_window_event(&host.state(), "player-2", platform::WindowEvent::destroyed);
  EXPECT_FALSE(find_core_session(*host.state().playback_core_registry, "player-2"));
  // Ordinals follow the order of opening: main has instance 1 and player-2 has instance 2.
  ASSERT_TRUE(testing::eventually([&] { return fake.pqel_fake_destroyed(2) == 1; }));
  EXPECT_EQ(fake.pqel_fake_destroyed(1), 0);
  EXPECT_TRUE(find_core_session(*host.state().playback_core_registry, "main"));
}

TEST(StopAndClose, APoisonedStateFailsBothCommandsButTheCloseStillRemovesTheSlot) {
  Host host;
  // This creates the slot without any media, which is enough to test the lock failure.
  auto slot = lock_core_session(*host.state().playback_core_registry, "player-1");
  slot->state.poison();
  EXPECT_EQ(host.error("stop_playback_core")["code"], "playback_core_state_unavailable");
  EXPECT_EQ(host.error("close_playback_core")["code"], "playback_core_state_unavailable");
  EXPECT_FALSE(find_core_session(*host.state().playback_core_registry, "player-1"));
  // The seek generation was raised once although the state could not be locked, so cancelling a
  // waiting seek does not depend on that lock.
  EXPECT_EQ(slot->seek_generation.load(), 1u);
}

}  // namespace
}  // namespace zoz::coreqel
