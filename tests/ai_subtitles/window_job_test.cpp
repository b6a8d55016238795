#include "ai_subtitles/window_job.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "ai_subtitles/cloud_window_audio.h"
#include "ai_subtitles/subtitle_cache.h"
#include "ai_subtitles/tool_invocations.h"
#include "app/runtime_state.h"
#include "cache/cache_folders.h"
#include "common/process_probe.h"
#include "support/hash.h"
#include "support/json_store.h"
#include "window_job_fixture.h"

namespace zoz::ai_subtitles::job_testing {
namespace {

using namespace std::chrono_literals;
using support::Json;

// A missing file reads as an empty string, so the comparison that follows fails rather than the
// read.
std::string read(const fs::path& path) {
  return support::read_file_if_exists(path)->value_or("");
}

// Waits until the events hold the state.
bool wait_for_state(const std::function<std::vector<std::string>()>& states,
                    const std::string& state) {
  // Polls every 5 ms for up to 20 s. Any state seen so far counts, so one that has already passed
  // is not missed.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const std::string& seen : states()) {
      if (seen == state) return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// An id becomes part of a file name, so other characters turn into "_" and the name is cut at 64.
// A changed id also gets 16 hex digits of its hash.
TEST(WindowJobNamesTest, TempStemsStayInsideTheArea) {
  EXPECT_EQ(ai_temp_file_stem("1718000000000-ab12cd34"), "1718000000000-ab12cd34");
  // The six characters "../../" each become "_", leaving "______x".
  std::string dotted = ai_temp_file_stem("../../x");
  EXPECT_EQ(dotted, "______x-" + support::sha256_hex("../../x").substr(0, 16));
  std::string long_id(100, 'a');
  EXPECT_EQ(ai_temp_file_stem(long_id),
            std::string(64, 'a') + "-" + support::sha256_hex(long_id).substr(0, 16));
  // Both ids would become "a_b"; only the hash of the original keeps their files apart.
  EXPECT_NE(ai_temp_file_stem("a/b"), ai_temp_file_stem("a?b"));
  // Two characters give six underscores, because the replacement goes byte by byte.
  EXPECT_EQ(ai_temp_file_stem("视频"), "______-" + support::sha256_hex("视频").substr(0, 16));
  EXPECT_EQ(window_start_ms(600), 600'000u);
  // Too large for 64 bits, so the result stays at the maximum instead of wrapping to a small time.
  EXPECT_EQ(window_start_ms(1e300), std::numeric_limits<std::uint64_t>::max());
  // The start moves from 1 to 11, while the end, 5 below the maximum, would overflow with 10 more
  // and stops at the maximum.
  std::vector<SrtCue> cues = {{"x", 1, std::numeric_limits<std::uint64_t>::max() - 5}};
  shift_srt_cues(cues, 10);
  EXPECT_EQ(cues[0].start_ms, 11u);
  EXPECT_EQ(cues[0].end_ms, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(ai_engine_display_label("whisper-cpp"), "本地识别");
}

TEST_F(WindowJobTest, ALocalWindowEndToEndAndThenFromTheCache) {
  // The start of 65.9 is cut to the whole second 65, so the 60-second window ends at 125.
  AiSubtitleRequest r = request("local-1", 65.9, 60);
  auto result = generate(r);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->request_id, "local-1");
  EXPECT_FALSE(result->cached);
  EXPECT_FALSE(result->degraded);
  EXPECT_EQ(result->fallback_start, std::nullopt);
  EXPECT_EQ(result->message, "当前片段已生成，播放时会自动续段");
  EXPECT_EQ(result->window_start, 65);
  EXPECT_EQ(result->window_end, 125);

  // 60 s of 16 kHz mono audio: the stand-in says one line every 5 s.
  ASSERT_EQ(result->cues.size(), 12u);
  EXPECT_EQ(result->cues[0].start_seconds, 65.5);
  EXPECT_EQ(result->cues[0].end_seconds, 68.5);
  EXPECT_EQ(result->cues[0].text, "【简体中文】第 1 句 auto");
  EXPECT_EQ(result->cues[11].start_seconds, 120.5);

  // The folder is named after the window length and the files after the start in milliseconds,
  // padded to 12 digits, so windows of equal length sit side by side.
  fs::path folder = window_dir(r, 60);
  EXPECT_EQ(folder.filename(), "60s");
  EXPECT_EQ(result->path, (folder / "merged.srt").string());
  EXPECT_EQ(listing(folder),
            (std::vector<std::string>{"merged.srt", "original-window-000000065000.srt",
                                      "window-000000065000.srt"}));
  std::vector<SrtCue> window = parse_srt_cues(read(folder / "window-000000065000.srt"));
  ASSERT_EQ(window.size(), 12u);
  EXPECT_EQ(window[0], (SrtCue{"【简体中文】第 1 句 auto", 65'500, 68'500}));
  // With a single window stored, the merged file is just that window.
  EXPECT_EQ(read(folder / "merged.srt"), format_srt_cues(window));
  // The recognition is stored as the tool wrote it, relative to the window.
  EXPECT_EQ(parse_srt_cues(read(folder / "original-window-000000065000.srt"))[0],
            (SrtCue{"第 1 句 auto", 500, 3500}));
  // The job's own files are gone from the temporary area.
  EXPECT_TRUE(listing(temp_area()).empty());

  std::vector<Json> events = progress();
  EXPECT_EQ(states(), (std::vector<std::string>{"resolving", "extracting", "transcribing",
                                                "translating", "merging", "completed"}));
  EXPECT_EQ(events[0]["message"], "正在准备媒体音频流");
  EXPECT_EQ(events[1]["message"], "正在提取当前音频片段");
  EXPECT_EQ(events[2]["message"], "正在通过 剪映云 识别语音");
  EXPECT_EQ(events[3]["message"], "正在通过免费翻译服务生成简体中文");
  EXPECT_EQ(events[4]["message"], "正在合并 AI 字幕时间轴");
  EXPECT_EQ(events[5]["message"], "当前片段已生成，播放时会自动续段");
  for (const Json& event : events) {
    EXPECT_EQ(event["requestId"], "local-1");
    EXPECT_EQ(event["windowStart"], 65.0);
    EXPECT_EQ(event["windowEnd"], 125.0);
  }

  // Marks the events so far as seen, so the list below holds the second call only. An answer from
  // the cache skips all stages between resolving and completed.
  forget_events();
  auto again = generate(r);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->cached);
  EXPECT_EQ(again->message, "已加载缓存字幕，播放时会自动续段");
  EXPECT_EQ(again->cues.size(), 12u);
  EXPECT_EQ(states(), (std::vector<std::string>{"resolving", "completed"}));
  EXPECT_EQ(tool_log().size(), 2u);  // the tools ran for the first call only

  // A second window of the same folder: the answer holds both windows' cues.
  auto next = generate(request("local-2", 5, 60));
  ASSERT_TRUE(next);
  // The windows 5 to 65 and 65 to 125 bring 12 cues each, and the earlier one comes first although
  // it was made later.
  EXPECT_EQ(next->cues.size(), 24u);
  EXPECT_EQ(next->cues[0].start_seconds, 5.5);
}

// A failing free translator does not fail the job: the recognised text is shown in its place and
// stored under a fallback name. That name marks the window as unfinished, so the next request
// translates again instead of answering from the cache.
TEST_F(WindowJobTest, AFailedFreeTranslationFallsBackAndIsRetriedFromTheStoredRecognition) {
  control({{"translate",
            {{"exitCode", 1}, {"stderr", {"translator unreachable https://bing.example/x"}}}}});
  AiSubtitleRequest r = request("bing-1", 0, 60);
  auto degraded = generate(r);
  ASSERT_TRUE(degraded) << degraded.error().message;
  EXPECT_TRUE(degraded->degraded);
  EXPECT_EQ(degraded->fallback_start, 0);
  EXPECT_EQ(degraded->message, "免费翻译服务暂不可用，已显示原文；可稍后重试翻译");
  EXPECT_EQ(degraded->cues[0].text, "第 1 句 auto");
  fs::path folder = window_dir(r, 60);
  EXPECT_TRUE(fs::exists(folder / "fallback-window-000000000000.srt"));
  EXPECT_FALSE(fs::exists(folder / "window-000000000000.srt"));

  // Lets the translator work again; the stored files stay as they are.
  control(Json::object());
  forget_events();
  auto retried = generate(r);
  ASSERT_TRUE(retried) << retried.error().message;
  EXPECT_FALSE(retried->degraded);
  EXPECT_FALSE(retried->cached);
  EXPECT_EQ(retried->fallback_start, std::nullopt);
  EXPECT_EQ(retried->cues[0].text, "【简体中文】第 1 句 auto");
  // The good result has to replace the fallback, or the window would go on being reported as
  // degraded.
  EXPECT_FALSE(fs::exists(folder / "fallback-window-000000000000.srt"));
  EXPECT_TRUE(fs::exists(folder / "window-000000000000.srt"));
  std::vector<Json> events = progress();
  // No "extracting" this time, as no audio is needed. "transcribing" is still reported, with a
  // message saying the recognition was reused.
  EXPECT_EQ(states(), (std::vector<std::string>{"resolving", "transcribing", "translating",
                                                "merging", "completed"}));
  EXPECT_EQ(events[1]["message"], "已复用原文识别结果，正在重试翻译");
  std::vector<Json> runs = tool_log();
  // The log covers both calls: one recognition, the failed translation and the repeated one.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[2]["argv"][0], "translate");  // no second recognition
}

// The answer merges all windows of the folder, so the failed one at 60 s affects a request for the
// window at 0 s. The start returned is that of the window to retry, not of the one asked for.
TEST_F(WindowJobTest, AnotherWindowsFallbackMakesAGoodWindowDegraded) {
  control({{"translate", {{"exitCode", 1}}}});
  ASSERT_TRUE(generate(request("first", 60, 60)));
  control(Json::object());
  auto good = generate(request("second", 0, 60));
  ASSERT_TRUE(good);
  EXPECT_TRUE(good->degraded);
  EXPECT_EQ(good->fallback_start, 60);
  EXPECT_EQ(good->message, "部分片段的中文翻译暂不可用，当前显示原文；可稍后重试翻译");
}

// Unlike the free service, a missing LLM setup is an error without a fallback. It surfaces after
// the recognition, whose result is kept so that a later attempt need not repeat it.
TEST_F(WindowJobTest, LlmWithoutSettingsFailsAndKeepsTheRecognition) {
  AiSubtitleRequest r = request("llm-1", 0, 60);
  r.translator = "llm";
  auto result = generate(r);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "ai_subtitle_llm_not_configured");
  EXPECT_FALSE(result.error().retryable);
  EXPECT_EQ(
      result.error().message,
      "诊断：code=ai_subtitle_llm_not_configured; request=llm-1; source=local; engine=jianying; "
      "window=0-60s; retryable=false\n原因：LLM 翻译尚未配置，请先设置 SiliconCloud API Key");
  std::vector<Json> events = progress();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["state"], "failed");
  EXPECT_EQ(events.back()["message"], result.error().message);
  EXPECT_TRUE(fs::exists(window_dir(r, 60) / "original-window-000000000000.srt"));
  EXPECT_TRUE(listing(temp_area()).empty());
}

// Follows two different keys through one job. Each must arrive in the environment of its own tool,
// and neither may appear in an argument of either run, since command lines can be seen by other
// processes.
TEST_F(WindowJobTest, KeysReachTheToolsOnlyThroughTheirEnvironment) {
  const std::string whisper_key = "wk-secret-0123456789";
  const std::string translation_key = "tk-secret-9876543210";
  env.set("ZOZIVEDED_WHISPER_API_KEY", whisper_key);
  env.set("ZOZIVEDED_WHISPER_API_BASE", "https://whisper.example/");
  env.set("ZOZIVEDED_TRANSLATION_API_KEY", translation_key);
  env.set("ZOZIVEDED_TRANSLATION_API_BASE", "https://llm.example/v1");
  AiSubtitleRequest r = request("keys-1", 0, 60);
  r.engine = "whisper-api";
  r.translator = "llm";
  auto result = generate(r);
  ASSERT_TRUE(result) << result.error().message;
  // Positions 2 and 3 are transcribing and translating, after resolving and extracting.
  EXPECT_EQ(progress()[2]["message"], "正在通过 Whisper 识别语音");
  EXPECT_EQ(progress()[3]["message"], "正在通过 LLM 翻译为简体中文");

  std::vector<Json> runs = tool_log();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["argv"][0], "transcribe");
  EXPECT_EQ(runs[0]["env"]["ZOZIVEDED_WHISPER_API_KEY"], whisper_key);
  EXPECT_EQ(runs[0]["env"]["ZOZIVEDED_WHISPER_API_BASE"], "https://whisper.example/");
  EXPECT_EQ(runs[0]["env"]["ZOZIVEDED_WHISPER_API_MODEL"], "medium");
  EXPECT_EQ(runs[1]["env"]["OPENAI_API_KEY"], translation_key);
  EXPECT_EQ(runs[1]["env"]["OPENAI_BASE_URL"], "https://llm.example/v1");
  // The thread count was not set, so this is the default.
  EXPECT_EQ(runs[1]["env"]["ZOZIVEDED_TRANSLATION_THREADS"], "3");
  for (const Json& run : runs) {
    for (const Json& argument : run["argv"]) {
      std::string text = argument;
      EXPECT_EQ(text.find(whisper_key), std::string::npos) << text;
      EXPECT_EQ(text.find(translation_key), std::string::npos) << text;
    }
  }
}

