// Thumbnails of cloud files against the double's web API and its image host
// (over TLS: the service's addresses are moved to https), remembered 300 s.
#include <gtest/gtest.h>

#include "cache/cache_folders.h"
#include "cache/image_codec.h"
#include "cache/remote_image_cache.h"
#include "cloudqel/cloud_session.h"
#include "cloudqel/media_thumbnails.h"
#include "media_fixture.h"
#include "support/hash.h"

namespace zoz::cloudqel {
namespace {

using namespace std::chrono_literals;
using doubles::CloudMediaDouble;
using testing::DoubleJson;
using testing::MediaAnswer;
using testing::MediaFixture;

// A real PNG of 2 x 2 pixels with 4 bytes each, hence the 16 bytes. It has to be a true image,
// because bytes that cannot be read as one count as a failed download.
std::string png_bytes() {
  cache::RgbaImage image{2, 2, std::vector<std::uint8_t>(16, 200)};
  return *cache::encode_png(image);
}

// Each test starts with the poster already served by the double. The tests count the requests to
// see whether a result came from the network, from the remembered entries or from the image files.
class MediaThumbnailTest : public ::testing::Test {
 protected:
  MediaThumbnailTest() { f.media.serve_bytes("/img/poster.png", png_bytes(), "image/png"); }

  std::size_t image_requests() { return f.cloud.count("/img/poster.png"); }

  // The result has two layers: the outer one fails only when the command fails, and the inner one
  // is nullopt when there is no thumbnail to show.
  support::CommandResult<std::optional<std::string>> thumbnail(
      CloudState& state, const char* pick_code, const char* kind,
      std::optional<std::string> poster = std::nullopt) {
    return get_media_thumbnail(state, pick_code, kind, poster);
  }

  MediaFixture f;
};

TEST_F(MediaThumbnailTest, APosterOnTheDomainIsFetchedOverHttpsIntoTheImageCache) {
  auto state = f.signed_in(true);
  // The page's address is plain http on the TLS port: only its move to https reaches the image.
  std::string poster = f.media.https_url("img", "/img/poster.png");
  // Replaces the five letters of "https" with "http" and leaves the TLS port as it is.
  poster.replace(0, 5, "http");
  auto path = thumbnail(*state, " pc ", "视频", poster);
  ASSERT_TRUE(path);
  ASSERT_TRUE(*path);
  std::string https = f.media.https_url("img", "/img/poster.png");
  // The file is named after the hash of the https address, not of the http address that was passed
  // in, so both spellings lead to one file.
  EXPECT_EQ(**path,
            (cache::remote_image_folder() / (support::sha256_hex(https) + ".png")).string());
  EXPECT_EQ(cache::find_cached_remote_image(https), std::filesystem::path(**path));
  auto requests = f.cloud.requests_to("/img/poster.png");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("User-Agent"), kBrowserUserAgent);
  // A poster of the page goes without the account's cookie and Referer.
  EXPECT_EQ(requests[0].header("Cookie"), "");
  EXPECT_EQ(requests[0].header("Referer"), "");
  // The web session has a cookie, but a usable poster makes the question to the web API needless.
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kWebVideo), 0u);
}

TEST_F(MediaThumbnailTest, AForeignPosterIsIgnored) {
  auto state = f.signed_in(true);
  // This is the same double that serves the poster, reached by its IP address. A fetch would
  // therefore succeed and be counted; only the host outside the domain rules it out.
  std::string foreign =
      "https://127.0.0.1:" + std::to_string(f.cloud.tls_port()) + "/img/poster.png";
  // For music nothing is asked at all.
  EXPECT_EQ(*thumbnail(*state, "pc", "音乐", foreign), std::nullopt);
  EXPECT_TRUE(f.cloud.requests().empty());
  // For a video the web API is asked instead.
  f.media.set_answer(MediaAnswer::web_video, "pc", MediaFixture::ok({{"thumb_url", foreign}}));
  EXPECT_EQ(*thumbnail(*state, "pc", "视频", foreign), std::nullopt);
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kWebVideo), 1u);
  EXPECT_EQ(image_requests(), 0u);
  // A wrong scheme on the right domain, a path without a host, and a local file: each is passed
  // over without a request.
  for (const char* other : {"ftp://img.localhost/a.png", "/img/poster.png", "file:///etc/hosts"}) {
    EXPECT_EQ(*thumbnail(*state, "pc", "音乐", other), std::nullopt) << other;
  }
  EXPECT_EQ(image_requests(), 0u);
}

