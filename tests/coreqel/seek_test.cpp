// The seek-landing protocol: admission and its receipt, terminals filed by
// identity (late, duplicate, foreign and faulty ones), serialised seeks of a
// window and the host's bookkeeping at admission.
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "coreqel/host_context.h"
#include "coreqel/seek_landing.h"
#include "coreqel/session_slot.h"
#include "host_fixture.h"

namespace zoz::coreqel {
namespace {

using support::Json;
using testing::FakeCore;
using testing::Host;

using testing::kOpen;

// Leaves each admitted seek open until the test ends it with pqel_fake_finish_seek, so the test
// decides when the terminal arrives and in which state.
void manual(PqelFakeScript& s) {
  s.auto_play = 0;
  s.seek_mode = PQEL_FAKE_SEEK_MANUAL;
}

// Builds the receipt of an accepted seek without a core. Transaction, operation, generation and
// sequence all take the one id, so admission(1) and admission(2) differ in each part of their
// identity while sharing the target of 5 s. Fields not set here, such as the error code, stay
// zero.
PqelSeekAdmissionV1 admission(std::uint64_t id, std::int64_t target = 5'000'000) {
  PqelSeekAdmissionV1 a{};
  a.struct_size = 64;
  a.abi_major = a.abi_minor = 1;
  a.disposition = 1;
  a.transaction = a.operation = a.generation = id;
  a.seek_sequence = static_cast<std::int64_t>(id);
  a.target_us = target;
  return a;
}

// Answers an admission with its own identity and target, which is what lets the wait match the
// two. State and error code must agree: state 1 goes with error 0 and a failure needs a non-zero
// code, or the host files nothing and records a fault.
PqelSeekTerminalV1 terminal_for(const PqelSeekAdmissionV1& a, std::int32_t state = 1,
                                std::int32_t error = 0) {
  PqelSeekTerminalV1 t{};
  t.struct_size = 56;
  t.abi_major = t.abi_minor = 1;
  t.transaction = a.transaction;
  t.operation = a.operation;
  t.generation = a.generation;
  t.seek_sequence = a.seek_sequence;
  t.target_us = a.target_us;
  t.error_code = error;
  t.terminal_state = state;
  return t;
}

// Calls the host's terminal callback directly, with its context as the user pointer and no core
// behind it. A thread that delivers through it must be joined before the object goes out of scope.
struct Context {
  CoreHostContext context{new_core_audio_state(), std::make_shared<support::Guarded<bool>>()};
  void deliver(const PqelSeekTerminalV1* t) { on_seek_landing_terminal(nullptr, t, &context); }
};

// The first copy is filed and the second only records a fault. A wait looks for its own terminal
// before it reports a fault, so seek 1 still lands; seek 2 has nothing filed and gets the error
// left by the duplicate.
TEST(SeekTerminals, ARepeatedTerminalStillLandsItsSeekAndFailsTheNextWait) {
  Context c;
  auto first = admission(1);
  auto t = terminal_for(first);
  c.deliver(&t);
  c.deliver(&t);
  auto landed = wait_seek_terminal(c.context, first, 1);
  ASSERT_TRUE(landed);
  EXPECT_EQ(landed->seek_sequence, 1);
  auto next = wait_seek_terminal(c.context, admission(2), 1);
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().code, "playback_seek_terminal_protocol_error");
  EXPECT_EQ(next.error().message, "ZoziveDed Core 重复返回同一 seek 终态回执");
  EXPECT_FALSE(next.error().retryable);

