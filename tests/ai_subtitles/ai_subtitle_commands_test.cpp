// The AI-subtitle commands as a page calls them: through the command table
// and the dispatcher, with the real FFmpeg, the stand-in recognition tool
// and a video made by the ffmpeg tool. The job's own cases are in the
// window-job tests.
#include <gtest/gtest.h>

#include <thread>

#include "ai_subtitles/cloud_window_audio.h"
#include "ai_subtitles/job_table.h"
#include "ai_subtitles/subtitle_cache.h"
#include "ai_subtitles/tool_invocations.h"
#include "app/runtime_state.h"
#include "command/dispatcher.h"
#include "common/answer_recorder.h"
#include "common/command_fixture.h"
#include "common/process_probe.h"
#include "window_job_fixture.h"

namespace zoz::ai_subtitles::job_testing {
namespace {

using namespace std::chrono_literals;
using support::Json;
using zoz::testing::Answer;

// The fixture's application state lists the AI-subtitle job check, so a
// cache clearing through the table sees the running jobs.
class AiSubtitleCommandsTest : public WindowJobTest {
 protected:
  // A request as the page writes it.
  Json page_request(const std::string& id, double start = 0, Json window = 60) {
    // The window is a Json value and not a number, so a test can also pass null or a wrong type.
    // The defaults describe a local file and a 60-second window, the shortest length that is not
    // clamped.
    return {{"requestId", id},         {"mediaPath", media.string()},
            {"cloudPickCode", nullptr}, {"engine", "jianying"},
            {"language", "auto"},       {"subtitleLanguage", "zh-cn"},
            {"translator", "bing"},     {"startSeconds", start},
            {"windowSeconds", window}};
  }
  // The command takes its record under the argument name "request", which is also the name that
  // argument errors quote.
  static std::string generate_args(const Json& request) {
    return Json{{"request", request}}.dump();
  }