TEST_F(WindowJobTest, AKeyInTheToolsErrorOutputIsRedacted) {
  const std::string key = "tk-secret-9876543210";
  env.set("ZOZIVEDED_TRANSLATION_API_KEY", key);
  control(
      {{"translate", {{"exitCode", 7}, {"stderr", {"401 for api_key=" + key, "Cookie: a=b"}}}}});
  AiSubtitleRequest r = request("leak-1", 0, 60);
  r.translator = "llm";
  auto result = generate(r);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "ai_subtitle_translate_failed");
  // Searched for rather than compared, because the job puts its own diagnostic line in front of
  // the tool's message. The two error lines are joined by " | ", the cookie line being replaced as
  // a whole.
  EXPECT_NE(
      result.error().message.find(
          "VideoCaptioner 翻译失败 [code=ai_subtitle_translate_failed; process_exit=7]。stderr："
          "401 for api_key=<redacted-secret> | <redacted-header>"),
      std::string::npos);
  // Checks the full text, including the part the job added.
  EXPECT_EQ(result.error().message.find(key), std::string::npos);
}

// The tool would sleep for two minutes and has started a helper process, so a quick end and a
// vanished helper show that the cancel reached the whole process tree and not just the tool.
TEST_F(WindowJobTest, ACancelWhileTheToolSleepsEndsTheJobAndEverythingItStarted) {
  fs::path sleeper = dir.path() / "sleeper.pid";
  control({{"translate", {{"sleepMs", 120000}, {"spawnSleeper", sleeper.string()}}}});
  AiSubtitleRequest r = request("cancel-1", 0, 60);
  // Declared after the request it uses: if an ASSERT leaves the test early, the future is
  // destroyed first, and that waits for the job to end.
  auto pending = std::async(std::launch::async, [&] { return generate(r); });
  // The pid file proves that the helper exists; without it, finding the helper gone would mean
  // nothing.
  auto helper = zoz::testing::read_pid_file(sleeper, 30s);
  ASSERT_TRUE(helper);
  ASSERT_TRUE(wait_for_state([&] { return states(); }, "translating"));
  // The stand-in's files are in the temporary area while it works.
  EXPECT_FALSE(listing(temp_area()).empty());

  // Taken before the cancel, so the measured time includes the request to cancel as well as the
  // clean-up.
  auto cancelled_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(cancel_ai_subtitle_job("cancel-1", AiSubtitleJobTable::shared()));
  auto result = pending.get();
  auto took = std::chrono::steady_clock::now() - cancelled_at;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), support::new_flagged_command_error("ai_subtitle_cancelled",
                                                               "AI 字幕生成已取消", false));
  EXPECT_LT(took, 300ms);
  EXPECT_EQ(progress().back()["state"], "cancelled");
  EXPECT_EQ(progress().back()["message"], "AI 字幕生成已取消");
  // A little time is allowed, as a killed process may stay visible until it has been collected.
  EXPECT_TRUE(zoz::testing::process_gone_within(*helper, 1s));
  EXPECT_TRUE(listing(temp_area()).empty());
  // The recognition was finished before the cancel, so it stays for the next attempt; only the
  // working files are removed.
  EXPECT_TRUE(fs::exists(window_dir(r, 60) / "original-window-000000000000.srt"));
  EXPECT_EQ(AiSubtitleJobTable::shared().is_running("cancel-1"), false);
}

