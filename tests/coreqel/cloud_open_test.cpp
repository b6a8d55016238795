// Cloud videos and cloud music opened in a window's slot: resolved against
// the cloud double, handed to the fake core, which keeps the open context
// it received (address, lease, identity, source type, headers) and the
// configuration of the instance.
#include <gtest/gtest.h>

#include <thread>

#include "cloudqel/media_fixture.h"
#include "common/area_dispatcher.h"
#include "coreqel/command_rows.h"
#include "coreqel/cloud_open.h"
#include "host_fixture.h"

namespace zoz::coreqel {
namespace {

using namespace std::chrono_literals;
using doubles::CloudMediaDouble;
using testing::DoubleJson;
using testing::FakeCore;
using testing::MediaAnswer;
using testing::MediaFixture;

// Calls the two open functions directly on one slot, without registry or dispatcher. The expiry is
// fixed once in the constructor, so the addresses scripted by address() and the query text in t
// that the tests compare with are the same. The initialisers rely on the order of the members:
// cloud needs f, place needs cloud, and t needs expires.
class CloudOpenTest : public ::testing::Test {
 protected:
  CloudOpenTest()
      : cloud(f.signed_in(false)),
        place{*cloud, support::TaskRuntime::shared()},
        expires(f.in(86400)),
        t("?t=" + std::to_string(expires)) {}

  std::string address(const std::string& path) { return f.media.media_url(path, expires); }

  // Transcodes of 720 and 1080 lines on the media host.
  void script_video(const std::string& pick_code, bool with_origin_in_answer = false) {
    // The smaller picture comes first in the list, so a test that gets 1080 lines shows that
    // height decided and not position.
    DoubleJson list = {f.element(address("/media/720.m3u8"), 2, 1280, 720),
                       f.element(address("/media/1080.m3u8"), 3, 1920, 1080)};
    if (with_origin_in_answer) {
      // Entries with 100 as their definition are treated as origins. They are added only on
      // request, because they change which entry a disc image opens.
      list.push_back(f.element(address("/media/origin-2160.mkv"), 100, 3840, 2160));
      list.push_back(f.element(address("/media/origin-1080.mkv"), 100, 1920, 1080));
    }
    f.media.set_answer(MediaAnswer::play, pick_code, MediaFixture::ok({{"video_url", list}}));
  }

  void script_download(const std::string& pick_code, const std::string& path) {
    f.media.set_answer(MediaAnswer::download, pick_code,
                       MediaFixture::ok({{"x", {{"url", address(path)}}}}));
  }

  // Both helpers use the same slot, so opens that follow each other in a test replace each other
  // as they would in one window.
  CommandResult<PlaybackCoreStatus> video(CloudOpenArguments arguments) {
    return open_cloud_media(place, slot, arguments);
  }
  CommandResult<PlaybackCoreStatus> music(CloudOpenArguments arguments) {
    return open_cloud_music(place, slot, arguments);
  }

  // Host and port differ from run to run, so a path is cut down to the part from "/media/" on;
  // other fields come back whole. A path without that part makes substr throw and fails the test.
  std::string opened(int ordinal, int field = PQEL_FAKE_OPEN_PATH) {
    std::string text = fake.open_text(ordinal, field);
    return field == PQEL_FAKE_OPEN_PATH ? text.substr(text.find("/media/")) : text;
  }

