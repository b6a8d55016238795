/*
 * Checks the path of an external tool run: building its arguments and environment, running it
 * under a cancel flag, and turning a bad exit into an error with a cleaned digest of its error
 * output. Running and judging are separate steps, so a non-zero exit is still a completed run
 * until the failure function looks at it. Keys travel in the environment and are also listed as
 * secrets, which lets the digest blank them out.
 */
#include "ai_subtitles/tool_runner.h"

#include <gtest/gtest.h>

#include <thread>

#include "ai_subtitles/tool_invocations.h"
#include "ai_subtitles/translation_settings.h"
#include "common/env_guard.h"
#include "common/process_probe.h"
#include "common/temp_dir.h"

namespace zoz::ai_subtitles {
namespace {

using namespace std::chrono_literals;

// The fixed standard output is a marker: the exact message comparisons below would fail if any of
// it reached an error.
ToolRunOutput failed_with(std::string standard_error, int exit_code = 1) {
  return {exit_code, "standard output is never used", std::move(standard_error)};
}

// Repeats whole strings, so a unit of several UTF-8 bytes stays intact.
std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Each row feeds one error output through the failure function and compares the whole message, so
// the heading, the code, the exit code and the digest are pinned together.
TEST(ToolFailureTest, DigestTable) {
  const std::string key = "sk-live-1234567890abcdef";
  struct Case {
    const char* name;
    std::string standard_error;
    std::string detail;
  };
  // Addresses and user paths are replaced as whole words: "see:" goes with the address glued to
  // it. Header lines go entirely, while a key is cut out of its word and leaves "api_key="
  // standing. Line ends become " | ", but trailing ones add nothing. The last row shows that the
  // limit of 1600 counts characters, not bytes: each of these takes three bytes in UTF-8, so 4800
  // bytes are kept.
  const Case cases[] = {
      {"a word and an address", "failed https://api.example.com/v1/x?token=1\n\n",
       "failed <redacted-url>"},
      {"an address glued to text", "see:http://example.com/a", "<redacted-url>"},
      {"file address", "open file:///etc/passwd failed", "open <redacted-url> failed"},
      {"cookie header in any case", "COOKIE: session=abc", "<redacted-header>"},
      {"set-cookie line", "Set-Cookie: id=1; Path=/", "<redacted-header>"},
      {"authorization header", "  authorization: Bearer xyz", "<redacted-header>"},
      {"line ends of every kind", "a\r\nb\rc", "a | b | c"},
      {"runs of white space", "  one \t  two  ", "one two"},
      {"user folders", "cannot read /home/ann/film.mkv or /root/x or /Users/bob/y",
       "cannot read <redacted-path> or <redacted-path> or <redacted-path>"},
      {"a drive path stays", "C:\\Videos\\film.mkv", "C:\\Videos\\film.mkv"},
      {"the configured key", "request failed: api_key=" + key + " rejected",
       "request failed: api_key=<redacted-secret> rejected"},
      {"invalid bytes", "bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {"2000 CJK characters", repeat("字", 2000), repeat("字", 1600)},
  };
  for (const Case& c : cases) {
    // The key is handed over as a known secret; nothing in the text itself marks it as one.
    auto error = tool_failure_error(failed_with(c.standard_error), errors::kTranslateFailed, {key});
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->code, "ai_subtitle_translate_failed") << c.name;
    EXPECT_TRUE(error->retryable) << c.name;
    EXPECT_EQ(
        error->message,
        "VideoCaptioner 翻译失败 [code=ai_subtitle_translate_failed; process_exit=1]。stderr：" +
            c.detail)
        << c.name;
  }
}

TEST(ToolFailureTest, EmptyErrorOutputUsesTheCallersMessage) {
  // White space alone digests to nothing, so the caller's message stands in for it and appears
  // twice: once as the heading and once after "stderr：".
  auto error = tool_failure_error(failed_with("\n  \n"), errors::kAudioExtractFailed, {});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message,
            "音频片段提取失败 [code=ai_subtitle_audio_extract_failed; "
            "process_exit=1]。stderr：音频片段提取失败");
  // A negative exit code must keep its sign in the message.
  auto negative = tool_failure_error(failed_with("x", -1073741819), errors::kTranscribeFailed, {});
  ASSERT_TRUE(negative);
  EXPECT_NE(negative->message.find("process_exit=-1073741819]"), std::string::npos);
  // Exit code 0 gives no error, whatever was written to the error output.
  EXPECT_FALSE(tool_failure_error(failed_with("ignored", 0), errors::kTranscribeFailed, {}));
}

// Secrets come from two places, the environment and the command's own list, and all three values
// must vanish from one text.
TEST(ToolFailureTest, SecretsFromTheEnvironmentAreRedactedToo) {
  testing::EnvGuard env;
  // The padding has to be trimmed before the search: the text below has only one space on each
  // side of the key, so the padded value would not be found.
  env.set("OPENAI_API_KEY", "  sk-from-environment  ");
  env.set("ZOZIVEDED_WHISPER_API_KEY", "whisper-secret-value");
  // Unset so that a value from the machine running the test cannot join the list.
  env.set("ZOZIVEDED_TRANSLATION_API_KEY", std::nullopt);
  AiToolCommand command;
  command.secrets = {"added-secret-value"};
  std::string text =
      redact_secrets("a sk-from-environment b whisper-secret-value c added-secret-value d",
                     ai_tool_secrets(command));
  EXPECT_EQ(text, "a <redacted-secret> b <redacted-secret> c <redacted-secret> d");
}

// Runs small shell scripts as the tool, which lets each test choose the output, exit code and
// duration. Every test gets a fresh cancel flag, since a flag once set would end later runs too.
class ToolRunTest : public ::testing::Test {
 protected:
  AiToolCommand shell(std::string script) {
    AiToolCommand command;
    command.process = {"/bin/sh", {"-c", std::move(script)}, {}};
    return command;
  }
  AiCancelFlag cancel = new_cancel_flag();
};

TEST_F(ToolRunTest, RunsOnTheBlockingPoolAndMapsTheRunnersFailures) {
  // Exit code 2 is not an error at this level: the caller gets the code and both streams, kept
  // apart, and decides what they mean.
  auto ok = map_ai_job_task_failure(shell("echo hi; echo there >&2; exit 2"), cancel);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->exit_code, 2);
  EXPECT_EQ(ok->standard_output, "hi\n");
  EXPECT_EQ(ok->standard_error, "there\n");

