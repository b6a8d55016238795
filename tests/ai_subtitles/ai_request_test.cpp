/*
 * Follows an AI subtitle request from its JSON form to an accepted job, and checks the records
 * sent back. Decoding fills an AiSubtitleRequest; accepting it normalises the options, clamps the
 * window and registers the trimmed id with a cancel flag in a job table. Cancelling and cache
 * clearing then consult such a table. The AcceptTest cases each have a table of their own, while
 * the cache test works on the table shared by the process and has to reset it before and after.
 */
#include "ai_subtitles/ai_request.h"

#include <gtest/gtest.h>

#include "ai_subtitles/job_table.h"
#include "app/runtime_state.h"
#include "cache/cache_folders.h"
#include "common/env_guard.h"
#include "common/recording_app.h"
#include "common/temp_dir.h"
#include "support/json.h"

namespace zoz::ai_subtitles {
namespace {

using support::Json;

// A request that is accepted as it stands, so a test changes just the field it is about. No test
// creates the media file: accepting does not depend on it.
AiSubtitleRequest request(std::string id = "job-1") {
  AiSubtitleRequest r;
  r.request_id = std::move(id);
  r.media_path = "/media/film.mkv";
  r.engine = "jianying";
  r.language = "auto";
  r.subtitle_language = "zh-cn";
  r.translator = "bing";
  r.start_seconds = 0;
  return r;
}

// The recording app shows whether accepting sent an event, and the new table for each test keeps
// ids from colliding between tests.
class AcceptTest : public ::testing::Test {
 protected:
  // The third argument is null even for the request with a pick code, and accepting works without
  // it.
  support::CommandResult<AiSubtitleJob> accept(const AiSubtitleRequest& r) {
    return accept_ai_subtitle_request(r, app, nullptr, table);
  }
  testing::RecordingApp app;
  AiSubtitleJobTable table;
};

// The decoder returns an error text or nothing, so a false result means success. One request
// object is reused throughout, and the array case must overwrite what the object case left in it.
TEST(AiRequestDecodeTest, ObjectsAndArrays) {
  AiSubtitleRequest r;
  // An unknown key is ignored, and optional keys that are absent leave their fields unset. The
  // whole number 61 is accepted for a fractional field.
  auto object = Json::parse(
      R"({"requestId":"a","engine":"bijian","language":"zh","subtitleLanguage":"original",)"
      R"("translator":"llm","startSeconds":61,"unknown":true})");
  ASSERT_FALSE(decode_json_value(object, r));
  EXPECT_EQ(r.request_id, "a");
  EXPECT_FALSE(r.media_path);
  EXPECT_FALSE(r.cloud_pick_code);
  EXPECT_FALSE(r.window_seconds);
  EXPECT_EQ(r.start_seconds, 61);

  // In the array form the position decides: id, media path, pick code, engine, language, subtitle
  // language, translator, start, window. A null stands for an optional value that is not given.
  auto array = Json::parse(R"(["b","/m.mkv",null,"bijian","zh","zh-cn","bing",1.5,600])");
  ASSERT_FALSE(decode_json_value(array, r));
  EXPECT_EQ(r.request_id, "b");
  EXPECT_EQ(r.media_path, "/m.mkv");
  EXPECT_EQ(r.start_seconds, 1.5);
  EXPECT_EQ(r.window_seconds, 600);

  // A null error means that decoding must fail but its wording is left open.
  struct Bad {
    const char* json;
    const char* error;
  };
  // The array with eight values is refused although the window may be left out of an object:
  // positions cannot be skipped, so the array needs all nine.
  const Bad bad[] = {
      {R"({"engine":"bijian","language":"zh","subtitleLanguage":"zh-cn","translator":"bing","startSeconds":0})",
       "missing field `requestId`"},
      {R"({"requestId":"a","engine":"bijian","language":"zh","subtitleLanguage":"zh-cn","translator":"bing"})",
       "missing field `startSeconds`"},
      {R"({"requestId":1,"engine":"bijian","language":"zh","subtitleLanguage":"zh-cn","translator":"bing","startSeconds":0})",
       nullptr},
      {R"({"requestId":"a","engine":"bijian","language":"zh","subtitleLanguage":"zh-cn","translator":"bing","startSeconds":"0"})",
       nullptr},
      {R"({"requestId":"a","mediaPath":3,"engine":"bijian","language":"zh","subtitleLanguage":"zh-cn","translator":"bing","startSeconds":0})",
       nullptr},
      {R"(["a",null,null,"bijian","zh","zh-cn","bing",0])", nullptr},
      {R"("a")", nullptr},
  };
  for (const Bad& b : bad) {
    auto error = decode_json_value(Json::parse(b.json), r);
    ASSERT_TRUE(error) << b.json;
    if (b.error) {
      EXPECT_EQ(*error, b.error);
    }
  }
}

// The job holds the normalised spelling, so " Whisper-API " and "whisper-api" are one engine to
// the code that runs later.
TEST_F(AcceptTest, OptionsAreTrimmedLowerCasedAndCheckedInOrder) {
  AiSubtitleRequest r = request();
  r.engine = " Whisper-API ";
  r.language = "EN";
  r.subtitle_language = "Bilingual";
  r.translator = " LLM";
  auto job = accept(r);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->engine, "whisper-api");
  EXPECT_EQ(job->language, "en");
  EXPECT_EQ(job->subtitle_language, "bilingual");
  EXPECT_EQ(job->translator, "llm");
  EXPECT_EQ(job->source_label, "local");