  // Members are destroyed in reverse order. The fake core stands first so that it is still there
  // when the slot lets go of its session.
  FakeCore fake;
  MediaFixture f;
  std::unique_ptr<cloudqel::CloudState> cloud;
  CloudOpenPlace place;
  SlotRef slot = std::make_shared<SessionSlot>();
  // The expiry of the scripted addresses.
  const std::uint64_t expires;
  const std::string t;
};

TEST_F(CloudOpenTest, ATranscodeOpensWithItsLeaseBlockAndQuality) {
  script_video("pc");
  const std::uint64_t before = support::unix_now_millis(f.clock);
  // The blanks around the pick code are trimmed: the identity and the lease id below both carry
  // plain "pc".
  auto status = video({" pc ", "Film.mkv", std::nullopt, false, 12.5});
  ASSERT_TRUE(status) << status.error().message;
  ASSERT_TRUE(status->active_quality);
  // With no quality asked for, the tallest transcode plays, definition 3 with 1080 lines rather
  // than definition 2 with 720.
  EXPECT_EQ(status->active_quality->id, "definition-3");
  EXPECT_EQ(status->active_quality->label, "1080P");
  EXPECT_EQ(opened(1), "/media/1080.m3u8" + t);
  EXPECT_EQ(opened(1, PQEL_FAKE_OPEN_IDENTITY), "pc");
  EXPECT_EQ(opened(1, PQEL_FAKE_OPEN_SOURCE_TYPE), "transcodedStream");
  EXPECT_EQ(opened(1, PQEL_FAKE_OPEN_ACCESS_MODE), "directRead");
  // "qel-<pick code>-<unix ms>", the lease time read right after.
  std::string lease = opened(1, PQEL_FAKE_OPEN_LEASE_ID);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  ASSERT_EQ(lease.rfind("qel-pc-", 0), 0u) << lease;
  // "qel-pc-" is seven characters long, and what follows is the time in milliseconds.
  std::uint64_t lease_ms = std::stoull(lease.substr(7));
  EXPECT_GE(lease_ms, before);
  EXPECT_LE(lease_ms, support::unix_now_millis(f.clock));
  // The lease time is a second reading of the clock, so it may be a millisecond later than the one
  // inside the id, but not earlier.
  EXPECT_GE(fake.pqel_fake_open_lease_time(1), lease_ms);
  EXPECT_LE(fake.pqel_fake_open_lease_time(1), lease_ms + 1);
  // The source's block with the header its answer named, its User-Agent
  // left to the core's own.
  EXPECT_EQ(opened(1, PQEL_FAKE_OPEN_HEADERS),
            "Referer: " + f.cloud.web_origin() + "\r\nX-Qel-Lease: " + f.lease + "\r\n");
  // A transcode: the small read-ahead, no large buffer; the start position.
  PqelConfig config = fake.config(1);
  EXPECT_EQ(config.limit_a, 20);
  // limit_b depends on what is opened: 3 for a transcode here, 10 for an origin or a file that is
  // no video, and 12 for music in the tests below.
  EXPECT_EQ(config.limit_b, 3);
  EXPECT_EQ(config.start_position, 12.5);
}

TEST_F(CloudOpenTest, MusicOpensItsDownloadAddressWithTheLargeBuffer) {
  script_download("song", "/media/song.flac");
  // The file name may carry a folder; the extension is still found and the file is taken as audio.
  auto status = music({"song", "Album/Song.flac", std::nullopt, false, 30});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_FALSE(status->active_quality);
  EXPECT_EQ(opened(1), "/media/song.flac" + t);
  EXPECT_EQ(opened(1, PQEL_FAKE_OPEN_SOURCE_TYPE), "originFile");
  // Only the Referer is sent. The extra lease header of the transcode came with the play answer,
  // which music does not ask for.
  EXPECT_EQ(opened(1, PQEL_FAKE_OPEN_HEADERS), "Referer: " + f.cloud.web_origin() + "\r\n");
  EXPECT_EQ(fake.config(1).limit_b, 12);
  EXPECT_EQ(fake.config(1).start_position, 30);
  // Music goes straight to the download address and does not touch the play interface.
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kPlay), 0u);

  // A name whose only dot leads, or without a dot, is resolved as audio too.
  script_download("dot", "/media/dot");
  // A leading dot does not begin an extension, so ".mp4" is not taken for a video and is not
  // refused.
  ASSERT_TRUE(music({"dot", ".mp4", std::nullopt, false, 0}));
  EXPECT_EQ(opened(2), "/media/dot" + t);
  script_download("bare", "/media/bare");
  ASSERT_TRUE(music({"bare", "notes", std::nullopt, false, 0}));
}

