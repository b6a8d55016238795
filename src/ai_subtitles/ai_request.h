// The front door of AI subtitles: the request of one window, its
// acceptance into a job, the progress event, and the records the page
// receives (the window result and its cues).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_subtitles/job_table.h"
#include "platform/app_handle.h"
#include "support/command_error.h"
#include "support/json.h"
#include "support/record.h"

namespace zoz::cloudqel {
struct CloudState;
}

namespace zoz::ai_subtitles {

// The one argument of generate_ai_subtitle_window, under the key "request":
// an object (unknown keys ignored) or an array of the nine values in order.
struct AiSubtitleRequest {
  std::string request_id;
  std::optional<std::string> media_path;
  std::optional<std::string> cloud_pick_code;
  std::string engine;
  std::string language;
  std::string subtitle_language;
  std::string translator;
  double start_seconds = 0;
  std::optional<double> window_seconds;
};
const support::RecordTable<AiSubtitleRequest>& record_table(support::RecordTag<AiSubtitleRequest>);
// The reading by the table, under the name the argument readers share.
support::DecodeError decode_json_value(const support::Json& value, AiSubtitleRequest& out);

// The option values, in the order the cache search goes through them.
inline constexpr std::string_view kEngines[] = {"bijian", "whisper-api", "whisper-cpp", "jianying"};
inline constexpr std::string_view kLanguages[] = {"auto", "zh", "en", "ja", "ko"};
inline constexpr std::string_view kSubtitleLanguages[] = {"zh-cn", "bilingual", "original"};
inline constexpr std::string_view kTranslators[] = {"bing", "llm"};

// Trimmed and ASCII-lower-cased, then one of the listed values exactly.
support::CommandResult<std::string> normalize_ai_engine(std::string_view value);
support::CommandResult<std::string> normalize_ai_language(std::string_view value);
support::CommandResult<std::string> normalize_ai_subtitle_language(std::string_view value);
support::CommandResult<std::string> normalize_ai_translator(std::string_view value);

inline constexpr double kDefaultWindowSeconds = 300;

// 300 when absent or not finite, else clamped to 60..1200 (not rounded).
double ai_window_length(std::optional<double> window_seconds);
// floor(max(start, 0)); NaN counts as 0.
double ai_window_start(double start_seconds);

// What the command hands to the window job.
struct AiSubtitleJob {
  std::string request_id;  // trimmed
  AiSubtitleRequest request;
  std::string engine;
  std::string language;
  std::string subtitle_language;
  std::string translator;
  std::string source_label;  // "cloudqel" or "local"
  double window_start = 0;
  double window_seconds = kDefaultWindowSeconds;
  AiCancelFlag cancel;
  platform::AppHandle* app = nullptr;
  // The cloud session a cloud window's audio is read through; null for a
  // local medium.
  cloudqel::CloudState* cloud_state = nullptr;

  double window_end() const { return window_start + window_seconds; }
};

// Trims the id, normalises the options, computes the window and registers
// the job. On success the id is in the table and the caller must remove it.
support::CommandResult<AiSubtitleJob> accept_ai_subtitle_request(const AiSubtitleRequest& request,
                                                                 platform::AppHandle& app,
                                                                 cloudqel::CloudState* cloud_state,
                                                                 AiSubtitleJobTable& table);

// The command: sets the flag of a running job; null for a blank or unknown
// id; fails only when the table's lock is poisoned.
support::CommandResult<void> cancel_ai_subtitle_job(std::string_view request_id,
                                                    AiSubtitleJobTable& table);

inline constexpr std::string_view kProgressEvent = "ai-subtitle-progress";

struct AiSubtitleProgress {
  std::string request_id;
  std::string state;  // resolving, extracting, transcribing, translating, merging,
                      // completed, failed, cancelled
  std::string message;
  double window_start = 0;
  double window_end = 0;
};
const support::RecordTable<AiSubtitleProgress>& record_table(support::RecordTag<AiSubtitleProgress>);

platform::ShellResult emit_ai_subtitle_progress(platform::AppHandle& app,
                                                const AiSubtitleProgress& progress);
// The same with the outcome dropped: a lost event never changes the work.
void emit_ai_subtitle_phase(platform::AppHandle& app, std::string_view request_id,
                            std::string_view state, std::string_view message, double window_start,
                            double window_end);

struct AiSubtitleCue {
  double start_seconds = 0;
  double end_seconds = 0;
  std::string text;
};
const support::RecordTable<AiSubtitleCue>& record_table(support::RecordTag<AiSubtitleCue>);

struct AiSubtitleWindowResult {
  std::string request_id;
  std::string path;
  double window_start = 0;
  double window_end = 0;
  bool cached = false;
  bool degraded = false;
  std::optional<double> fallback_start;
  std::string message;
  std::vector<AiSubtitleCue> cues;
};
// Numbers that are not finite as null.
const support::RecordTable<AiSubtitleWindowResult>& record_table(
    support::RecordTag<AiSubtitleWindowResult>);

// The job's error with the diagnostic prefix "诊断：code=…; request=…;
// source=…; engine=…; window=…-…s; retryable=…\n原因：<message>".
support::CommandError annotate_ai_job_error(const support::CommandError& error,
                                            std::string_view request_id,
                                            std::string_view source_label, std::string_view engine,
                                            double window_start, double window_end);
// Seconds rounded to a whole number, as the diagnostics write a window's
// bounds.
std::string whole_seconds(double value);

}  // namespace zoz::ai_subtitles
