// The cloud branch of the window job: the audio of one window of a cloud
// medium, read from the service's transcoded stream (ai_audio_stream.h).
// Tests put their own reading in its place.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "ai_subtitles/job_table.h"
#include "support/command_error.h"

namespace zoz::cloudqel {
struct CloudState;
}

namespace zoz::ai_subtitles {

// Arguments in order: the FFmpeg program, the cloud state (its session
// and client), the pick code, the window folder ("<stem>-hls" in the
// temporary area), the WAV file to produce, the window start and length in
// seconds, and the job's shared cancel flag. Nothing on success (the WAV
// exists) or the failure; "ai_subtitle_cancelled" once the flag is set.
using FetchCloudWindowAudio = std::function<support::CommandResult<void>(
    const std::filesystem::path& ffmpeg, cloudqel::CloudState* cloud_state,
    std::string_view pick_code, const std::filesystem::path& window_folder,
    const std::filesystem::path& wav_output, double start_seconds, double length_seconds,
    const AiCancelFlag& cancel)>;

// For tests: every cloud window read by `fetch` instead; none restores the
// stream walk of ai_audio_stream.h.
void set_cloud_window_audio_for_test(FetchCloudWindowAudio fetch);

// The window's audio through the stream walk (or a test's reading); a job
// without a cloud state fails with "cloud_ai_stream_unavailable".
support::CommandResult<void> fetch_cloud_window_audio(const std::filesystem::path& ffmpeg,
                                                      cloudqel::CloudState* cloud_state,
                                                      std::string_view pick_code,
                                                      const std::filesystem::path& window_folder,
                                                      const std::filesystem::path& wav_output,
                                                      double start_seconds, double length_seconds,
                                                      const AiCancelFlag& cancel);

// Writes the diagnostic files of a window folder whose audio could not be
// read: write_hls_window_diagnostic_files (window_diagnostics.h) unless a
// test installed another writer.
using WriteCloudWindowDiagnostics = std::function<void(const std::filesystem::path& window_folder,
                                                       const std::filesystem::path& playlist)>;
void set_write_hls_window_diagnostics(WriteCloudWindowDiagnostics write);
void write_hls_window_diagnostics(const std::filesystem::path& window_folder,
                                  const std::filesystem::path& playlist);

}  // namespace zoz::ai_subtitles
