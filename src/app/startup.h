// The life of the process: `run` builds the shell and runs it; the setup
// step runs once when the configured windows exist.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/runtime_state.h"
#include "platform/app_handle.h"
#include "support/clock.h"
#include "support/result.h"

namespace zoz::app {

inline constexpr const char* kProbeSwitch = "--probe-ai-runtime";
inline constexpr const char* kProbeLinePrefix = "ZOZIVEDED_AI_RUNTIME_CAPABILITY=";

enum class ShellKind { desktop, bridge };

// Builds RuntimeState, generates the application context on a thread with
// an 8 MiB stack, hands the arguments to a running instance (and exits 0)
// or becomes the one instance, builds the shell and runs its loop; exits
// the process with the loop's exit code.
[[noreturn]] void run(ShellKind kind, int argc, char** argv);

struct SetupStreams {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

// What the setup step starts to live on after it, given the application
// handle and the state, which must outlive the process's tasks.
using BackgroundStart = void (*)(platform::AppHandle& app, RuntimeState& state);

// The program's: the library's scan-queue worker, which resumes the cloud
// scans an earlier run left unfinished.
void start_background_tasks(platform::AppHandle& app, RuntimeState& state);

// The setup step: the probe switch, else the application data folder, the
// sweep of the temporary AI area, the legacy migration, showing the main
// window, recording the launch arguments and starting `background` (none
// starts nothing: tests whose state lives on their stack). The only error
// is an unresolvable data folder.
support::Result<void, std::string> setup_application(platform::AppHandle& app, RuntimeState& state,
                                                     const std::vector<std::string>& arguments,
                                                     support::Clock& clock,
                                                     SetupStreams streams = {},
                                                     BackgroundStart background = nullptr);

struct SweepCounts {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
};

// Deletes entries of the area last written a day or more ago (a week for
// a folder holding "diagnostic.txt"; later dates are kept), then prunes the
// diagnostic folders to 10 MiB.
SweepCounts sweep_ai_temp_area(const std::filesystem::path& folder,
                               std::chrono::system_clock::time_point now);

}  // namespace zoz::app