// 5 MiB is far more than a pipe holds, so the tool would block forever if its output were not read
// while it runs.
TEST_F(WindowJobTest, MegabytesOnStandardOutputStillComplete) {
  control({{"transcribe", {{"stdoutBytes", 5 * 1024 * 1024}}}});
  auto result = generate(request("chatty", 0, 60));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->cues.size(), 12u);
}

TEST_F(WindowJobTest, AnIdWithPathPartsStaysInsideTheTemporaryArea) {
  control({{"translate", {{"sleepMs", 300}}}});
  AiSubtitleRequest r = request("../../x", 0, 60);
  auto result = generate(r);
  ASSERT_TRUE(result) << result.error().message;
  // The caller gets its id back unchanged; only the file names use the altered form.
  EXPECT_EQ(result->request_id, "../../x");
  std::vector<Json> runs = tool_log();
  ASSERT_EQ(runs.size(), 2u);
  // Every file the tools were given lies directly in the temporary area.
  std::string stem = ai_temp_file_stem("../../x");
  // Positions in the argument lists: 1 is the audio for recognition, 11 its output, and 7 the
  // output of the translation.
  EXPECT_EQ(runs[0]["argv"][1], (temp_area() / (stem + ".wav")).string());
  EXPECT_EQ(runs[0]["argv"][11], (temp_area() / (stem + "-original.srt")).string());
  EXPECT_EQ(runs[1]["argv"][7], (temp_area() / (stem + ".srt")).string());
  EXPECT_TRUE(listing(temp_area()).empty());
  // Nothing was written beside the data folder or above it.
  EXPECT_EQ(listing(dir.path() / "appdata").front(), "com.zoziveded.desktop");
  EXPECT_EQ(listing(app_data() / "cache"), (std::vector<std::string>{"ai-subtitles"}));
  // Looks through the whole test directory, as a path with ".." would surface outside the data
  // folder.
  for (const std::string& entry : listing(dir.path())) {
    EXPECT_TRUE(entry.starts_with("appdata") || entry.starts_with("standin-") ||
                entry == "sleeper.pid")
        << entry;
  }
}