  // The progress the pages received, as sent.
  std::vector<Json> page_progress() {
    // Reads the recorder anew at each call, so a test can look while a job is still running.
    // Events of other kinds are skipped.
    std::vector<Json> out;
    for (const auto& event : f.app().events()) {
      if (event.event != kProgressEvent) continue;
      EXPECT_FALSE(event.target) << "progress goes to every page";
      out.push_back(Json::parse(event.payload_json));
    }
    return out;
  }
  // Jobs with different ids report into the same recorder, so the list is narrowed to one id. The
  // order of sending is kept.
  std::vector<std::string> page_states(const std::string& id) {
    std::vector<std::string> out;
    for (const Json& event : page_progress()) {
      if (event["requestId"] == id) out.push_back(event["state"]);
    }
    return out;
  }
  // Searches the whole list of states and not just the latest, so a state that passes between two
  // looks still counts. It gives false after 30 s, and the caller must assert the result or go on
  // with a job that never got there.
  bool wait_for_page_state(const std::string& id, const std::string& state) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& seen : page_states(id)) {
        if (seen == state) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Starts a call without waiting for its answer.
  std::shared_ptr<zoz::testing::AnswerSlot> start(const std::string& name,
                                                  const std::string& payload) {
    // The invocation is moved into the dispatcher, while the slot stays with the test and receives
    // the answer later. Tests use this instead of f.call when they have to act during the job.
    auto call = zoz::testing::make_call(name, payload);
    command::handle_invocation(f.dispatcher(), std::move(call.invocation));
    return call.slot;
  }

  // As a member of the derived class it is built after the members of WindowJobTest and destroyed
  // before them, so the application is gone while the base's members still exist.
  zoz::testing::CommandFixture f;
};

// Follows one window through its three uses: made fresh, found again in the cache, and restored
// for the page. The start of 10.9 is cut to 10, so the window is 10 to 70 in all of them.
TEST_F(AiSubtitleCommandsTest, TheAnswerAndTheRestoredCacheAsThePageReadsThem) {
  // Options are read trimmed and in any case; unknown keys are ignored.
  Json request = page_request("w-1", 10.9);
  request["engine"] = " JianYing ";
  request["subtitleLanguage"] = "ZH-CN";
  request["somethingNew"] = true;
  Answer answer = f.call("generate_ai_subtitle_window", generate_args(request));
  ASSERT_EQ(answer.kind, Answer::Kind::resolved) << answer.text;
  // A fresh window goes through each stage once and in this order; a cache hit further down skips
  // the four in the middle.
  EXPECT_EQ(page_states("w-1"), (std::vector<std::string>{"resolving", "extracting",
                                                          "transcribing", "translating",
                                                          "merging", "completed"}));
  Json result = answer.json();
  EXPECT_TRUE(result["path"].get<std::string>().starts_with((app_data() / "subtitles" / "ai").string()))
      << result["path"];
  // Parsed JSON is ordered by key; the text keeps the record's order.
  const std::string& text = answer.text;
  // Each key has to lie further on in the text than the one before it. Starting from 0 works for
  // the first key too, as the opening brace comes before it.
  std::size_t last = 0;
  for (const char* key : {"\"requestId\"", "\"path\"", "\"windowStart\"", "\"windowEnd\"",
                          "\"cached\"", "\"degraded\"", "\"fallbackStart\"", "\"message\"",
                          "\"cues\""}) {
    std::size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
  EXPECT_EQ(result["windowStart"], 10.0);
  EXPECT_EQ(result["windowEnd"], 70.0);
  EXPECT_EQ(result["cached"], false);
  EXPECT_EQ(result["degraded"], false);
  EXPECT_TRUE(result["fallbackStart"].is_null());
  EXPECT_EQ(result["message"], "当前片段已生成，播放时会自动续段");
  ASSERT_EQ(result["cues"].size(), 12u);
  // Cue times are on the medium's own time line: 0.5 s into a window that starts at 10 is 10.5.
  // Times relative to the cut audio would be wrong for each window that does not start at 0.
  EXPECT_NE(text.find(R"({"startSeconds":10.5,"endSeconds":13.5,"text":"【简体中文】第 1 句 auto"})"),
            std::string::npos)
      << text;

  // The array form of the request asks for the same window: a cache hit.
  Json array = Json::array({"w-2", media.string(), nullptr, "jianying", "auto", "zh-cn", "bing",
                            10, 60});
  // The start is 10 here and was 10.9 before. Both become 10, so the window is the same, and the
  // new request id plays no part in finding it.
  Answer cached = f.call("generate_ai_subtitle_window", generate_args(array));
  ASSERT_EQ(cached.kind, Answer::Kind::resolved) << cached.text;
  EXPECT_EQ(cached.json()["cached"], true);
  EXPECT_EQ(cached.json()["cues"], result["cues"]);
  // No tool stage is reported: the cues come from the stored window.
  EXPECT_EQ(page_states("w-2"), (std::vector<std::string>{"resolving", "completed"}));

  // The page restores the medium's cache around its position.
  Answer restored = f.call("load_ai_subtitle_cache",
                           Json{{"mediaPath", media.string()}, {"currentSeconds", 30}}.dump());
  // The position 30 lies inside the stored window of 10 to 70. The call names no options, so the
  // answer has to report which engine, language and translator the cache was made with.
  ASSERT_EQ(restored.kind, Answer::Kind::resolved) << restored.text;
  Json cache = restored.json();
  EXPECT_EQ(cache["path"], result["path"]);
  EXPECT_EQ(cache["engine"], "jianying");
  EXPECT_EQ(cache["language"], "auto");
  EXPECT_EQ(cache["subtitleLanguage"], "zh-cn");
  EXPECT_EQ(cache["translator"], "bing");
  EXPECT_EQ(cache["windowSeconds"], 60.0);
  EXPECT_EQ(cache["windowStart"], 10.0);
  EXPECT_EQ(cache["windowEnd"], 70.0);
  EXPECT_EQ(cache["cues"], result["cues"]);
  // Checked on the text, since the parsed value has lost the order of the record.
  EXPECT_TRUE(restored.text.starts_with(R"({"path":)")) << restored.text;

  // A medium without a cache answers null; no medium at all is refused.
  EXPECT_EQ(f.call("load_ai_subtitle_cache", R"({"mediaPath":"/nowhere/else.mkv"})").text,
            "null");
  // A blank path and a null pick code both count as no medium. The refusal is the same one that
  // clear_ai_subtitles gives.
  EXPECT_EQ(f.call("load_ai_subtitle_cache", R"({"mediaPath":"  ","cloudPickCode":null})").text,
            R"({"code":"ai_subtitle_media_missing","message":"当前媒体没有可清除的 AI 字幕缓存",)"
            R"("retryable":false})");
  // An argument error is a plain JSON string and not an object with a code. This payload names no
  // medium either, so the type check comes before the check for a medium.
  EXPECT_TRUE(f.call("load_ai_subtitle_cache", R"({"currentSeconds":"12"})")
                  .json()
                  .get<std::string>()
                  .starts_with("invalid args `currentSeconds` for command `load_ai_subtitle_cache`"));
}

// Separates three outcomes: arguments that cannot be decoded, requests refused with a code, and an
// accepted job that fails. Just the last one sends events.
TEST_F(AiSubtitleCommandsTest, RequestsRefusedBeforeAnyEvent) {
  // Each case alters a request that is otherwise valid, so the refusal can be put down to that one
  // change.
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    std::string answer;  // the text, or the start of an argument error
  };
  // The shared start of the argument errors. What follows it is the decoder's own wording, which
  // is left open.
  const std::string argument_error =
      "invalid args `request` for command `generate_ai_subtitle_window`";
  const Case cases[] = {
      {"no engine", [](Json& r) { r.erase("engine"); }, argument_error},
      {"start as text", [](Json& r) { r["startSeconds"] = "0"; }, argument_error},
      {"window as text", [](Json& r) { r["windowSeconds"] = "60"; }, argument_error},
      {"null id", [](Json& r) { r["requestId"] = nullptr; }, argument_error},
      {"blank id", [](Json& r) { r["requestId"] = " \t "; },
       R"({"code":"ai_subtitle_request_invalid","message":"AI 字幕任务标识为空",)"
       R"("retryable":false})"},
      {"engine", [](Json& r) { r["engine"] = "whisper"; },
       R"({"code":"ai_subtitle_engine_invalid","message":"不支持所选 AI 字幕引擎",)"
       R"("retryable":false})"},
      {"language", [](Json& r) { r["language"] = ""; },
       R"({"code":"ai_subtitle_language_invalid","message":"不支持所选识别语言",)"
       R"("retryable":false})"},
      {"output", [](Json& r) { r["subtitleLanguage"] = "zh-tw"; },
       R"({"code":"ai_subtitle_output_invalid","message":"不支持所选字幕语言",)"
       R"("retryable":false})"},
      {"translator", [](Json& r) { r["translator"] = "google"; },
       R"({"code":"ai_subtitle_translator_invalid","message":"不支持所选翻译方式",)"
       R"("retryable":false})"},
  };
  for (const Case& c : cases) {
    Json request = page_request("bad");
    c.change(request);
    Answer answer = f.call("generate_ai_subtitle_window", generate_args(request));
    EXPECT_EQ(answer.kind, Answer::Kind::rejected) << c.what;
    // Equality with the prefix marks the cases that are compared by their beginning; the others
    // must match to the last character.
    if (c.answer == argument_error) {
      EXPECT_TRUE(answer.json().get<std::string>().starts_with(argument_error))
          << c.what << ": " << answer.text;
    } else {
      EXPECT_EQ(answer.text, c.answer) << c.what;
    }
  }
  // After all the cases no page has seen progress and the recognition tool has not been run.
  EXPECT_TRUE(page_progress().empty());
  EXPECT_TRUE(tool_log().empty());

  // Out-of-range lengths are clamped, not refused: a 5-second window is one
  // of 60 s; the failure of a folder named as the medium carries the
  // diagnostic prefix in its answer and its "failed" event.
  fs::create_directories(dir.path() / "folder.mkv");
  // The start 3.9 becomes 3 and the length 5 becomes 60, which gives the window 3 to 63 in the
  // message below.
  Json folder = page_request("folder", 3.9, 5);
  // The path exists and has a video's extension but is a directory, so a check for mere existence
  // would let it through.
  folder["mediaPath"] = (dir.path() / "folder.mkv").string();
  Answer unavailable = f.call("generate_ai_subtitle_window", generate_args(folder));
  ASSERT_EQ(unavailable.kind, Answer::Kind::rejected);
  Json error = unavailable.json();
  EXPECT_EQ(error["code"], "ai_subtitle_media_unavailable");
  EXPECT_EQ(error["message"],
            "诊断：code=ai_subtitle_media_unavailable; request=folder; source=local; "
            "engine=jianying; window=3-63s; retryable=false\n原因：当前本地媒体文件不可读取");
  std::vector<Json> events = page_progress();
  // The request was accepted, so "resolving" was already sent when the medium turned out to be
  // unreadable.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["state"], "resolving");
  EXPECT_EQ(events[1]["state"], "failed");
  // The page can rely on either one, as the event and the answer carry the same annotated message.
  EXPECT_EQ(events[1]["message"], error["message"]);
  EXPECT_EQ(events[1]["windowEnd"], 63.0);
}

// The tool is held in its translating stage, so the job is certain to be running during the checks
// in the middle. After the cancel, the answer, the processes, the temporary files and the table
// entry are checked in turn.
TEST_F(AiSubtitleCommandsTest, CancelStopsTheRunningJobAndItsTool) {
  fs::path sleeper = dir.path() / "sleeper.pid";
  // The tool sleeps for two minutes and starts a helper process that writes its pid to the file.
  // Neither ends by itself within the time this test allows.
  control({{"translate", {{"sleepMs", 120000}, {"spawnSleeper", sleeper.string()}}}});
  auto pending = start("generate_ai_subtitle_window", generate_args(page_request("c-1")));
  // Waiting for the pid proves that the tool really runs, and gives the process to look for after
  // the cancel.
  auto helper = zoz::testing::read_pid_file(sleeper, 30s);
  ASSERT_TRUE(helper);
  ASSERT_TRUE(wait_for_page_state("c-1", "translating"));

  // While it runs: the id is busy, and the temporary cache cannot be cleared.
  EXPECT_EQ(f.call("generate_ai_subtitle_window", generate_args(page_request(" c-1 "))).text,
            R"({"code":"ai_subtitle_request_duplicate","message":"AI 字幕任务已在运行",)"
            R"("retryable":false})");
  // The clearing goes through the dispatcher and is refused because of the job in the shared
  // table.
  EXPECT_EQ(zoz::testing::CommandFixture::code_of(
                f.call("clear_cache_category", R"({"category":"temporary"})")),
            "cache_clear_ai_subtitle_busy");
  // Unknown and blank ids are no error.
  EXPECT_EQ(f.call("cancel_ai_subtitle", R"({"requestId":"other"})").text, "null");
  EXPECT_EQ(f.call("cancel_ai_subtitle", R"({"requestId":"  "})").text, "null");
  // The job is still waiting: cancelling another id or a blank one did not touch it.
  EXPECT_EQ(pending->current().kind, Answer::Kind::none);

  auto cancelled_at = std::chrono::steady_clock::now();
  EXPECT_EQ(f.call("cancel_ai_subtitle", R"({"requestId":" c-1 "})").text, "null");
  Answer answer = pending->wait(10s);
  // The tool would sleep for 120 s, so an answer within 300 ms means it was stopped and not waited
  // for. The 10 s above merely keep a failing test from hanging.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 300ms);
  EXPECT_EQ(answer.text,
            R"({"code":"ai_subtitle_cancelled","message":"AI 字幕生成已取消","retryable":false})");
  EXPECT_EQ(page_states("c-1").back(), "cancelled");
  // The helper was started by the tool and not by the application, so stopping the tool alone
  // would leave it running.
  EXPECT_TRUE(zoz::testing::process_gone_within(*helper, 1s));
  // The working files are gone by the time the answer arrives, with no further wait.
  EXPECT_TRUE(listing(temp_area()).empty());
  // The job has left the table: the category clears, the id is free again.
  EXPECT_EQ(f.call("clear_cache_category", R"({"category":"temporary"})").kind,
            Answer::Kind::resolved);
  // Takes the sleep away again; otherwise the next run would hang in translation too.
  control(Json::object());
  EXPECT_EQ(f.call("generate_ai_subtitle_window", generate_args(page_request("c-1"))).kind,
            Answer::Kind::resolved);
}

// Clearing while a window is being made has to happen in order: cancel the job, wait until it has
// left the table, then delete. Deleting first would let the job write into the medium's cache
// again.
TEST_F(AiSubtitleCommandsTest, ClearingWaitsForTheJobThenRemovesTheMediumsCache) {
  // Leaves a finished window from 0 to 60 in the cache, so there is something to delete.
  ASSERT_EQ(f.call("generate_ai_subtitle_window", generate_args(page_request("first"))).kind,
            Answer::Kind::resolved);
  control({{"translate", {{"sleepMs", 120000}}}});
  // Starts at 60, next to the stored window, so it is no cache hit and reaches the tool.
  auto pending = start("generate_ai_subtitle_window", generate_args(page_request("next", 60)));
  ASSERT_TRUE(wait_for_page_state("next", "translating"));

  const std::string clear =
      Json{{"requestId", "next"}, {"mediaPath", media.string()}, {"cloudPickCode", nullptr}}
          .dump();
  Answer cleared = f.call("clear_ai_subtitles", clear);
  EXPECT_EQ(cleared.text, "true");
  // Asked right after the answer and without polling: the command must not return before the job
  // is gone.
  EXPECT_EQ(AiSubtitleJobTable::shared().is_running("next"), false);
  // The job's own caller still gets an answer, the usual one for a cancelled job.
  EXPECT_EQ(zoz::testing::CommandFixture::code_of(pending->wait()), "ai_subtitle_cancelled");
  // The cache folder is keyed by the kind of source and the path, so one medium's windows go
  // together.
  EXPECT_FALSE(fs::exists(ai_subtitle_cache_dir("local:" + media.string())));
  // False means that there was nothing to delete. Clearing twice is no error, and neither is
  // naming a job that has ended.
  EXPECT_EQ(f.call("clear_ai_subtitles", clear).text, "false");
  EXPECT_EQ(f.call("load_ai_subtitle_cache", Json{{"mediaPath", media.string()}}.dump()).text,
            "null");
  // With neither a path nor a pick code there is no folder to delete, which is an error and not a
  // false.
  EXPECT_EQ(f.call("clear_ai_subtitles", "{}").text,
            R"({"code":"ai_subtitle_media_missing","message":"当前媒体没有可清除的 AI 字幕缓存",)"
            R"("retryable":false})");
}

// Replaces just the step that gets audio from the cloud. The other stages run as for a local file,
// which is why the same 12 cues are expected.
TEST_F(AiSubtitleCommandsTest, ACloudWindowIsCutThroughTheApplicationsCloudSession) {
  std::vector<cloudqel::CloudState*> sessions;
  // The replacement notes which session it was given and then cuts the same range from the local
  // test video, so no cloud host is needed.
  set_cloud_window_audio_for_test([&](const fs::path& ffmpeg, cloudqel::CloudState* cloud,
                                      std::string_view pick_code, const fs::path&,
                                      const fs::path& wav, double start, double length,
                                      const AiCancelFlag& cancel) -> support::CommandResult<void> {
    sessions.push_back(cloud);
    // The page sent " pick-9 ", so the code is trimmed before it gets here.
    EXPECT_EQ(pick_code, "pick-9");
    return build_ffmpeg_audio_extract_command(ffmpeg, media, wav, cancel, start, length);
  });
  Json request = page_request("cloud-cmd", 0, 60);
  // With no media path, the pick code is the one source left.
  request["mediaPath"] = nullptr;
  request["cloudPickCode"] = " pick-9 ";
  Answer answer = f.call("generate_ai_subtitle_window", generate_args(request));
  ASSERT_EQ(answer.kind, Answer::Kind::resolved) << answer.text;
  EXPECT_EQ(answer.json()["cues"].size(), 12u);
  // One window asks for its audio once.
  ASSERT_EQ(sessions.size(), 1u);
  // Compares addresses, so a copy of the application's session or a second one would fail.
  EXPECT_EQ(sessions[0], &f.state().cloud);
  // Restored by the pick code alone.
  Answer restored = f.call("load_ai_subtitle_cache", R"({"cloudPickCode":"pick-9"})");
  // The window was stored under the trimmed pick code, so the page finds it again without a path.
  ASSERT_EQ(restored.kind, Answer::Kind::resolved) << restored.text;
  EXPECT_EQ(restored.json()["cues"].size(), 12u);
}

}  // namespace
}  // namespace zoz::ai_subtitles::job_testing
