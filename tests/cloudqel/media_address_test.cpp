// Play and download addresses of cloud files against the cloud double on a
// virtual clock: the freshness of addresses, the 90 s source cache, the web
// path and the open path, the retries of the download address.
#include <gtest/gtest.h>

#include "cloudqel/media_address.h"
#include "cloudqel/video_qualities.h"
#include "media_fixture.h"

namespace zoz::cloudqel {
namespace {

using namespace std::chrono_literals;
using doubles::CloudMediaDouble;
using testing::DoubleJson;
using testing::MediaAnswer;
using testing::MediaFixture;

// The fixed present, in seconds, that the freshness cases count from. It is passed in as an
// argument, so these cases need no fixture and no clock.
constexpr std::uint64_t kNow = 1'700'000'000;

// An address without a "t" counts as fresh. With one, the first "t" must read as a whole number
// more than 30 s ahead of now: now + 31 passes, now + 30 does not. A value that is empty or no
// number makes the address stale instead of being ignored, and a later "t" cannot rescue or spoil
// the first.
TEST(MediaUrlFreshness, TheFirstTDecides) {
  struct Case {
    std::string url;
    bool fresh;
  };
  const Case cases[] = {
      {"https://x/v?t=" + std::to_string(kNow + 31), true},
      {"https://x/v?t=" + std::to_string(kNow + 30), false},
      {"https://x/v?t=" + std::to_string(kNow - 5), false},
      {"https://x/v?t=abc", false},
      {"https://x/v?t=", false},
      {"https://x/v?t", false},
      {"https://x/v?t=12a", false},
      // A raw "+" decodes to a blank before the digits.
      {"https://x/v?t=+" + std::to_string(kNow + 3600), false},
      // An escaped "+" reads as the sign of a number.
      {"https://x/v?t=%2B" + std::to_string(kNow + 3600), true},
      {"https://x/v?a=1&&t=" + std::to_string(kNow + 3600) + "&t=1", true},
      {"https://x/v?t=1&t=" + std::to_string(kNow + 3600), false},
      // The name is form-decoded too.
      {"https://x/v?%74=1", false},
      {"https://x/v?T=1", true},
      {"https://x/v", true},
      {"https://x/v?sign=a", true},
      // Beyond 64 bits, and the largest value against a saturating now.
      {"https://x/v?t=18446744073709551616", false},
      {"not an address", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_media_url_fresh(c.url, kNow), c.fresh) << c.url;
  // Adding the 30 s margin to UINT64_MAX - 10 would wrap round to 19, and the largest "t" would
  // then look fresh. With a sum that stops at UINT64_MAX the "t" is only equal to the limit, not
  // beyond it, so the address is stale.
  EXPECT_FALSE(is_media_url_fresh("https://x/v?t=18446744073709551615", UINT64_MAX - 10));
}

// The extension is taken from the last part of the path, with "/" and "\" both as separators. A
// name that is only a dot and letters, such as ".mp4", has no extension and is no video.
TEST(MediaUrlFreshness, VideoFilesByTheirExtension) {
  struct Case {
    const char* name;
    // An absent extension and an empty one are different results: "notes" gives nullopt, "movie."
    // gives "". Neither makes a video.
    std::optional<std::string> extension;
    bool video;
  };
  const Case cases[] = {
      {"Movie.MKV", "MKV", true},      {"dir/a.b/Movie.mp4", "mp4", true},
      {"dir\\Movie.iso", "iso", true}, {"song.flac", "flac", false},
      {"notes", std::nullopt, false},  {".mp4", std::nullopt, false},
      {"movie.", "", false},           {"..", std::nullopt, false},
      {"a/", std::nullopt, false},     {"Movie.m\xff", "m\xff", false},
  };
  for (const auto& c : cases) {
    // The extension keeps its case ("MKV" stays "MKV"), yet the same name passes as a video below,
    // so upper and lower case are levelled only for the video check.
    EXPECT_EQ(cloud_file_extension(c.name), c.extension) << c.name;
    EXPECT_EQ(is_cloud_video_file(c.name), c.video) << c.name;
  }
}

// Builds the answers the double gives. Expiry times come from the virtual clock at the moment an
// answer is built, so an answer made before f.clock.advance() has that much less time left.
// GoogleTest makes a new object for each test, so the request counts start from zero every time.
class MediaAddressTest : public ::testing::Test {
 protected:
  // Two transcodes and no origin, so a list of three sources in a test means that the download
  // address was added.
  DoubleJson open_answer(std::int64_t lifetime = 3600) {
    return MediaFixture::ok(
        {{"video_url",
          {f.element(f.media_address("/media/720.m3u8", lifetime), 2, 1280, 720),
           f.element(f.media_address("/media/1080.m3u8", lifetime), 3, 1920, 1080)}}});
  }
  // One address and a list of definitions. The client makes one source per definition from it,
  // telling them apart by a "definition" parameter added to the shared address.
  DoubleJson web_answer(std::int64_t lifetime = 3600) {
    return MediaFixture::ok({{"video_url", f.media_address("/media/web.m3u8", lifetime)},
                             {"width", 1920},
                             {"height", 1080},
                             {"definition_list", {{"1", "1080P"}, {"2", "720P"}}}});
  }
  // The address sits two levels deep, below a key that is not fixed ("abc" here), so the client
  // has to search the entries for it.
  DoubleJson download_answer(const std::string& url) {
    return MediaFixture::ok({{"abc", {{"file_name", "a"}, {"url", {{"url", url}}}}}});
  }
  MediaFixture f;
};

// The session has a cookie, so both the web path and the open path could run. That nothing is sent
// shows that the pick code is checked before either of them.
TEST_F(MediaAddressTest, ABlankPickCodeFailsWithoutARequest) {
  auto state = f.signed_in(true);
  auto error = resolve_cloud_media_url(*state, " \t ", "Movie.mkv").error();
  // The whole error is compared, flag included: it is false here, but true for a missing or an
  // expired address further down.
  EXPECT_EQ(error, support::new_flagged_command_error("cloud_file_missing_pick_code",
                                                      "该云端文件没有可用的播放标识", false));
  EXPECT_EQ(resolve_cloud_playback_source(*state, "", false).error().code,
            "cloud_file_missing_pick_code");
  EXPECT_TRUE(f.cloud.requests().empty());
}

TEST_F(MediaAddressTest, TheCacheServesFor90SecondsWhileEveryAddressIsFresh) {
  auto state = f.signed_in(false);
  f.media.set_answer(MediaAnswer::play, "pc1", open_answer());
  auto first = resolve_cloud_playback_source(*state, "pc1", false);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->size(), 2u);
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kPlay), 1u);

