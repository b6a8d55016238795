// The answers of the cloud media commands and the play positions: a file's
// address, a video's qualities, the same-name subtitles and a stored play
// position, with absent members and texts that need escaping.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "cloudqel/cloud_history.h"
#include "cloudqel/cloud_subtitles.h"
#include "cloudqel/media_commands.h"
#include "cloudqel/video_qualities.h"
#include "golden.h"
#include "support/json.h"

namespace zoz {
namespace {
using golden::expect_golden;

template <class Value>
std::string answer(const Value& value) {
  support::OrderedJson json = value;
  return support::write_json(json);
}

TEST(CloudMediaAnswersGolden, AddressesQualitiesSubtitlesAndPlayPositions) {
  using namespace cloudqel;
  expect_golden("cloudqel/file-url.json",
                answer(CloudFileUrl{"https://media.localhost/a.flac?t=1700000000&s=\"x\""}));

  CloudVideoQualityList list;
  list.qualities = {{"sd-1", "标清", 640, 360, false},
                    {"hd", "Qel 1080P", 1920, 1080, false},
                    {"origin", "云端原文件", 0, 0, true},
                    {"big", "8K", std::numeric_limits<std::uint64_t>::max(), 4320, false}};
  list.default_quality_id = "hd";
  expect_golden("cloudqel/video-qualities.json", answer(list));
  expect_golden("cloudqel/video-qualities-empty.json", answer(CloudVideoQualityList{}));

  std::vector<PreparedCloudSubtitle> subtitles = {
      {"cloudqel-sub-0", "简体中文 · SRT", "zh-CN", "srt", "/data/subtitles/cloudqel/Movie.2020.chs.srt"},
      {"cloudqel-sub-1", "Movie.2020\t\"eng\"", "en", "ass", "/data/subtitles/cloudqel/a\\b.ass"}};
  expect_golden("cloudqel/matching-subtitles.json", answer(subtitles));
  expect_golden("cloudqel/matching-subtitles-empty.json",
                answer(std::vector<PreparedCloudSubtitle>{}));

  expect_golden("cloudqel/playback-history.json",
                answer(CloudPlaybackHistory{"pc1", std::string("电影.mkv"),
                                            std::string("https://img.localhost/t.jpg"), 120,
                                            std::uint64_t{1700000000}}));
  expect_golden("cloudqel/playback-history-empty.json", answer(CloudPlaybackHistory{}));
}

}  // namespace
}  // namespace zoz
