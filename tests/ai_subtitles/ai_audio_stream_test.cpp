// The cloud side of an AI window before the window itself: the source
// chosen, the playlists walked, the playlist fetch with its attempts and
// pauses (on the virtual clock), and the refusals of the whole operation.
#include "ai_subtitles/ai_audio_stream.h"

#include <gtest/gtest.h>

#include "hls_fixture.h"

namespace zoz::ai_subtitles {
namespace {

using cloudqel::CloudState;
using cloudqel::CloudVideoSource;
using cloudqel::CloudVideoSources;
using doubles::CloudMediaDouble;
using doubles::DoubleJson;
using doubles::MediaAnswer;
using testing::HlsFixture;
using namespace std::chrono_literals;

// The id doubles as the playlist's file name, so two sources never share an address. The two text
// fields that these tests don't vary stay empty.
CloudVideoSource unlabelled_source(std::string id, std::uint64_t width, std::uint64_t height,
                                   bool origin = false) {
  return {id, "", width, height, origin, "https://h/" + id + ".m3u8", ""};
}

// Sources rank by width times height: 640x360 gives 230400 and beats 1920x1080. A product of 0
// means the size is not known and loses to a known one, even for 0x5. Equal products keep the
// earlier source, as with 2x2 before 4x1. UINT64_MAX times 2 does not fit in 64 bits, yet it must
// neither rank below 4 nor count as unknown. A list with nothing but the origin gives no choice.
TEST(AiAudioChoiceTest, TheSmallestTranscodeIsChosenNeverTheOrigin) {
  struct Case {
    CloudVideoSources sources;
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {{unlabelled_source("zero", 0, 0), unlabelled_source("big", 1920, 1080),
        unlabelled_source("small", 640, 360), unlabelled_source("origin", 1920, 1080, true)},
       "small"},
      {{unlabelled_source("z1", 0, 0), unlabelled_source("z2", 0, 0),
        unlabelled_source("origin", 0, 0, true)},
       "z1"},
      {{unlabelled_source("origin", 640, 360, true)}, std::nullopt},
      {{}, std::nullopt},
      {{unlabelled_source("huge", UINT64_MAX, 2), unlabelled_source("a", 2, 2),
        unlabelled_source("b", 4, 1)},
       "a"},
      {{unlabelled_source("huge", UINT64_MAX, 2), unlabelled_source("zero", 0, 5)}, "huge"},
  };
  for (const Case& c : cases) {
    auto chosen = choose_ai_audio_source(c.sources);
    // Both sides are optionals, so a missing choice is compared like an id and never dereferenced.
    EXPECT_EQ(chosen ? std::optional<std::string>(chosen->id) : std::nullopt, c.chosen);
  }
}

// The entry flagged true has the lowest bandwidth of all, 1000, and must still be passed over. Of
// b and c, tied at 200000, the earlier one wins. A master with only flagged entries has no variant
// to give.
TEST(AiAudioChoiceTest, TheLowestBandwidthVariantIsTheFirstOfEquals) {
  HlsMasterPlaylist master{{{"a", 800000, false},
                            {"b", 200000, false},
                            {"c", 200000, false},
                            {"i", 1000, true}}};
  EXPECT_EQ(choose_lowest_bandwidth_variant(master)->uri, "b");
  EXPECT_FALSE(choose_lowest_bandwidth_variant(HlsMasterPlaylist{{{"i", 1, true}}}));
}

// Each test gets a new HlsFixture, so request counts start from zero. A test first serves its
// playlists, then points the play answer at one of them, then resolves; the counts and routes show
// which addresses were really asked for.
class AiAudioStreamTest : public ::testing::Test {
 protected:
  // The play answer of "pc1": one transcode at this address.
  void play(const std::string& url, int width = 640, int height = 360) {
    // A later call for the same pick code takes the place of the earlier answer, which lets one
    // test go through several streams.
    f.media.set_answer(MediaAnswer::play, "pc1",
                       testing::MediaFixture::ok({{"video_url", {f.element(url, 1, width, height)}}}));
  }
  // The smallest list that counts as a usable media playlist: one segment and the end mark. The
  // segment itself is not served here, because resolving stops at the playlist.
  static std::string media_playlist() {
    return "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\ns0.ts\n#EXT-X-ENDLIST\n";
  }
  // The cheaper variant comes second on purpose. Code that simply took the first entry would ask
  // for high.m3u8, which no test serves.
  static std::string master(const std::string& variant) {
    return "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nhigh.m3u8\n"
           "#EXT-X-STREAM-INF:BANDWIDTH=200000\n" + variant + "\n";
  }
  HlsFixture f;
};

// Goes through the depth limit and then the ways a master or media playlist can be unusable.
// Variant addresses are relative to the master that names them: low/index.m3u8 inside
// a/master.m3u8 becomes a/low/index.m3u8.
TEST_F(AiAudioStreamTest, MasterPlaylistsAreWalkedDownToAMediaPlaylist) {
  f.serve("a/low/index.m3u8", media_playlist());
  std::string master_url = f.serve("a/master.m3u8", master("low/index.m3u8"));
  play(master_url);
  auto resolved = resolve_ai_audio_stream(*f.state, "pc1");
  ASSERT_TRUE(resolved) << resolved.error().message;
  // The answer is the inner playlist's address, not the master's, and it has a t query although
  // the variant was written without one.
  EXPECT_NE(resolved->url.find("/media/a/low/index.m3u8?t="), std::string::npos) << resolved->url;
  // The headers are one block of text, so the lease must be there as a complete line with its
  // CRLF.
  EXPECT_NE(resolved->headers.find("X-Qel-Lease: " + f.lease + "\r\n"), std::string::npos);
  // The exact list also proves that the 800000 variant was not tried.
  EXPECT_EQ(f.media_routes(), (std::vector<std::string>{"a/master.m3u8", "a/low/index.m3u8"}));

  // Master, master, media: three fetches.
  f.serve("b/m2/low/index.m3u8", media_playlist());
  f.serve("b/m2/master.m3u8", master("low/index.m3u8"));
  play(f.serve("b/master.m3u8", master("m2/master.m3u8")));
  ASSERT_TRUE(resolve_ai_audio_stream(*f.state, "pc1"));
  EXPECT_EQ(f.cloud.count("/media/b/m2/low/index.m3u8"), 1u);

  // Three masters: one level too many.
  f.serve("c/m2/m3/master.m3u8", master("low.m3u8"));
  f.serve("c/m2/master.m3u8", master("m3/master.m3u8"));
  // The walk reads c/master, c/m2/master and c/m2/m3/master. The third document is still a master,
  // and that ends it with an error instead of a fourth fetch.
  play(f.serve("c/master.m3u8", master("m2/master.m3u8")));
  auto nested = resolve_ai_audio_stream(*f.state, "pc1");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error(), support::new_flagged_command_error(
                                "cloud_ai_playlist_nested", "Qel 返回的 AI 音频清单嵌套层级异常", true));
  // The variant named by the third master must not be requested.
  EXPECT_EQ(f.cloud.count("/media/c/m2/m3/low.m3u8"), 0u);