  // A copy after the waiter took the first is filed anew, without a fault.
  c.deliver(&t);
  // The size is 1 because the wait for seek 1 removed its entry, which left room for this copy.
  // The recorded fault is gone too, having been reported to the wait for seek 2.
  EXPECT_TRUE((*c.context.seek.lock())->table.size() == 1);
  EXPECT_FALSE((*c.context.seek.lock())->protocol_error);
}

// Each case spoils one otherwise valid terminal and uses a fresh context, so that a fault recorded
// by one case cannot satisfy the next.
TEST(SeekTerminals, FaultyTerminalsRecordAProtocolErrorAndFileNothing) {
  struct Case {
    std::function<void(PqelSeekTerminalV1&)> spoil;
    const char* text;
  };
  // The cases in turn: a landed state with an error code, a size of 64 where a terminal has 56, a
  // state beyond the four in use (1 to 4), a zero sequence, and a failure without an error code.
  const Case cases[] = {
      {[](PqelSeekTerminalV1& t) { t.error_code = 1; }, "ZoziveDed Core 返回了无效 seek 终态回执"},
      {[](PqelSeekTerminalV1& t) { t.struct_size = 64; },
       "ZoziveDed Core 返回了无效 seek 终态回执"},
      {[](PqelSeekTerminalV1& t) { t.terminal_state = 5; },
       "ZoziveDed Core 返回了无效 seek 终态回执"},
      {[](PqelSeekTerminalV1& t) { t.seek_sequence = 0; },
       "ZoziveDed Core 返回了无效 seek 终态回执"},
      {[](PqelSeekTerminalV1& t) {
         t.terminal_state = 2;
         t.error_code = 0;
       },
       "ZoziveDed Core 返回了无效 seek 终态回执"},
  };
  for (const Case& spoiled : cases) {
    Context c;
    auto a = admission(3);
    auto t = terminal_for(a);
    spoiled.spoil(t);
    c.deliver(&t);
    // The guard is a temporary of this statement, so the lock is free again before the wait below
    // starts.
    EXPECT_TRUE((*c.context.seek.lock())->table.empty());
    auto waited = wait_seek_terminal(c.context, a, 1);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().message, spoiled.text);
  }
  Context c;
  // A null terminal carries no identity, so the fault cannot be tied to one seek; whichever wait
  // comes next reports it, with a text of its own.
  c.deliver(nullptr);
  EXPECT_EQ(wait_seek_terminal(c.context, admission(1), 1).error().message,
            "ZoziveDed Core 返回了空 seek 终态回执");
}

// The foreign terminal arrives after about 100 ms and the right one after about 200 ms. The wait
// has to check the identity after each wake-up and go back to sleep, not return on the first
// notification.
TEST(SeekTerminals, AForeignTerminalWakesTheWaiterWhichSleepsOnUntilItsOwn) {
  Context c;
  auto mine = admission(7);
  std::thread core([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto foreign = terminal_for(admission(8));
    c.deliver(&foreign);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A failed terminal is still a successful wait: the state and code are handed back as they
    // came, and turning them into an error is left to the seek command.
    auto own = terminal_for(mine, PQEL_SEEK_FAILED, -7);
    c.deliver(&own);
  });
  auto started = std::chrono::steady_clock::now();
  auto waited = wait_seek_terminal(c.context, mine, 5);
  // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
  // that is still joinable ends the process, and the thread also uses the local context.
  core.join();
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited->terminal_state, PQEL_SEEK_FAILED);
  // Two sleeps of 100 ms give 200; the 10 ms of slack covers the thread starting its first sleep
  // before the clock is read.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(190));
  // The foreign one stays filed until the next open.
  EXPECT_EQ((*c.context.seek.lock())->table.size(), 1u);
}

// The terminal of seek 1 comes after its wait has given up and is filed with nobody to take it.
TEST(SeekTerminals, NoTerminalTimesOutAndALateOneIsNeverTakenByAnotherSeek) {
  Context c;
  auto late = admission(1);
  auto started = std::chrono::steady_clock::now();
  auto waited = wait_seek_terminal(c.context, late, 1);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().code, "playback_seek_terminal_timeout");
  EXPECT_EQ(waited.error().message, "ZoziveDed Core seek 等待终态超时");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(990));
  auto t = terminal_for(late);
  c.deliver(&t);
  // Both seeks have the same target, so the identity alone keeps the stale entry from being taken
  // for this one.
  auto next = admission(2);
  auto own = terminal_for(next);
  c.deliver(&own);
  auto taken = wait_seek_terminal(c.context, next, 1);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->seek_sequence, 2);
}

// The identity matches, so the entry is found, but 5,000,001 is not the admitted 5,000,000. That
// is reported as a mismatch at once and not left to run into the timeout.
TEST(SeekTerminals, ATargetOtherThanTheAdmissionsIsAMismatch) {
  Context c;
  auto a = admission(4);
  auto t = terminal_for(a);
  t.target_us += 1;
  c.deliver(&t);
  auto waited = wait_seek_terminal(c.context, a, 1);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().code, "playback_seek_terminal_mismatch");
  EXPECT_FALSE(waited.error().retryable);
}

