// The AI subtitle cache beneath the application data folder:
//
//   subtitles/ai/<24 hex digits of SHA-256 of the media key>/
//     <engine>-<language>-<subtitleLanguage>-<translator>/   300 s windows
//       window-<start ms, 12 digits>.srt          finished subtitles
//       fallback-window-<start ms>.srt            untranslated, translation failed
//       original-window-<start ms>.srt            the recognised text
//       merged.srt                                every window's cues
//       <seconds>s/                               other window lengths, alike
//
// The merge of a window folder, the restore of a medium's newest cached
// subtitles for the page, and the clearing of a medium's cache.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_subtitles/ai_request.h"
#include "ai_subtitles/job_table.h"
#include "ai_subtitles/srt_files.h"
#include "support/clock.h"
#include "support/command_error.h"

namespace zoz::ai_subtitles {

inline constexpr const char* kMergedFileName = "merged.srt";

// "cloud:<pick code>" when the trimmed pick code is not empty, else
// "local:<path>"; neither gives "ai_subtitle_media_missing".
support::CommandResult<std::string> ai_subtitle_media_key(
    const std::optional<std::string>& media_path, const std::optional<std::string>& pick_code);

// The media folder (created nowhere here).
std::filesystem::path ai_subtitle_cache_dir(std::string_view media_key);

// The media folder joined with "<engine>-<language>-<subtitleLanguage>-<translator>".
std::filesystem::path ai_subtitle_option_dir(std::string_view media_key, std::string_view engine,
                                             std::string_view language,
                                             std::string_view subtitle_language,
                                             std::string_view translator);

// The option folder for a 300-second window, else its "<rounded seconds>s".
std::filesystem::path ai_subtitle_window_dir(const std::filesystem::path& option_dir,
                                             double window_seconds);

// "window-000000600000.srt" and its siblings, for a start in milliseconds.
std::string window_file_name(std::uint64_t start_ms);
std::string fallback_window_file_name(std::uint64_t start_ms);
std::string original_window_file_name(std::uint64_t start_ms);

// The start a window or fallback-window file name gives, in milliseconds.
std::optional<std::uint64_t> window_file_start(std::string_view name);

// Every window and fallback-window file of the folder, sorted by start and
// end, exact duplicates dropped; written to `merged_path` through a
// sibling. Fails with "ai_subtitle_cache_failed" when the folder cannot be
// listed or the merged file cannot be written.
support::CommandResult<std::vector<SrtCue>> merge_ai_subtitle_cache(
    const std::filesystem::path& window_dir, const std::filesystem::path& merged_path);

// The earliest fallback window of the folder, in seconds.
std::optional<double> earliest_fallback_window_start(const std::filesystem::path& window_dir);

// Milliseconds to seconds for the page.
std::vector<AiSubtitleCue> cues_for_page(const std::vector<SrtCue>& cues);

struct AiSubtitleCacheResult {
  std::string path;
  std::string engine;
  std::string language;
  std::string subtitle_language;
  std::string translator;
  double window_seconds = kDefaultWindowSeconds;
  double window_start = 0;
  double window_end = 0;
  bool degraded = false;
  std::optional<double> fallback_start;
  std::string message;
  std::vector<AiSubtitleCue> cues;
};
const support::RecordTable<AiSubtitleCacheResult>& record_table(
    support::RecordTag<AiSubtitleCacheResult>);

// The window length a window-size folder's name gives ("600s" -> 600,
// "45s" -> 60, "infs" -> 300), or nothing for a name that is not one.
std::optional<double> window_size_folder_length(std::string_view name);

// The cached subtitles of the medium whose newest window file was written
// last, around `current_seconds`; nothing when the medium has none.
support::CommandResult<std::optional<AiSubtitleCacheResult>> load_ai_subtitle_cache(
    const std::optional<std::string>& media_path, const std::optional<std::string>& pick_code,
    std::optional<double> current_seconds);

// Cancels the job `request_id` and waits (100 ms steps, at most 400) for it
// to leave the table, then deletes the medium's cache folder: true when one
// was deleted, false when there was none.
support::CommandResult<bool> clear_ai_subtitles(const std::optional<std::string>& request_id,
                                                const std::optional<std::string>& media_path,
                                                const std::optional<std::string>& pick_code,
                                                AiSubtitleJobTable& table,
                                                support::Clock& clock = support::process_clock());

}  // namespace zoz::ai_subtitles
