/*
 * Checks how dropped_inputs sorts a list of URIs into local paths and web addresses, and how names
 * it refuses are worded as JSON by refused_inputs_payload.
 */
#include "platform/dropped_inputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json.h"

namespace zoz::platform {
namespace {

// Only file URIs are unescaped: %23 becomes a hash in the path, while %20 in the https address
// stays. An upper-case scheme is accepted and kept as written.
TEST(DroppedInputs, FilesBecomePathsAndAddressesStayInTheirOrder) {
  const std::vector<std::string> uris = {
      "file:///home/u/%E7%89%87%20%231.mp4",  // escaped name, space and hash
      "https://media.example/live.m3u8?a=1&b=%20",
      "file://localhost/srv/song.flac",
      "HTTP://Example.org/Clip.MP4",
  };
  EXPECT_EQ(
      dropped_inputs(uris),
      (std::vector<std::string>{"/home/u/片 #1.mp4", "https://media.example/live.m3u8?a=1&b=%20",
                                "/srv/song.flac", "HTTP://Example.org/Clip.MP4"}));
}

// Each entry is unusable for its own reason, such as a remote host, a relative path or the
// malformed escape %zz.
TEST(DroppedInputs, OtherHostsSchemesAndBrokenUrisAreLeftOut) {
  const std::vector<std::string> uris = {
      "file://nas.local/share/film.mkv",
      "smb://nas/share/film.mkv",
      "javascript:alert(1)",
      "file:relative.mp4",
      "/plain/path.mp4",
      "file:///bad%zzescape",
      "",
  };
  EXPECT_TRUE(dropped_inputs(uris).empty());
}

TEST(DroppedInputs, FileNamesThatAreNoTextAreRefusedAndNamed) {
  const std::vector<std::string> uris = {
      "file:///media/caf%E9.mkv",  // Latin-1 bytes, not UTF-8
      "file:///media/ok.mkv",
      "https://media.example/%FF",  // escaped in the address itself: still text
  };
  std::vector<std::string> refused;
  EXPECT_EQ(dropped_inputs(uris, &refused),
            (std::vector<std::string>{"/media/ok.mkv", "https://media.example/%FF"}));
  // Byte E9 needs continuation bytes in UTF-8 but a dot follows, so it is spelled out as visible
  // text that JSON can carry.
  ASSERT_EQ(refused, std::vector<std::string>{"/media/caf\\xE9.mkv"});
  auto payload = support::parse_json(refused_inputs_payload(refused));
  ASSERT_TRUE(payload);
  EXPECT_EQ((*payload)["inputs"], support::Json::array({"/media/caf\\xE9.mkv"}));
  EXPECT_EQ((*payload)["message"],
            "无法打开“/media/caf\\xE9.mkv”：它的名称不是有效的 UTF-8 文本，已忽略。");
}

}  // namespace
}  // namespace zoz::platform
