// The media open coordinator: its paths, its errors and the cancellation of
// an open by a newer open or by closing the window.
#include <gtest/gtest.h>

#include "coreqel/open_coordinator.h"
#include "host_fixture.h"

namespace zoz::coreqel {
namespace {

using testing::FakeCore;
using testing::Host;

using testing::kOpen;

// Space, tab and the ideographic space U+3000 all count as blank, so trimming is not limited to
// ASCII. The first open gives the window a medium, and the later checks compare against it to show
// that the refused open left the session alone.
TEST(OpenCoordinator, ABlankPathFailsWithoutTouchingTheWindow) {
  FakeCore fake;
  Host host;
  host.ok("open_playback_core_media", kOpen);
  auto before = host.ok("get_playback_core_status");
  auto error = host.error("open_playback_core_media", R"({"path":" \t\u3000 "})");
  EXPECT_EQ(
      error,
      support::Json::parse(
          R"({"code":"playback_path_empty","message":"媒体没有可读取的路径或 URL","retryable":false})"));
  // The single instance belongs to the first open. A second one would mean the blank path got as
  // far as a load, and an abort would mean the running session was cancelled before the path was
  // checked.
  EXPECT_EQ(fake.pqel_fake_instance_count(), 1);
  EXPECT_EQ(fake.calls("pqel_request_abort"), 0);
  EXPECT_EQ(host.ok("get_playback_core_status")["mediaPath"], before["mediaPath"]);
}

// The JSON escape puts a real NUL inside the path. A C string made from it would end after
// "/media/a" and name another file, so the path is refused as a whole.
TEST(OpenCoordinator, APathWithANulByteFailsBeforeAnyLoad) {
  FakeCore fake;
  Host host;
  auto error = host.error("open_playback_core_media", R"({"path":"/media/a\u0000b.mp4"})");
  EXPECT_EQ(error["code"], "playback_path_invalid");
  EXPECT_EQ(error["message"], "媒体路径包含无法读取的字符");
  EXPECT_EQ(error["retryable"], false);
  // Neither an instance nor a global init may exist here: the path check comes before the core
  // library is set up, not merely before the core's open call.
  EXPECT_EQ(fake.pqel_fake_instance_count(), 0);
  EXPECT_EQ(fake.calls("pqel_global_init"), 0);
}

// The blanks around the path are trimmed once for both readers: the status and the core must show
// the same "/media/film.mp4".
TEST(OpenCoordinator, ASuccessfulOpenAnswersTheStatusWithItsMessage) {
  FakeCore fake;
  Host host;
  auto status = host.ok("open_playback_core_media", R"({"path":"  /media/film.mp4 "})");
  EXPECT_EQ(status["available"], true);
  EXPECT_EQ(status["mediaPath"], "/media/film.mp4");
  EXPECT_EQ(status["message"], "ZoziveDed Core 已提交媒体打开请求");
  EXPECT_EQ(status["libraryPath"], fake.library_path().string());
  EXPECT_EQ(fake.open_text(1, PQEL_FAKE_OPEN_PATH), "/media/film.mp4");
  auto calls = fake.clock_calls(1);
  EXPECT_EQ(calls.rate, 1.0f);
  // The core hears the rate twice: before and after its open call.
  EXPECT_EQ(fake.calls("pqel_set_rate"), 2);
  EXPECT_GE(calls.invalidated_notes, 1);
  // The time taken depends on the machine, so the check asks for a number and not for a value.
  EXPECT_TRUE(status["projection"]["diagnostics"]["coreOpenMs"].is_number());
}

// The script makes the core's open return 3, and that number must come through in the error, and
// again in the status message the window keeps afterwards.
TEST(OpenCoordinator, AFailedCoreOpenLeavesTheInitialStatusWithTheFailure) {
  FakeCore fake([](PqelFakeScript& s) { s.open_status = 3; });
  Host host;
  auto error = host.error("open_playback_core_media", kOpen);
  EXPECT_EQ(error["code"], "playback_core_open_failed");
  EXPECT_EQ(error["message"], "ZoziveDed Core 打开失败，错误码 3");
  EXPECT_EQ(error["retryable"], true);
  auto status = host.ok("get_playback_core_status");
  EXPECT_EQ(status["state"], "unavailable");
  EXPECT_EQ(status["available"], false);
  EXPECT_EQ(status["message"], "ZoziveDed Core 打开失败，错误码 3");
  // Polled, so the test also holds when the failed instance is destroyed after the error has been
  // answered.
  EXPECT_TRUE(testing::eventually([&] { return fake.pqel_fake_live_count() == 0; }));
  // The failed open leaves no session behind, so a command that needs one is refused with its own
  // code and does not repeat the open's error.
  EXPECT_EQ(host.error("get_playback_core_media_info")["code"],
            "playback_core_session_unavailable");
}

TEST(OpenCoordinator, ANewerOpenCancelsTheOneInFlight) {
  FakeCore fake([](PqelFakeScript& s) { s.open_delay_ms = 2000; });
  Host host;
  // Sent by hand because host.ok comes back only with the answer, and the newer open has to arrive
  // while this one is still running.
  auto first = testing::make_call("open_playback_core_media", kOpen, "player-1");
  command::handle_invocation(host.dispatcher(), std::move(first.invocation));
  // Waits until the first open is inside the core. Without this the second open could overtake it
  // earlier, and the test would no longer cover an open cancelled during the core call.
  ASSERT_TRUE(testing::eventually([&] { return fake.calls("pqel_open") == 1; }));
  // Changed only after the first call has entered its 2000 ms delay, so the delay holds the first
  // open and not the second.
  fake.set_script([](PqelFakeScript& s) { s.open_delay_ms = 0; });
  auto second = host.ok("open_playback_core_media", R"({"path":"/media/second.mp4"})");
  auto answer = first.slot->wait();
  ASSERT_EQ(answer.kind, testing::Answer::Kind::rejected);
  EXPECT_EQ(answer.json()["code"], "playback_core_open_cancelled");
  EXPECT_EQ(answer.json()["message"], "媒体打开已被窗口关闭或新播放请求取消");
  EXPECT_EQ(second["mediaPath"], "/media/second.mp4");
  EXPECT_EQ(host.ok("get_playback_core_status")["mediaPath"], "/media/second.mp4");
  // One live instance alone would not tell which of the two survived. The next check settles it:
  // instance 1, the cancelled one, is the one destroyed.
  EXPECT_TRUE(testing::eventually([&] { return fake.pqel_fake_live_count() == 1; }));
  EXPECT_EQ(fake.pqel_fake_destroyed(1), 1);
}

TEST(OpenCoordinator, ClosingTheWindowDuringTheCoreOpenCancelsIt) {
  // With this setting the core's open ends by an abort and not by time, so the test would hang or
  // fail if closing the window did not abort the open.
  FakeCore fake([](PqelFakeScript& s) { s.open_blocks_until_abort = 1; });
  Host host;
  auto open = testing::make_call("open_playback_core_media", kOpen, "player-1");
  command::handle_invocation(host.dispatcher(), std::move(open.invocation));
  ASSERT_TRUE(testing::eventually([&] { return fake.calls("pqel_open") == 1; }));
  // The close answers with its normal message although the open has not been answered yet; the
  // open then gets its own cancelled answer below.
  auto released = host.ok("close_playback_core");
  EXPECT_EQ(released["message"], "ZoziveDed Core 会话已释放");
  auto answer = open.slot->wait();
  ASSERT_EQ(answer.kind, testing::Answer::Kind::rejected);
  EXPECT_EQ(answer.json()["code"], "playback_core_open_cancelled");
  EXPECT_TRUE(testing::eventually([&] { return fake.pqel_fake_live_count() == 0; }));
}

// An open whose core call is stuck in a read that no abort reaches (a
// stalled network file system) is answered as cancelled as soon as a newer
// open or a close cancels it, and holds up neither of them.
TEST(OpenCoordinator, AnOpenStuckInAReadHoldsUpNeitherItsCallerNorTheNextOpen) {
  // Unlike the blocking open of the test before, a stalled one stays inside the core call until
  // the test releases it, whatever is aborted meanwhile.
  FakeCore fake([](PqelFakeScript& s) { s.open_stalls = 1; });
  Host host;
  auto stuck = testing::make_call("open_playback_core_media", kOpen, "player-1");
  command::handle_invocation(host.dispatcher(), std::move(stuck.invocation));
  ASSERT_TRUE(testing::eventually([&] { return fake.pqel_fake_stalled_open_count() == 1; }));

  // Applies to the next instance; instance 1 is already stuck and stays so.
  fake.set_script([](PqelFakeScript& s) { s.open_stalls = 0; });
  auto next = host.ok("open_playback_core_media", R"({"path":"/media/next.mp4"})");
  EXPECT_EQ(next["mediaPath"], "/media/next.mp4");
  auto cancelled = stuck.slot->wait();
  ASSERT_EQ(cancelled.kind, testing::Answer::Kind::rejected);
  EXPECT_EQ(cancelled.json()["code"], "playback_core_open_cancelled");
  // Still 1, so the cancelled answer was given while the core call had not returned. A caller that
  // waited for the call would never have reached this line.
  EXPECT_EQ(fake.pqel_fake_stalled_open_count(), 1);
  EXPECT_EQ(host.ok("get_playback_core_status")["mediaPath"], "/media/next.mp4");
  // The new session must also take commands while the old call is stuck, which shows that the
  // stuck open holds no lock that playing needs.
  host.ok("play_playback_core");

  // Closing the window during a stuck open.
  fake.set_script([](PqelFakeScript& s) { s.open_stalls = 1; });
  auto closing = testing::make_call("open_playback_core_media", kOpen, "player-1");
  command::handle_invocation(host.dispatcher(), std::move(closing.invocation));
  // Counts both stuck calls: the first from the start of the test and this one, the third
  // instance.
  ASSERT_TRUE(testing::eventually([&] { return fake.pqel_fake_stalled_open_count() == 2; }));
  EXPECT_EQ(host.ok("close_playback_core")["message"], "ZoziveDed Core 会话已释放");
  auto closed = closing.slot->wait();
  ASSERT_EQ(closed.kind, testing::Answer::Kind::rejected);
  EXPECT_EQ(closed.json()["code"], "playback_core_open_cancelled");
  // Both calls are still stuck after the close has been answered, so the close did not wait for
  // either.
  EXPECT_EQ(fake.pqel_fake_stalled_open_count(), 2);

  // The stuck reads come back at last: their instances go, and the closed
  // window gets no session back from them.
  fake.pqel_fake_release_stalled_opens();
  EXPECT_TRUE(testing::eventually([&] { return fake.pqel_fake_live_count() == 0; }));
  // Three instances in all: stuck, next, stuck. A fourth would mean that a late return had started
  // another open.
  EXPECT_EQ(fake.pqel_fake_instance_count(), 3);
  auto status = host.ok("get_playback_core_status");
  EXPECT_EQ(status["available"], false);
  EXPECT_TRUE(status["mediaPath"].is_null());
}

// The old instance's end is polled, as it need not be gone when the second open answers. The
// global init count stays at 1: the second open uses the library as already initialised.
TEST(OpenCoordinator, ReopeningReplacesAndClosesThePreviousInstance) {
  FakeCore fake;
  Host host;
  host.ok("open_playback_core_media", kOpen);
  host.ok("open_playback_core_media", R"({"path":"/media/next.mp4"})");
  EXPECT_TRUE(testing::eventually([&] { return fake.pqel_fake_destroyed(1) == 1; }));
  EXPECT_EQ(fake.pqel_fake_live_count(), 1);
  EXPECT_EQ(fake.calls("pqel_global_init"), 1);
}

TEST(OpenCoordinator, HeaderBlocksLoseUserAgentLinesAndEndInCrLf) {
  // The final line feed ends the last line and does not start an empty one, so just one CR LF
  // comes out.
  EXPECT_EQ(normalize_core_headers("User-Agent: x\nReferer: https://a/\n"),
            "Referer: https://a/\r\n");
  // The name is matched without regard to case or the blanks around it, and extra carriage returns
  // go with the line end. The empty line between the two headers is kept as a bare CR LF, and the
  // last line gets the ending it lacked.
  EXPECT_EQ(normalize_core_headers(" user-agent : y\r\r\nCookie: a=b\r\n\nX: 1"),
            "Cookie: a=b\r\n\r\nX: 1\r\n");
  // A line that holds the name without a colon is dropped too.
  EXPECT_EQ(normalize_core_headers("User-Agent\nA: b"), "A: b\r\n");
  // Empty input stays empty and does not turn into a lone CR LF.
  EXPECT_EQ(normalize_core_headers(""), "");
}

TEST(OpenCoordinator, SourceKindsFollowTheAddressAndTheCloudContext) {
  CloudOpenContext music;
  music.large_buffer = true;
  CloudOpenContext transcoded;
  // The two qualities differ in id, label and last flag. With the flag false the stream counts as
  // transcoded; with it true, as in `origin`, it is treated like a plain network source.
  transcoded.active_quality = CloudVideoQuality{"1", "1080P", 1920, 1080, false};
  CloudOpenContext origin;
  origin.active_quality = CloudVideoQuality{"0", "原画", 1920, 1080, true};
  EXPECT_EQ(choose_source_kind("/media/a.mp4", std::nullopt), std::nullopt);
  // The scheme is compared as written: in capitals it is not taken for a web address and gets no
  // source kind.
  EXPECT_EQ(choose_source_kind("HTTPS://a/b", std::nullopt), std::nullopt);
  EXPECT_EQ(choose_source_kind("https://a/b", std::nullopt), CoreSourceKind::network);
  EXPECT_EQ(choose_source_kind("https://a/b", music), CoreSourceKind::cloud_music);
  EXPECT_EQ(choose_source_kind("http://a/b", transcoded), CoreSourceKind::transcoded_stream);
  EXPECT_EQ(choose_source_kind("http://a/b", origin), CoreSourceKind::network);
  // The address decides first: a local path gets no source kind even with a cloud context that
  // would otherwise give cloud_music.
  EXPECT_EQ(choose_source_kind("/local/b", music), std::nullopt);
}

// Lease and identity are both bad at the start, so the first error shows which is checked first.
// Each step then repairs one text and leaves or adds a fault in the next: lease, identity,
// headers.
TEST(OpenCoordinator, NulBytesInTheCloudTextsAreRefusedInOrder) {
  FakeCore fake;
  SessionSlot slot;
  CloudOpenContext cloud;
  // The length is given because the constructor for a plain C string would stop at the NUL and
  // lose the byte under test.
  cloud.lease_id = std::string("qel-a\0b", 7);
  cloud.identity = std::string("a\0", 2);
  // Captures by reference, so each request is built from the cloud context as it stands at that
  // moment, with the repairs made so far.
  auto cloud_open = [&] {
    return MediaOpenRequest{
        .path = "https://a/b", .cloud = cloud, .started = std::chrono::steady_clock::now()};
  };
  auto failed = open_core_media(slot, cloud_open());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "playback_cloud_lease_invalid");
  cloud.lease_id = "qel-a-1";
  failed = open_core_media(slot, cloud_open());
  EXPECT_EQ(failed.error().code, "playback_cloud_identity_invalid");
  cloud.identity = "a";
  cloud.headers = std::string("Cookie: \0\n", 10);
  failed = open_core_media(slot, cloud_open());
  EXPECT_EQ(failed.error().code, "playback_cloud_headers_invalid");
  EXPECT_EQ(failed.error().message, "Qel 云媒体请求头无效");
  EXPECT_EQ(fake.pqel_fake_instance_count(), 0);
}

TEST(OpenCoordinator, AnOpenWhoseGenerationMovedOnIsCancelledBeforeLoading) {
  FakeCore fake;
  SessionSlot slot;
  // The request below carries 4 while the slot is at 5, as if a newer open had come in between.
  // The open must notice the difference before it makes an instance.
  slot.open_generation = 5;
  auto failed = open_core_media(
      slot, {.path = "/media/a.mp4", .started = std::chrono::steady_clock::now(), .generation = 4});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "playback_core_open_cancelled");
  EXPECT_EQ(fake.pqel_fake_instance_count(), 0);
}

TEST(OpenCoordinator, AMissingCoreReachesThePageAsUnavailable) {
  testing::TempDir empty;
  // An empty folder in place of a fake core, so the lookup of the library itself fails.
  set_core_library_base_folder(empty.path());
  Host host;
  auto error = host.error("open_playback_core_media", kOpen);
  EXPECT_EQ(error["code"], "playback_core_unavailable");
  EXPECT_EQ(error["message"], "ZoziveDed Core 未找到或未通过完整性验证");
  EXPECT_EQ(error["retryable"], false);
  EXPECT_EQ(host.ok("get_playback_core_status")["state"], "unavailable");
  // The base folder outlives the host and this test; without the reset, later tests would look for
  // their core in a deleted folder.
  set_core_library_base_folder(std::nullopt);
}

}  // namespace
}  // namespace zoz::coreqel