  f.clock.advance(89s);
  // At an age of 89 s the stored list is returned unchanged, and the play count stays at 1.
  EXPECT_EQ(*resolve_cloud_playback_source(*state, "pc1", false), *first);
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kPlay), 1u);

  // 89 s + 1 s = 90 s: the entry must be younger than 90 s, so this call asks again.
  f.clock.advance(1s);
  ASSERT_TRUE(resolve_cloud_playback_source(*state, "pc1", false));
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kPlay), 2u);

  // One address that turns stale (its "t" within 30 s) makes the entry unusable.
  DoubleJson mixed = open_answer();
  // The first address keeps its 3600 s and only the second gets 40 s, so a check of the first
  // address alone would miss the change.
  mixed["data"]["video_url"][1]["url"] = f.media_address("/media/1080.m3u8", 40);
  f.media.set_answer(MediaAnswer::play, "pc2", mixed);
  ASSERT_TRUE(resolve_cloud_playback_source(*state, "pc2", false));
  ASSERT_TRUE(resolve_cloud_playback_source(*state, "pc2", false));
  // Two requests for pc1 and one for pc2: the second pc2 call came from the cache, as 40 s left is
  // more than the 30 s margin.
  EXPECT_EQ(f.cloud.requests_to(CloudMediaDouble::kPlay).size(), 3u);
  // 40 s - 11 s leaves 29 s, inside the margin. The entry is only 11 s old, so it is the address
  // and not the age that ends it.
  f.clock.advance(11s);
  ASSERT_TRUE(resolve_cloud_playback_source(*state, "pc2", false));
  EXPECT_EQ(f.cloud.requests_to(CloudMediaDouble::kPlay).size(), 4u);

  // Forgotten sources are asked for again; the pick code is trimmed.
  forget_playback_sources(*state, "  pc1 ");
  // The pc1 list was last fetched 11 s ago and would still serve. Only the forgetting explains the
  // fifth request.
  ASSERT_TRUE(resolve_cloud_playback_source(*state, "pc1", false));
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kPlay), 5u);
}

