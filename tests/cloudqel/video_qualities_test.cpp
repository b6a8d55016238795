// The default quality of a video and the quality list the pages receive.
#include <gtest/gtest.h>

#include "cloudqel/video_qualities.h"
#include "media_fixture.h"

namespace zoz::cloudqel {
namespace {

using doubles::CloudMediaDouble;
using testing::DoubleJson;
using testing::MediaAnswer;
using testing::MediaFixture;

// The id is also the tail of the address, so a case can name its winner by id alone. The label is
// made from the same width, height and origin flag as the source, so the two cannot disagree.
CloudVideoSource source(const std::string& id, std::uint64_t width, std::uint64_t height,
                        bool origin = false) {
  return {id, quality_label(width, height, origin), width, height, origin, "https://x/" + id, ""};
}

TEST(ChooseVideoQuality, TheDefaultOfEachList) {
  struct Case {
    CloudVideoSources sources;
    const char* chosen;
  };
  // Among non-origin sources of a height up to 1200 the tallest wins: 360, 720, 1080 and 2160 give
  // 1080, and 1200 beats 1201. Width breaks a tie in height, 1920 over 1440 in either order, and
  // of two equal entries the later one wins. When no source fits, as with 1440 and 2160, the
  // largest is taken.
  const Case cases[] = {
      {{source("360", 640, 360), source("720", 1280, 720), source("1080", 1920, 1080),
        source("2160", 3840, 2160)},
       "1080"},
      {{source("1440", 2560, 1440), source("2160", 3840, 2160)}, "2160"},
      {{source("o", 1920, 1080, true)}, "o"},
      {{source("narrow", 1440, 1080), source("wide", 1920, 1080)}, "wide"},
      {{source("wide", 1920, 1080), source("narrow", 1440, 1080)}, "wide"},
      {{source("first", 1920, 1080), source("second", 1920, 1080)}, "second"},
      // Height 0 is never taken in the first stage; the origin only when all are.
      {{source("zero", 0, 0), source("o", 1920, 1080, true)}, "zero"},
      {{source("zero", 0, 0), source("720", 1280, 720)}, "720"},
      {{source("1200", 1920, 1200), source("1201", 1920, 1201)}, "1200"},
      {{source("o1", 1280, 720, true), source("o2", 1920, 1080, true)}, "o2"},
  };
  for (const auto& c : cases) {
    const CloudVideoSource* chosen = choose_video_quality(c.sources);
    // Has to end the test on null, since the next check reads through the pointer.
    ASSERT_NE(chosen, nullptr) << c.chosen;
    EXPECT_EQ(chosen->id, c.chosen);
  }
  EXPECT_EQ(choose_video_quality({}), nullptr);
}

TEST(VideoQualityList, WrittenWithItsKeysInOrder) {
  CloudVideoQualityList list{
      {quality_of(source("a", 1280, 720)), quality_of(source("o", 0, 0, true))}, "a"};
  // The comparison is on text, so key order counts: a sorted object would put `defaultQualityId`
  // before `qualities`.
  support::OrderedJson json = list;
  EXPECT_EQ(
      support::write_json(json),
      R"({"qualities":[{"id":"a","label":"720P","width":1280,"height":720,"isOrigin":false},)"
      R"({"id":"o","label":"云端 原画","width":0,"height":0,"isOrigin":true}],"defaultQualityId":"a"})");
  support::OrderedJson empty = CloudVideoQualityList{};
  EXPECT_EQ(support::write_json(empty), R"({"qualities":[],"defaultQualityId":""})");
}

class VideoQualitiesTest : public ::testing::Test {
 protected:
  MediaFixture f;
};

TEST_F(VideoQualitiesTest, TheOriginIsListedUnlessItIsNotWanted) {
  auto state = f.signed_in(false);
  // The second argument of each element ends up in its id, so 2 becomes `definition-2`.
  f.media.set_answer(
      MediaAnswer::play, "pc",
      MediaFixture::ok({{"video_url",
                         {f.element(f.media_address("/media/720"), 2, 1280, 720),
                          f.element(f.media_address("/media/2160"), 4, 3840, 2160)}}}));
  f.media.set_answer(MediaAnswer::download, "pc",
                     MediaFixture::ok({{"x", {{"url", f.media_address("/media/origin.mkv")}}}}));

  // The blanks around `pc` are trimmed, or the answers set for `pc` would not be found. An origin
  // choice left open counts as wanted.
  auto all = list_video_qualities(*state, " pc ", std::nullopt);
  ASSERT_TRUE(all) << all.error().message;
  ASSERT_EQ(all->qualities.size(), 3u);
  EXPECT_EQ(all->qualities[0], (CloudVideoQuality{"origin-file", "云端 原画", 0, 0, true}));
  EXPECT_EQ(all->qualities[1], (CloudVideoQuality{"definition-2", "720P", 1280, 720, false}));
  // The origin is listed first but is not the default: 2160 is over the height limit, which leaves
  // 720.
  EXPECT_EQ(all->default_quality_id, "definition-2");

  auto without = list_video_qualities(*state, "pc", false);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->qualities.size(), 2u);
  for (const auto& quality : without->qualities) EXPECT_FALSE(quality.is_origin);

  // Only an origin file, and the origin not wanted: an empty list without a default.
  f.media.set_answer(
      MediaAnswer::play, "only",
      MediaFixture::ok(
          {{"video_url", {f.element(f.media_address("/media/o"), 100, 1920, 1080)}}}));
  // The element with 100 counts as an origin although it comes from the play answer and has a real
  // size.
  auto origin_only = list_video_qualities(*state, "only", false);
  ASSERT_TRUE(origin_only);
  EXPECT_TRUE(origin_only->qualities.empty());
  EXPECT_EQ(origin_only->default_quality_id, "");

  EXPECT_EQ(list_video_qualities(*state, "   ", true).error().code, "cloud_file_missing_pick_code");
}

}  // namespace
}  // namespace zoz::cloudqel