TEST_F(MediaThumbnailTest, AVideoWithoutPosterTakesTheWebApisAddressWithTheCookie) {
  auto state = f.signed_in(true);
  std::string foreign =
      "https://127.0.0.1:" + std::to_string(f.cloud.tls_port()) + "/img/other.png";
  // `thumb_url` on another domain is passed over; `file.thumb` on the domain is taken.
  f.media.set_answer(
      MediaAnswer::web_video, "pc",
      MediaFixture::ok({{"thumb_url", foreign},
                        {"file", {{"thumb", f.media.https_url("img", "/img/poster.png")}}}}));
  auto path = thumbnail(*state, "pc", "视频");
  ASSERT_TRUE(path && *path);
  auto web = f.cloud.requests_to(CloudMediaDouble::kWebVideo);
  ASSERT_EQ(web.size(), 1u);
  EXPECT_EQ(web[0].query, "pick_code=pc&share_id=0");
  auto image = f.cloud.requests_to("/img/poster.png");
  ASSERT_EQ(image.size(), 1u);
  // An address that came from the web API is fetched with the cookie and the Referer, whereas the
  // page's own poster goes without them.
  EXPECT_EQ(image[0].header("Cookie"), testing::kWebCookie);
  EXPECT_EQ(image[0].header("Referer"), f.cloud.web_origin());
  EXPECT_EQ(f.cloud.count("/img/other.png"), 0u);
}

TEST_F(MediaThumbnailTest, NothingIsAskedOrStoredWithoutAnAddress) {
  auto state = f.signed_in(false);
  EXPECT_EQ(*thumbnail(*state, "   ", "视频"), std::nullopt);
  // Music without a poster: nothing sent, now or a second later.
  EXPECT_EQ(*thumbnail(*state, "pc", "音乐"), std::nullopt);
  f.clock.advance(1s);
  EXPECT_EQ(*thumbnail(*state, "pc", "音乐"), std::nullopt);
  // A video without the web session's cookie: nothing sent either.
  EXPECT_EQ(*thumbnail(*state, "pc", "视频"), std::nullopt);
  EXPECT_TRUE(f.cloud.requests().empty());
  // Having no address is not stored as a failure. A remembered nullopt could otherwise hide a
  // thumbnail that becomes available soon after, for example once there is a cookie.
  EXPECT_TRUE((*state->thumbnail_cache.lock())->empty());
}

TEST_F(MediaThumbnailTest, AFailedDownloadIsRememberedFor300Seconds) {
  auto state = f.signed_in(true);
  std::string missing = f.media.https_url("img", "/img/missing.png");
  // A download that fails gives nullopt and not an error, so the caller sees the same as for a
  // file without a thumbnail.
  EXPECT_EQ(*thumbnail(*state, "pc", "视频", missing), std::nullopt);
  EXPECT_EQ(f.cloud.count("/img/missing.png"), 1u);
  f.clock.advance(299s);
  EXPECT_EQ(*thumbnail(*state, "pc", "视频", missing), std::nullopt);
  EXPECT_EQ(f.cloud.count("/img/missing.png"), 1u);
  // Another kind or poster is an entry of its own.
  EXPECT_EQ(*thumbnail(*state, "pc", "音乐", missing), std::nullopt);
  EXPECT_EQ(f.cloud.count("/img/missing.png"), 2u);
  // 299 s + 1 s = 300 s: the first entry has now run out, and the same call asks a third time.
  f.clock.advance(1s);
  EXPECT_EQ(*thumbnail(*state, "pc", "视频", missing), std::nullopt);
  EXPECT_EQ(f.cloud.count("/img/missing.png"), 3u);

  // Bytes that are no image are a failure remembered the same way.
  f.media.serve_bytes("/img/text.png", "not an image", "image/png");
  std::string text = f.media.https_url("img", "/img/text.png");
  EXPECT_EQ(*thumbnail(*state, "pc", "视频", text), std::nullopt);
  EXPECT_EQ(*thumbnail(*state, "pc", "视频", text), std::nullopt);
  EXPECT_EQ(f.cloud.count("/img/text.png"), 1u);
}