// A list stored without the origin cannot answer a call that wants it, while a list with the
// origin answers both kinds of call.
TEST_F(MediaAddressTest, AnOriginNewlyWantedIsFetchedAndThenServesCallsWithout) {
  auto state = f.signed_in(false);
  f.media.set_answer(MediaAnswer::play, "pc", open_answer());
  f.media.set_answer(MediaAnswer::download, "pc",
                     download_answer(f.media_address("/media/origin.mkv")));
  ASSERT_TRUE(resolve_cloud_playback_source(*state, "pc", false));
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kDownload), 0u);

  auto with_origin = resolve_cloud_playback_source(*state, "pc", true);
  ASSERT_TRUE(with_origin);
  ASSERT_EQ(with_origin->size(), 3u);
  // The play address is asked again too, as the stored list is not completed but built anew: two
  // play requests and one download request.
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kPlay), 2u);
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kDownload), 1u);
  // The download address is asked before the open answer's sources are in
  // the list: the origin's size is not known and it sorts first.
  const CloudVideoSource& origin = (*with_origin)[0];
  EXPECT_EQ(origin.id, "origin-file");
  EXPECT_EQ(origin.label, "云端 原画");
  EXPECT_TRUE(origin.is_origin);
  // The header block is compared as exact text, with "\r\n" after each line, the last one
  // included. No Cookie line appears, as this session has none.
  EXPECT_EQ(origin.headers,
            "Referer: " + f.cloud.web_origin() + "\r\nUser-Agent: " + kBrowserUserAgent + "\r\n");

  // The cached list with the origin serves a call without it, leaving it out.
  auto without = resolve_cloud_playback_source(*state, "pc", false);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->size(), 2u);
  // Still 2 play + 1 download = 3, so the last call sent nothing.
  EXPECT_EQ(f.open_requests(), 3u);
}

TEST_F(MediaAddressTest, WithACookieTheWebTranscodesNeedNoOpenRequest) {
  auto state = f.signed_in(true);
  f.media.set_answer(MediaAnswer::web_video, "pc", web_answer());
  auto sources = resolve_cloud_playback_source(*state, "pc", false);
  ASSERT_TRUE(sources) << sources.error().message;
  ASSERT_EQ(sources->size(), 2u);
  // The web answer names definitions 1 and 2, and the source ids are made from these numbers.
  EXPECT_EQ((*sources)[0].id, "definition-2");
  EXPECT_EQ(f.open_requests(), 0u);
  auto web = f.cloud.requests_to(CloudMediaDouble::kWebVideo);
  ASSERT_EQ(web.size(), 1u);
  // The query has no "local=1", as the origin is not wanted. The next test shows the other form.
  EXPECT_EQ(web[0].query, "pick_code=pc&share_id=0");
  EXPECT_EQ(web[0].header("Cookie"), testing::kWebCookie);
  EXPECT_EQ(web[0].header("Referer"), f.cloud.web_origin());
  // The media host's plain-http address gets no cookie in its block.
  EXPECT_EQ((*sources)[0].headers.find("Cookie"), std::string::npos);
}

