/*
 * Turns the page's request into a checked, registered job, and turns progress, results and errors
 * back into what the page receives. Accepting a request trims the id, normalises the options and
 * computes the window before it touches the job table, so a request refused by those checks adds
 * no entry. The job and the table share one cancel flag, which is how a later cancel by id reaches
 * the running work. The record tables bind struct members to JSON keys in both directions and are
 * built once, on first use.
 */
#include "ai_subtitles/ai_request.h"

#include <cmath>
#include <cstdio>

#include "ai_subtitles/ai_errors.h"
#include "support/text.h"

namespace zoz::ai_subtitles {
namespace {

using support::DecodeError;
using support::Json;

// The request's numbers are read as any JSON number, and named "f64" when
// they are not one.
DecodeError read_seconds(const Json& value, double& out, const support::ReadScope&) {
  // Integers count as numbers, so 12 is read as 12.0, while the string "12" is refused. On refusal
  // `out` keeps its old value.
  if (!value.is_number()) {
    return "invalid type: " + support::describe_json_value(value) + ", expected f64";
  }
  out = value.get<double>();
  return std::nullopt;
}

// Returns the normalised spelling, not the page's: " Bijian " comes back as "bijian". A blank
// value is refused, since no list holds an empty option. N is deduced from the array, so a list
// can grow without a change here.
template <std::size_t N>
support::CommandResult<std::string> normalize_option(std::string_view value,
                                                     const std::string_view (&accepted)[N],
                                                     const AiError& refusal) {
  // Only the input is lower-cased, so an accepted value listed with a capital letter would never
  // match.
  std::string normalized = support::ascii_lowercase(support::trim(value));
  for (std::string_view option : accepted) {
    if (normalized == option) return normalized;
  }
  return support::fail(refusal.make());
}

}  // namespace

std::string whole_seconds(double value) {
  // The largest finite double has 309 digits in this format; with a sign and the terminator it
  // still fits.
  char buffer[400];
  // std::round takes halves away from zero, so 62.5 gives "63"; the format on its own would
  // normally round to the even "62".
  std::snprintf(buffer, sizeof buffer, "%.0f", std::round(value));
  return buffer;
}

// The order of the rows is also the order of the values when the request arrives as an array, so
// moving a row changes the meaning of such requests.
const support::RecordTable<AiSubtitleRequest>& record_table(support::RecordTag<AiSubtitleRequest>) {
  using R = AiSubtitleRequest;
  using support::custom_codec;
  using support::field;
  static const support::RecordTable<R> table(
      "AiSubtitleRequest",
      {
          field<&R::request_id>("requestId"),
          field<&R::media_path>("mediaPath"),
          field<&R::cloud_pick_code>("cloudPickCode"),
          field<&R::engine>("engine"),
          field<&R::language>("language"),
          field<&R::subtitle_language>("subtitleLanguage"),
          field<&R::translator>("translator"),
          field<&R::start_seconds>("startSeconds", custom_codec<double, &read_seconds>()),
          field<&R::window_seconds>("windowSeconds",
                                    support::optional_codec<double, &read_seconds>()),
      },
      {.array_form = support::ArrayForm::every_field()});
  return table;
}

DecodeError decode_json_value(const Json& value, AiSubtitleRequest& out) {
  // The qualified call with an explicit type selects the table-driven template. A plain
  // unqualified call would choose this very overload and recurse without end.
  return support::decode_json_value<AiSubtitleRequest>(value, out);
}

support::CommandResult<std::string> normalize_ai_engine(std::string_view value) {
  return normalize_option(value, kEngines, errors::kEngineInvalid);
}
support::CommandResult<std::string> normalize_ai_language(std::string_view value) {
  return normalize_option(value, kLanguages, errors::kLanguageInvalid);
}
support::CommandResult<std::string> normalize_ai_subtitle_language(std::string_view value) {
  return normalize_option(value, kSubtitleLanguages, errors::kSubtitleLanguageInvalid);
}
support::CommandResult<std::string> normalize_ai_translator(std::string_view value) {
  return normalize_option(value, kTranslators, errors::kTranslatorInvalid);
}

double ai_window_length(std::optional<double> window_seconds) {
  // This test must come first: NaN would fail both comparisons below and be returned as it is, and
  // infinity would become 1200 instead of the default.
  if (!window_seconds || !std::isfinite(*window_seconds)) return kDefaultWindowSeconds;
  if (*window_seconds < 60) return 60;
  if (*window_seconds > 1200) return 1200;
  // Fractions survive: 90.5 stays 90.5, while 45 becomes 60 and 1500 becomes 1200.
  return *window_seconds;
}

double ai_window_start(double start_seconds) {
  // NaN needs its own test, because NaN < 0 is false and std::floor would pass it on.
  if (std::isnan(start_seconds) || start_seconds < 0) return 0;
  // Only the start is floored. A start of 12.9 with a length of 90.5 gives the window 12 to 102.5.
  return std::floor(start_seconds);
}

support::CommandResult<AiSubtitleJob> accept_ai_subtitle_request(const AiSubtitleRequest& request,
                                                                 platform::AppHandle& app,
                                                                 cloudqel::CloudState* cloud_state,
                                                                 AiSubtitleJobTable& table) {
  // The checks run in a fixed order and the first failure is returned, so a request with several
  // bad options reports only one of them.
  AiSubtitleJob job;
  job.request_id = std::string(support::trim(request.request_id));
  if (job.request_id.empty()) return support::fail(errors::kRequestInvalid.make());
  auto engine = normalize_ai_engine(request.engine);
  if (!engine) return support::fail(std::move(engine).error());
  auto language = normalize_ai_language(request.language);
  if (!language) return support::fail(std::move(language).error());
  auto subtitle_language = normalize_ai_subtitle_language(request.subtitle_language);
  if (!subtitle_language) return support::fail(std::move(subtitle_language).error());
  // Checked even when the subtitle language is "original", so each request must name a listed
  // translator.
  auto translator = normalize_ai_translator(request.translator);
  if (!translator) return support::fail(std::move(translator).error());
  job.engine = std::move(engine).value();
  job.language = std::move(language).value();
  job.subtitle_language = std::move(subtitle_language).value();
  job.translator = std::move(translator).value();

  // A pick code of blanks counts as absent. When a real pick code and a media path are both given,
  // the label is "cloudqel".
  bool cloud = request.cloud_pick_code && !support::trim(*request.cloud_pick_code).empty();
  job.source_label = cloud ? "cloudqel" : "local";
  job.window_seconds = ai_window_length(request.window_seconds);
  job.window_start = ai_window_start(request.start_seconds);
  job.cancel = new_cancel_flag();
  // The request is kept as it was received, so job.request.engine may be " Bijian " while
  // job.engine is "bijian". Later steps should read the job's own fields for the normalised
  // values.
  job.request = request;
  // Borrowed pointers: the application handle and the cloud session must outlive the job.
  job.app = &app;
  job.cloud_state = cloud_state;

  // Registration comes last because nothing after it can refuse the request; a check added below
  // would have to remove the id again before returning.
  switch (table.register_job(job.request_id, job.cancel)) {
    case AiSubtitleJobTable::Registered::unavailable:
      return support::fail(errors::kStateUnavailable.make());
    case AiSubtitleJobTable::Registered::duplicate:
      return support::fail(errors::kRequestDuplicate.make());
    case AiSubtitleJobTable::Registered::inserted:
      break;
  }
  return job;
}

support::CommandResult<void> cancel_ai_subtitle_job(std::string_view request_id,
                                                    AiSubtitleJobTable& table) {
  // Trimmed in the same way as on acceptance, so a padded id still finds its job.
  std::string_view id = support::trim(request_id);
  if (id.empty()) return {};
  if (!table.cancel(id)) return errors::kStateUnavailable.make();
  return {};
}

const support::RecordTable<AiSubtitleProgress>& record_table(
    support::RecordTag<AiSubtitleProgress>) {
  using P = AiSubtitleProgress;
  using support::field;
  static const support::RecordTable<P> table(
      "AiSubtitleProgress", {
                                field<&P::request_id>("requestId"),
                                field<&P::state>("state"),
                                field<&P::message>("message"),
                                field<&P::window_start>("windowStart"),
                                field<&P::window_end>("windowEnd"),
                            });
  return table;
}

platform::ShellResult emit_ai_subtitle_progress(platform::AppHandle& app,
                                                const AiSubtitleProgress& progress) {
  support::OrderedJson payload = progress;
  return app.emit(kProgressEvent, support::write_json(payload));
}

void emit_ai_subtitle_phase(platform::AppHandle& app, std::string_view request_id,
                            std::string_view state, std::string_view message, double window_start,
                            double window_end) {
  // The views are copied into the record, so a caller may pass temporary text.
  AiSubtitleProgress progress{std::string(request_id), std::string(state), std::string(message),
                              window_start, window_end};
  (void)emit_ai_subtitle_progress(app, progress);
}

const support::RecordTable<AiSubtitleCue>& record_table(support::RecordTag<AiSubtitleCue>) {
  using support::field;
  static const support::RecordTable<AiSubtitleCue> table(
      "AiSubtitleCue", {
                           field<&AiSubtitleCue::start_seconds>("startSeconds"),
                           field<&AiSubtitleCue::end_seconds>("endSeconds"),
                           field<&AiSubtitleCue::text>("text"),
                       });
  return table;
}

const support::RecordTable<AiSubtitleWindowResult>& record_table(
    support::RecordTag<AiSubtitleWindowResult>) {
  using W = AiSubtitleWindowResult;
  using support::field;
  // A member added to the struct needs its own row here before it becomes part of the record.
  static const support::RecordTable<W> table(
      "AiSubtitleWindowResult", {
                                    field<&W::request_id>("requestId"),
                                    field<&W::path>("path"),
                                    field<&W::window_start>("windowStart"),
                                    field<&W::window_end>("windowEnd"),
                                    field<&W::cached>("cached"),
                                    field<&W::degraded>("degraded"),
                                    field<&W::fallback_start>("fallbackStart"),
                                    field<&W::message>("message"),
                                    field<&W::cues>("cues"),
                                });
  return table;
}

support::CommandError annotate_ai_job_error(const support::CommandError& error,
                                            std::string_view request_id,
                                            std::string_view source_label, std::string_view engine,
                                            double window_start, double window_end) {
  // The original message follows the line break, so annotating an error twice would nest one
  // prefix inside the other. A window from 120 to 420 is written as "window=120-420s".
  std::string message =
      "诊断：code=" + error.code + "; request=" + std::string(request_id) +
      "; source=" + std::string(source_label) + "; engine=" + std::string(engine) +
      "; window=" + whole_seconds(window_start) + "-" + whole_seconds(window_end) +
      "s; retryable=" + (error.retryable ? "true" : "false") + "\n原因：" + error.message;
  // Code and flag stay as they were, so a comparison with kCancelledCode still holds after
  // annotation.
  return support::new_flagged_command_error(error.code, message, error.retryable);
}

}  // namespace zoz::ai_subtitles