// Seconds become whole microseconds. 1e300 s is still a finite double after scaling but far
// outside 64 bits, where a plain conversion would be undefined, so it is clamped to the largest
// value.
TEST(SeekRequests, TargetsAreRoundedAndSaturated) {
  EXPECT_EQ(seek_target_us(-0.0), 0);
  EXPECT_EQ(seek_target_us(10.0), 10'000'000);
  EXPECT_EQ(seek_target_us(0.0000025), 3);  // 2.5 us, half away from zero
  EXPECT_EQ(seek_target_us(1e300), std::numeric_limits<std::int64_t>::max());
  // The scheme is compared in lower case only, so an upper-case one counts as not being on the
  // network.
  EXPECT_TRUE(is_network_media_location("https://a"));
  EXPECT_FALSE(is_network_media_location("HTTP://a"));
}

// A refused position leaves no trace: the registry has no slot for the window afterwards.
TEST(SeekCommand, PositionsAreCheckedBeforeAnything) {
  Host host;
  auto negative = host.error("seek_playback_core", R"({"position":-0.001})");
  EXPECT_EQ(negative,
            Json::parse(
                R"({"code":"playback_seek_invalid","message":"seek 位置无效","retryable":false})"));
  EXPECT_FALSE(find_core_session(*host.state().playback_core_registry, "player-1"));
  // An argument of the wrong type is rejected with a plain string, not with the object of code,
  // message and retryable that a bad value gets.
  auto text = host.call("seek_playback_core", R"({"position":"10"})");
  EXPECT_EQ(text.kind, testing::Answer::Kind::rejected);
  EXPECT_TRUE(text.json().is_string());
  // Negative zero is not less than zero, so it passes the check and goes on to the session. None
  // is open, but the lookup has by then created the window's slot.
  auto none = host.error("seek_playback_core", R"({"position":-0.0})");
  EXPECT_EQ(none["code"], "playback_core_session_unavailable");
  EXPECT_TRUE(find_core_session(*host.state().playback_core_registry, "player-1"));
}

TEST(SeekCommand, ALandedSeekAnswersTheStatusAfterTheHostsBookkeeping) {
  FakeCore fake([](PqelFakeScript& s) {
    s.auto_play = 0;
    s.clock_runs = 0;
    s.seek_land_delay_ms = 50;  // the landing picture comes after the admission's bookkeeping
  });
  // Declared after the fake, so the host is destroyed first and the fake outlives it.
  Host host;
  host.ok("open_playback_core_media", kOpen);
  // The error and the cue are there to be cleared: after the seek the status must show no last
  // error and the subtitle list must be empty.
  fake.pqel_fake_emit_error(1, -7, "timeout");
  PqelSubtitleEvent cue{};
  cue.text = "before the seek";
  cue.end_pts = 100;
  fake.pqel_fake_emit_subtitle(1, &cue);
  auto status = host.ok("seek_playback_core", R"({"position":7.25})");
  EXPECT_DOUBLE_EQ(status["currentTime"].get<double>(), 7.25);
  EXPECT_TRUE(status["lastError"].is_null());
  PqelSeekAdmissionV1 a{};
  // The identities are chosen by the fake, so the expected event text and generation are taken
  // from the receipt it handed out.
  ASSERT_EQ(fake.pqel_fake_last_admission(1, &a), 0);
  EXPECT_EQ(a.target_us, 7'250'000);
  EXPECT_EQ(a.tolerance_us, 0);
  EXPECT_EQ(status["projection"]["diagnostics"]["lastEvent"],
            "host_seek_admitted: transaction=" + std::to_string(a.transaction) +
                " operation=" + std::to_string(a.operation) +
                " generation=" + std::to_string(a.generation) + " tolerance_us=0");
  EXPECT_TRUE(status["projection"]["diagnostics"]["lastSeekLatencyMs"].is_number());

  auto slot = find_core_session(*host.state().playback_core_registry, "player-1");
  CoreSessionRef session = (*slot->state.lock())->session;
  EXPECT_TRUE((*session->context->subtitles.lock())->empty());
  EXPECT_EQ(session->context->audio->accepted_generation.load(), a.generation);
  // Audio of an earlier generation is dropped; the seek's own is played.
  fake.pqel_fake_emit_tone(1, 48000, 2, 480, 7.25, a.generation + 1);
  // This tone's generation is not the accepted one, so it is dropped before the device is touched.
  // The output stream is built only when audio is accepted, hence 0 here and 1 after the next
  // tone.
  EXPECT_EQ(host.audio()->streams_built(), 0);
  fake.pqel_fake_emit_tone(1, 48000, 2, 480, 7.25, UINT64_MAX);
  EXPECT_EQ(host.audio()->streams_built(), 1);
}

