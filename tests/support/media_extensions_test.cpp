/*
 * Checks which extensions count as audio or as video, first for bare extensions and then for whole
 * paths, where the text after the last dot decides. Upper and lower case are treated alike.
 */
#include "support/media_extensions.h"

#include <gtest/gtest.h>

namespace zoz::support {
namespace {

TEST(MediaExtensions, Membership) {
  struct Case {
    const char* extension;
    bool audio;
    bool video;
  };
  // Near misses count as neither kind: a trailing space is not trimmed and full-width letters are
  // not folded to mp3.
  const Case cases[] = {
      {"mp3", true, false},  {"FLAC", true, false},    {"iff", true, false},
      {"wv", true, false},   {"MKV", false, true},     {"m3u8", false, true},
      {"iso", false, true},  {"mpd", false, true},     {"ape", false, false},
      {"mka", false, false}, {"m4b", false, false},    {"wave", false, false},
      {"mp2", false, false}, {"divx", false, false},   {"mp3 ", false, false},
      {"", false, false},    {"ｍｐ３", false, false}, {"part", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_media_audio_extension(c.extension), c.audio) << c.extension;
    EXPECT_EQ(is_media_video_extension(c.extension), c.video) << c.extension;
  }
}

TEST(MediaExtensions, PathsUseTheTextAfterTheLastDot) {
  EXPECT_TRUE(is_media_audio_path("/music/a.b.Mp3"));
  EXPECT_FALSE(is_media_audio_path("/music/a.mp3.part"));
  // A leading dot starts a hidden name and not an extension, so .flac is no audio path.
  EXPECT_FALSE(is_media_audio_path("/music/.flac"));
  EXPECT_FALSE(is_media_video_path("/v/archive.tar.gz"));
  EXPECT_TRUE(is_media_video_path("/v/电影.mkv"));
  // Bytes that are not UTF-8 simply match nothing.
  EXPECT_FALSE(is_media_video_path("/v/bad.\xff\xfe"));
}

}  // namespace
}  // namespace zoz::support
