// Core instances: the global initialisation counted over live instances,
// creation failures, the configuration the host writes, the small callbacks
// and the idempotent close.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "coreqel/core_session.h"
#include "coreqel/open_coordinator.h"
#include "coreqel/session_close.h"
#include "coreqel/session_slot.h"
#include "host_fixture.h"

namespace zoz::coreqel {
namespace {

using testing::FakeCore;
using testing::Host;

using testing::kOpen;

// Three windows hold one session each, and the call counts show that the global pair follows the
// number of live instances, not the number of opens.
TEST(CoreInstances, GlobalInitRunsWithTheFirstOfThreeSessionsAndReleaseWithTheLast) {
  FakeCore fake;
  Host host;
  for (const char* window : {"player-1", "player-2", "player-3"}) {
    host.ok("open_playback_core_media", kOpen, window);
  }
  EXPECT_EQ(fake.calls("pqel_global_init"), 1);
  EXPECT_EQ(fake.pqel_fake_live_count(), 3);
  EXPECT_TRUE(check_core_global_state());

  host.ok("close_playback_core", "{}", "player-1");
  host.ok("close_playback_core", "{}", "player-2");
  // Two of three sessions are gone here; a deinit at this point would pull the global state from
  // under player-3.
  EXPECT_EQ(fake.calls("pqel_global_deinit"), 0);
  EXPECT_TRUE(check_core_global_state());
  host.ok("close_playback_core", "{}", "player-3");
  EXPECT_EQ(fake.calls("pqel_global_deinit"), 1);
  EXPECT_EQ(fake.pqel_fake_live_count(), 0);
  EXPECT_FALSE(check_core_global_state());

  // The pair runs again for the next first instance; deinit follows init.
  host.ok("open_playback_core_media", kOpen, "player-2");
  EXPECT_EQ(fake.calls("pqel_global_init"), 2);
  host.ok("close_playback_core", "{}", "player-2");
  EXPECT_EQ(fake.calls("pqel_global_deinit"), 2);
  std::string log = fake.log();
  // A failed search gives npos, the largest size value, so this comparison fails when no deinit
  // was logged.
  EXPECT_LT(log.rfind("pqel_global_deinit"), log.size());
  EXPECT_LT(log.find("pqel_global_init"), log.find("pqel_global_deinit"));
}

// The global init has already run when creation fails, so the failure path has to pair it with a
// deinit; otherwise the count would stay at one with no instance behind it.
TEST(CoreInstances, ANullCreateFailsAndRestoresTheCount) {
  FakeCore fake([](PqelFakeScript& s) { s.create_fails = 1; });
  Host host;
  auto error = host.error("open_playback_core_media", kOpen);
  EXPECT_EQ(error["code"], "playback_core_create_failed");
  EXPECT_EQ(error["message"], "ZoziveDed Core 创建播放器实例失败");
  EXPECT_EQ(error["retryable"], true);
  EXPECT_FALSE(check_core_global_state());
  EXPECT_EQ(fake.calls("pqel_global_init"), 1);
  EXPECT_EQ(fake.calls("pqel_global_deinit"), 1);
}

// Registration fails after the instance exists, so the host has to undo more than in the
// null-create case. The scripted status 7 comes back at the end of the message.
TEST(CoreInstances, AFailedTerminalRegistrationClearsCallbacksAndDestroys) {
  FakeCore fake([](PqelFakeScript& s) { s.registration_status = 7; });
  Host host;
  auto error = host.error("open_playback_core_media", kOpen);
  EXPECT_EQ(error["code"], "playback_seek_terminal_registration_failed");
  EXPECT_EQ(error["message"], "ZoziveDed Core seek 终态回调注册失败，错误码 7");
  EXPECT_EQ(error["retryable"], false);
  // One call installs the callbacks and the second clears them, before the single destroy.
  EXPECT_EQ(fake.calls("pqel_set_callbacks"), 2);
  EXPECT_EQ(fake.calls("pqel_destroy"), 1);
  EXPECT_EQ(fake.pqel_fake_destroyed(1), 1);
  EXPECT_FALSE(check_core_global_state());
}

// Reads back what the fake core received at creation, so it covers the whole path from the command
// to the core, unlike the tests below that call `write_core_config` directly.
TEST(CoreInstances, TheConfigurationCarriesTheHostsFields) {
  FakeCore fake;
  Host host;
  host.ok("open_playback_core_media", kOpen);
  std::string agent;
  PqelConfig config = fake.config(1, &agent);
  EXPECT_EQ(config.hardware_acceleration, 0);  // no native surface in any window
  EXPECT_EQ(config.flag_01, 1);
  EXPECT_EQ(config.thread_count, std::thread::hardware_concurrency());
  EXPECT_EQ(config.value_10, 0u);
  EXPECT_EQ(config.limit_a, 16);  // a local path keeps the core's limits
  EXPECT_EQ(config.limit_b, 2);
  EXPECT_EQ(config.start_position, 0.0);
  EXPECT_EQ(config.flag_4c, 1);
  EXPECT_EQ(config.native_video, 0);
  EXPECT_EQ(agent, kCoreUserAgent);
}

// `a` and `b` are the limits the core proposes, the `want` pair what must be left after the host
// has adjusted them for the kind of source.
TEST(CoreInstances, SourceKindsClampTheLimitPairAndStartPositionsAreSanitised) {
  struct Case {
    std::optional<CoreSourceKind> kind;
    std::int32_t a, b;
    std::int32_t want_a, want_b;
  };
  // No kind leaves the pair alone. Network raises low values, 16 and 2 to 64 and 10, but keeps 100
  // and 20. A transcoded stream is held from both sides: 16 and 2 rise to 20 and 3, 40 and 9 fall
  // to 30 and 6. For a thumbnail, -5 rises to 8 and 40 falls to 2.
  const Case cases[] = {
      {std::nullopt, 5, 99, 5, 99},
      {CoreSourceKind::network, 16, 2, 64, 10},
      {CoreSourceKind::network, 100, 20, 100, 20},
      {CoreSourceKind::cloud_music, 16, 2, 64, 12},
      {CoreSourceKind::transcoded_stream, 16, 2, 20, 3},
      {CoreSourceKind::transcoded_stream, 40, 9, 30, 6},
      {CoreSourceKind::network_thumbnail, 16, 2, 16, 2},
      {CoreSourceKind::network_thumbnail, -5, 40, 8, 2},
  };
  for (const Case& c : cases) {
    PqelConfig config{};
    config.limit_a = c.a;
    config.limit_b = c.b;
    write_core_config(config, false, c.kind, 0);
    EXPECT_EQ(config.limit_a, c.want_a);
    EXPECT_EQ(config.limit_b, c.want_b);
  }
  // Negative, NaN and infinite positions all become 0; an ordinary one such as 12.5 passes
  // unchanged.
  for (auto [given, wanted] :
       {std::pair{-3.0, 0.0}, std::pair{std::nan(""), 0.0},
        std::pair{std::numeric_limits<double>::infinity(), 0.0}, std::pair{12.5, 12.5}}) {
    PqelConfig config{};
    write_core_config(config, false, std::nullopt, given);
    EXPECT_EQ(config.start_position, wanted);
  }
}

// The second argument stands for the native surface. With it held true, switching the setting off
// is enough to turn acceleration off.
TEST(CoreInstances, HardwareAccelerationNeedsTheSettingAndANativeSurface) {
  PqelConfig config{};
  write_core_config(config, true, std::nullopt, 0);
  EXPECT_EQ(config.hardware_acceleration, 1);
  EXPECT_EQ(config.native_video, 1);
  set_hardware_acceleration(false);
  write_core_config(config, true, std::nullopt, 0);
  EXPECT_EQ(config.hardware_acceleration, 0);
  // The setting outlives this test, so it is put back for those that run after it. The checks
  // above are EXPECTs, which don't return early, so this line is reached.
  set_hardware_acceleration(true);
}

// Works on a SessionSlot without a Host, so no fixture clears the session and the test closes the
// slot itself at the end.
TEST(CoreInstances, ATranscodedCloudOpenReachesTheCoreWithClampedLimits) {
  FakeCore fake;
  SessionSlot slot;
  CloudOpenContext cloud;
  cloud.identity = "pick1";
  cloud.lease_id = "qel-pick1-1700000000000";
  cloud.headers = "Referer: https://qel.invalid/\n";
  cloud.active_quality = CloudVideoQuality{"720", "720P", 1280, 720, false};
  cloud.source_type = "transcodedStream";
  cloud.lease_time_ms = 1'700'000'000'001;
  auto status = open_core_media(slot, {.path = "https://media.qel.invalid/v.m3u8",
                                       .cloud = cloud,
                                       .started = std::chrono::steady_clock::now(),
                                       .source_resolve_ms = 12,
                                       .start_position = 4.0,
                                       .generation = 0});
  ASSERT_TRUE(status) << status.error().message;
  PqelConfig config = fake.config(1);
  // The transcoded source type given above selects the 20 to 30 and 3 to 6 ranges, and the values
  // arrive at their lower ends.
  EXPECT_EQ(config.limit_a, 20);
  EXPECT_EQ(config.limit_b, 3);
  EXPECT_EQ(config.start_position, 4.0);
  EXPECT_EQ(fake.open_text(1, PQEL_FAKE_OPEN_PATH), "https://media.qel.invalid/v.m3u8");
  EXPECT_EQ(fake.open_text(1, PQEL_FAKE_OPEN_SOURCE_TYPE), "transcodedStream");
  EXPECT_EQ(fake.open_text(1, PQEL_FAKE_OPEN_ACCESS_MODE), "directRead");
  // The header block went in with a bare line feed and reaches the core with CRLF.
  EXPECT_EQ(fake.open_text(1, PQEL_FAKE_OPEN_HEADERS), "Referer: https://qel.invalid/\r\n");
  EXPECT_EQ(fake.pqel_fake_open_lease_time(1), 1'700'000'000'001u);
  ASSERT_TRUE(status->active_quality);
  EXPECT_EQ(status->active_quality->id, "720");
  EXPECT_EQ(status->projection.diagnostics.source_resolve_ms, 12u);
  (void)close_core_session(slot);
}

// Auto play is off so that the state rests at "ready" and changes just when the test emits
// something.
TEST(CoreInstances, ErrorReportsBufferingAndPreparationReachTheStatus) {
  FakeCore fake([](PqelFakeScript& s) { s.auto_play = 0; });
  Host host;
  host.ok("open_playback_core_media", kOpen);
  // Issues the command anew on each call, so a check sees the status as it is after the latest
  // emit.
  auto status = [&] { return host.ok("get_playback_core_status"); };
  ASSERT_TRUE(testing::eventually([&] { return status()["state"] == "ready"; }));

  // A blank or null message leaves the code alone in the text. A message with content is appended
  // untrimmed, hence the two spaces after the colon for " Premature EOF ".
  fake.pqel_fake_emit_error(1, -7, "   ");
  EXPECT_EQ(status()["lastError"], "ZoziveDed Core 错误 -7");
  fake.pqel_fake_emit_error(1, 3, nullptr);
  EXPECT_EQ(status()["lastError"], "ZoziveDed Core 错误 3");
  fake.pqel_fake_emit_error(1, -8, " Premature EOF ");
  EXPECT_EQ(status()["lastError"], "ZoziveDed Core 错误 -8:  Premature EOF ");

  // The state is reported twice without leaving buffering in between, and that must count as one
  // stall. The 1.7 is cut to 1.0.
  fake.pqel_fake_emit_state(1, PQEL_STATE_BUFFERING);
  fake.pqel_fake_emit_buffering(1, 1.7f);
  fake.pqel_fake_emit_state(1, PQEL_STATE_BUFFERING);
  auto buffering = status();
  EXPECT_EQ(buffering["state"], "buffering");
  EXPECT_EQ(buffering["bufferingPercent"], 1.0);
  EXPECT_EQ(buffering["projection"]["diagnostics"]["bufferingCount"], 1);
  // Gives the stall a measurable length; the duration checked below is added up by the time
  // playback resumes.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  fake.pqel_fake_emit_state(1, PQEL_STATE_PLAYING);
  auto resumed = status();
  // Leaving the buffering state clears the percentage but keeps the count.
  EXPECT_TRUE(resumed["bufferingPercent"].is_null());
  EXPECT_EQ(resumed["projection"]["diagnostics"]["bufferingCount"], 1);
  EXPECT_GE(resumed["projection"]["diagnostics"]["bufferingDurationMs"].get<int>(), 30);

  fake.pqel_fake_emit_preparation(1, 2, 0.25f);
  EXPECT_EQ(status()["prepareStage"], 2);
  EXPECT_EQ(status()["prepareProgress"], 0.25);
  // NaN has no JSON number, so the progress turns null while the stage still advances to 3.
  fake.pqel_fake_emit_preparation(1, 3, std::nanf(""));
  EXPECT_EQ(status()["prepareStage"], 3);
  EXPECT_TRUE(status()["prepareProgress"].is_null());
}

// Closing and destroying are separate steps: the close requests the abort, and the destroy waits
// until the session itself is released.
TEST(CoreInstances, ClosingTwiceRunsTheAbortSequenceOnce) {
  FakeCore fake;
  auto session = load_player_core(std::make_shared<support::Guarded<bool>>(), std::nullopt, 0);
  ASSERT_TRUE(session) << session.error().message;
  close_core_instance(**session);
  close_core_instance(**session);
  EXPECT_EQ(fake.calls("pqel_request_abort"), 1);
  EXPECT_EQ(fake.calls("pqel_destroy"), 0);
  // Dropping the session must destroy the instance without repeating the abort.
  session->reset();
  EXPECT_EQ(fake.calls("pqel_request_abort"), 1);
  EXPECT_EQ(fake.calls("pqel_destroy"), 1);
  std::string log = fake.log();
  // Log entries start with the instance's ordinal, here 1. The order matters: video output is
  // invalidated, then the abort is requested, then the instance is destroyed.
  EXPECT_LT(log.find("1 pqel_note_video_output_invalidated"), log.find("1 pqel_request_abort"));
  EXPECT_LT(log.find("1 pqel_request_abort"), log.find("1 pqel_destroy"));
}

}  // namespace
}  // namespace zoz::coreqel