TEST_F(MediaAddressTest, TheWebOriginThenTheOpenPathWhenTheLocalAnswerHasNone) {
  auto state = f.signed_in(true);
  // The same 86400 s that media_address() uses by default. The clock does not move in this test,
  // so all addresses share this "t" and the expected strings can be put together from it.
  const std::string t = "?t=" + std::to_string(f.in(86400));
  // local=1 answers transcodes only; the origin comes from the download address.
  f.media.set_answer(MediaAnswer::web_video_local, "pc", web_answer(86400));
  f.media.set_answer(MediaAnswer::web_video, "pc", web_answer(86400));
  f.media.set_answer(MediaAnswer::download, "pc",
                     download_answer(f.media_address("/media/origin.mkv")));
  // The open answer repeats definition-2's id (replaced in place) and adds a
  // new id at an address the list already has (dropped).
  DoubleJson open =
      MediaFixture::ok({{"video_url",
                         {{{"url", f.media_address("/media/open-720.m3u8")},
                           {"definition", 2},
                           {"width", 1280},
                           {"height", 720}},
                          {{"url", f.media_address("/media/web.m3u8") + "&definition=1"},
                           {"quality", "dup"},
                           {"width", 1},
                           {"height", 1}}}}});
  // The play answer is merged into the web sources: the same id replaces an entry, and a new id
  // with an address already in the list is dropped.
  f.media.set_answer(MediaAnswer::play, "pc", open);
  auto sources = resolve_cloud_playback_source(*state, "pc", true);
  ASSERT_TRUE(sources) << sources.error().message;
  std::vector<std::string> ids;
  // Cuts scheme, host and port off each address, so that the comparison depends only on the id,
  // the path and the query.
  for (const auto& s : *sources) ids.push_back(s.id + "@" + s.url.substr(s.url.find("/media/")));
  // definition-2 keeps its first place but now has the address of the play answer. Without the
  // drop of the "dup" element there would be a fourth entry.
  EXPECT_EQ(ids, (std::vector<std::string>{"definition-2@/media/open-720.m3u8" + t,
                                           "definition-1@/media/web.m3u8" + t + "&definition=1",
                                           "origin-file@/media/origin.mkv" + t}));
  EXPECT_EQ(f.cloud.requests_to(CloudMediaDouble::kWebVideo)[0].query,
            "pick_code=pc&share_id=0&local=1");
  // The origin found on the web path is kept: the open path does not ask for the download address
  // a second time.
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kDownload), 1u);
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kPlay), 1u);
}

TEST_F(MediaAddressTest, WithoutACookieOnlyTheOpenPathRuns) {
  auto state = f.signed_in(false);
  f.media.set_answer(MediaAnswer::play, "pc", open_answer());
  ASSERT_TRUE(resolve_cloud_playback_source(*state, "pc", false));
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kWebVideo), 0u);
  auto play = f.cloud.requests_to(CloudMediaDouble::kPlay);
  ASSERT_EQ(play.size(), 1u);
  // The play request carries the pick code alone, without the "share_id" of the web request.
  EXPECT_EQ(play[0].query, "pick_code=pc");

  // Both open requests failing with other errors: the play-address error.
  f.media.set_answer(MediaAnswer::play, "bad", MediaFixture::ok(DoubleJson::array()));
  f.media.set_answer(MediaAnswer::download, "bad",
                     {{"state", false}, {"code", 50028}, {"message", "文件不存在"}});
  auto error = resolve_cloud_playback_source(*state, "bad", true).error();
  // The refusal of the download address (50028) is not what the caller sees: the error of the play
  // side wins.
  EXPECT_EQ(error.code, "cloud_video_sources_empty");
  EXPECT_EQ(error.message, "Qel 未返回可播放清晰度，请检查文件转码状态或会员权限");
}