// The terminal arrives before the admission call has returned, when the host does not yet know
// which identity to wait for. It has to be filed first and found by the wait afterwards.
TEST(SeekCommand, TheLandingPictureReachesThePageAndAStaleOneDoesNot) {
  FakeCore fake([](PqelFakeScript& s) {
    s.auto_play = 0;
    s.clock_runs = 0;
    s.seek_mode = PQEL_FAKE_SEEK_BEFORE_RETURN;  // landing picture and terminal inside admission
  });
  Host host;
  host.ok("open_playback_core_media", kOpen);
  // A picture accepted just before: the landing one still passes the 24 ms
  // gate and finds the mailbox empty.
  fake.pqel_fake_emit_test_frame(1, 64, 36, PQEL_PIXEL_RGBA, 1.0, PQEL_COLOR_RANGE_LIMITED, 1);
  host.ok("seek_playback_core", R"({"position":7.25})");
  auto landed = host.ok("get_playback_core_video_frame");
  ASSERT_FALSE(landed.is_null()) << "the landing picture never reached the mailbox";
  EXPECT_DOUBLE_EQ(landed["pts"].get<double>(), 7.25);
  EXPECT_EQ(landed["sequence"], 2);

  // A picture still waiting from before the seek never reaches the page.
  fake.edit_instance(1, [](PqelFakeScript& s) { s.seek_delivers_frame = 0; });
  // Longer than the 24 ms gate, so the next picture is really accepted; if the gate dropped it,
  // the check below would pass without testing anything.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  fake.pqel_fake_emit_test_frame(1, 64, 36, PQEL_PIXEL_RGBA, 7.5, PQEL_COLOR_RANGE_LIMITED, 2);
  host.ok("seek_playback_core", R"({"position":3})");
  EXPECT_TRUE(host.ok("get_playback_core_video_frame").is_null());
}

TEST(SeekCommand, TerminalStatesOtherThanLandedBecomeTheirErrors) {
  struct Case {
    int mode;
    const char* code;
    const char* message;
    bool retryable;
  };
  // A failed or cancelled state is reported with its state and code in the message, while a wrong
  // target or a malformed terminal has a fixed text. Of these only the cancelled seek may be
  // retried, since the others would not be expected to go better.
  const Case cases[] = {
      {PQEL_FAKE_SEEK_FAIL, "playback_seek_failed", "ZoziveDed Core seek 未落地，终态 2，错误码 -7",
       false},
      {PQEL_FAKE_SEEK_CANCEL, "playback_seek_cancelled",
       "ZoziveDed Core seek 未落地，终态 4，错误码 4", true},
      {PQEL_FAKE_SEEK_WRONG_TARGET, "playback_seek_terminal_mismatch",
       "ZoziveDed Core seek 终态目标与接收回执不一致", false},
      {PQEL_FAKE_SEEK_NULL, "playback_seek_terminal_protocol_error",
       "ZoziveDed Core 返回了空 seek 终态回执", false},
      {PQEL_FAKE_SEEK_INVALID, "playback_seek_terminal_protocol_error",
       "ZoziveDed Core 返回了无效 seek 终态回执", false},
  };
  for (const Case& c : cases) {
    FakeCore fake([&](PqelFakeScript& s) {
      s.auto_play = 0;
      s.seek_mode = c.mode;
    });
    Host host;
    host.ok("open_playback_core_media", kOpen);
    auto error = host.error("seek_playback_core", R"({"position":3})");
    EXPECT_EQ(error["code"], c.code);
    EXPECT_EQ(error["message"], c.message);
    EXPECT_EQ(error["retryable"], c.retryable);
  }
}

