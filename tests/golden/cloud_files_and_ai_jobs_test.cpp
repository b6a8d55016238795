// The answers and argument readers of the cloud file operations and the AI
// subtitle jobs: items, search pages, folder, share and hidden-content
// results, job progress, window and cache results, and what the request and
// search-option readers make of sent values.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "ai_subtitles/ai_request.h"
#include "ai_subtitles/subtitle_cache.h"
#include "cloudqel/cloud_file_caches.h"
#include "cloudqel/cloud_file_item.h"
#include "cloudqel/cloud_rename.h"
#include "cloudqel/cloud_search.h"
#include "cloudqel/cloud_share.h"
#include "cloudqel/hidden_content.h"
#include "golden.h"
#include "support/json.h"

namespace zoz {
namespace {
using golden::expect_golden;
using golden::OutcomeTable;

// Neither value has a JSON number, so the golden files that use them fix what is written in their
// place.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using golden::answer;

// A folder with its texts filled in and no size set; file_item() below is its counterpart, with a
// size but no parent, path, time or pick code.
cloudqel::CloudFileItem folder_item() {
  cloudqel::CloudFileItem item;
  item.id = "2785117520651394536";
  item.name = "电影 \"合集\"";
  item.item_type = "folder";
  item.parent_id = "0";
  item.path = "/我的文件/电影";
  item.updated_at = "1700000000";
  item.pick_code = "fa1b2c3d";
  item.is_starred = true;
  return item;
}

cloudqel::CloudFileItem file_item() {
  cloudqel::CloudFileItem item;
  item.id = "-1";
  item.name = cloudqel::kUnnamedCloudFile;
  item.item_type = "file";
  // 18446744073709551615, which a signed 64-bit or double conversion would alter.
  item.size = std::numeric_limits<std::uint64_t>::max();
  item.thumbnail = "https://img.example.test/t.jpg?w=1&h=2";
  item.is_hidden = true;
  return item;
}

// Several records here are filled by position, so reordering members of the same type still
// compiles and shows up only as a changed golden text.
TEST(CloudFileAnswersGolden, ItemsPagesAndResults) {
  expect_golden("cloudqel/file-item-folder.json", answer(folder_item()));
  expect_golden("cloudqel/file-item-file.json", answer(file_item()));
  expect_golden("cloudqel/file-item-empty.json", answer(cloudqel::CloudFileItem{}));
  // The page holds two items beside a count of 1234: the numbers are given, not taken from the
  // list, as on one page of a longer result.
  expect_golden("cloudqel/search-page.json",
                answer(cloudqel::CloudSearchPage{{folder_item(), file_item()}, 1234, 100, 100}));
  expect_golden("cloudqel/search-page-empty.json", answer(cloudqel::CloudSearchPage{}));
  expect_golden("cloudqel/folder-result.json",
                answer(cloudqel::CloudFolderResult{"123", "新建文件夹 (2)", "0"}));
  expect_golden("cloudqel/share-result-empty.json", answer(cloudqel::CloudShareResult{}));
  expect_golden(
      "cloudqel/share-result.json",
      answer(cloudqel::CloudShareResult{"sw1", "https://share.example.test/s/sw1?p=a1b2", "sw1",
                                        "a1b2", "链接: … 提取码: a1b2", "片.mkv"}));
  expect_golden("cloudqel/hidden-capability.json",
                answer(cloudqel::CloudHiddenCapability{false, true, std::string("需要安全密码")}));
  expect_golden("cloudqel/hidden-capability-empty.json", answer(cloudqel::CloudHiddenCapability{}));
}

TEST(AiJobAnswersGolden, ProgressWindowAndCacheResults) {
  using namespace ai_subtitles;
  expect_golden(
      "ai_subtitles/progress.json",
      answer(AiSubtitleProgress{"req-1", "transcribing", "正在识别 \"第 1 段\"", 300, 600}));
  // Empty texts with NaN and negative infinity where the record above has 300 and 600.
  expect_golden("ai_subtitles/progress-odd.json",
                answer(AiSubtitleProgress{"", "failed", "", kNaN, -kInf}));
  AiSubtitleWindowResult window;
  window.request_id = "req-1";
  window.path = "/data/ai-subtitles/a b.srt";
  window.window_start = 300;
  window.window_end = 600.5;
  window.cached = true;
  window.degraded = true;
  window.fallback_start = 299.75;
  window.message = "已使用缓存";
  // One cue has a line break in its text, one has no finite times, and one spans 1e-9 to 5e15,
  // which shows how very small and very large numbers are spelled.
  window.cues = {{300.0, 302.5, "第一句\n第二行"}, {kNaN, kInf, ""}, {1e-9, 5e15, "\"引号\""}};
  expect_golden("ai_subtitles/window-result.json", answer(window));
  // The same window is used again: members not touched here keep the values set above, so the
  // order of these steps matters. Only the fallback and the emptied cue list differ from the
  // previous file.
  window.fallback_start = kNaN;
  window.cues.clear();
  expect_golden("ai_subtitles/window-result-nan-fallback.json", answer(window));
  expect_golden("ai_subtitles/window-result-empty.json", answer(AiSubtitleWindowResult{}));
  AiSubtitleCacheResult cached;
  cached.path = "/data/ai-subtitles/x.srt";
  cached.engine = "whisper-cpp";
  cached.language = "ja";
  cached.subtitle_language = "bilingual";
  cached.translator = "llm";
  cached.window_seconds = 1200;
  cached.window_start = 0;
  // An endless window, together with a fallback of 0.0 that is set although degraded is false.
  cached.window_end = kInf;
  cached.degraded = false;
  cached.fallback_start = 0.0;
  cached.message = "";
  cached.cues = {{0.001, 1.0, "ok"}};
  expect_golden("ai_subtitles/cache-result.json", answer(cached));
  expect_golden("ai_subtitles/cache-result-empty.json", answer(AiSubtitleCacheResult{}));
  // A cue on its own, with a negative start and an end given as a whole number.
  expect_golden("ai_subtitles/cue.json", answer(AiSubtitleCue{-1.5, 0, "字"}));
}

// The members read, in member order, for comparing readers' results.
std::string members_of(const ai_subtitles::AiSubtitleRequest& request) {
  // OrderedJson keeps the keys in the order given here, so the text is stable. A member added to
  // the request must be added here as well, or the outcome tables will not show it.
  support::OrderedJson read = {{"requestId", request.request_id},
                               {"mediaPath", request.media_path},
                               {"cloudPickCode", request.cloud_pick_code},
                               {"engine", request.engine},
                               {"language", request.language},
                               {"subtitleLanguage", request.subtitle_language},
                               {"translator", request.translator},
                               {"startSeconds", request.start_seconds},
                               {"windowSeconds", request.window_seconds}};
  return support::write_json(read);
}

// The overload for search options; read_outcome picks between the two by the type of its record.
std::string members_of(const cloudqel::CloudSearchOptions& options) {
  // The return type is spelled out because the two branches return a null pointer and an int, from
  // which no common type could be deduced. An absent byte thus shows as null and stays distinct
  // from 0.
  auto byte = [](const std::optional<std::uint8_t>& value) -> support::OrderedJson {
    if (!value) return nullptr;
    return static_cast<int>(*value);
  };
  support::OrderedJson read = {{"order", options.order},
                               {"ascending", options.ascending},
                               {"fileType", byte(options.file_type)},
                               {"fileCategory", byte(options.file_category)},
                               {"suffix", options.suffix},
                               {"filesOnly", options.files_only},
                               {"mixedFolders", options.mixed_folders},
                               {"limit", options.limit}};
  return support::write_json(read);
}

// Reduces one input to one line of text: "not JSON", the reader's own error, or the members it
// read. The JSON cases in this file are well formed, so "not JSON" in a table points to a typing
// slip in a case.
template <class Record>
std::string read_outcome(const std::string& text) {
  auto value = support::parse_json(text);
  if (!value) return "not JSON";
  // Starts from the defaults, so a member the reader leaves alone appears with its default value.
  Record record;
  using support::decode_json_value;
  // The test is the reverse of the one above: here a value means failure, and its text is the
  // outcome.
  if (auto error = decode_json_value(*value, record)) return *error;
  return members_of(record);
}

TEST(AiJobAnswersGolden, RequestReaderOutcomes) {
  using ai_subtitles::AiSubtitleRequest;
  // The inside of an object without its braces, so that each case can append members before
  // closing it. It leaves out mediaPath, cloudPickCode and windowSeconds, which the cases then
  // add, null or mistype.
  const std::string base =
      R"("requestId":"r","engine":"bijian","language":"zh","subtitleLanguage":"zh-cn",)"
      R"("translator":"bing","startSeconds":12.5)";
  // The objects cover absent, null, unknown and mistyped members. The arrays give the members by
  // position, in the order members_of lists them: nine elements fill the record, and the cases
  // with eight and ten are one short and one over. The last two are neither object nor array.
  const std::string cases[] = {
      "{" + base + "}",
      "{" + base + R"(,"mediaPath":"/m/a.mkv","cloudPickCode":null,"windowSeconds":600})",
      "{" + base + R"(,"windowSeconds":null,"extra":[1]})",
      "{" + base + R"(,"windowSeconds":"600"})",
      "{" + base + R"(,"mediaPath":5})",
      R"({"requestId":"r","engine":"bijian","language":"zh","subtitleLanguage":"zh-cn","translator":"bing"})",
      R"({"requestId":"r","engine":"bijian","language":"zh","subtitleLanguage":"zh-cn","translator":"bing","startSeconds":null})",
      R"({"requestId":null})",
      R"({})",
      R"(["r",null,"pc","bijian","zh","zh-cn","bing",0,null])",
      R"(["r",null,"pc","bijian","zh","zh-cn","bing",0])",
      R"(["r",null,"pc","bijian","zh","zh-cn","bing",0,null,1])",
      R"(["r",null,"pc","bijian","zh","zh-cn","bing","0",null])",
      R"("r")",
      "null",
  };
  // Each input is stored beside its outcome and the whole table is compared at once, so adding or
  // reordering cases changes the golden file.
  OutcomeTable outcomes;
  for (const std::string& text : cases) outcomes.add(text, read_outcome<AiSubtitleRequest>(text));

  // Entered under a label instead of its text. The spaces around the id, the mixed case, the
  // negative start and the huge window show whether the reader changes or refuses values, or
  // passes them on as sent.
  outcomes.add("padded array",
               read_outcome<AiSubtitleRequest>(R"(["  r1 ","/m/电影.mkv","pc","Whisper-API","EN",)"
                                               R"("original","LLM",-3.5,1e9])"));
  expect_golden("ai_subtitles/request-reader.txt", outcomes.text());
}

TEST(CloudFileAnswersGolden, SearchOptionsReaderOutcomes) {
  // The file type is read into one unsigned byte, so 256 is the first value too large and -1 the
  // first too small; 1.5 and "1" have the wrong kind. The limit of 18446744073709551615 is 2^64 -
  // 1. Among the arrays, eight elements match the eight members, while seven and none fall short.
  const std::string cases[] = {
      "{}",
      R"({"order":"file_name","ascending":true,"fileType":16,"fileCategory":2,"suffix":".mkv",)"
      R"("filesOnly":false,"mixedFolders":true,"limit":18446744073709551615})",
      R"({"order":null,"limit":null,"unknown":{"a":1}})",
      R"({"fileType":256})",
      R"({"fileType":-1})",
      R"({"fileType":1.5})",
      R"({"fileType":"1"})",
      R"({"limit":-1})",
      R"({"ascending":1})",
      R"({"order":5})",
      R"([null,null,null,null,null,null,null,null])",
      R"(["user_ptime",false,0,0,"mp4",true,false,20])",
      R"([null,null,null,null,null,null,null])",
      R"([])",
      R"("x")",
      "null",
  };
  OutcomeTable outcomes;
  for (const std::string& text : cases) {
    outcomes.add(text, read_outcome<cloudqel::CloudSearchOptions>(text));
  }
  // Kept as plain text, not JSON, since the table mixes error messages with the members read.
  expect_golden("cloudqel/search-options-reader.txt", outcomes.text());
}

}  // namespace
}  // namespace zoz