// Two ways of deleting meet a running job. The general cache category refuses while any job runs,
// whereas clearing one medium's subtitles cancels its job first and deletes afterwards.
TEST_F(WindowJobTest, ClearingWaitsForTheCancelledJobAndTheCacheCategoryIsRefusedMeanwhile) {
  // The check as the application lists it among its area states.
  zoz::app::RuntimeState app_state;
  const cache::AiSubtitleJobsCheck* jobs =
      app_state.area_states().find<cache::AiSubtitleJobsCheck>();
  ASSERT_NE(jobs, nullptr);
  control({{"translate", {{"sleepMs", 120000}}}});
  AiSubtitleRequest r = request("clear-1", 0, 60);
  auto pending = std::async(std::launch::async, [&] { return generate(r); });
  // By this state the recognition has been stored, so there is something to clear.
  ASSERT_TRUE(wait_for_state([&] { return states(); }, "translating"));
  auto refused = cache::clear_cache_category_files("temporary", jobs);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "cache_clear_ai_subtitle_busy");

  auto cleared = clear_ai_subtitles(std::string("clear-1"), r.media_path, std::nullopt,
                                    AiSubtitleJobTable::shared());
  ASSERT_TRUE(cleared) << cleared.error().message;
  EXPECT_TRUE(*cleared);
  auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "ai_subtitle_cancelled");
  // Had the files been deleted before the job was done, its last writes could have brought the
  // folder back.
  EXPECT_FALSE(fs::exists(ai_subtitle_cache_dir("local:" + media.string())));
  // With the job and the files gone, the second call has nothing to do and answers false, which is
  // not an error.
  EXPECT_EQ(*clear_ai_subtitles(std::string("clear-1"), r.media_path, std::nullopt,
                                AiSubtitleJobTable::shared()),
            false);
  // The same check now lets the category through, as no job is left.
  EXPECT_TRUE(cache::clear_cache_category_files("temporary", jobs));
}