// The seek is sent without waiting for its answer, because this same thread has to finish it. The
// finish must wait until the fake shows an open seek.
TEST(SeekCommand, ASupersededTerminalIsRetryable) {
  FakeCore fake(manual);
  Host host;
  host.ok("open_playback_core_media", kOpen);
  auto seek = testing::make_call("seek_playback_core", R"({"position":4})", "player-1");
  command::handle_invocation(host.dispatcher(), std::move(seek.invocation));
  ASSERT_TRUE(testing::eventually([&] { return fake.pqel_fake_open_seek_count(1) == 1; }));
  ASSERT_EQ(fake.pqel_fake_finish_seek(1, 0, PQEL_SEEK_SUPERSEDED, 3), 0);
  auto answer = seek.slot->wait();
  EXPECT_EQ(answer.json()["code"], "playback_seek_superseded");
  EXPECT_EQ(answer.json()["message"], "ZoziveDed Core seek 未落地，终态 3，错误码 3");
  EXPECT_EQ(answer.json()["retryable"], true);
}

// The admission call itself returns 0 and only its receipt is faulty, so the message carries 0.
// Unlike a faulty terminal, this may be retried.
TEST(SeekCommand, BadAdmissionReceiptsFailWithStatusZero) {
  for (int fault : {PQEL_FAKE_ADMISSION_BAD_SIZE, PQEL_FAKE_ADMISSION_BAD_DISPOSITION,
                    PQEL_FAKE_ADMISSION_ERROR_CODE, PQEL_FAKE_ADMISSION_ZERO_SEQUENCE,
                    PQEL_FAKE_ADMISSION_WRONG_TOLERANCE, PQEL_FAKE_ADMISSION_ZERO_IDENTITY}) {
    FakeCore fake([&](PqelFakeScript& s) {
      // No terminal comes by itself in this mode, so the failure can only stem from the receipt.
      manual(s);
      s.admission_fault = fault;
    });
    Host host;
    host.ok("open_playback_core_media", kOpen);
    auto error = host.error("seek_playback_core", R"({"position":3})");
    EXPECT_EQ(error["code"], "playback_seek_failed") << fault;
    EXPECT_EQ(error["message"], "ZoziveDed Core 定位失败，错误码 0") << fault;
    EXPECT_EQ(error["retryable"], true);
  }
  // Here the core refuses the admission outright, and its status 5 is passed on in the message.
  FakeCore refusing([](PqelFakeScript& s) { s.seek_admit_status = 5; });
  Host host;
  host.ok("open_playback_core_media", kOpen);
  EXPECT_EQ(host.error("seek_playback_core", R"({"position":3})")["message"],
            "ZoziveDed Core 定位失败，错误码 5");
}

// The capability is checked before the core is asked, as the count of zero admissions shows.
TEST(SeekCommand, MediaThatCannotSeekIsRefused) {
  FakeCore fake([](PqelFakeScript& s) { s.capability.can_seek = 0; });
  Host host;
  host.ok("open_playback_core_media", kOpen);
  auto error = host.error("seek_playback_core", R"({"position":3})");
  EXPECT_EQ(error["code"], "playback_seek_unsupported");
  EXPECT_EQ(error["message"], "当前媒体不支持定位播放");
  EXPECT_EQ(error["retryable"], false);
  EXPECT_EQ(fake.calls("pqel_admit_seek_v1"), 0);
}