TEST_F(CloudOpenTest, RefusalsBeforeAnyOpen) {
  // A blank pick code leaves the window's playback untouched.
  script_download("song", "/media/song.flac");
  // A song is opened first so that there is a running playback which a refusal could disturb.
  ASSERT_TRUE(music({"song", "a.mp3", std::nullopt, false, 0}));
  std::uint64_t generation = slot->open_generation.load();
  EXPECT_EQ(video({"  \t", "Film.mkv", std::nullopt, false, 0}).error(),
            support::new_flagged_command_error("cloud_file_missing_pick_code",
                                               "该云端文件没有可用的播放标识", false));
  // An unchanged generation and no abort mean the blank pick code was refused before the open had
  // claimed the slot.
  EXPECT_EQ(slot->open_generation.load(), generation);
  EXPECT_EQ(fake.calls("pqel_request_abort"), 0);

  // The extension is compared without regard to case, so "MKV" counts as a video.
  EXPECT_EQ(music({"pc", "Film.MKV", std::nullopt, false, 0}).error(),
            support::new_flagged_command_error("cloud_music_file_is_video",
                                               "当前文件不是音频，不能使用音乐直读入口", false));
  // The one instance is the song's; neither refusal created another.
  EXPECT_EQ(fake.pqel_fake_instance_count(), 1);
}

TEST_F(CloudOpenTest, ADiscImageOpensTheTallestOrigin) {
  script_video("iso", true);
  // A disc image turns the usual choice round: the origins are preferred to the transcodes, and
  // the one with 2160 lines beats the one with 1080. The extension again matches in capitals.
  auto status = video({"iso", "Disc.ISO", std::nullopt, false, 0});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(opened(1), "/media/origin-2160.mkv" + t);
  EXPECT_TRUE(status->active_quality->is_origin);
  EXPECT_EQ(opened(1, PQEL_FAKE_OPEN_SOURCE_TYPE), "originFile");
  // The origin was asked for: the download address too.
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kDownload), 1u);
  // An origin gets the larger value 10, where the transcode of the first test had 3.
  EXPECT_EQ(fake.config(1).limit_b, 10);
}

TEST_F(CloudOpenTest, RequestedQualities) {
  script_video("pc");
  // Blanks are no quality: the default plays.
  auto blank = video({"pc", "Film.mkv", std::string("   "), false, 0});
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->active_quality->id, "definition-3");
  // The default choice needs the play answer alone, so no download address was requested.
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kDownload), 0u);

  // The requested id is trimmed before it is compared with the list.
  auto chosen = video({"pc", "Film.mkv", std::string(" definition-2 "), false, 0});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->active_quality->id, "definition-2");
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kPlay), 1u);  // served by the cache

  // The origin file is in the list only once the origin is asked for.
  script_download("pc", "/media/origin-file.mkv");
  // Asking for "origin-file" adds the download address to the choices. It is the third open in
  // this slot, hence instance 3 below.
  auto origin = video({"pc", "Film.mkv", std::string("origin-file"), false, 0});
  ASSERT_TRUE(origin) << origin.error().message;
  EXPECT_TRUE(origin->active_quality->is_origin);
  EXPECT_EQ(opened(3), "/media/origin-file.mkv" + t);
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kDownload), 1u);

  // A quality in neither list is refused, without a resolution retry.
  std::size_t plays = f.cloud.count(CloudMediaDouble::kPlay);
  // "8k" is missing from the plain list and also from the one with the origin. The error is marked
  // retryable, since the user may choose another quality.
  EXPECT_EQ(video({"pc", "Film.mkv", std::string("8k"), false, 0}).error(),
            support::new_flagged_command_error("cloud_video_quality_unavailable",
                                               "所选清晰度当前不可用，请重新选择其他清晰度", true));
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kPlay), plays);  // both lists came from the cache
  // Three opens succeeded: the default, definition-2 and the origin file. The refused one got no
  // instance.
  EXPECT_EQ(fake.pqel_fake_instance_count(), 3);
}

TEST_F(CloudOpenTest, RefreshingTheSourceAsksTheServiceAgain) {
  script_video("pc");
  ASSERT_TRUE(video({"pc", "Film.mkv", std::nullopt, false, 0}));
  ASSERT_TRUE(video({"pc", "Film.mkv", std::nullopt, false, 0}));
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kPlay), 1u);
  // The fourth argument asks for a refresh. It passes over the cached answer that served the
  // second open, so the play count goes from 1 to 2.
  ASSERT_TRUE(video({"pc", "Film.mkv", std::nullopt, true, 0}));
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kPlay), 2u);
}

