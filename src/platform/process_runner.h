// Runs an external program as a child process and collects its output,
// watching a cancel flag.
//
// The child starts in a process group of its own (posix_spawn with
// POSIX_SPAWN_SETPGROUP), so cancelling kills the whole group: a tool's own
// helpers go with it. Its standard input is /dev/null, its standard output
// and standard error are pipes drained while it runs (a chatty tool never
// blocks on a full pipe), and no other descriptor of this process reaches
// it. When the child ends, whatever is left of its group is killed too, so
// nothing it started outlives the run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/result.h"

namespace zoz::platform {

struct ProcessCommand {
  std::filesystem::path program;       // used as given: no search of PATH
  std::vector<std::string> arguments;  // after the program's own name
  // Added to this process's environment for the child (a name given here
  // replaces the inherited value); this process's environment never changes.
  std::vector<std::pair<std::string, std::string>> environment;
};

struct ProcessOutput {
  // The child's exit status; a child ended by a signal reports 128 plus the
  // signal's number, as shells do.
  int exit_code = 0;
  std::string standard_output;
  std::string standard_error;
  // Set when a pipe carried more than the options keep; the rest was read
  // and dropped.
  bool truncated = false;
};

enum class ProcessFailure {
  not_started,     // the program is missing, not executable, or spawning failed
  cancelled,       // the flag was set; the group was killed and reaped
  collect_failed,  // the child ended but a pipe could not be read
  wait_failed,     // the child's state could not be queried; it was killed
};

struct ProcessRunOptions {
  // How often the cancel flag and the child's state are looked at.
  std::chrono::milliseconds poll_interval{120};
  // Bytes kept of each pipe.
  std::size_t max_captured_bytes = 16 * 1024 * 1024;
  // How long the pipes are still read after the child ended (a process that
  // left the group may hold them open).
  std::chrono::milliseconds drain_grace{2000};
};

// Blocks until the child ends or the flag is set (looked at before every
// poll, so a cancel takes effect within one poll interval).
support::Result<ProcessOutput, ProcessFailure> run_process(const ProcessCommand& command,
                                                           const std::atomic<bool>& cancel,
                                                           const ProcessRunOptions& options = {});

}  // namespace zoz::platform