  AiToolCommand missing;
  // A program that cannot be started has no exit code to report, so this is where the run itself
  // becomes an error, and one not worth retrying.
  missing.process.program = "/nonexistent/videocaptioner";
  auto not_started = map_ai_job_task_failure(missing, cancel);
  ASSERT_FALSE(not_started);
  EXPECT_EQ(not_started.error(),
            support::new_flagged_command_error("ai_subtitle_process_failed",
                                               "无法启动 AI 字幕处理组件", false));
}

TEST_F(ToolRunTest, CancellationEndsARunAndKillsItsTool) {
  // The flag is set once the tool runs; the tool would end by itself, with
  // success, only after 30 s, so a cancelled answer and a tool already
  // gone when the call returns show that the flag ended the run.
  testing::TempDir dir;
  std::filesystem::path pid_file = dir.path() / "tool.pid";
  // Waits for the pid file so that the flag is set during the run, not before it. If the file does
  // not come within 20 s the check fails, but the flag is still set and the run can end.
  std::thread canceller([this, &pid_file] {
    EXPECT_TRUE(testing::read_pid_file(pid_file, 20s));
    cancel->store(true);
  });
  // The shell writes its own pid and then becomes sleep through exec, which keeps the pid. The
  // number in the file is therefore that of the process to be killed, with no shell left in
  // between.
  auto run = map_ai_job_task_failure(
      shell("echo $$ > '" + pid_file.string() + "'; exec sleep 30"), cancel);
  // Joined before the first ASSERT, because a failed ASSERT returns at once and destroying a
  // thread that is still joinable terminates the program.
  canceller.join();
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), support::new_flagged_command_error("ai_subtitle_cancelled",
                                                            "AI 字幕生成已取消", false));
  // No waiting is needed here; the canceller has already read the file.
  auto tool = testing::read_pid_file(pid_file, 0ms);
  ASSERT_TRUE(tool);
  EXPECT_FALSE(testing::process_running(*tool)) << "the cancelled tool still runs";
}