  // Only I-frame streams.
  play(f.serve("d/master.m3u8",
               "#EXTM3U\n#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI=\"i.m3u8\"\n"));
  // The chooser finds no variant among I-frame entries, and the walk reports this under a code of
  // its own, apart from a media playlist without segments.
  EXPECT_EQ(resolve_ai_audio_stream(*f.state, "pc1").error(),
            support::new_flagged_command_error("cloud_ai_playlist_empty",
                                               "Qel 返回的 AI 音频主清单没有可用媒体流", true));
  // A media playlist without segments.
  play(f.serve("e/index.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-ENDLIST\n"));
  EXPECT_EQ(resolve_ai_audio_stream(*f.state, "pc1").error().message,
            "Qel 返回的 AI 音频分片清单为空");
  // A variant that is no http address.
  play(f.serve("f/master.m3u8", master("file:///etc/hostname")));
  // An absolute variant address is not made relative to the master, so it keeps its file scheme
  // and has to be refused.
  EXPECT_EQ(resolve_ai_audio_stream(*f.state, "pc1").error(),
            support::new_flagged_command_error("cloud_ai_playlist_invalid",
                                               "Qel 返回的 AI 音频子清单地址无效", true));
}

TEST_F(AiAudioStreamTest, OnlyAddressesNamingM3u8AreStreams) {
  ai_subtitles::AiCancelFlag cancel = ai_subtitles::new_cancel_flag();
  // Runs the whole operation for the window from 0 to 60 s, with its outputs in the test's own
  // folder. Each case below ends in an error.
  auto run = [&] {
    return fetch_cloud_window_audio("ffmpeg", *f.state, "pc1", f.dir.path() / "w-hls",
                                    f.dir.path() / "w.wav", 0, 60, cancel);
  };
  play(f.media_address("/media/video.mp4"));
  auto not_hls = run();
  ASSERT_FALSE(not_hls);
  EXPECT_EQ(not_hls.error(), support::new_flagged_command_error(
                                 "cloud_ai_stream_not_hls", "Qel 未返回可分段读取的 HLS 转码流", true));
  // The refusal rests on the address alone: nothing was read from the media host.
  EXPECT_TRUE(f.media_routes().empty());

  // Upper case, with a query after it: an HLS stream (here one that
  // answers nothing useful, so the fetch is what fails).
  play(f.media_address("/media/Index.M3U8") + "&sign=x");
  // The fault answers three requests, one for each attempt of the playlist fetch.
  f.cloud.push_fault("/media/Index.M3U8", {{404, "", {}, "text/plain"}, {}, 3});
  auto fetched = run();
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().message,
            "Qel 云端音频清单暂时不可读：HLS 清单请求返回 HTTP 404 Not Found");
  // A 404 is not tried again within an attempt, so three attempts make three requests, where a 503
  // makes nine.
  EXPECT_EQ(f.cloud.count("/media/Index.M3U8"), 3u);