TEST_F(MediaThumbnailTest, SigningOutEmptiesTheCache) {
  auto state = f.signed_in(true);
  std::string missing = f.media.https_url("img", "/img/missing.png");
  EXPECT_EQ(*thumbnail(*state, "pc", "视频", missing), std::nullopt);
  ASSERT_TRUE(logout_qel(*state));
  EXPECT_TRUE((*state->thumbnail_cache.lock())->empty());
  // The clock has not moved, so a surviving entry would still answer here. The second request
  // shows that signing out removed it, and also that a poster needs no session.
  EXPECT_EQ(*thumbnail(*state, "pc", "视频", missing), std::nullopt);
  EXPECT_EQ(f.cloud.count("/img/missing.png"), 2u);
}

TEST_F(MediaThumbnailTest, AStoredImageIsNotDownloadedAgain) {
  auto state = f.signed_in(true);
  std::string poster = f.media.https_url("img", "/img/poster.png");
  auto first = thumbnail(*state, "a", "视频", poster);
  // Another pick code with the same image: the cached file serves it.
  auto second = thumbnail(*state, "b", "视频", poster);
  ASSERT_TRUE(first && *first && second && *second);
  EXPECT_EQ(**first, **second);
  // The two pick codes have separate entries, so the second call is not answered by the first
  // one's. It finds the image file by its address and sends nothing.
  EXPECT_EQ(image_requests(), 1u);
}

TEST_F(MediaThumbnailTest, APoisonedCloudStateFailsTheCommand) {
  auto state = f.signed_in(true);
  state->session.poison();
  // The poster alone would be enough for a thumbnail, yet the poisoned session lock is reported as
  // an error and not turned into nullopt.
  auto error = thumbnail(*state, "pc", "视频", f.media.https_url("img", "/img/poster.png")).error();
  EXPECT_EQ(error.code, "cloud_state_unavailable");
}

// Works on parsed answers only, without a double or a request. "thumb" goes before "cover_url",
// and the fields may stand in "data", at the top level, in "video_info" or in "file". A number, a
// null or an address on another domain is passed over and the search goes on. Where an object is
// expected and a text or an array stands there, the result is nullopt and not a failure.
TEST(ThumbnailAddress, TheCandidatesInTheirOrder) {
  CloudServices services;
  // The domain that addresses must belong to. A subdomain such as i.qel.invalid matches, and its
  // plain http address comes back as https.
  services.domain = "qel.invalid";
  struct Case {
    const char* response;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {R"({"data":{"thumb_url":"http://i.qel.invalid/a"}})", "https://i.qel.invalid/a"},
      {R"({"data":{"thumb":"https://i.qel.invalid/b","cover_url":"https://i.qel.invalid/c"}})",
       "https://i.qel.invalid/b"},
      {R"({"thumb_url":"https://i.qel.invalid/top"})", "https://i.qel.invalid/top"},
      {R"({"data":{"video_info":{"video_thumb":"https://i.qel.invalid/v"}}})",
       "https://i.qel.invalid/v"},
      {R"({"data":{"thumb_url":12,"thumb":null,"file":{"cover_url":"https://i.qel.invalid/f"}}})",
       "https://i.qel.invalid/f"},
      {R"({"data":{"thumb_url":"https://other.example/a"}})", std::nullopt},
      {R"({"data":"text"})", std::nullopt},
      {R"({"data":{"file":"x","video_info":[1]}})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_thumbnail_url(services, support::Json::parse(c.response)), c.url) << c.response;
  }
}

}  // namespace
}  // namespace zoz::cloudqel
