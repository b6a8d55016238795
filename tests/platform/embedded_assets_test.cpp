/*
 * Follows a request path on its way to an embedded file: the path becomes a table key, the key is
 * looked up, the entry is decoded, and the result is a status, a content type, headers and a body.
 * The FrontEndTest cases run against the table built into the program, so they also fail when a
 * front-end file is renamed or left out. The other tests need no fixture: they check the path
 * mapping alone, a hand-made table with a broken value, and the configuration generated from the
 * front end.
 */
#include "platform/embedded_assets.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/app_context.h"

namespace zoz::platform {
namespace {

// An empty optional means that the path is refused. Escapes are judged by what they decode to, so
// /assets/%2e%2e/index.html is refused just like /assets/../index.html, while %20 becomes a plain
// space. Also refused are an encoded NUL byte, parent steps written with backslashes, broken
// escapes such as %zz or the cut-off %4, and a path that does not start with a slash, the empty
// one included.
TEST(AssetKeyTest, MapsRequestPathsToTableKeysOrRefusesThem) {
  struct Case {
    const char* path;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/File Type/video file.svg", "/assets/File Type/video file.svg"},
      {"/assets/File%20Type/video%20file.svg", "/assets/File Type/video file.svg"},
      {"/assets/../index.html", std::nullopt},
      {"/../etc/passwd", std::nullopt},
      {"/assets/%2e%2e/index.html", std::nullopt},
      {"/assets/..%2Findex.html", std::nullopt},
      {"/./index.html", std::nullopt},
      {"/assets/a%00b.svg", std::nullopt},
      {"/assets\\..\\index.html", std::nullopt},
      {"/assets/%zz.svg", std::nullopt},
      {"/assets/x%4", std::nullopt},
      {"index.html", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(asset_key_for_request_path(c.path), c.key) << c.path;
}

class FrontEndTest : public ::testing::Test {
 protected:
  // The span points at the entries and copies none of them. Each TEST_F gets a new fixture object
  // and so fetches the table again.
  std::span<const EmbeddedAsset> table = app::embedded_front_end();
};

TEST_F(FrontEndTest, RootServesTheStartUpPageWithThePolicyAndAFreshNonce) {
  ServedAsset served = serve_embedded_asset(table, "/", app::kContentSecurityPolicy);
  ASSERT_EQ(served.status, 200);
  EXPECT_EQ(served.content_type, "text/html; charset=utf-8");
  // This has to stop the test when it fails, because the next lines index headers[0].
  ASSERT_EQ(served.headers.size(), 1u);
  EXPECT_EQ(served.headers[0].first, "Content-Security-Policy");
  EXPECT_EQ(served.headers[0].second, app::kContentSecurityPolicy);
  EXPECT_NE(served.body.find("id=\"startup-splash\""), std::string::npos);
  EXPECT_NE(served.body.find("id=\"root\""), std::string::npos);
  // No placeholder may be left in the page that is sent; a real nonce has to stand in its place.
  EXPECT_EQ(served.body.find(kStyleNoncePlaceholder), std::string::npos);
  std::size_t nonce = served.body.find("<style nonce=\"");
  ASSERT_NE(nonce, std::string::npos);
  // Of these 40 characters, 14 are the opening of the tag and 26 are what follows it, so two pages
  // with different nonces differ here.
  std::string first = served.body.substr(nonce, 40);
  ServedAsset again = serve_embedded_asset(table, "/index.html", app::kContentSecurityPolicy);
  EXPECT_NE(again.body.substr(again.body.find("<style nonce=\""), 40), first);
}

TEST_F(FrontEndTest, FileTypeIconIsFoundWithASpaceAndWithPercentTwenty) {
  for (const char* path :
       {"/assets/File Type/video file.svg", "/assets/File%20Type/video%20file.svg"}) {
    ServedAsset served = serve_embedded_asset(table, path, "policy");
    EXPECT_EQ(served.status, 200) << path;
    EXPECT_EQ(served.content_type, "image/svg+xml");
    EXPECT_TRUE(served.body.starts_with("<svg")) << path;
    // The call passes a policy all the same, so leaving the header out is decided inside
    // serve_embedded_asset().
    EXPECT_TRUE(served.headers.empty()) << "only the page carries the policy";
  }
}

TEST_F(FrontEndTest, UnknownPathsAndEscapesAreNotFound) {
  // A refused path gets the same answer as an unknown one, so the reply does not tell them apart.
  // The last path would climb two folders once its escapes are decoded.
  for (const char* path : {"/nope.html", "/assets/icon-nope.svg", "/assets/../index.html",
                           "/assets/%2e%2e/index.html", "/%2e%2e/%2e%2e/etc/passwd"}) {
    ServedAsset served = serve_embedded_asset(table, path, "policy");
    EXPECT_EQ(served.status, 404) << path;
    EXPECT_EQ(served.body, "not found");
  }
}

TEST_F(FrontEndTest, EveryListedFileIsInTheTableAndEveryEntryDecodes) {
  // These are table keys and not request paths: they go straight to find_embedded_asset(), so
  // spaces are written as spaces.
  std::vector<std::string> listed = {
      "/index.html",
      "/assets/rozeraduzudav.png",
      "/assets/rozeraduzudav-startup.png",
      "/assets/Video-cover-missing.jpg",
      "/assets/music-cover-placeholder.svg",
      "/assets/folder.svg",
      "/assets/add file.svg",
      "/assets/VIP.svg",
      "/assets/Folder Collection.svg",
  };
  for (int i = 1; i <= 20; ++i) {
    char name[64];
    // The number is padded to two digits: 1 gives "movie poster_01.webp" and 20 gives "movie
    // poster_20.webp". The 42 characters of the key and the closing NUL fit in the 64 bytes.
    std::snprintf(name, sizeof name, "/assets/movie-posters/movie poster_%02d.webp", i);
    listed.emplace_back(name);
  }
  for (const char* icon : {"camera",        "check-list", "chevron-down", "chevron-left",
                           "chevron-right", "clock",      "cloud",        "download",
                           "drive",         "file-play",  "film",         "folder",
                           "home",          "info",       "library",      "link",
                           "list",          "menu",       "more",         "music",
                           "panel",         "pause",      "picture",      "pin",
                           "play",          "plus",       "refresh",      "repeat",
                           "search",        "settings",   "skip-back",    "skip-forward",
                           "sliders",       "sparkles",   "subtitle",     "video",
                           "volume",        "x"}) {
    listed.push_back(std::string("/assets/icon-") + icon + ".svg");
  }
  for (const char* file : {"video file", "Audio File", "picture file", "text file",
                           "Compressed file", "Link file", "Unknown file", "existing file"}) {
    listed.push_back(std::string("/assets/File Type/") + file + ".svg");
  }
  for (const std::string& key : listed) EXPECT_NE(find_embedded_asset(table, key), nullptr) << key;

  int scripts = 0;
  int styles = 0;
  // Walks the whole table and not the list above, so an entry that is not listed must also start
  // with a slash and decode. The script and the style sheet are known here by prefix and suffix
  // only, so they are counted; a missing one and a second one both fail.
  for (const EmbeddedAsset& asset : table) {
    EXPECT_TRUE(asset.key_text().starts_with("/")) << asset.key_text();
    EXPECT_TRUE(decode_embedded_asset(asset).has_value()) << asset.key_text();
    if (asset.key_text().starts_with("/assets/index-") && asset.key_text().ends_with(".js"))
      ++scripts;
    if (asset.key_text().starts_with("/assets/index-") && asset.key_text().ends_with(".css"))
      ++styles;
  }
  EXPECT_EQ(scripts, 1) << "one script bundle";
  EXPECT_EQ(styles, 1) << "one style sheet";
}

// An entry that is present but does not decode gives 500, which keeps it apart from a missing
// entry with its 404.
TEST(EmbeddedAssetsTest, AValueThatDoesNotDecodeIsAFailedRequest) {
  static const char key[] = "/broken.js";
  static const unsigned char value[] = {0xff, 0xfe, 0x00, 0x13};
  // sizeof key is 11, the ten characters of /broken.js and the NUL, so one is taken off. The value
  // is plain bytes and counts in full, 4.
  const EmbeddedAsset table[] = {{key, sizeof key - 1, value, sizeof value}};
  EXPECT_EQ(serve_embedded_asset(table, "/broken.js", "p").status, 500);
  EXPECT_EQ(serve_embedded_asset(table, "/other.js", "p").status, 404);
}

TEST(ApplicationContextTest, MainWindowAndPolicyFollowTheConfiguration) {
  auto config = app::generate_application_context(app::embedded_front_end());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->identifier, "com.zoziveded.desktop");
  EXPECT_EQ(config->product_name, "QelKestrin");
  EXPECT_EQ(config->version, "0.1.0");
  ASSERT_EQ(config->windows.size(), 1u);
  const WindowOptions& main = config->windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 780);
  EXPECT_EQ(main.min_width, 1080);
  EXPECT_EQ(main.min_height, 680);
  std::string policy = config->content_security_policy;
  std::size_t last = 0;
  for (const char* directive :
       {"default-src", "base-uri 'none'", "object-src 'none'", "frame-ancestors 'none'",
        "script-src 'self'", "style-src 'self' 'unsafe-inline'",
        "font-src 'self' data:", "connect-src", "img-src", "media-src"}) {
    // Each search starts at the beginning of the policy, so the order is checked by comparing the
    // position with that of the directive before. Where a value is part of the text, as in
    // script-src 'self', it has to follow the name directly.
    std::size_t at = policy.find(directive);
    ASSERT_NE(at, std::string::npos) << directive;
    EXPECT_GE(at, last) << directive << " out of order";
    last = at;
  }
  // Images over plain HTTP are refused, media over plain HTTP allowed.
  std::string img = policy.substr(policy.find("img-src"));
  // Cuts the text down to this one directive; otherwise an http: in a later directive such as
  // media-src would be found too. A source with https: does not match, since the s stands before
  // the colon.
  img = img.substr(0, img.find(';'));
  EXPECT_EQ(img.find("http:"), std::string::npos);
  std::string media = policy.substr(policy.find("media-src"));
  EXPECT_NE(media.find("http:"), std::string::npos);

  // A null pointer with length 0 is a valid empty span. Without a front end there must be no
  // configuration at all.
  const EmbeddedAsset* none = nullptr;
  EXPECT_FALSE(app::generate_application_context(std::span<const EmbeddedAsset>(none, 0)));
}

}  // namespace
}  // namespace zoz::platform
