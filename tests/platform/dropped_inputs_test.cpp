#include "platform/dropped_inputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zoz::platform {
namespace {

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

}  // namespace
}  // namespace zoz::platform
