/*
 * Prepares the command lines and environments of the external audio, recognition and translation
 * tools. The FFmpeg extraction is built and run here, with its outcome turned into a command
 * result. The two VideoCaptioner builders only return a command for the caller to run. The two
 * environment functions amend such a command in place, so they have to be applied before it is
 * run; both fail without touching it when no settings or key are found.
 */
#include "ai_subtitles/tool_invocations.h"

#include <cstdio>

#include "ai_subtitles/translation_settings.h"
#include "support/text.h"

namespace zoz::ai_subtitles {
namespace {

std::string three_decimals(double seconds) {
  // The largest double has 309 digits before the point, so with sign, point, decimals and
  // terminator it needs at most 315 characters. A value of 12.3456 becomes "12.346".
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.3f", seconds);
  return buffer;
}

}  // namespace

// The position of the times relative to "-i" decides their meaning: before it FFmpeg seeks in the
// input, after it they cut the output. A start of 600 and duration of 300 on "a.mp4" give "-ss
// 600.000 -t 300.000 -i a.mp4", while a playlist gets the same four arguments after its "-i".
std::vector<std::string> ffmpeg_audio_extract_arguments(const std::filesystem::path& input,
                                                        const std::filesystem::path& output,
                                                        double start_seconds,
                                                        double duration_seconds) {
  std::vector<std::string> times = {"-ss", three_decimals(start_seconds), "-t",
                                    three_decimals(duration_seconds)};
  std::vector<std::string> arguments = {"-hide_banner", "-loglevel", "error"};
  // The extension is compared in lower case, so "WINDOW.M3U8" counts as a playlist too.
  bool playlist = support::ascii_lowercase(input.string()).ends_with(".m3u8");
  if (!playlist) {
    arguments.insert(arguments.end(), times.begin(), times.end());
  } else {
    // The local window playlist names only files this program downloaded,
    // among them its decryption keys ("key-<i>.bin"), whose extension the
    // HLS reader of current FFmpeg builds refuses unless told otherwise.
    arguments.insert(arguments.end(), {"-protocol_whitelist", "file,crypto,data",
                                       "-allowed_extensions", "ALL"});
  }
  arguments.insert(arguments.end(), {"-i", input.string()});
  // Seeking inside an fMP4 HLS stream breaks its decoding in FFmpeg 5, so a
  // window playlist is read from its start and the lead-in (less than one
  // segment) decoded and dropped.
  if (playlist) arguments.insert(arguments.end(), times.begin(), times.end());
  // Takes the first audio stream alone, as 16-bit mono PCM at 16000 Hz, which is 32000 bytes per
  // second or about 9.6 MB for 300 seconds. The mapping is not optional, so an input without audio
  // makes FFmpeg fail. "-y" overwrites an existing output instead of asking.
  arguments.insert(arguments.end(), {"-map", "0:a:0", "-vn", "-ac", "1", "-ar", "16000", "-c:a",
                                     "pcm_s16le", "-y", output.string()});
  return arguments;
}

// Runs the extraction as well as building it. There are two separate ways to fail: an error from
// the run itself is returned unchanged, while a run that yields a result is still checked and may
// become the audio extraction error.
support::CommandResult<void> build_ffmpeg_audio_extract_command(const std::filesystem::path& ffmpeg,
                                                                const std::filesystem::path& input,
                                                                const std::filesystem::path& output,
                                                                const AiCancelFlag& cancel,
                                                                double start_seconds,
                                                                double duration_seconds) {
  AiToolCommand command;
  command.process.program = ffmpeg;
  command.process.arguments =
      ffmpeg_audio_extract_arguments(input, output, start_seconds, duration_seconds);
  auto run = map_ai_job_task_failure(command, cancel);
  if (!run) return std::move(run).error();
  if (auto failure =
          tool_failure_error(*run, errors::kAudioExtractFailed, ai_tool_secrets(command))) {
    return std::move(*failure);
  }
  return {};
}

// Asks for the subtitles in the "original" language, so this step yields the recognised text and
// translation needs the separate translate command.
AiToolCommand videocaptioner_transcribe_command(const std::filesystem::path& videocaptioner,
                                                const std::filesystem::path& audio,
                                                std::string_view engine, std::string_view language,
                                                const std::filesystem::path& output) {
  AiToolCommand command;
  command.process.program = videocaptioner;
  command.process.arguments = {"transcribe",
                               audio.string(),
                               "--asr",
                               std::string(engine),
                               "--language",
                               std::string(language),
                               "--subtitle-language",
                               "original",
                               "--format",
                               "srt",
                               "--output",
                               output.string(),
                               "--quiet"};
  return command;
}

// Takes no key or model. For a translator that needs the language model settings,
// apply_llm_translation_env adds them to the returned command.
AiToolCommand videocaptioner_translate_command(const std::filesystem::path& videocaptioner,
                                               const std::filesystem::path& input,
                                               std::string_view subtitle_language,
                                               std::string_view translator,
                                               const std::filesystem::path& output) {
  AiToolCommand command;
  command.process.program = videocaptioner;
  command.process.arguments = {"translate",
                               input.string(),
                               "--subtitle-language",
                               std::string(subtitle_language),
                               "--translator",
                               std::string(translator),
                               "--output",
                               output.string(),
                               "--quiet"};
  return command;
}

support::CommandResult<void> apply_llm_translation_env(AiToolCommand& command) {
  // Loaded before the command is changed, so a failure leaves it as it was.
  auto settings = load_translation_settings();
  if (!settings) return errors::kLlmNotConfigured.make();
  command.add_environment("OPENAI_API_KEY", settings->api_key);
  command.add_environment("OPENAI_BASE_URL", settings->api_base);
  command.add_environment("ZOZIVEDED_TRANSLATION_MODEL", settings->model);
  command.add_environment("ZOZIVEDED_TRANSLATION_THREADS", std::to_string(settings->threads));
  // The key is also listed as a secret of the command, apart from its environment entry. A new
  // setting that holds a credential needs both steps.
  command.secrets.push_back(settings->api_key);
  return {};
}

// Key and base address each prefer their own variable and fall back to the general one
// independently. With ZOZIVEDED_WHISPER_API_KEY and OPENAI_BASE_URL set and the other two absent,
// the specific key is used with the general address.
support::CommandResult<void> apply_whisper_api_env(AiToolCommand& command) {
  auto key = read_env_setting("ZOZIVEDED_WHISPER_API_KEY");
  if (!key) key = read_env_setting("OPENAI_API_KEY");
  if (!key) return errors::kWhisperNotConfigured.make();
  auto base = read_env_setting("ZOZIVEDED_WHISPER_API_BASE");
  if (!base) base = read_env_setting("OPENAI_BASE_URL");
  // The model has no general variable to fall back on and goes straight to the default.
  std::string model =
      read_env_setting("ZOZIVEDED_WHISPER_API_MODEL").value_or(std::string(kDefaultWhisperModel));
  // Whichever variable supplied a value, the tool receives it under the ZOZIVEDED names, so it
  // need not repeat the fallback.
  command.add_environment("ZOZIVEDED_WHISPER_API_KEY", *key);
  command.add_environment("ZOZIVEDED_WHISPER_API_BASE",
                          base.value_or(std::string(kDefaultWhisperApiBase)));
  command.add_environment("ZOZIVEDED_WHISPER_API_MODEL", model);
  command.secrets.push_back(*key);
  return {};
}

}  // namespace zoz::ai_subtitles
