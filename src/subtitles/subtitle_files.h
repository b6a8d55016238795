// The last leg of both downloads: the file request with its progress, the
// body read under the 12 MiB cap, and the saved file in the folder
// "subtitles" of the application data folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "subtitles/subtitle_records.h"
#include "support/clock.h"
#include "support/command_error.h"
#include "support/http_client.h"

namespace zoz::platform {
class AppHandle;
}

namespace zoz::subtitles {

// 12 MiB, inclusive: for the declared length, the running total and the save.
inline constexpr std::uint64_t kMaxSubtitleBytes = 12ull << 20;

// Receives each progress event of one download. A failure to deliver one
// never changes the download.
using ProgressSink = std::function<void(const SubtitleDownloadProgress&)>;

inline constexpr std::string_view kDownloadProgressEvent = "subtitle-download-progress";

// Sends kDownloadProgressEvent to every page.
void emit_subtitle_download_progress(platform::AppHandle& app,
                                     const SubtitleDownloadProgress& progress);
ProgressSink progress_to_pages(platform::AppHandle& app);

// The codes and texts of a download's file step.
struct FileStep {
  const char* network_message;     // "subtitle_file_network_failed"
  const char* rejected_label;      // "subtitle_file_rejected", by read_rejection_message
  const char* read_failure_message;  // "subtitle_file_read_failed"
};

// Fetches a file address given by a service (http or https only, also on
// redirects) with no headers of its own and reads its body: a declared
// length above the cap fails at once without reading; otherwise "downloading"
// goes out with 0, then once per data piece with the running total, and a
// total above the cap fails at the piece that crosses it. Every body the
// request reads, a redirect's included, is under the cap, and the whole
// request under `deadline`; one that runs out of time says so, in the
// step's network or read failure.
support::CommandResult<std::string> download_subtitle_file(const support::HttpClient& client,
                                                           const std::string& url,
                                                           const std::string& request_id,
                                                           const ProgressSink& progress,
                                                           const FileStep& step,
                                                           std::chrono::milliseconds deadline);

// Saves the bytes as a new file "<unix ms>-<stem>.<extension>" in
// `data_dir`/subtitles: the stem and extension come from the last component
// of `name_source` (see the rules in subtitle_files.cpp), the extension
// falls back to `fallback_extension` when the name has no loadable one. The
// file is created exclusively: a name taken already (two saves in one
// millisecond) gets "-1", "-2", ... after its stem. Returns the full path.
support::CommandResult<std::string> save_downloaded_subtitle(
    const std::filesystem::path& data_dir, support::Clock& clock, std::string_view bytes,
    std::string_view name_source, std::string_view fallback_extension);

// The file name the saver gives for a time stamp (without a "-N" suffix).
std::string saved_subtitle_name(std::uint64_t unix_millis, std::string_view name_source,
                                std::string_view fallback_extension);

}  // namespace zoz::subtitles