TEST_F(CloudOpenTest, OneResolutionRetryPerAttemptAndOneOpenRetry) {
  script_video("pc");
  // Every resolution meets three 503s first (one send's three attempts).
  doubles::ScriptedFault unavailable{{503, "{}", {}, "application/json"}, 0ms, 3};
  f.cloud.push_fault(CloudMediaDouble::kPlay, unavailable);
  // The first instance fails to open; the next ones open.
  fake.set_script([](PqelFakeScript& s) {
    s.open_status = 5;
    // The delay keeps the first open pending while the other thread places the new faults and
    // clears the script. Without it the second attempt could start before either is ready.
    s.open_delay_ms = 100;
  });
  std::thread retarget([&] {
    // The faults for the second round may go in only when the first resolution is over, and a call
    // to open in the core shows that it is.
    testing::eventually([&] { return fake.calls("pqel_open_with_context") >= 1; });
    f.cloud.push_fault(CloudMediaDouble::kPlay, unavailable);
    fake.set_script({});
  });
  auto status = video({"pc", "Film.mkv", std::nullopt, false, 0});
  // The join comes before the assertion, because leaving the test with an unjoined thread would
  // end the whole program.
  retarget.join();
  ASSERT_TRUE(status) << status.error().message;
  // One failed instance and one that plays: the failed open is retried once, with the source
  // resolved afresh.
  EXPECT_EQ(fake.pqel_fake_instance_count(), 2);
  // 3 refused + 1 answered, twice.
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kPlay), 8u);
}

TEST_F(CloudOpenTest, ASecondFailureOfEachKindIsTheAnswer) {
  script_video("pc");
  fake.set_script([](PqelFakeScript& s) { s.open_status = 5; });
  // The core refuses both attempts, so the second failure is passed on and no third instance is
  // tried.
  auto failed = video({"pc", "Film.mkv", std::nullopt, false, 0});
  EXPECT_EQ(failed.error().code, "playback_core_open_failed");
  EXPECT_EQ(fake.pqel_fake_instance_count(), 2);
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kPlay), 2u);  // the cache was forgotten before

  fake.set_script({});
  // Six refusals cover the first resolution and its single retry, at three attempts each.
  doubles::ScriptedFault unavailable{{503, "{}", {}, "application/json"}, 0ms, 6};
  f.cloud.push_fault(CloudMediaDouble::kPlay, unavailable);
  // The refresh is requested so that the service is really asked and the scripted faults are met.
  auto unresolved = video({"pc", "Film.mkv", std::nullopt, true, 0});
  EXPECT_EQ(unresolved.error().code, "cloud_request_failed");
  // Two requests from the first part and six refused ones make 8.
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kPlay), 8u);
  // Nothing was resolved, so the core was not given anything to open.
  EXPECT_EQ(fake.pqel_fake_instance_count(), 2);
}

TEST_F(CloudOpenTest, ANewerOpenCancelsTheOlder) {
  script_video("pc");
  script_download("song", "/media/song.flac");
  // The slow play answer holds the older open in its resolving step long enough for the newer one
  // to overtake it.
  f.cloud.set_delay(CloudMediaDouble::kPlay, 300ms);
  // The result needs some starting value; the thread overwrites it, and it is read only after the
  // join.
  CommandResult<PlaybackCoreStatus> first = support::fail(support::CommandError{});
  std::thread older([&] { first = video({"pc", "Film.mkv", std::nullopt, false, 0}); });
  // Generation 1 shows that the older open has claimed the slot. Starting the music sooner could
  // reverse which of the two is newer.
  ASSERT_TRUE(testing::eventually([&] { return slot->open_generation.load() == 1; }));
  auto newer = music({"song", "Song.flac", std::nullopt, false, 0});
  older.join();
  ASSERT_TRUE(newer) << newer.error().message;
  EXPECT_EQ(first.error(),
            support::new_flagged_command_error("playback_core_open_cancelled",
                                               "媒体打开已被窗口关闭或新播放请求取消", true));
  // The older open stopped before reaching the core: the only instance belongs to the song.
  EXPECT_EQ(fake.pqel_fake_instance_count(), 1);
  EXPECT_EQ(opened(1), "/media/song.flac" + t);
}

