// Preview frames of local files and timed thumbnails of the window's medium:
// muted throw-away instances behind one preview lock.
#include <gtest/gtest.h>

#include "coreqel/open_coordinator.h"
#include "coreqel/session_slot.h"
#include "host_fixture.h"

namespace zoz::coreqel {
namespace {

using support::Json;
using testing::FakeCore;
using testing::Host;

TEST(PreviewFrames, ALocalFileGivesItsFirstPictureFromAMutedInstance) {
  FakeCore fake;
  Host host;
  // A blank path is no error for a preview, unlike for a window's open: it answers null and makes
  // no instance.
  EXPECT_TRUE(host.ok("get_local_media_core_frame", R"({"path":"   "})").is_null());
  EXPECT_EQ(fake.pqel_fake_instance_count(), 0);

  auto frame = host.ok("get_local_media_core_frame", R"({"path":" /media/cover.mkv "})");
  ASSERT_TRUE(frame.is_object());
  EXPECT_EQ(frame["width"], 320);
  EXPECT_EQ(frame["format"], PQEL_PIXEL_RGBA);
  EXPECT_EQ(fake.open_text(1, PQEL_FAKE_OPEN_PATH), "/media/cover.mkv");
  // A preview must not be heard, so the volume of its instance is checked as well as its picture.
  EXPECT_EQ(fake.clock_calls(1).volume, 0.0f);
  EXPECT_EQ(fake.calls("pqel_stop"), 1);
  // Read at once, without polling: the preview instance must be gone by the time the picture is
  // answered.
  EXPECT_EQ(fake.pqel_fake_destroyed(1), 1);
}

TEST(PreviewFrames, NothingIsPreviewedWhileAWindowPlaysOrAnotherPreviewRuns) {
  // The 300 ms delay keeps the first preview inside its open long enough for the second to meet
  // it.
  FakeCore fake([](PqelFakeScript& s) { s.open_delay_ms = 300; });
  Host host;
  auto first = testing::make_call("get_local_media_core_frame", R"({"path":"/a.mkv"})");
  auto second = testing::make_call("get_local_media_core_frame", R"({"path":"/b.mkv"})");
  command::handle_invocation(host.dispatcher(), std::move(first.invocation));
  // The first preview must be the one holding the lock. Were the second sent before this, either
  // of them could win and the answers below could swap.
  ASSERT_TRUE(testing::eventually([&] { return fake.calls("pqel_open") == 1; }));
  command::handle_invocation(host.dispatcher(), std::move(second.invocation));
  // The second preview does not queue behind the first but is answered with null. The first is not
  // disturbed and still gives its picture.
  EXPECT_TRUE(second.slot->wait().json().is_null());
  EXPECT_TRUE(first.slot->wait().json().is_object());

  fake.set_script([](PqelFakeScript&) {});
  host.ok("open_playback_core_media", R"({"path":"/media/film.mp4"})");
  // A window with an open medium blocks previews in the same quiet way, with null and no error.
  EXPECT_TRUE(host.ok("get_local_media_core_frame", R"({"path":"/a.mkv"})").is_null());
  host.ok("close_playback_core");
  // The block ends with the session, so the same file can be previewed right after the close.
  EXPECT_TRUE(host.ok("get_local_media_core_frame", R"({"path":"/a.mkv"})").is_object());
}

TEST(PreviewFrames, ANulInThePathIsAnErrorAfterTheLoad) {
  FakeCore fake;
  Host host;
  auto error = host.error("get_local_media_core_frame", R"({"path":"/a\u0000.mkv"})");
  EXPECT_EQ(error["code"], "media_preview_path_invalid");
  EXPECT_EQ(error["message"], "媒体封面路径包含无法读取的字符");
  // An instance was made and cleaned up again. This is the difference from a window's open, which
  // refuses a NUL before any instance exists, so the error path here has something to destroy.
  EXPECT_EQ(fake.pqel_fake_destroyed(1), 1);
}

TEST(TimedThumbnails, APositionOfTheWindowsLocalMedium) {
  FakeCore fake;
  Host host;
  // Without a medium in the window there is nothing to take a thumbnail of, and the answer is null
  // and not an error.
  EXPECT_TRUE(host.ok("get_playback_core_thumbnail", R"({"position":5})").is_null());
  host.ok("open_playback_core_media", R"({"path":"/media/film.mp4"})");
  // A negative position is refused the same way. The count of 1 below is the window's own
  // instance, so no second one was started for it.
  EXPECT_TRUE(host.ok("get_playback_core_thumbnail", R"({"position":-1})").is_null());
  EXPECT_EQ(fake.pqel_fake_instance_count(), 1);

  auto frame = host.ok("get_playback_core_thumbnail", R"({"position":5})");
  ASSERT_TRUE(frame.is_object());
  EXPECT_EQ(frame["width"], 320);
  // The position reaches the thumbnail's instance through its configuration, before the open.
  // Instance 2 is the thumbnail's, instance 1 the window's.
  EXPECT_EQ(fake.config(2).start_position, 5.0);
  EXPECT_EQ(fake.config(2).limit_a, 16);  // no source kind for a local file
  EXPECT_EQ(fake.open_text(2, PQEL_FAKE_OPEN_PATH), "/media/film.mp4");
  EXPECT_EQ(fake.pqel_fake_destroyed(2), 1);
  // Only the thumbnail's instance goes; the window's must survive it.
  EXPECT_EQ(fake.pqel_fake_destroyed(1), 0);
  EXPECT_EQ(fake.calls("pqel_global_init"), 1);  // the playing session's load is reused
  std::string log = fake.log();
  // Compares places in the log: the sound must be off before the open, or some of it could be
  // heard. A missing entry on the left gives npos, the largest value, and fails the check too.
  EXPECT_LT(log.find("2 pqel_set_audio_output_active on=0"), log.find("2 pqel_open"));
  EXPECT_LT(log.find("2 pqel_set_volume volume=0"), log.find("2 pqel_open"));
  // The thumbnail's sound is suppressed: the host never took its blocks.
  EXPECT_EQ(log.find("2 pqel_set_external_clock on=1"), std::string::npos);
}

TEST(TimedThumbnails, ACloudMediumOpensWithItsOwnLeaseAndTheThumbnailLimits) {
  // Gives the default configuration a value of its own, so that neither 64 for the window nor 16
  // for the thumbnail can be a default passed through.
  FakeCore fake([](PqelFakeScript& s) { s.default_limit_a = 40; });
  Host host;
  // The same slot that the host's commands use for this window. The cloud medium is opened
  // directly in it, and the thumbnail command then finds it there.
  auto slot = lock_core_session(*host.state().playback_core_registry, "player-1");
  CloudOpenContext cloud;
  cloud.identity = "pick7";
  cloud.lease_id = "qel-pick7-1700000000000";
  cloud.headers = "Cookie: UID=1\nUser-Agent: x\n";
  cloud.source_type = "originFile";
  cloud.lease_time_ms = 1'700'000'000'000;
  // The generation comes from the invalidation just made, so the open counts as the newest one. An
  // older number would be answered as cancelled.
  auto opened = open_core_media(*slot, {.path = "https://media.qel.invalid/v.mkv",
                                        .cloud = cloud,
                                        .started = std::chrono::steady_clock::now(),
                                        .generation = invalidate_core_session(*slot)});
  ASSERT_TRUE(opened) << opened.error().message;
  // Taken before the command, as a lower bound for the time at the end of the lease id.
  auto before = support::unix_now_millis();
  auto frame = host.ok("get_playback_core_thumbnail", R"({"position":4.5})");
  ASSERT_TRUE(frame.is_object());
  std::string lease = fake.open_text(2, PQEL_FAKE_OPEN_LEASE_ID);
  const std::string prefix = "qel-pick7-1700000000000-thumbnail-";
  // Must stop the test on failure: the number below is read from the text after this prefix.
  ASSERT_TRUE(lease.starts_with(prefix)) << lease;
  EXPECT_GE(std::stoull(lease.substr(prefix.size())), before);
  EXPECT_EQ(fake.open_text(2, PQEL_FAKE_OPEN_IDENTITY), "pick7");
  // The headers go through the same clean-up as a window's open: the User-Agent line is gone and
  // the line feed became CR LF.
  EXPECT_EQ(fake.open_text(2, PQEL_FAKE_OPEN_HEADERS), "Cookie: UID=1\r\n");
  EXPECT_EQ(fake.open_text(2, PQEL_FAKE_OPEN_ACCESS_MODE), "directRead");
  EXPECT_EQ(fake.open_text(2, PQEL_FAKE_OPEN_PATH), "https://media.qel.invalid/v.mkv");
  EXPECT_EQ(fake.config(1).limit_a, 64);
  EXPECT_EQ(fake.config(2).limit_a, 16);
  EXPECT_EQ(fake.config(2).limit_b, 2);
  EXPECT_EQ(fake.config(2).start_position, 4.5);
}

}  // namespace
}  // namespace zoz::coreqel