  struct Case {
    std::string engine, language, subtitle_language, translator;
    const char* code;
    const char* message;
  };
  // The second row has a wrong engine and a wrong language, and the engine is the one reported.
  // Blank text such as "  " is refused and not replaced by a default.
  const Case refused[] = {
      {"", "auto", "zh-cn", "bing", "ai_subtitle_engine_invalid", "不支持所选 AI 字幕引擎"},
      {"nope", "de", "zh-cn", "bing", "ai_subtitle_engine_invalid", "不支持所选 AI 字幕引擎"},
      {"bijian", "de", "zh-cn", "bing", "ai_subtitle_language_invalid", "不支持所选识别语言"},
      {"bijian", "auto", "en", "bing", "ai_subtitle_output_invalid", "不支持所选字幕语言"},
      {"bijian", "auto", "zh-cn", "google", "ai_subtitle_translator_invalid", "不支持所选翻译方式"},
      {"bijian", "auto", "zh-cn", "  ", "ai_subtitle_translator_invalid", "不支持所选翻译方式"},
  };
  for (const Case& c : refused) {
    // The rows share one id, so an entry left behind by a refusal would show up in the check after
    // the loop.
    AiSubtitleRequest bad = request("other");
    bad.engine = c.engine;
    bad.language = c.language;
    bad.subtitle_language = c.subtitle_language;
    bad.translator = c.translator;
    auto refusal = accept(bad);
    ASSERT_FALSE(refusal) << c.engine;
    EXPECT_EQ(refusal.error(), support::new_flagged_command_error(c.code, c.message, false));
  }
  // Nothing was registered by a refusal, and no event was sent.
  EXPECT_EQ(table.is_running("other"), false);
  EXPECT_TRUE(app.events().empty());
}

// The start is cut to whole seconds and never falls below 0: 61.9 becomes 61 and -12.7 becomes 0.
// The length is 300 when absent and otherwise kept between 60 and 1200, with its fraction: 30
// becomes 60, 5000 becomes 1200 and 90.5 stays.
TEST_F(AcceptTest, TheWindow) {
  struct Case {
    double start;
    std::optional<double> length;
    double window_start, window_seconds;
  };
  const Case cases[] = {
      {0, std::nullopt, 0, 300},
      {0, 30, 0, 60},
      {0, 5000, 0, 1200},
      {0, 90.5, 0, 90.5},
      {-12.7, std::nullopt, 0, 300},
      {61.9, std::nullopt, 61, 300},
      {1e9 + 0.5, 600, 1e9, 600},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Accepted jobs stay in the table, so each row needs a new id or it would be refused as a
    // duplicate.
    AiSubtitleRequest r = request("w" + std::to_string(n++));
    r.start_seconds = c.start;
    r.window_seconds = c.length;
    auto job = accept(r);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->window_start, c.window_start) << c.start;
    EXPECT_EQ(job->window_seconds, c.window_seconds) << c.start;
  }
  // An infinite length gets the default of 300 and not the upper limit of 1200; a start that is no
  // number becomes 0.
  EXPECT_EQ(ai_window_length(std::numeric_limits<double>::infinity()), 300);
  EXPECT_EQ(ai_window_start(std::numeric_limits<double>::quiet_NaN()), 0);
}

// The table holds trimmed ids, and both accepting and cancelling trim before they look one up.
TEST_F(AcceptTest, IdsAreTrimmedAndTakenOncePerRun) {
  auto blank = accept(request("  \t"));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), support::new_flagged_command_error("ai_subtitle_request_invalid",
                                                              "AI 字幕任务标识为空", false));
  // Cancelling a blank id succeeds, unlike accepting one: there is nothing to stop, and the caller
  // gets no error for it.
  EXPECT_TRUE(cancel_ai_subtitle_job("  ", table));

  auto first = accept(request(" job-1 "));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->request_id, "job-1");
  EXPECT_FALSE(first->cancel->load());
  // Collides with " job-1 " because that one was registered without its spaces.
  auto second = accept(request("job-1"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, "ai_subtitle_request_duplicate");

  // A cloud pick code (not blank) makes the source "cloudqel".
  AiSubtitleRequest cloud = request("job-2");
  cloud.cloud_pick_code = "  ";
  EXPECT_EQ(accept(cloud)->source_label, "local");
  cloud = request("job-3");
  cloud.cloud_pick_code = "pc123";
  // The request still has its media path, so a pick code that is not blank takes precedence over a
  // local file.
  EXPECT_EQ(accept(cloud)->source_label, "cloudqel");

  EXPECT_TRUE(cancel_ai_subtitle_job("not-running", table));
  EXPECT_TRUE(cancel_ai_subtitle_job(" job-1 ", table));
  // The job and the table share one flag: a cancel through the table is seen by whoever holds the
  // job.
  EXPECT_TRUE(first->cancel->load());
  table.remove("job-1");
  EXPECT_TRUE(accept(request("job-1")));
}

