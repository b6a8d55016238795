/*
 * Sends a cloud window's audio request, and the diagnostics of a failed one, either to an
 * installed replacement or to the real implementation. One mutex guards both replacements. Each
 * call copies the function under the lock and runs it after release, so long work blocks no other
 * caller and a replacement may call the setters without deadlock.
 */
#include "ai_subtitles/cloud_window_audio.h"

#include <mutex>
#include <utility>

#include "ai_subtitles/ai_audio_stream.h"
#include "ai_subtitles/window_diagnostics.h"

namespace zoz::ai_subtitles {
namespace {

std::mutex seam_mutex;

// Takes no lock itself; callers hold seam_mutex while they use the reference. An empty function
// means that nothing is installed.
FetchCloudWindowAudio& test_fetch() {
  static FetchCloudWindowAudio fetch;
  return fetch;
}

WriteCloudWindowDiagnostics& installed_diagnostics() {
  static WriteCloudWindowDiagnostics write;
  return write;
}

}  // namespace

void set_cloud_window_audio_for_test(FetchCloudWindowAudio fetch) {
  std::lock_guard lock(seam_mutex);
  test_fetch() = std::move(fetch);
}

support::CommandResult<void> fetch_cloud_window_audio(const std::filesystem::path& ffmpeg,
                                                      cloudqel::CloudState* cloud_state,
                                                      std::string_view pick_code,
                                                      const std::filesystem::path& window_folder,
                                                      const std::filesystem::path& wav_output,
                                                      double start_seconds, double length_seconds,
                                                      const AiCancelFlag& cancel) {
  FetchCloudWindowAudio fetch;
  {
    std::lock_guard lock(seam_mutex);
    fetch = test_fetch();
  }
  // Tested before the null check, so a replacement also works without a cloud state.
  if (fetch) {
    return fetch(ffmpeg, cloud_state, pick_code, window_folder, wav_output, start_seconds,
                 length_seconds, cancel);
  }
  if (cloud_state == nullptr) {
    return support::new_flagged_command_error(
        "cloud_ai_stream_unavailable",
        "这个版本还不能读取 Qel 云端音频片段，无法为云端影片生成 AI 字幕", false);
  }
  // Dereferencing selects the overload of ai_audio_stream.h that takes a reference; passing the
  // pointer would call this function again.
  return fetch_cloud_window_audio(ffmpeg, *cloud_state, pick_code, window_folder, wav_output,
                                  start_seconds, length_seconds, cancel);
}

void set_write_hls_window_diagnostics(WriteCloudWindowDiagnostics write) {
  std::lock_guard lock(seam_mutex);
  installed_diagnostics() = std::move(write);
}

void write_hls_window_diagnostics(const std::filesystem::path& window_folder,
                                  const std::filesystem::path& playlist) {
  WriteCloudWindowDiagnostics write;
  {
    std::lock_guard lock(seam_mutex);
    write = installed_diagnostics();
  }
  if (write) {
    write(window_folder, playlist);
  } else {
    write_hls_window_diagnostic_files(window_folder, playlist);
  }
}

}  // namespace zoz::ai_subtitles