// One table covers the stages in order: the request, the medium, the recognition and the
// translation. For each row the error code, the message, the last event and the clean-up must
// agree.
TEST_F(WindowJobTest, BadInputEndsInThePartsErrorAndEvent) {
  fs::create_directories(dir.path() / "a-folder");
  struct Case {
    const char* name;
    std::function<void(AiSubtitleRequest&)> change;
    // Left empty in the rows that go wrong before a tool is needed; the loop turns that into an
    // empty object.
    Json switches;
    const char* code;
    const char* reason;  // the job's own message, after "原因："; null: no event at all
  };
  // The first two rows are refused before the job begins, so they produce no event.
  // "concat:film.mkv" is there because ffmpeg would take the prefix as a protocol, not as part of
  // a file name. The oversized recognition gets the same error as one that is not UTF-8, and a
  // translation that exits well but holds no cues is still a failure.
  const Case cases[] = {
      {"blank id",
       [](AiSubtitleRequest& r) { r.request_id = " "; },
       {},
       "ai_subtitle_request_invalid",
       nullptr},
      {"unknown engine",
       [](AiSubtitleRequest& r) { r.engine = "sphinx"; },
       {},
       "ai_subtitle_engine_invalid",
       nullptr},
      {"missing file",
       [](AiSubtitleRequest& r) { r.media_path = "/no/such/film.mkv"; },
       {},
       "ai_subtitle_media_unavailable",
       "当前本地媒体文件不可读取"},
      {"a folder",
       [&](AiSubtitleRequest& r) { r.media_path = (dir.path() / "a-folder").string(); },
       {},
       "ai_subtitle_media_unavailable",
       "当前本地媒体文件不可读取"},
      {"a relative path",
       [](AiSubtitleRequest& r) { r.media_path = "concat:film.mkv"; },
       {},
       "ai_subtitle_media_unavailable",
       "当前本地媒体文件不可读取"},
      {"no media",
       [](AiSubtitleRequest& r) { r.media_path = "  "; },
       {},
       "ai_subtitle_media_missing",
       "当前媒体没有可用于 AI 字幕的本地路径或云端标识"},
      {"no recognition output",
       {},
       {{"transcribe", {{"output", "none"}}}},
       "ai_subtitle_output_missing",
       "VideoCaptioner 未生成原声字幕文件"},
      {"empty recognition output",
       {},
       {{"transcribe", {{"output", "empty"}}}},
       "ai_subtitle_output_empty",
       "当前音频片段没有识别到可显示的对白"},
      {"recognition not UTF-8",
       {},
       {{"transcribe", {{"output", "invalid-utf8"}}}},
       "ai_subtitle_output_invalid",
       "无法读取 VideoCaptioner 原声字幕结果"},
      {"50 MB of recognition",
       {},
       {{"transcribe", {{"output", "huge"}}}},
       "ai_subtitle_output_invalid",
       "无法读取 VideoCaptioner 原声字幕结果"},
      {"translation without cues",
       {},
       {{"translate", {{"output", "nocues"}}}},
       "ai_subtitle_output_empty",
       "当前音频片段没有识别到可显示的对白"},
      {"no translation output",
       {},
       {{"translate", {{"output", "none"}}}},
       "ai_subtitle_output_missing",
       "VideoCaptioner 未生成目标字幕文件"},
      {"translation not UTF-8",
       {},
       {{"translate", {{"output", "invalid-utf8"}}}},
       "ai_subtitle_output_invalid",
       "无法读取 AI 字幕结果"},
      {"recognition fails",
       {},
       {{"transcribe", {{"exitCode", 3}, {"stderr", {"engine down"}}}}},
       "ai_subtitle_transcribe_failed",
       "VideoCaptioner 识别失败 [code=ai_subtitle_transcribe_failed; "
       "process_exit=3]。stderr：engine down"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case starts without a stored recognition of the window.
    fs::remove_all(app_data() / "subtitles");
    control(c.switches.is_null() ? Json::object() : c.switches);
    // Each case has its own id, so no job can be mistaken for an earlier one.
    AiSubtitleRequest r = request("bad-" + std::to_string(n++), 0, 60);
    if (c.change) c.change(r);
    // Without this, the events of the case before would satisfy the checks below.
    forget_events();
    auto result = generate(r);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().code, c.code) << c.name;
    // Cases with a reason reached the job, so the error carries its diagnostic prefix and the last
    // event repeats the same text. The others must have stayed silent.
    if (c.reason) {
      std::string message = result.error().message;
      EXPECT_TRUE(message.starts_with("诊断：code=" + std::string(c.code))) << c.name;
      EXPECT_TRUE(message.ends_with("原因：" + std::string(c.reason))) << c.name << ": " << message;
      ASSERT_FALSE(progress().empty()) << c.name;
      EXPECT_EQ(progress().front()["state"], "resolving") << c.name;
      EXPECT_EQ(progress().back()["state"], "failed") << c.name;
      EXPECT_EQ(progress().back()["message"], message) << c.name;
    } else {
      EXPECT_TRUE(progress().empty()) << c.name;
    }
    EXPECT_TRUE(listing(temp_area()).empty()) << c.name;
    // A failed job must leave the table too, or clearing the cache would stay refused.
    EXPECT_FALSE(AiSubtitleJobTable::shared().any_running()) << c.name;
  }
  // Window lengths out of range are brought into it, not refused.
  fs::remove_all(app_data() / "subtitles");
  // The last case made the recognition fail, and that switch would still be in force.
  control(Json::object());
  auto shortest = generate(request("short", 0, -5));
  ASSERT_TRUE(shortest);
  // A length of -5 is raised to the shortest window of 60 s, counted from 0.
  EXPECT_EQ(shortest->window_end, 60);
}

