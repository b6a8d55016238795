// What the external tools are told: FFmpeg's command line that cuts one
// window of audio into 16 kHz mono PCM WAV, VideoCaptioner's transcribe and
// translate command lines, and the environment that carries the LLM and
// Whisper settings to it. Keys travel only in the environment.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ai_subtitles/job_table.h"
#include "ai_subtitles/tool_runner.h"
#include "support/command_error.h"

namespace zoz::ai_subtitles {

// The public Whisper API service's base address (no path).
inline constexpr std::string_view kDefaultWhisperApiBase = "https://api.openai.com";
inline constexpr std::string_view kDefaultWhisperModel = "medium";

// "-hide_banner -loglevel error -ss <start> -t <duration> -i <input> -map
// 0:a:0 -vn -ac 1 -ar 16000 -c:a pcm_s16le -y <output>", times with three
// decimals. For an input ending in ".m3u8" (any case), the local window
// playlist whose every entry is a file this program downloaded, the input
// is preceded by "-protocol_whitelist file,crypto,data -allowed_extensions
// ALL" and the times follow it (an output seek).
std::vector<std::string> ffmpeg_audio_extract_arguments(const std::filesystem::path& input,
                                                        const std::filesystem::path& output,
                                                        double start_seconds,
                                                        double duration_seconds);

// Runs FFmpeg with those arguments on the blocking pool; a non-zero exit is
// "ai_subtitle_audio_extract_failed" with the tool's digest.
support::CommandResult<void> build_ffmpeg_audio_extract_command(const std::filesystem::path& ffmpeg,
                                                                const std::filesystem::path& input,
                                                                const std::filesystem::path& output,
                                                                const AiCancelFlag& cancel,
                                                                double start_seconds,
                                                                double duration_seconds);

// "transcribe <audio> --asr <engine> --language <language>
// --subtitle-language original --format srt --output <srt> --quiet"
AiToolCommand videocaptioner_transcribe_command(const std::filesystem::path& videocaptioner,
                                                const std::filesystem::path& audio,
                                                std::string_view engine, std::string_view language,
                                                const std::filesystem::path& output);

// "translate <srt> --subtitle-language <language> --translator <translator>
// --output <srt> --quiet"
AiToolCommand videocaptioner_translate_command(const std::filesystem::path& videocaptioner,
                                               const std::filesystem::path& input,
                                               std::string_view subtitle_language,
                                               std::string_view translator,
                                               const std::filesystem::path& output);

// Adds OPENAI_API_KEY, OPENAI_BASE_URL, ZOZIVEDED_TRANSLATION_MODEL and
// ZOZIVEDED_TRANSLATION_THREADS (the resolved values); fails with
// "ai_subtitle_llm_not_configured" without a translation key.
support::CommandResult<void> apply_llm_translation_env(AiToolCommand& command);

// Adds ZOZIVEDED_WHISPER_API_KEY, _BASE and _MODEL; fails with
// "ai_subtitle_whisper_not_configured" without any Whisper key.
support::CommandResult<void> apply_whisper_api_env(AiToolCommand& command);

}  // namespace zoz::ai_subtitles