  // A stream address of another scheme is never handed on, let alone read.
  std::size_t before = f.media_routes().size();
  play("file:///etc/hostname.m3u8");
  EXPECT_FALSE(run());
  EXPECT_EQ(f.media_routes().size(), before);
}

// The first play call is refused, one refresh follows, and the play call is repeated: two plays
// and one refresh. The refresh must not loop.
TEST_F(AiAudioStreamTest, ARefusedTokenIsRefreshedOnceByForce) {
  f.serve("t/index.m3u8", media_playlist());
  play(f.media_address("/media/t/index.m3u8"));
  f.cloud.expire_access_tokens();
  auto resolved = resolve_ai_audio_stream(*f.state, "pc1");
  ASSERT_TRUE(resolved) << resolved.error().message;
  EXPECT_EQ(f.cloud.count("/passport/open/refreshToken"), 1u);
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kPlay), 2u);

  // Refused again after the refresh: that failure is the answer.
  f.cloud.push_fault(CloudMediaDouble::kPlay,
                     {doubles::DoubleAnswer::json({{"message", "expired"}}, 401), {}, 2});
  auto refused = resolve_ai_audio_stream(*f.state, "pc1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "cloud_authorization_expired");
  // The fault covers the call and its repeat, so the count goes from 2 to 4 and no third try
  // follows.
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kPlay), 4u);
}

// The retries are nested: three attempts of three tries each give nine requests and eight pauses,
// 3450 ms of virtual time in all. There is no pause after the last try.
TEST_F(AiAudioStreamTest, APlaylistFetchMakesThreeAttemptsWithPausesBetween) {
  std::string url = f.serve("u/index.m3u8", media_playlist());
  f.cloud.push_fault("/media/u/index.m3u8", {{503, "busy", {}, "text/plain"}, {}, 100});
  // Sleeps recorded before the fetch are cut off below, so just its own pauses are compared.
  std::size_t before = f.clock.sleeps().size();
  auto failed = fetch_hls_manifest(*f.state, url, f.headers());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            support::new_flagged_command_error(
                "cloud_ai_playlist_unavailable",
                "Qel 云端音频清单暂时不可读：HLS 清单请求返回 HTTP 503 Service Unavailable", true));
  // Each attempt is the sender's three tries (300 ms and 600 ms apart);
  // the attempts themselves are 250 ms and 500 ms apart.
  std::vector<support::Clock::Duration> sleeps = f.clock.sleeps();
  sleeps.erase(sleeps.begin(), sleeps.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_EQ(sleeps, (std::vector<support::Clock::Duration>{300ms, 600ms, 250ms, 300ms, 600ms,
                                                           500ms, 300ms, 600ms}));
  EXPECT_EQ(f.cloud.count("/media/u/index.m3u8"), 9u);

  // This answer arrives without an HTTP failure, so the sender has nothing to repeat. The content
  // check still fails the attempt, which gives three requests.
  std::string junk = f.serve("v/index.m3u8", "<html>not a playlist</html>");
  EXPECT_EQ(fetch_hls_manifest(*f.state, junk, f.headers()).error().message,
            "Qel 云端音频清单暂时不可读：HLS 清单内容无效");
  EXPECT_EQ(f.cloud.count("/media/v/index.m3u8"), 3u);
}

// The pick code " \t" is not empty but blank, and is refused like a missing one. The cancel flag
// is set before the second call, so that call must look at it before its first request.
TEST_F(AiAudioStreamTest, NothingIsAskedWhenCancelledOrWithoutAPickCode) {
  ai_subtitles::AiCancelFlag cancel = ai_subtitles::new_cancel_flag();
  auto blank = fetch_cloud_window_audio("ffmpeg", *f.state, " \t", f.dir.path() / "w-hls",
                                        f.dir.path() / "w.wav", 0, 60, cancel);
  EXPECT_EQ(blank.error().code, "cloud_file_missing_pick_code");
  cancel->store(true);
  auto cancelled = fetch_cloud_window_audio("ffmpeg", *f.state, "pc1", f.dir.path() / "w-hls",
                                            f.dir.path() / "w.wav", 0, 60, cancel);
  EXPECT_EQ(cancelled.error(), support::new_flagged_command_error(
                                   "ai_subtitle_cancelled", "AI 字幕生成已取消", false));
  // Covers both calls: not even the play address was asked for.
  EXPECT_TRUE(f.cloud.requests().empty());
}

}  // namespace
}  // namespace zoz::ai_subtitles