// The first call fills the cache, so the later failures show that the tools are looked for before
// a stored answer is used.
TEST_F(WindowJobTest, MissingToolsFailEvenForACachedWindow) {
  AiSubtitleRequest r = request("tools-1", 0, 60);
  ASSERT_TRUE(generate(r));
  env.set("ZOZIVEDED_VIDEOCAPTIONER_BIN", (dir.path() / "none").string());
  auto no_engine = generate(r);
  ASSERT_FALSE(no_engine);
  EXPECT_EQ(no_engine.error().code, "ai_subtitle_engine_missing");
  // The recognition tool is still missing at this point, yet the error names ffmpeg, so ffmpeg is
  // looked for first.
  env.set("PATH", (dir.path() / "empty").string());
  auto no_ffmpeg = generate(r);
  ASSERT_FALSE(no_ffmpeg);
  EXPECT_EQ(no_ffmpeg.error().code, "ai_subtitle_ffmpeg_missing");
}

// Requests a cloud medium instead of a local one. The path is reset so that the pick code alone
// identifies it, and the spaces around the code test the trimming.
class CloudWindowJobTest : public WindowJobTest {
 protected:
  AiSubtitleRequest cloud_request(std::string id) {
    AiSubtitleRequest r = request(std::move(id), 0, 60);
    r.media_path.reset();
    r.cloud_pick_code = " pick-1 ";
    return r;
  }
};

