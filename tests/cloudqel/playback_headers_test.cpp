// The header blocks that go with cloud media addresses, the cookie rule
// and the move of the service's own addresses to https.
#include <gtest/gtest.h>

#include "cloudqel/cloud_services.h"
#include "cloudqel/cloud_state.h"
#include "cloudqel/playback_headers.h"

namespace zoz::cloudqel {
namespace {

using support::Json;

CloudServices services() {
  CloudServices s;
  s.web_origin = "https://qel.invalid/";
  s.domain = "qel.invalid";
  return s;
}

const std::string kDefaults =
    std::string("Referer: https://qel.invalid/\r\nUser-Agent: ") + kBrowserUserAgent + "\r\n";

std::string block_of(const char* object) {
  Json value = Json::parse(object);
  return cloud_playback_headers(services(), &value);
}

TEST(PlaybackHeaders, WithoutHeaderKeysTheBlockIsRefererThenUserAgent) {
  EXPECT_EQ(block_of("{}"), kDefaults);
  EXPECT_EQ(cloud_playback_headers(services(), nullptr), kDefaults);
  EXPECT_EQ(format_header_block({}), "");
}

TEST(PlaybackHeaders, TheMapKeepsOneEntryPerNameWhateverItsCase) {
  // Members are visited in byte order: "X-Token" before "x-token".
  EXPECT_EQ(block_of(R"({"headers":{"X-Token":"a","x-token":"b"}})"), kDefaults + "x-token: b\r\n");
  PlaybackHeaderMap map;
  insert_playback_header(map, "x-token", "b");
  insert_playback_header(map, " X-Token ", " a ");
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(format_header_block(map), "X-Token: a\r\n");
}

TEST(PlaybackHeaders, HeaderValuesFromObjectsTextsAndLines) {
  const std::string referer = "Referer: https://qel.invalid/\r\n";
  const std::string agent = std::string("User-Agent: ") + kBrowserUserAgent + "\r\n";
  struct Case {
    const char* object;
    std::string block;
  };
  const Case cases[] = {
      // The text of an object is merged like the object.
      {R"({"headers":"{\"X-A\":\"1\"}"})", kDefaults + "X-A: 1\r\n"},
      // Header lines: split at LF, a CR at the end trimmed away; sorted by
      // lower-cased name among the defaults.
      {R"({"headers":"Range: bytes=0-\nCookie: c=1\r\n"})",
       "Cookie: c=1\r\nRange: bytes=0-\r\n" + referer + agent},
      // Integers of the signed range as decimal text; other values passed over.
      {R"({"headers":{"X-N":12,"X-F":1.5,"X-B":true,"X-Z":null,"X-Big":18446744073709551615}})",
       kDefaults + "X-N: 12\r\n"},
      // The four keys in their order, later ones replacing earlier ones.
      {R"({"header":{"X-A":"1"},"required_headers":{"X-A":"2"},"requiredHeaders":"X-B: 3"})",
       kDefaults + "X-A: 2\r\nX-B: 3\r\n"},
      // Lines without a colon or a name, and values of other types, add nothing.
      {R"({"headers":"no colon here\n:empty name"})", kDefaults},
      {R"({"headers":["X-A: 1"]})", kDefaults},
  };
  for (const auto& c : cases) EXPECT_EQ(block_of(c.object), c.block) << c.object;
}

TEST(PlaybackHeaders, UnsafeNamesAndValuesAreIgnored) {
  const char* refused[] = {
      R"({"headers":{"X Token":"a"}})",         // a blank in the name
      R"({"headers":{"X_Token":"a"}})",         // an underscore
      R"({"headers":{"X-Token":"a\nb"}})",      // a line feed in the value
      R"({"headers":{"X-Token":"a\rb"}})",      // a carriage return
      R"({"headers":{"X-Token":"a\u0000b"}})",  // NUL
      R"({"headers":{"X-Token":"   "}})",       // blanks only
      R"({"headers":{"X-Tökén":"a"}})",         // not ASCII
  };
  for (const char* object : refused) {
    std::string block = block_of(object);
    EXPECT_EQ(block.find("Token"), std::string::npos) << object;
    EXPECT_EQ(block.find("Evil"), std::string::npos) << object;
  }
  // No text of an answer adds a line of its own: a value holding a CR in
  // the middle of a header line is dropped, the clean line is kept.
  EXPECT_EQ(block_of(R"({"headers":"X-Token: a\r\nX-Injected: b\rEvil: c"})"),
            kDefaults + "X-Token: a\r\n");
  std::string block = block_of(R"({"user_agent":"ua\r\nCookie: stolen","referer":"x\ny"})");
  EXPECT_EQ(block, kDefaults);
}

TEST(PlaybackHeaders, NamedUserAgentAndRefererOverrideTheDefaults) {
  EXPECT_EQ(block_of(R"({"user_agent":12345})"),
            "Referer: https://qel.invalid/\r\nUser-Agent: 12345\r\n");
  EXPECT_EQ(block_of(R"({"user_agent":true})"), kDefaults);
  EXPECT_EQ(block_of(R"({"user_agent":1.5})"), kDefaults);
  // `referrer` comes after `referer`, so it wins; both beat the header objects.
  EXPECT_EQ(block_of(R"({"headers":{"Referer":"h"},"referer":"a","referrer":"b","userAgent":"u"})"),
            "Referer: b\r\nUser-Agent: u\r\n");
}

TEST(PlaybackHeaders, TheCookieLineIsAddedOnlyWhenItIsOneLine) {
  EXPECT_EQ(append_cookie_line("A: 1\r\n", "UID=1; CID=2"), "A: 1\r\nCookie: UID=1; CID=2\r\n");
  EXPECT_EQ(append_cookie_line("A: 1\r\n", ""), "A: 1\r\n");
  EXPECT_EQ(append_cookie_line("A: 1\r\n", "UID=1\r\nX: y"), "A: 1\r\n");
  EXPECT_EQ(append_cookie_line("A: 1\r\n", std::string("UID=1\0", 6)), "A: 1\r\n");
}

TEST(PlaybackHeaders, TheCookieTravelsOnlyToHttpsAddressesOnTheDomain) {
  struct Case {
    const char* url;
    bool cookie;
  };
  const Case cases[] = {
      {"https://cdn.qel.invalid/v.m3u8?t=1", true},  // https on a subdomain
      {"https://qel.invalid/v.mp4", true},           // https on the domain itself
      {"HTTPS://CDN.QEL.INVALID/v.mp4", true},       // host and scheme in capitals
      {"http://cdn.qel.invalid/v.mp4", false},       // plain http on the domain
      {"https://cdn.example.com/v.mp4", false},      // https elsewhere
      {"https://evilqel.invalid/v.mp4", false},      // ends with the domain without a dot
      {"https://qel.invalid.example.com/v", false},  // the domain inside another
      {"https://user@example.com:1/v?qel.invalid", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    std::string block = append_cookie_for_url(services(), "A: 1\r\n", c.url, "UID=1");
    EXPECT_EQ(block.find("Cookie: UID=1\r\n") != std::string::npos, c.cookie) << c.url;
  }
}

TEST(PlaybackHeaders, OnlyTheServicesOwnAddressesMoveToHttps) {
  struct Case {
    const char* url;
    std::optional<std::string> upgraded;
  };
  const Case cases[] = {
      {"http://img.qel.invalid/a.jpg", "https://img.qel.invalid/a.jpg"},
      {"http://img.qel.invalid:8080/a.jpg?x=1#f", "https://img.qel.invalid:8080/a.jpg?x=1#f"},
      {"https://img.qel.invalid/a.jpg", "https://img.qel.invalid/a.jpg"},
      {"http://qel.invalid/a.jpg", "https://qel.invalid/a.jpg"},
      {"http://img.example.com/a.jpg", std::nullopt},
      {"http://notqel.invalid/a.jpg", std::nullopt},
      {"/relative/a.jpg", std::nullopt},
      {"//img.qel.invalid/a.jpg", std::nullopt},
      {"ftp://img.qel.invalid/a.jpg", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(upgrade_cloud_url_scheme(services(), c.url), c.upgraded) << c.url;
  }
}

}  // namespace
}  // namespace zoz::cloudqel