// A plain file is sought with "-ss" before "-i", a playlist after it. Times are rounded to
// milliseconds, 12.3456 becoming "12.346". The upper-case "WINDOW.M3U8" shows that the playlist is
// recognised whatever the case of its extension. Both forms end in 16 kHz mono 16-bit PCM.
TEST(FfmpegCommandTest, Arguments) {
  std::vector<std::string> video =
      ffmpeg_audio_extract_arguments("/m/film.mkv", "/t/a.wav", 12.3456, 300);
  EXPECT_EQ(video,
            (std::vector<std::string>{
                "-hide_banner", "-loglevel",   "error", "-ss",       "12.346", "-t",      "300.000",
                "-i",           "/m/film.mkv", "-map",  "0:a:0",     "-vn",    "-ac",     "1",
                "-ar",          "16000",       "-c:a",  "pcm_s16le", "-y",     "/t/a.wav"}));
  EXPECT_EQ(video.size(), 20u);
  std::vector<std::string> playlist =
      ffmpeg_audio_extract_arguments("/t/x-hls/WINDOW.M3U8", "/t/a.wav", 0, 125.5);
  // The window's key files end in ".bin"; the seek is an output option.
  EXPECT_EQ(playlist,
            (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-protocol_whitelist",
                                      "file,crypto,data", "-allowed_extensions", "ALL", "-i",
                                      "/t/x-hls/WINDOW.M3U8", "-ss", "0.000", "-t", "125.500",
                                      "-map", "0:a:0", "-vn", "-ac", "1", "-ar", "16000", "-c:a",
                                      "pcm_s16le", "-y", "/t/a.wav"}));
}

TEST(FfmpegCommandTest, AFailedExtractionCarriesTheDigest) {
  testing::TempDir dir;
  // A program that fails like FFmpeg does on a file it cannot read.
  {
    std::filesystem::path tool = dir.path() / "ffmpeg";
    FILE* out = std::fopen(tool.c_str(), "w");
    std::fputs("#!/bin/sh\necho \"/home/user/film.mkv: Invalid data found\" >&2\nexit 1\n", out);
    // Closed before the run: the text has to be flushed, and Linux refuses to execute a file that
    // is still open for writing.
    std::fclose(out);
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    // The script ignores its arguments, so the film does not have to exist. Its error line starts
    // with the path and a colon, and the digest replaces both as one word.
    auto result = build_ffmpeg_audio_extract_command(
        tool, "/home/user/film.mkv", dir.path() / "a.wav", new_cancel_flag(), 0, 300);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "ai_subtitle_audio_extract_failed");
    EXPECT_EQ(result.error().message,
              "音频片段提取失败 [code=ai_subtitle_audio_extract_failed; process_exit=1]。stderr："
              "<redacted-path> Invalid data found");
  }
}

// Clears every variable the settings are read from, so the defaults seen in these tests do not
// depend on the machine.
class ToolEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"ZOZIVEDED_TRANSLATION_API_KEY", "ZOZIVEDED_TRANSLATION_API_BASE",
                             "ZOZIVEDED_TRANSLATION_MODEL", "ZOZIVEDED_TRANSLATION_THREADS",
                             "OPENAI_API_KEY", "OPENAI_BASE_URL", "ZOZIVEDED_WHISPER_API_KEY",
                             "ZOZIVEDED_WHISPER_API_BASE", "ZOZIVEDED_WHISPER_API_MODEL"}) {
      env.set(name, std::nullopt);
    }
  }
  testing::EnvGuard env;
};