TEST_F(CloudWindowJobTest, OneRetryAfterAPauseThenTheWindowIsCut) {
  int calls = 0;
  std::chrono::steady_clock::time_point first_call;
  std::chrono::steady_clock::duration pause{};
  // Stands in for the cloud fetch. The first call leaves a playlist behind and fails; the second
  // cuts the local video, so the stages after it work on real audio. The variables are captured by
  // reference, which is fine as the job runs on this thread.
  set_cloud_window_audio_for_test([&](const fs::path& ffmpeg, cloudqel::CloudState*,
                                      std::string_view pick_code, const fs::path& folder,
                                      const fs::path& wav, double start, double length,
                                      const AiCancelFlag& cancel) -> support::CommandResult<void> {
    EXPECT_EQ(pick_code, "pick-1");
    EXPECT_EQ(folder.filename(), "cloud-1-hls");
    if (++calls == 1) {
      first_call = std::chrono::steady_clock::now();
      fs::create_directories(folder);
      std::ofstream(folder / "window.m3u8") << "#EXTM3U\n";
      return support::new_flagged_command_error("cloud_ai_segment_unavailable", "分段不可读", true);
    }
    pause = std::chrono::steady_clock::now() - first_call;
    // A retry must start clean, or it could read the playlist of the failed attempt.
    EXPECT_FALSE(fs::exists(folder));  // removed between the two calls
    return build_ffmpeg_audio_extract_command(ffmpeg, media, wav, cancel, start, length);
  });
  auto result = generate(cloud_request("cloud-1"));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(calls, 2);
  // The wait comes between the attempts; the two "extracting" events below mark them, each with
  // its own message.
  EXPECT_GE(pause, 400ms);
  EXPECT_EQ(result->cues.size(), 12u);
  std::vector<Json> events = progress();
  EXPECT_EQ(states(),
            (std::vector<std::string>{"resolving", "extracting", "extracting", "transcribing",
                                      "translating", "merging", "completed"}));
  EXPECT_EQ(events[1]["message"], "正在读取当前云端音频片段");
  EXPECT_EQ(events[2]["message"], "云端音频地址暂时不可读，正在刷新后重试");
  EXPECT_TRUE(listing(temp_area()).empty());
}

