#include "ai_subtitles/ai_request.h"

#include <array>
#include <bitset>
#include <cmath>
#include <cstdio>

#include "ai_subtitles/ai_errors.h"
#include "support/text.h"

namespace zoz::ai_subtitles {
namespace {

using support::DecodeError;
using support::Json;

constexpr std::size_t kFieldCount = 9;
constexpr std::array<std::string_view, kFieldCount> kFieldKeys = {
    "requestId",        "mediaPath",  "cloudPickCode", "engine",       "language",
    "subtitleLanguage", "translator", "startSeconds",  "windowSeconds"};
// Fields that may be absent from an object (null when missing).
constexpr std::bitset<kFieldCount> kOptionalFields{(1u << 1) | (1u << 2) | (1u << 8)};

DecodeError read_number(const Json& value, double& out) {
  if (!value.is_number()) {
    return "invalid type: " + support::describe_json_value(value) + ", expected f64";
  }
  out = value.get<double>();
  return std::nullopt;
}

DecodeError read_field(std::size_t index, const Json& value, AiSubtitleRequest& out) {
  switch (index) {
    case 0:
      return support::decode_json_value(value, out.request_id);
    case 1:
      return support::decode_json_value(value, out.media_path);
    case 2:
      return support::decode_json_value(value, out.cloud_pick_code);
    case 3:
      return support::decode_json_value(value, out.engine);
    case 4:
      return support::decode_json_value(value, out.language);
    case 5:
      return support::decode_json_value(value, out.subtitle_language);
    case 6:
      return support::decode_json_value(value, out.translator);
    case 7:
      return read_number(value, out.start_seconds);
    default:
      if (value.is_null()) {
        out.window_seconds.reset();
        return std::nullopt;
      }
      double seconds = 0;
      if (auto error = read_number(value, seconds)) return error;
      out.window_seconds = seconds;
      return std::nullopt;
  }
}

template <std::size_t N>
support::CommandResult<std::string> normalize_option(std::string_view value,
                                                     const std::string_view (&accepted)[N],
                                                     const AiError& refusal) {
  std::string normalized = support::ascii_lowercase(support::trim(value));
  for (std::string_view option : accepted) {
    if (normalized == option) return normalized;
  }
  return support::fail(refusal.make());
}

std::string whole_seconds(double value) {
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.0f", std::round(value));
  return buffer;
}

}  // namespace

DecodeError decode_json_value(const Json& value, AiSubtitleRequest& out) {
  AiSubtitleRequest request;
  if (value.is_object()) {
    std::bitset<kFieldCount> seen;
    for (const auto& [key, member] : value.items()) {
      for (std::size_t index = 0; index < kFieldCount; ++index) {
        if (key != kFieldKeys[index]) continue;
        if (auto error = read_field(index, member, request)) return error;
        seen.set(index);
        break;
      }
    }
    for (std::size_t index = 0; index < kFieldCount; ++index) {
      if (!seen.test(index) && !kOptionalFields.test(index)) {
        return "missing field `" + std::string(kFieldKeys[index]) + "`";
      }
    }
  } else if (value.is_array()) {
    if (value.size() != kFieldCount) {
      return "invalid length " + std::to_string(value.size()) +
             ", expected struct AiSubtitleRequest with 9 elements";
    }
    for (std::size_t index = 0; index < kFieldCount; ++index) {
      if (auto error = read_field(index, value[index], request)) return error;
    }
  } else {
    return "invalid type: " + support::describe_json_value(value) +
           ", expected struct AiSubtitleRequest";
  }
  out = std::move(request);
  return std::nullopt;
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
  if (!window_seconds || !std::isfinite(*window_seconds)) return kDefaultWindowSeconds;
  if (*window_seconds < 60) return 60;
  if (*window_seconds > 1200) return 1200;
  return *window_seconds;
}

double ai_window_start(double start_seconds) {
  if (std::isnan(start_seconds) || start_seconds < 0) return 0;
  return std::floor(start_seconds);
}

support::CommandResult<AiSubtitleJob> accept_ai_subtitle_request(const AiSubtitleRequest& request,
                                                                 platform::AppHandle& app,
                                                                 cloudqel::CloudState* cloud_state,
                                                                 AiSubtitleJobTable& table) {
  AiSubtitleJob job;
  job.request_id = std::string(support::trim(request.request_id));
  if (job.request_id.empty()) return support::fail(errors::kRequestInvalid.make());
  auto engine = normalize_ai_engine(request.engine);
  if (!engine) return support::fail(std::move(engine).error());
  auto language = normalize_ai_language(request.language);
  if (!language) return support::fail(std::move(language).error());
  auto subtitle_language = normalize_ai_subtitle_language(request.subtitle_language);
  if (!subtitle_language) return support::fail(std::move(subtitle_language).error());
  auto translator = normalize_ai_translator(request.translator);
  if (!translator) return support::fail(std::move(translator).error());
  job.engine = std::move(engine).value();
  job.language = std::move(language).value();
  job.subtitle_language = std::move(subtitle_language).value();
  job.translator = std::move(translator).value();

  bool cloud = request.cloud_pick_code && !support::trim(*request.cloud_pick_code).empty();
  job.source_label = cloud ? "cloudqel" : "local";
  job.window_seconds = ai_window_length(request.window_seconds);
  job.window_start = ai_window_start(request.start_seconds);
  job.cancel = new_cancel_flag();
  job.request = request;
  job.app = &app;
  job.cloud_state = cloud_state;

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
  std::string_view id = support::trim(request_id);
  if (id.empty()) return {};
  if (!table.cancel(id)) return errors::kStateUnavailable.make();
  return {};
}

support::OrderedJson json_number(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

void to_json(support::OrderedJson& json, const AiSubtitleProgress& progress) {
  json = support::OrderedJson::object();
  json["requestId"] = progress.request_id;
  json["state"] = progress.state;
  json["message"] = progress.message;
  json["windowStart"] = json_number(progress.window_start);
  json["windowEnd"] = json_number(progress.window_end);
}

platform::ShellResult emit_ai_subtitle_progress(platform::AppHandle& app,
                                                const AiSubtitleProgress& progress) {
  support::OrderedJson payload = progress;
  return app.emit(kProgressEvent, support::write_json(payload));
}

void emit_ai_subtitle_phase(platform::AppHandle& app, std::string_view request_id,
                            std::string_view state, std::string_view message, double window_start,
                            double window_end) {
  AiSubtitleProgress progress{std::string(request_id), std::string(state), std::string(message),
                              window_start, window_end};
  (void)emit_ai_subtitle_progress(app, progress);
}

void to_json(support::OrderedJson& json, const AiSubtitleCue& cue) {
  json = support::OrderedJson::object();
  json["startSeconds"] = json_number(cue.start_seconds);
  json["endSeconds"] = json_number(cue.end_seconds);
  json["text"] = cue.text;
}

void to_json(support::OrderedJson& json, const AiSubtitleWindowResult& result) {
  json = support::OrderedJson::object();
  json["requestId"] = result.request_id;
  json["path"] = result.path;
  json["windowStart"] = json_number(result.window_start);
  json["windowEnd"] = json_number(result.window_end);
  json["cached"] = result.cached;
  json["degraded"] = result.degraded;
  json["fallbackStart"] =
      result.fallback_start ? json_number(*result.fallback_start) : support::OrderedJson(nullptr);
  json["message"] = result.message;
  support::OrderedJson cues = support::OrderedJson::array();
  for (const AiSubtitleCue& cue : result.cues) cues.push_back(cue);
  json["cues"] = std::move(cues);
}

support::CommandError annotate_ai_job_error(const support::CommandError& error,
                                            std::string_view request_id,
                                            std::string_view source_label, std::string_view engine,
                                            double window_start, double window_end) {
  std::string message =
      "诊断：code=" + error.code + "; request=" + std::string(request_id) +
      "; source=" + std::string(source_label) + "; engine=" + std::string(engine) +
      "; window=" + whole_seconds(window_start) + "-" + whole_seconds(window_end) +
      "s; retryable=" + (error.retryable ? "true" : "false") + "\n原因：" + error.message;
  return support::new_flagged_command_error(error.code, message, error.retryable);
}

}  // namespace zoz::ai_subtitles
