// One run of an external AI tool (FFmpeg, VideoCaptioner) on the blocking
// pool, cancelled through the job's flag, and the error a failed run turns
// into: the tool's exit code and a redacted digest of its standard error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_subtitles/ai_errors.h"
#include "ai_subtitles/job_table.h"
#include "platform/process_runner.h"
#include "support/command_error.h"

namespace zoz::ai_subtitles {

// A prepared command and the secrets it carries in its environment (keys
// reach a tool only there, never among its arguments).
struct AiToolCommand {
  platform::ProcessCommand process;
  std::vector<std::string> secrets;

  void add_environment(std::string name, std::string value) {
    process.environment.emplace_back(std::move(name), std::move(value));
  }
};

struct ToolRunOutput {
  int exit_code = 0;
  std::string standard_output;
  std::string standard_error;
};

inline constexpr std::size_t kMaxErrorDetailChars = 1600;

// Blocking: starts the tool, polls every 120 ms, and kills its process
// group when the flag is set.
support::CommandResult<ToolRunOutput> run_tool_process(const AiToolCommand& command,
                                                       const AiCancelFlag& cancel);

// The same on a thread of the blocking pool, awaited; a task that fails
// gives "AI 字幕后台任务异常退出". Every tool run goes through here.
support::CommandResult<ToolRunOutput> map_ai_job_task_failure(const AiToolCommand& command,
                                                              const AiCancelFlag& cancel);

// Nothing for exit code 0; otherwise the caller's code with the message
// "<message> [code=<code>; process_exit=<n>]。stderr：<detail>", retryable.
std::optional<support::CommandError> tool_failure_error(const ToolRunOutput& output,
                                                        const AiError& caller,
                                                        const std::vector<std::string>& secrets);

// Every value that must never appear in a digest: the secrets the command
// adds and the keys the tool inherits from this process's environment
// (translation key, Whisper key, OPENAI_API_KEY).
std::vector<std::string> ai_tool_secrets(const AiToolCommand& command);

// Each occurrence of each secret becomes "<redacted-secret>".
std::string redact_secrets(std::string text, const std::vector<std::string>& secrets);
// A trimmed line; nothing for a blank one; "<redacted-header>" for a line
// with an authorization or cookie header; else each token through
// redact_urls_and_paths, joined by single spaces.
std::optional<std::string> redact_diagnostic_line(std::string_view line);
// "<redacted-url>" for a token holding http://, https:// or file://;
// "<redacted-path>" for one holding a home, temporary or system user folder.
std::string redact_urls_and_paths(std::string_view token);

}  // namespace zoz::ai_subtitles