TEST_F(ToolEnvironmentTest, LlmSettingsReachTheToolUnderTheirResolvedNames) {
  // The same command goes through the two refused calls and the accepted one; the exact lists at
  // the end would show anything the refused calls had left in it.
  AiToolCommand command;
  auto missing = apply_llm_translation_env(command);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), support::new_flagged_command_error(
                                 "ai_subtitle_llm_not_configured",
                                 "LLM 翻译尚未配置，请先设置 SiliconCloud API Key", false));
  env.set("OPENAI_API_KEY", "sk-only");
  EXPECT_FALSE(apply_llm_translation_env(command));  // a key alone is no configuration

  // The translation key wins over the shared one and is trimmed. The thread count 9 is brought
  // down to 5, while the address and the model, both unset, take their defaults. The tool receives
  // the key as OPENAI_API_KEY, not under the name it was read from.
  env.set("ZOZIVEDED_TRANSLATION_API_KEY", " tk-1 ");
  env.set("ZOZIVEDED_TRANSLATION_THREADS", "9");
  ASSERT_TRUE(apply_llm_translation_env(command));
  using Env = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(command.process.environment,
            (Env{{"OPENAI_API_KEY", "tk-1"},
                 {"OPENAI_BASE_URL", std::string(kSiliconCloudApiBase)},
                 {"ZOZIVEDED_TRANSLATION_MODEL", "deepseek-ai/DeepSeek-V3"},
                 {"ZOZIVEDED_TRANSLATION_THREADS", "5"}}));
  // Only the key in use is recorded for redaction, in its trimmed form, as that is what the tool
  // could print.
  EXPECT_EQ(command.secrets, (std::vector<std::string>{"tk-1"}));
}

TEST_F(ToolEnvironmentTest, WhisperSettingsFallBackToTheOpenAiVariables) {
  AiToolCommand none;
  auto missing = apply_whisper_api_env(none);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "ai_subtitle_whisper_not_configured");
  EXPECT_EQ(missing.error().message, "Whisper API Key 尚未配置");

  using Env = std::vector<std::pair<std::string, std::string>>;
  env.set("OPENAI_API_KEY", "sk-shared");
  // A new command for each part, so that each comparison starts from an empty environment list.
  AiToolCommand shared;
  ASSERT_TRUE(apply_whisper_api_env(shared));
  EXPECT_EQ(shared.process.environment,
            (Env{{"ZOZIVEDED_WHISPER_API_KEY", "sk-shared"},
                 {"ZOZIVEDED_WHISPER_API_BASE", std::string(kDefaultWhisperApiBase)},
                 {"ZOZIVEDED_WHISPER_API_MODEL", "medium"}}));

  // Each setting falls back by itself: the tool's own key beats the shared one, the address still
  // comes from the shared variable, and a model of blanks counts as unset and becomes "medium".
  env.set("ZOZIVEDED_WHISPER_API_KEY", "wk");
  env.set("OPENAI_BASE_URL", "https://compatible.example/v1");
  env.set("ZOZIVEDED_WHISPER_API_MODEL", "   ");
  AiToolCommand own;
  ASSERT_TRUE(apply_whisper_api_env(own));
  EXPECT_EQ(own.process.environment,
            (Env{{"ZOZIVEDED_WHISPER_API_KEY", "wk"},
                 {"ZOZIVEDED_WHISPER_API_BASE", "https://compatible.example/v1"},
                 {"ZOZIVEDED_WHISPER_API_MODEL", "medium"}}));
}

// The order matters beyond this test: the window-job tests pick paths out of the logged arguments
// by position, 1 and 11 for a recognition and 7 for a translation.
TEST(VideoCaptionerCommandTest, ArgumentListsCarryNoKeys) {
  AiToolCommand transcribe = videocaptioner_transcribe_command("/vc", "/t/a.wav", "whisper-api",
                                                               "en", "/t/a-original.srt");
  EXPECT_EQ(
      transcribe.process.arguments,
      (std::vector<std::string>{"transcribe", "/t/a.wav", "--asr", "whisper-api", "--language",
                                "en", "--subtitle-language", "original", "--format", "srt",
                                "--output", "/t/a-original.srt", "--quiet"}));
  AiToolCommand translate =
      videocaptioner_translate_command("/vc", "/t/a-original.srt", "bilingual", "llm", "/t/a.srt");
  EXPECT_EQ(translate.process.arguments,
            (std::vector<std::string>{"translate", "/t/a-original.srt", "--subtitle-language",
                                      "bilingual", "--translator", "llm", "--output", "/t/a.srt",
                                      "--quiet"}));
}

}  // namespace
}  // namespace zoz::ai_subtitles