// Both attempts fail, so the job gives up and keeps the second attempt's folder, with a report,
// for later inspection. This is the one kind of leftover these tests accept in the temporary area.
TEST_F(CloudWindowJobTest, TwoFailuresKeepTheWindowFolderWithItsDiagnostics) {
  set_cloud_window_audio_for_test([&](const fs::path&, cloudqel::CloudState*, std::string_view,
                                      const fs::path& folder, const fs::path&, double, double,
                                      const AiCancelFlag&) -> support::CommandResult<void> {
    fs::create_directories(folder);
    std::ofstream(folder / "window.m3u8") << "#EXTM3U\n";
    return support::new_flagged_command_error("cloud_ai_playlist_invalid", "清单无效", true);
  });
  int diagnostics = 0;
  set_write_hls_window_diagnostics([&](const fs::path& folder, const fs::path& playlist) {
    ++diagnostics;
    EXPECT_EQ(playlist, folder / "window.m3u8");
    std::ofstream(folder / "diagnostic.txt") << "segments=0\n";
  });
  auto result = generate(cloud_request("cloud-2"));
  ASSERT_FALSE(result);
  // Written once, after the final failure, and not for the attempt that was retried.
  EXPECT_EQ(diagnostics, 1);
  EXPECT_EQ(result.error().code, "ai_subtitle_cloud_audio_extract_failed");
  EXPECT_TRUE(result.error().retryable);
  // The job's own code replaces that of the fetch, so the message has to name the codes and texts
  // of both attempts.
  EXPECT_TRUE(result.error().message.ends_with(
      "原因：云端音频读取失败 [code=ai_subtitle_cloud_audio_extract_failed; stage=extract; "
      "window=0-60s; "
      "first_code=cloud_ai_playlist_invalid; "
      "retry_code=cloud_ai_playlist_invalid]。首次尝试：清单无效；"
      "刷新流地址后重试：清单无效"))
      << result.error().message;
  EXPECT_EQ(listing(temp_area()),
            (std::vector<std::string>{"cloud-2-hls", "cloud-2-hls/diagnostic.txt",
                                      "cloud-2-hls/window.m3u8"}));
}

// No hook is set here, so the fetch finds no stream. The error still has the usual cloud form,
// with the cause as its first code.
TEST_F(CloudWindowJobTest, WithoutCloudAudioTheWindowFailsClearly) {
  auto result = generate(cloud_request("cloud-3"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "ai_subtitle_cloud_audio_extract_failed");
  EXPECT_NE(result.error().message.find("first_code=cloud_ai_stream_unavailable"),
            std::string::npos);
}

TEST_F(CloudWindowJobTest, ACancelDuringTheFetchMakesNoRetry) {
  int calls = 0;
  set_cloud_window_audio_for_test([&](const fs::path&, cloudqel::CloudState*, std::string_view,
                                      const fs::path&, const fs::path&, double, double,
                                      const AiCancelFlag& cancel) -> support::CommandResult<void> {
    ++calls;
    // Cancels from inside the fetch, on the job's own thread. The flag handed to the fetch must be
    // the one the job table sets, which the next check confirms.
    EXPECT_TRUE(cancel_ai_subtitle_job("cloud-4", AiSubtitleJobTable::shared()));
    EXPECT_TRUE(cancel->load());
    return support::new_flagged_command_error("ai_subtitle_cancelled", "AI 字幕生成已取消", false);
  });
  auto result = generate(cloud_request("cloud-4"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "ai_subtitle_cancelled");
  // A cancelled fetch looks like a failed one to the retry logic, so the count shows that it was
  // told apart.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(states().back(), "cancelled");
}

}  // namespace
}  // namespace zoz::ai_subtitles::job_testing
