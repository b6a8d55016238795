// The answers of the cloud media commands and the play positions: a file's
// address, a video's qualities, the same-name subtitles and a stored play
// position, with absent members and texts that need escaping.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cloudqel/cloud_file_url.h"
#include "cloudqel/cloud_history.h"
#include "cloudqel/cloud_subtitles.h"
#include "cloudqel/video_qualities.h"
#include "golden.h"
#include "support/json.h"

namespace zoz {
namespace {
using golden::expect_golden;

using golden::answer;

// Builds cloud records by hand, turns them into the JSON text of an answer and compares that text
// byte for byte with stored golden files. The first test covers answers going out. The second
// takes a play position through its cache form and back, then feeds the cache reader hand-written
// JSON and collects the outcomes in one table. A change of member order, escaping or number format
// in a writer therefore shows up here as a failed comparison.
TEST(CloudMediaAnswersGolden, AddressesQualitiesSubtitlesAndPlayPositions) {
  using namespace cloudqel;
  expect_golden("cloudqel/file-url.json",
                answer(CloudFileUrl{"https://media.localhost/a.flac?t=1700000000&s=\"x\""}));

  CloudVideoQualityList list;
  // The default id names the second entry, hd. The last width is 18446744073709551615, which a
  // writer going through a signed or floating type would garble.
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

// The play position as the history cache keeps it, and what a kept value
// reads back as: anything but an object is no history, a member missing or
// of another type its default.
TEST(CloudMediaAnswersGolden, PlayPositionCache) {
  using namespace cloudqel;
  const CloudPlaybackHistory full{
      "pc1", std::string("电影 \"A\".mkv"), std::string("https://img.localhost/t.jpg"),
      std::numeric_limits<std::uint64_t>::max(), std::uint64_t{1700000000}};
  std::string kept;
  // The optional type is spelled out three times so that the braced list has one element type. The
  // second and third entries differ: a record with default members must not read back as an absent
  // one.
  for (const auto& history : {std::optional<CloudPlaybackHistory>(full),
                              std::optional<CloudPlaybackHistory>(CloudPlaybackHistory{}),
                              std::optional<CloudPlaybackHistory>()}) {
    const support::Json value = playback_history_cache_value(history);
    kept += support::write_json(value) + "\n";
    // What is kept reads back as it was.
    EXPECT_EQ(playback_history_from_cache(value), history);
  }
  expect_golden("cloudqel/playback-history-cache.txt", kept);

  // These texts have to be valid JSON, since the loop below stops at one the parser refuses. The
  // cases test the reader's choices, such as what it makes of 2.0 or 1e3.
  const char* const cases[][2] = {
      {"kept", R"({"addTime":5,"fileName":"f","pickCode":"p","thumb":"t","time":9})"},
      {"empty object", "{}"},
      {"nulls", R"({"addTime":null,"fileName":null,"pickCode":null,"thumb":null,"time":null})"},
      {"wrong types", R"({"addTime":"5","fileName":1,"pickCode":true,"thumb":[],"time":"9"})"},
      {"negative numbers", R"({"addTime":-1,"time":-5})"},
      {"negative zero", R"({"addTime":-0,"time":-0})"},
      {"fractions", R"({"addTime":1.5,"time":2.0})"},
      {"exponent", R"({"time":1e3})"},
      {"largest", R"({"time":18446744073709551615})"},
      {"objects", R"({"fileName":{"a":1},"pickCode":{},"time":{}})"},
      {"extra keys", R"({"pickCode":"p","other":{"x":[1]},"time":3})"},
      {"repeated key", R"({"pickCode":"a","pickCode":"b"})"},
      {"null", "null"},
      {"array", R"(["p","f","t",1,2])"},
      {"text", R"("pc1")"},
      {"number", "7"},
  };
  golden::OutcomeTable outcomes;
  for (const auto& [label, text] : cases) {
    auto parsed = support::parse_json(text);
    // A refused text ends the test here, before the table reaches its golden file, and the label
    // tells which case it was.
    ASSERT_TRUE(parsed) << label;
    const auto history = playback_history_from_cache(*parsed);
    // An absent history is written as the word none, so it cannot be confused with a history whose
    // members are all defaults.
    outcomes.add(label, history ? answer(*history) : "none");
  }
  expect_golden("cloudqel/playback-history-cache-reader.txt", outcomes.text());
}

}  // namespace
}  // namespace zoz
