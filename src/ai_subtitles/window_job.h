// The window job: one accepted request turned into subtitles for one window
// of a medium. It answers from the cache when the window is there; else it
// cuts the window's audio (FFmpeg on a local file, or the cloud branch),
// recognises it and translates it with VideoCaptioner, stores the window in
// the cache, merges the medium's window folder and answers with every cue.
// It reports each phase, checks the cancel flag between phases, keeps the
// recognition so a failed translation is retried without recognising again,
// and falls back to the recognised text when the free translation fails.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ai_subtitles/ai_request.h"
#include "ai_subtitles/srt_files.h"
#include "support/clock.h"
#include "support/command_error.h"

namespace zoz::ai_subtitles {

// The stem of a job's temporary files: the request id with every byte other
// than ASCII letters, digits, "-" and "_" made "_"; when anything was
// replaced or the id is longer than 64 bytes, its first 64 such bytes, "-"
// and the first 16 hexadecimal digits of the id's SHA-256. So the files of
// any id stay inside the temporary area and are told apart.
std::string ai_temp_file_stem(std::string_view request_id);

inline constexpr std::string_view kTempAreaFolder = "cache/ai-subtitles";

// The temporary files of one job: "<stem>.wav", "<stem>-original.srt",
// "<stem>.srt" and the cloud window folder "<stem>-hls". Dropping the guard
// removes each one that is not kept.
class AiTempPaths {
 public:
  AiTempPaths(const std::filesystem::path& area, std::string_view stem);
  ~AiTempPaths();
  AiTempPaths(const AiTempPaths&) = delete;
  AiTempPaths& operator=(const AiTempPaths&) = delete;

  const std::filesystem::path& audio() const { return audio_; }
  const std::filesystem::path& recognition() const { return recognition_; }
  const std::filesystem::path& result() const { return result_; }
  const std::filesystem::path& stream_folder() const { return stream_folder_; }
  void keep(const std::filesystem::path& path) { keep_.insert(path); }

 private:
  std::filesystem::path audio_, recognition_, result_, stream_folder_;
  std::set<std::filesystem::path> keep_;
};

// Adds the start to both times of every cue, saturating.
void shift_srt_cues(std::vector<SrtCue>& cues, std::uint64_t start_ms);

// The start in milliseconds: seconds x 1000 rounded, within 0..2^64-1.
std::uint64_t window_start_ms(double window_start);

// The transcribing message's name of the engine.
std::string_view ai_engine_display_label(std::string_view engine);

// Runs the job; the pause before the cloud retry is taken on `clock`.
support::CommandResult<AiSubtitleWindowResult> run_ai_subtitle_window_job(
    const AiSubtitleJob& job, support::Clock& clock = support::process_clock());

// The command's whole course: accept, "resolving", the job, the diagnostic
// prefix on its error, removal from the table and the closing event
// ("completed", "failed" or "cancelled").
support::CommandResult<AiSubtitleWindowResult> generate_ai_subtitle_window(
    const AiSubtitleRequest& request, platform::AppHandle& app, cloudqel::CloudState* cloud_state,
    AiSubtitleJobTable& table = AiSubtitleJobTable::shared());

}  // namespace zoz::ai_subtitles