// The double refuses the first play request because of its token. The client refreshes once and
// repeats the request, which makes two play requests and one refresh.
TEST_F(MediaAddressTest, RefusedAuthorisationIsRetriedOnceWithAForcedRefresh) {
  auto state = f.signed_in(false);
  f.media.set_answer(MediaAnswer::play, "pc", open_answer());
  f.cloud.expire_access_tokens();
  auto sources = resolve_cloud_playback_source(*state, "pc", false);
  ASSERT_TRUE(sources) << sources.error().message;
  EXPECT_EQ(f.cloud.count("/passport/open/refreshToken"), 1u);
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kPlay), 2u);
}

TEST_F(MediaAddressTest, TheLargestSourceIsAVideosAddress) {
  auto state = f.signed_in(false);
  const std::string t = "?t=" + std::to_string(f.in(86400));
  // The origin 1920x1080 comes earlier in the list than the 1920x1080 transcode.
  f.media.set_answer(
      MediaAnswer::play, "pc",
      MediaFixture::ok({{"video_url",
                         {f.element(f.media_address("/media/a"), 100, 1920, 1080),
                          f.element(f.media_address("/media/b"), 2, 1280, 720),
                          f.element(f.media_address("/media/c"), 3, 1920, 1080)}}}));
  // The blanks round the pick code are trimmed, as the answer is set for "pc". The upper-case
  // extension still leads to the video path.
  auto url = resolve_cloud_media_url(*state, " pc ", "dir/Movie.MKV");
  ASSERT_TRUE(url) << url.error().message;
  EXPECT_EQ(url->substr(url->find("/media/")), "/media/c" + t);
  // No download answer is set for "pc", and the call still succeeds with the sources of the play
  // answer.
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kDownload), 1u);  // the origin was asked for
}

TEST_F(MediaAddressTest, OtherFilesTakeTheirDownloadAddress) {
  auto state = f.signed_in(false);
  std::string address = f.media_address("/media/song.flac");
  f.media.set_answer(MediaAnswer::download, "pc", download_answer(address));
  // One name with an extension that is no video, and three whose extension is absent or empty: all
  // of them go to the download address.
  for (const char* name : {"song.flac", "notes", ".mp4", "movie."}) {
    EXPECT_EQ(*resolve_cloud_media_url(*state, "pc", name), address) << name;
  }
  auto requests = f.cloud.requests_to(CloudMediaDouble::kDownload);
  // Four calls make four requests: unlike the source lists, download addresses are not remembered.
  ASSERT_EQ(requests.size(), 4u);
  // The pick code travels in the request body here, whereas the play request has it in the query.
  EXPECT_EQ(requests[0].body, "pick_code=pc");
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kPlay), 0u);

  // Only an http(s) address of the answer is taken; none: the address is missing.
  f.media.set_answer(MediaAnswer::download, "ftp", download_answer("ftp://media.localhost/a"));
  EXPECT_EQ(resolve_cloud_media_url(*state, "ftp", "a.flac").error(),
            support::new_flagged_command_error(
                "cloud_media_url_missing", "Qel 未返回可播放地址，请检查文件权限或登录状态", true));
  // An entry without any "url" ends in the same error as one with an unusable scheme.
  f.media.set_answer(MediaAnswer::download, "none", MediaFixture::ok({{"abc", {{"name", "x"}}}}));
  EXPECT_EQ(resolve_cloud_media_url(*state, "none", "a.flac").error().code,
            "cloud_media_url_missing");
}

