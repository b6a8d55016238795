/*
 * Checks the command that turns a base64 data URL into a picture file in the remote-images cache.
 * Each test sends a URL through the command fixture and looks at the answer: the stored path as a
 * JSON string, null for unusable input, or a rejection when the argument is missing.
 */
#include <gtest/gtest.h>

#include "cache/poster_data.h"
#include "common/command_fixture.h"
#include "image_fixtures.h"
#include "support/base64.h"
#include "support/hash.h"

namespace zoz::cache {
namespace {
namespace fs = std::filesystem;
using testing::Answer;

class CachePosterDataTest : public ::testing::Test {
 protected:
  // The JSON writer escapes the text, so URLs with line breaks reach the command unchanged.
  Answer store(const std::string& data_url) {
    support::Json payload = {{"dataUrl", data_url}};
    return f.call("cache_poster_data", support::write_json(payload));
  }

  testing::CommandFixture f;
  const std::string png = testing::solid_png(6, 6, {200, 30, 30, 255});
};

// The file name is the hash of the complete URL, not of the decoded bytes, so the same picture
// sent with extra white space gets a different name.
TEST_F(CachePosterDataTest, ADataUrlIsDecodedAndStoredUnderItsWholeText) {
  const std::string url = "data:image/png;base64," + support::base64_encode(png);
  Answer answer = store(url);
  ASSERT_EQ(answer.kind, Answer::Kind::resolved) << answer.text;
  const fs::path expected =
      f.data() / "cache" / "remote-images" / (support::sha256_hex(url) + ".png");
  EXPECT_EQ(answer.json(), expected.string());
  EXPECT_EQ(testing::read_bytes(expected), png);

  // The payload's surrounding white space is not part of the picture.
  Answer spaced = store("data:image/png;base64,  " + support::base64_encode(png) + "\n");
  ASSERT_TRUE(spaced.json().is_string());
  EXPECT_EQ(testing::read_bytes(spaced.json().get<std::string>()), png);
  // The media type is not looked at.
  EXPECT_TRUE(store("data:text/plain;base64," + support::base64_encode(png)).json().is_string());
}

TEST_F(CachePosterDataTest, UnusableAddressesAnswerNull) {
  const std::string payload = support::base64_encode(png);
  std::string url_safe = payload;
  std::replace(url_safe.begin(), url_safe.end(), '+', '-');
  std::replace(url_safe.begin(), url_safe.end(), '/', '_');
  // Padding appears when the length is no multiple of 3. Dropping one byte is meant to produce it,
  // and the assertion confirms that there is a "=" to strip.
  std::string unpadded = support::base64_encode(png.substr(0, png.size() - 1));
  ASSERT_TRUE(unpadded.ends_with("="));
  while (unpadded.ends_with("=")) unpadded.pop_back();
  const std::string cases[] = {
      "DATA:image/png;base64," + payload,
      "data:image/png," + payload,
      "data:image/png;base64" + payload,  // no comma
      "data,",
      "data:image/png;base64,",
      "data:image/png;base64,!!!!",
      "data:image/png;base64," + url_safe,
      "data:image/png;base64," + unpadded,
      "data:image/png;base64," + support::base64_encode("not an image at all"),
      "https://img.example/poster.png",
  };
  // Without a + or / in the encoded picture, the URL-safe case would equal a valid one and test
  // nothing.
  ASSERT_NE(url_safe, payload) << "the fixture must use + or /";
  for (const std::string& url : cases) {
    Answer answer = store(url);
    EXPECT_EQ(answer.kind, Answer::Kind::resolved) << url.substr(0, 40);
    EXPECT_EQ(answer.text, "null") << url.substr(0, 40);
  }
  // Refused input doesn't even create the folder.
  EXPECT_FALSE(fs::exists(f.data() / "cache" / "remote-images"));
}

TEST_F(CachePosterDataTest, TheDecodedSizeIsBoundedByOneMebibyte) {
  // The limit applies to the decoded bytes: 1048576 pass and 1048577 don't, although the base64
  // text of the accepted picture is 1398104 characters long.
  std::string exact = png;
  exact.resize(1048576, '\0');  // bytes after IEND are not read
  std::string over = exact + '\0';
  EXPECT_TRUE(store("data:image/png;base64," + support::base64_encode(exact)).json().is_string());
  EXPECT_EQ(store("data:image/png;base64," + support::base64_encode(over)).text, "null");
}

TEST_F(CachePosterDataTest, AMissingArgumentIsTheDispatchersError) {
  Answer answer = f.call("cache_poster_data", "{}");
  EXPECT_EQ(answer.kind, Answer::Kind::rejected);
  EXPECT_EQ(answer.json(),
            "invalid args `dataUrl` for command `cache_poster_data`: command "
            "cache_poster_data missing required key dataUrl");
}

}  // namespace
}  // namespace zoz::cache