TEST_F(CloudOpenTest, AFileThatIsNoVideoOpensThroughItsDownloadAddress) {
  script_download("doc", "/media/clip.bin");
  // The quality asked for has no meaning for a file without transcodes. It is ignored rather than
  // refused, and the status names no active quality.
  auto status = video({"doc", "clip.bin", std::string("definition-3"), false, 0});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_FALSE(status->active_quality);
  EXPECT_EQ(opened(1, PQEL_FAKE_OPEN_SOURCE_TYPE), "originFile");
  // The value is 10 and not the 12 of music, though both play from a download address: the entry
  // point makes the difference.
  EXPECT_EQ(fake.config(1).limit_b, 10);
}

}  // namespace
}  // namespace zoz::coreqel

namespace zoz::coreqel {
namespace {

// The two rows of the playback core's table, with the window's slot found
// by the calling window's label.
class CloudOpenRowsTest : public CloudOpenTest {
 protected:
  // Being static, this can run while the members are still being initialised, and it takes what it
  // needs as arguments.
  static command::AreaStates states_of(PlaybackCoreRegistry& registry, cloudqel::CloudState& cloud) {
    command::AreaStates states;
    states.add(registry).add(cloud);
    return states;
  }

  // The registry must stay declared above rows, whose initialiser hands it on.
  PlaybackCoreRegistry registry;
  testing::AreaDispatcher rows{command_rows(), states_of(registry, *cloud)};
};

TEST_F(CloudOpenRowsTest, AVideoOpensInTheCallingWindowsSession) {
  script_video("pc");
  testing::Answer answer = rows.call(
      "open_playback_core_cloud_media",
      R"({"pickCode":"pc","fileName":"Film.mkv","qualityId":"   ","startPosition":4.5})", "player-1");
  ASSERT_EQ(answer.kind, testing::Answer::Kind::resolved) << answer.text;
  // A quality id of blanks counts as none: the default plays.
  EXPECT_EQ(answer.json()["activeQuality"]["id"], "definition-3");
  EXPECT_EQ(opened(1), "/media/1080.m3u8" + t);
  EXPECT_EQ(fake.config(1).start_position, 4.5);
  // The slot is looked up by the caller's label. The slot member inherited from the base class
  // plays no part in these tests.
  auto session = find_core_session(registry, "player-1");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->open_generation.load(), 1u);
  // An open in one window makes no slot for another.
  EXPECT_FALSE(find_core_session(registry, "main"));
}

TEST_F(CloudOpenRowsTest, MusicRefusesAVideoAndArgumentsAreTheTables) {
  testing::Answer video = rows.call("open_playback_core_music",
                                    R"({"pickCode":"pc","fileName":"Film.MKV"})", "player-1");
  ASSERT_EQ(video.kind, testing::Answer::Kind::rejected) << video.text;
  EXPECT_EQ(video.json()["code"], "cloud_music_file_is_video");

  // A blank pick code touches no window.
  testing::Answer blank = rows.call("open_playback_core_music",
                                    R"({"pickCode":" ","fileName":"a.flac"})", "player-2");
  EXPECT_EQ(blank.json()["code"], "cloud_file_missing_pick_code");
  // No slot was made for player-2, so the pick code is checked before the window's slot is looked
  // up or created.
  EXPECT_FALSE(find_core_session(registry, "player-2"));

  // The error text is a JSON string, so the quotes around it are part of the expected answer.
  EXPECT_EQ(rows.call("open_playback_core_music", R"({"pickCode":"pc"})", "player-1").text,
            "\"invalid args `fileName` for command `open_playback_core_music`: command "
            "open_playback_core_music missing required key fileName\"");
  // A number is not accepted for a boolean. Only the part naming the argument is compared, not the
  // whole message.
  EXPECT_NE(rows.call("open_playback_core_cloud_media",
                      R"({"pickCode":"pc","fileName":"a.mkv","refreshSource":1})", "player-1")
                .text.find("invalid args `refreshSource`"),
            std::string::npos);

  script_download("song", "/media/song.flac");
  testing::Answer song = rows.call("open_playback_core_music",
                                   R"({"pickCode":"song","fileName":"Song.flac","refreshSource":true})",
                                   "player-1");
  ASSERT_EQ(song.kind, testing::Answer::Kind::resolved) << song.text;
  // Music has no quality to choose, and the field is sent as null.
  EXPECT_TRUE(song.json()["activeQuality"].is_null());
  // The song is instance 1, so none of the refused calls before it had reached the core.
  EXPECT_EQ(fake.config(1).limit_b, 12);
}

}  // namespace
}  // namespace zoz::coreqel