TEST_F(MediaAddressTest, ADownloadAddressRefusedForItsAuthorisationIsFetchedOnceMore) {
  auto state = f.signed_in(false);
  std::string address = f.media_address("/media/song.flac");
  DoubleJson expired = {{"state", false}, {"code", 40140125}, {"message", "access_token 已过期"}};
  // Pushed answers are used up one by one in this order, while an answer given by set_answer is
  // repeated for each request.
  f.media.push_answer(MediaAnswer::download, "pc", expired, 401);
  f.media.push_answer(MediaAnswer::download, "pc", download_answer(address));
  EXPECT_EQ(*resolve_cloud_media_url(*state, "pc", "song.flac"), address);
  // The refused request and its repeat, with a single refresh between them.
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kDownload), 2u);
  EXPECT_EQ(f.cloud.count("/passport/open/refreshToken"), 1u);

  // A second refusal after the forced refresh is passed on.
  f.media.set_answer(MediaAnswer::download, "again", expired, 401);
  auto error = resolve_cloud_media_url(*state, "again", "song.flac").error();
  EXPECT_EQ(error.code, "cloud_authorization_expired");
  // 2 from above + 2 for "again": after the second refusal there is no third try.
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kDownload), 4u);
}

TEST_F(MediaAddressTest, AStaleAddressIsFetchedOnceMoreThenExpires) {
  auto state = f.signed_in(false);
  // 30 s left counts as stale and 31 s as fresh, so the first answer is dropped and the second is
  // taken.
  f.media.push_answer(MediaAnswer::download, "pc",
                      download_answer(f.media_address("/media/a.flac", 30)));
  f.media.push_answer(MediaAnswer::download, "pc",
                      download_answer(f.media_address("/media/a.flac", 31)));
  EXPECT_TRUE(resolve_cloud_media_url(*state, "pc", "a.flac"));
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kDownload), 2u);

  f.media.set_answer(MediaAnswer::download, "stale",
                     download_answer(f.media_address("/media/a.flac", 30)));
  EXPECT_EQ(resolve_cloud_media_url(*state, "stale", "a.flac").error(),
            support::new_flagged_command_error("cloud_media_url_expired",
                                               "Qel 返回的媒体地址已过期，请稍后重试", true));
  // 2 + 2 = 4: the standing stale answer is fetched twice, and then the call gives up with the
  // expiry error.
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kDownload), 4u);

  // A stale address after a forced refresh still gets its one re-fetch.
  f.media.push_answer(MediaAnswer::download, "both",
                      {{"state", false}, {"code", 1}, {"message", "token expired"}}, 200);
  f.media.push_answer(MediaAnswer::download, "both",
                      download_answer(f.media_address("/media/a.flac", 10)));
  f.media.push_answer(MediaAnswer::download, "both",
                      download_answer(f.media_address("/media/a.flac", 600)));
  EXPECT_TRUE(resolve_cloud_media_url(*state, "both", "a.flac"));
  // 4 + 3 = 7: the refusal, the address with 10 s left and the one with 600 s. The two kinds of
  // retry are counted apart, so one does not use up the other.
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kDownload), 7u);
}

TEST_F(MediaAddressTest, NoSourcesAndNoSessionAreErrors) {
  // Nothing was written to the store before the restore, so there is no session to find. Both
  // entry points must report that.
  auto state = f.restore();  // signed out
  auto error = resolve_cloud_playback_source(*state, "pc", false).error();
  EXPECT_EQ(error.code, "cloud_not_signed_in");
  EXPECT_EQ(resolve_cloud_media_url(*state, "pc", "a.flac").error().code, "cloud_not_signed_in");
}

TEST_F(MediaAddressTest, AServiceAnswerThatIsNoJsonIsTheResponseError) {
  auto state = f.signed_in(false);
  // The status is 200, so only the body shows that the answer is unusable. The error differs from
  // the one for a valid answer without sources.
  f.cloud.push_fault(CloudMediaDouble::kPlay, {{200, "<html>", {}, "text/html"}, 0ms, 1});
  auto error = resolve_cloud_playback_source(*state, "pc", false).error();
  EXPECT_EQ(error.code, "invalid_cloud_response");
}

}  // namespace
}  // namespace zoz::cloudqel
