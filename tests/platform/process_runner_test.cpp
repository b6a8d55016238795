/*
 * Runs short shell scripts through run_process() and checks what comes back: the exit code and
 * both outputs after a normal end, or a ProcessFailure when the program cannot start or is
 * cancelled. The cancel flag belongs to the caller, who may set it from another thread or before
 * the start. Scripts that leave a helper behind write its pid to a file, so that the test can
 * check afterwards that it is gone.
 */
#include "platform/process_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "common/process_probe.h"
#include "common/temp_dir.h"

namespace zoz::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ProcessCommand shell(std::string script) {
  return {"/bin/sh", {"-c", std::move(script)}, {}};
}

TEST(ProcessRunnerTest, CollectsExitCodeAndBothPipes) {
  std::atomic<bool> cancel{false};
  auto run = run_process(shell("printf 'out\\n'; printf 'err\\n' >&2; exit 3"), cancel);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(run->standard_output, "out\n");
  EXPECT_EQ(run->standard_error, "err\n");
  EXPECT_FALSE(run->truncated);
}

TEST(ProcessRunnerTest, EnvironmentIsInheritedPlusTheCommandsVariables) {
  setenv("ZOZ_RUNNER_INHERITED", "from-parent", 1);
  setenv("ZOZ_RUNNER_REPLACED", "old", 1);
  // The three variables show one rule each: the first is only inherited, the second is overridden,
  // and the third exists for the command alone.
  ProcessCommand command = shell(
      "printf '%s %s %s' \"$ZOZ_RUNNER_INHERITED\" "
      "\"$ZOZ_RUNNER_REPLACED\" \"$ZOZ_RUNNER_ADDED\"");
  command.environment = {{"ZOZ_RUNNER_REPLACED", "new"}, {"ZOZ_RUNNER_ADDED", "added value"}};
  std::atomic<bool> cancel{false};
  auto run = run_process(command, cancel);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->standard_output, "from-parent new added value");
  // This process's own environment is untouched.
  EXPECT_STREQ(std::getenv("ZOZ_RUNNER_REPLACED"), "old");
  EXPECT_EQ(std::getenv("ZOZ_RUNNER_ADDED"), nullptr);
}

TEST(ProcessRunnerTest, InputIsEmptyAndNoOtherDescriptorIsInherited) {
  testing::TempDir dir;
  // Opened without O_CLOEXEC, so the descriptor would survive an exec unless run_process() sees to
  // it.
  int leaked = ::open((dir.path() / "open-file").c_str(), O_CREAT | O_WRONLY, 0600);
  // Descriptors 0 to 2 are the standard streams, which the child has in any case, so a lower
  // number would prove nothing.
  ASSERT_GE(leaked, 3);
  std::atomic<bool> cancel{false};
  // cat ends at once without output only if its input is empty.
  auto run = run_process(
      shell("cat; if [ -e /proc/self/fd/" + std::to_string(leaked) + " ]; then echo leaked; fi"),
      cancel);
  ::close(leaked);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->standard_output, "");
}

TEST(ProcessRunnerTest, ProgramsThatCannotStartAreReported) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "not-executable") << "#!/bin/sh\n";
  std::atomic<bool> cancel{false};
  // The three programs are a missing file, a folder, and a file that was created without the
  // execute bit. None of them may look like a program that ran and exited with an error code.
  for (const std::filesystem::path& program :
       {dir.path() / "missing", dir.path(), dir.path() / "not-executable"}) {
    auto run = run_process({program, {}, {}}, cancel);
    ASSERT_FALSE(run) << program;
    EXPECT_EQ(run.error(), ProcessFailure::not_started);
  }
}

TEST(ProcessRunnerTest, LargeOutputOnBothPipesNeverBlocksTheChild) {
  std::atomic<bool> cancel{false};
  // Both amounts are far more than a pipe holds, so reading one pipe to its end before the other
  // would leave a writer blocked. The wait keeps the shell alive until the background head has
  // written all its bytes.
  auto run =
      run_process(shell("head -c 3000000 /dev/zero >&2 & head -c 5242880 /dev/zero; wait"), cancel);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->standard_output.size(), 5242880u);
  EXPECT_EQ(run->standard_error.size(), 3000000u);
}

TEST(ProcessRunnerTest, OutputBeyondTheCapIsDrainedAndDropped) {
  std::atomic<bool> cancel{false};
  ProcessRunOptions options;
  options.max_captured_bytes = 1000;
  // Keeps 1000 of the 200000 bytes but has to read the rest too: head would otherwise block on the
  // full pipe, and the shell would never get to echo.
  auto run = run_process(shell("head -c 200000 /dev/zero; echo done >&2"), cancel, options);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->standard_output.size(), 1000u);
  EXPECT_TRUE(run->truncated);
  EXPECT_EQ(run->standard_error, "done\n");
}

TEST(ProcessRunnerTest, AChildEndedByASignalReportsItLikeAShell) {
  std::atomic<bool> cancel{false};
  auto run = run_process(shell("kill -TERM $$"), cancel);
  ASSERT_TRUE(run);
  // SIGTERM is 15 on Linux, which makes this 143.
  EXPECT_EQ(run->exit_code, 128 + SIGTERM);
}

TEST(ProcessRunnerTest, CancelKillsTheWholeGroupWithinOnePoll) {
  testing::TempDir dir;
  std::filesystem::path pid_file = dir.path() / "helper.pid";
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    // Cancelling before the pid file exists could end the shell before it has started the helper,
    // and the test would then have nothing to check.
    ASSERT_TRUE(testing::read_pid_file(pid_file, 5s));
    std::this_thread::sleep_for(100ms);
    cancel.store(true);
  });
  Clock::time_point started = Clock::now();
  auto run = run_process(shell("sleep 600 & echo $! > '" + pid_file.string() + "'; wait"), cancel);
  Clock::duration took = Clock::now() - started;
  canceller.join();
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), ProcessFailure::cancelled);
  EXPECT_LT(took, 3s);
  auto helper = testing::read_pid_file(pid_file, 0ms);
  ASSERT_TRUE(helper);
  // The helper is a child of the shell, so killing the shell alone would leave it asleep for 600
  // seconds.
  EXPECT_TRUE(testing::process_gone_within(*helper, 1s));
}

TEST(ProcessRunnerTest, AFlagSetBeforeTheStartEndsTheRunAtOnce) {
  std::atomic<bool> cancel{true};
  Clock::time_point started = Clock::now();
  auto run = run_process(shell("sleep 600"), cancel);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), ProcessFailure::cancelled);
  EXPECT_LT(Clock::now() - started, 2s);
}

TEST(ProcessRunnerTest, WhatTheChildLeftRunningDiesWithItsEnd) {
  testing::TempDir dir;
  std::filesystem::path pid_file = dir.path() / "stray.pid";
  std::atomic<bool> cancel{false};
  // The stray keeps both pipes open; the run still ends when its parent does.
  Clock::time_point started = Clock::now();
  auto run =
      run_process(shell("sleep 600 & echo $! > '" + pid_file.string() + "'; echo bye"), cancel);
  ASSERT_TRUE(run);
  EXPECT_LT(Clock::now() - started, 3s);
  EXPECT_EQ(run->standard_output, "bye\n");
  // No waiting time is needed: the shell wrote the file before it printed bye.
  auto stray = testing::read_pid_file(pid_file, 0ms);
  ASSERT_TRUE(stray);
  EXPECT_TRUE(testing::process_gone_within(*stray, 1s));
}

}  // namespace
}  // namespace zoz::platform
