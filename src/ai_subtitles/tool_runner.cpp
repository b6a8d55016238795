/*
 * Runs one external command and turns its raw result into output or an error.
 * map_ai_job_task_failure hands run_tool_process to a pool thread and waits for the answer.
 * Failures to start, cancel, collect or wait come back as errors, but a tool that ran and exited
 * non-zero still comes back as a ToolRunOutput, which tool_failure_error judges separately. Its
 * digest depends on order: secret values, from a list such as ai_tool_secrets builds, are replaced
 * across the whole text, then each line loses headers, addresses and paths, and the length cut
 * comes last.
 */
#include "ai_subtitles/tool_runner.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "ai_subtitles/translation_settings.h"
#include "support/task_runtime.h"
#include "support/text.h"

namespace zoz::ai_subtitles {
namespace {

// ai_tool_secrets looks these up in this process's own environment. A further key variable that
// tools inherit has to be added here, or redact_secrets never learns its value.
constexpr std::string_view kSecretVariables[] = {"ZOZIVEDED_TRANSLATION_API_KEY",
                                                 "ZOZIVEDED_WHISPER_API_KEY", "OPENAI_API_KEY"};
constexpr std::string_view kUrlMarks[] = {"http://", "https://", "file://"};
// Folders that name the user (or the system's per-user temporary folders).
constexpr std::string_view kPathMarks[] = {"/Users/", "/private/", "/var/folders/", "/home/",
                                           "/root/"};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The first `limit` scalars of valid UTF-8 text.
std::string cut_to_chars(std::string_view text, std::size_t limit) {
  // pos moves by whole code points, so the cut never splits a character: with limit 2, a two-byte
  // and a three-byte character end it at byte 5.
  std::size_t pos = 0, count = 0;
  while (pos < text.size() && count < limit) {
    support::next_code_point(text, pos);
    ++count;
  }
  return std::string(text.substr(0, pos));
}

}  // namespace

support::CommandResult<ToolRunOutput> run_tool_process(const AiToolCommand& command,
                                                       const AiCancelFlag& cancel) {
  auto run = platform::run_process(command.process, *cancel);
  if (!run) {
    // Each enumerator has to return here; one without a case would fall through to value() on a
    // failed result.
    switch (run.error()) {
      case platform::ProcessFailure::not_started:
        return support::fail(errors::kProcessNotStarted.make());
      case platform::ProcessFailure::cancelled:
        return support::fail(errors::kCancelled.make());
      case platform::ProcessFailure::collect_failed:
        return support::fail(errors::kProcessCollectFailed.make());
      case platform::ProcessFailure::wait_failed:
        return support::fail(errors::kProcessStateFailed.make());
    }
  }
  platform::ProcessOutput output = std::move(run).value();
  return ToolRunOutput{output.exit_code, std::move(output.standard_output),
                       std::move(output.standard_error)};
}

support::CommandResult<ToolRunOutput> map_ai_job_task_failure(const AiToolCommand& command,
                                                              const AiCancelFlag& cancel) {
  using Outcome = std::optional<support::CommandResult<ToolRunOutput>>;
  // Two layers lead to the same error: the inner catch turns an exception inside the task into an
  // empty Outcome, the outer one covers run_blocking itself. Capturing by reference relies on this
  // call waiting for the task.
  try {
    Outcome outcome = support::TaskRuntime::shared().run_blocking([&command, &cancel]() -> Outcome {
      try {
        return run_tool_process(command, cancel);
      } catch (...) {
        return std::nullopt;
      }
    });
    if (outcome) return std::move(*outcome);
  } catch (const std::exception&) {
  }
  return support::fail(errors::kProcessTaskFailed.make());
}

std::string redact_secrets(std::string text, const std::vector<std::string>& secrets) {
  std::vector<std::string> ordered;
  for (const std::string& secret : secrets) {
    // An empty secret would match at every position, and the replacing loop below would never end.
    if (!secret.empty()) ordered.push_back(secret);
  }
  // Longer first, so a key that holds another is replaced whole.
  std::sort(ordered.begin(), ordered.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  constexpr std::string_view kMark = "<redacted-secret>";
  for (const std::string& secret : ordered) {
    std::size_t pos = 0;
    while ((pos = text.find(secret, pos)) != std::string::npos) {
      text.replace(pos, secret.size(), kMark);
      // Resuming after the mark keeps a secret such as "red" from matching inside the text just
      // inserted, over and over.
      pos += kMark.size();
    }
  }
  return text;
}

std::string redact_urls_and_paths(std::string_view token) {
  for (std::string_view mark : kUrlMarks) {
    if (contains(token, mark)) return "<redacted-url>";
  }
  for (std::string_view mark : kPathMarks) {
    if (contains(token, mark)) return "<redacted-path>";
  }
  return std::string(token);
}

std::optional<std::string> redact_diagnostic_line(std::string_view line) {
  std::string_view trimmed = support::trim(line);
  if (trimmed.empty()) return std::nullopt;
  std::string lowered = support::ascii_lowercase(trimmed);
  // The whole line goes, because a header's value can span several tokens. "cookie:" also catches
  // "set-cookie:".
  if (contains(lowered, "authorization:") || contains(lowered, "cookie:")) {
    return "<redacted-header>";
  }
  std::string out;
  std::size_t pos = 0, token_start = std::string_view::npos;
  auto flush = [&](std::size_t end) {
    if (token_start == std::string_view::npos) return;
    if (!out.empty()) out += ' ';
    out += redact_urls_and_paths(trimmed.substr(token_start, end - token_start));
    token_start = std::string_view::npos;
  };
  while (pos < trimmed.size()) {
    // Taken before next_code_point advances pos, so a token ends just before the white space that
    // closes it.
    std::size_t at = pos;
    if (support::is_white_space(support::next_code_point(trimmed, pos))) {
      flush(at);
    } else if (token_start == std::string_view::npos) {
      token_start = at;
    }
  }
  flush(trimmed.size());
  return out;
}

std::optional<support::CommandError> tool_failure_error(const ToolRunOutput& output,
                                                        const AiError& caller,
                                                        const std::vector<std::string>& secrets) {
  if (output.exit_code == 0) return std::nullopt;
  std::string text = redact_secrets(support::to_valid_utf8(output.standard_error), secrets);
  // Progress output rewritten with carriage returns becomes separate lines; the blank line a CRLF
  // then yields is dropped.
  std::replace(text.begin(), text.end(), '\r', '\n');
  std::string detail;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (auto line = redact_diagnostic_line(std::string_view(text).substr(start, end - start))) {
      if (!detail.empty()) detail += " | ";
      detail += *line;
    }
    start = end + 1;
  }
  if (detail.empty()) detail = std::string(caller.message);
  // Cutting before redaction could leave part of a key or address that no longer matches. The
  // limit covers the detail only, not the text put before it.
  detail = cut_to_chars(detail, kMaxErrorDetailChars);
  std::string message = std::string(caller.message) + " [code=" + std::string(caller.code) +
                        "; process_exit=" + std::to_string(output.exit_code) + "]。stderr：" +
                        detail;
  return support::new_flagged_command_error(caller.code, message, true);
}

std::vector<std::string> ai_tool_secrets(const AiToolCommand& command) {
  // Both the raw and the trimmed value are listed, since a tool may print either. A duplicate
  // costs only a search that finds nothing.
  std::vector<std::string> secrets = command.secrets;
  for (std::string_view variable : kSecretVariables) {
    if (const char* raw = std::getenv(std::string(variable).c_str()); raw && *raw) {
      secrets.emplace_back(raw);
    }
    if (auto value = read_env_setting(variable)) secrets.push_back(*value);
  }
  return secrets;
}

}  // namespace zoz::ai_subtitles