// A table whose state cannot be relied on gives a retryable error to callers, but answers
// "running" to the question whether jobs run. This keeps cache clearing away from files that a job
// may still use.
TEST_F(AcceptTest, APoisonedTableIsUnavailableAndBusy) {
  table.poison_for_test();
  auto refused = accept(request());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), support::new_flagged_command_error("ai_subtitle_state_unavailable",
                                                                "AI 字幕任务状态不可用", true));
  auto cancel = cancel_ai_subtitle_job("job-1", table);
  ASSERT_FALSE(cancel);
  EXPECT_EQ(cancel.error().code, "ai_subtitle_state_unavailable");
  EXPECT_TRUE(table.any_running());
  table.remove("job-1");  // a no-op
}

// Clearing is refused for the two categories that cover a job's working files, while images can be
// cleared at any time.
TEST(CacheClearingTest, TemporaryAndAllAreRefusedWhileAJobRuns) {
  testing::TempDir dir;
  testing::EnvGuard env;
  // Set before the state is built and before any clearing, so folders looked up through APPDATA
  // lie in the test's directory.
  env.set("APPDATA", dir.path().string());
  // The check as the application lists it among its area states.
  zoz::app::RuntimeState state;
  const cache::AiSubtitleJobsCheck* jobs = state.area_states().find<cache::AiSubtitleJobsCheck>();
  ASSERT_NE(jobs, nullptr);
  // Other tests in the same process may have left entries in the shared table.
  AiSubtitleJobTable::shared().reset_for_test();
  ASSERT_TRUE(AiSubtitleJobTable::shared().register_job("running", new_cancel_flag()) ==
              AiSubtitleJobTable::Registered::inserted);
  for (const char* category : {"temporary", "all"}) {
    auto refused = cache::clear_cache_category_files(category, jobs);
    ASSERT_FALSE(refused) << category;
    EXPECT_EQ(refused.error().code, "cache_clear_ai_subtitle_busy");
  }
  EXPECT_TRUE(cache::clear_cache_category_files("image", jobs));
  AiSubtitleJobTable::shared().remove("running");
  EXPECT_TRUE(cache::clear_cache_category_files("temporary", jobs));
  AiSubtitleJobTable::shared().poison_for_test();
  // No job is registered now, but the poisoned table counts as busy, so clearing is refused again.
  EXPECT_FALSE(cache::clear_cache_category_files("temporary", jobs));
  // Without this reset the poisoned table would stay for the tests that run after this one.
  AiSubtitleJobTable::shared().reset_for_test();
}

// Pins the exact text, since key order and number form are part of what a page receives: 61 is
// written as 61.0.
TEST(AiRecordsTest, ProgressResultAndAnnotation) {
  support::OrderedJson progress =
      AiSubtitleProgress{"id", "resolving", "正在准备媒体音频流", 61, 361};
  EXPECT_EQ(
      support::write_json(progress),
      R"({"requestId":"id","state":"resolving","message":"正在准备媒体音频流","windowStart":61.0,"windowEnd":361.0})");
  AiSubtitleWindowResult result;
  result.request_id = "id";
  result.path = "/p/merged.srt";
  // JSON has no infinity, so an open end is written as null.
  result.window_end = std::numeric_limits<double>::infinity();
  result.fallback_start = 300;
  result.cues = {{1.5, 2.25, "x"}};
  support::OrderedJson written = result;
  EXPECT_EQ(
      support::write_json(written),
      R"({"requestId":"id","path":"/p/merged.srt","windowStart":0.0,"windowEnd":null,"cached":false,)"
      R"("degraded":false,"fallbackStart":300.0,"message":"","cues":[{"startSeconds":1.5,"endSeconds":2.25,"text":"x"}]})");

  // The code and the retryable flag pass through unchanged, and only the message gains the
  // diagnostic part. The window is shown in whole seconds: an end of 900.5 appears as 901, so it
  // is not simply cut off.
  auto annotated = annotate_ai_job_error(
      support::new_flagged_command_error("ai_subtitle_output_empty",
                                         "当前音频片段没有识别到可显示的对白", true),
      "req", "local", "bijian", 600, 900.5);
  EXPECT_EQ(annotated.code, "ai_subtitle_output_empty");
  EXPECT_TRUE(annotated.retryable);
  EXPECT_EQ(annotated.message,
            "诊断：code=ai_subtitle_output_empty; request=req; source=local; engine=bijian; "
            "window=600-901s; retryable=true\n原因：当前音频片段没有识别到可显示的对白");
}

}  // namespace
}  // namespace zoz::ai_subtitles