TEST(SeekCommand, SegmentedNetworkStreamsGetTheTolerance) {
  struct Case {
    const char* path;
    std::int32_t container_class;
    std::int64_t tolerance;
  };
  // The tolerance of 350,000 us (0.35 s) needs both a network location and container class 2. The
  // second row lacks the class and the third the location, so both get 0.
  for (Case c : {Case{"https://cdn.example/a.m3u8", 2, 350'000},
                 Case{"https://cdn.example/a.mp4", 1, 0}, Case{"/media/a.m3u8", 2, 0}}) {
    FakeCore fake([&](PqelFakeScript& s) {
      s.auto_play = 0;
      s.capability.container_class = c.container_class;
      s.capability.seek_model = 2;
    });
    Host host;
    host.ok("open_playback_core_media", Json{{"path", c.path}}.dump());
    host.ok("seek_playback_core", R"({"position":2})");
    PqelSeekAdmissionV1 a{};
    fake.pqel_fake_last_admission(1, &a);
    EXPECT_EQ(a.tolerance_us, c.tolerance) << c.path;
  }
}

// A seek already admitted is not abandoned when a newer one arrives: the first lands and answers,
// and only then is the second admitted.
TEST(SeekCommand, ASeekIssuedWhileAnotherIsPendingRunsAfterIt) {
  FakeCore fake(manual);
  Host host;
  host.ok("open_playback_core_media", kOpen);
  auto first = testing::make_call("seek_playback_core", R"({"position":4})", "player-1");
  command::handle_invocation(host.dispatcher(), std::move(first.invocation));
  ASSERT_TRUE(testing::eventually([&] { return fake.pqel_fake_open_seek_count(1) == 1; }));
  auto second = testing::make_call("seek_playback_core", R"({"position":8})", "player-1");
  command::handle_invocation(host.dispatcher(), std::move(second.invocation));
  // That nothing happens cannot be polled for, so the second seek gets 100 ms in which it could
  // wrongly reach the core.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(fake.calls("pqel_admit_seek_v1"), 1);  // the second waits for the first
  EXPECT_EQ(second.slot->current().count, 0);

  ASSERT_EQ(fake.pqel_fake_finish_seek(1, 0, PQEL_SEEK_LANDED, 0), 0);
  auto landed = first.slot->wait();
  ASSERT_EQ(landed.kind, testing::Answer::Kind::resolved) << landed.text;
  ASSERT_TRUE(testing::eventually([&] { return fake.calls("pqel_admit_seek_v1") == 2; }));
  PqelSeekAdmissionV1 a{};
  fake.pqel_fake_last_admission(1, &a);
  EXPECT_EQ(a.target_us, 8'000'000);
  // Index 0 again: the first seek is finished, so the second is now the only one open.
  ASSERT_EQ(fake.pqel_fake_finish_seek(1, 0, PQEL_SEEK_LANDED, 0), 0);
  auto answered = second.slot->wait();
  ASSERT_EQ(answered.kind, testing::Answer::Kind::resolved) << answered.text;
  EXPECT_DOUBLE_EQ(answered.json()["currentTime"].get<double>(), 8.0);
}

// Each seek raises the slot's generation before it queues for the lock and compares it once
// inside. With a base of 0 the seeks hold 1 and 2; the first finds 2 and answers the status, so
// only the target of 6 s is admitted, whichever gets the lock first.
TEST(SeekCommand, AnOvertakenSeekAnswersTheStatusWithoutTouchingTheCore) {
  FakeCore fake;
  Host host;
  host.ok("open_playback_core_media", kOpen);
  auto slot = find_core_session(*host.state().playback_core_registry, "player-1");
  auto held = slot->seek_lock.lock();  // both seeks queue behind this
  const std::uint64_t base = slot->seek_generation.load();
  auto first = testing::make_call("seek_playback_core", R"({"position":4})", "player-1");
  command::handle_invocation(host.dispatcher(), std::move(first.invocation));
  // Waiting for the count before sending the next seek fixes which of the two is the newer.
  ASSERT_TRUE(testing::eventually([&] { return slot->seek_generation.load() == base + 1; }));
  auto second = testing::make_call("seek_playback_core", R"({"position":6})", "player-1");
  command::handle_invocation(host.dispatcher(), std::move(second.invocation));
  ASSERT_TRUE(testing::eventually([&] { return slot->seek_generation.load() == base + 2; }));
  // Releases the lock; waiting for the answers while holding it would leave both seeks stuck.
  held.reset();
  auto a = first.slot->wait();
  auto b = second.slot->wait();
  EXPECT_EQ(a.kind, testing::Answer::Kind::resolved);
  EXPECT_EQ(b.kind, testing::Answer::Kind::resolved);
  EXPECT_EQ(fake.calls("pqel_admit_seek_v1"), 1);
  PqelSeekAdmissionV1 admitted{};
  fake.pqel_fake_last_admission(1, &admitted);
  EXPECT_EQ(admitted.target_us, 6'000'000);
}

}  // namespace
}  // namespace zoz::coreqel
