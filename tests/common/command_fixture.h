// The command surface in a test: the joined command table behind the real
// dispatcher, with an application state of its own, a recording application
// handle, and an application data folder in a fresh temporary folder
// ($APPDATA points into it while the fixture lives).
//
// Use it as a member (`testing::CommandFixture f;`), or derive a gtest
// fixture from `CommandTest`. A test that wants to see what survives a
// restart calls `restart()`: a new launch over the same folders.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime_state.h"
#include "command/dispatcher.h"
#include "common/answer_recorder.h"
#include "common/recording_app.h"
#include "common/temp_dir.h"
#include "support/json.h"
#include "support/task_runtime.h"

namespace zoz::testing {

class CommandFixture {
 public:
  struct Options {
    // The window calls come from when a call names none.
    std::string window = "main";
    // Asynchronous commands and blocking work run on a runtime of the
    // fixture's own, which the fixture drains before its state goes, or on
    // the process's shared runtime (for tests that leave work running).
    bool shared_runtime = false;
  };

  CommandFixture() : CommandFixture(Options{}) {}
  explicit CommandFixture(Options options);
  ~CommandFixture();
  CommandFixture(const CommandFixture&) = delete;
  CommandFixture& operator=(const CommandFixture&) = delete;

  // $APPDATA, and the application data folder the commands use in it.
  std::filesystem::path roaming() const { return temp.path() / "roaming"; }
  std::filesystem::path data() const;

  // Calls the command with a JSON payload text, as a page of `window`
  // (the fixture's window when none), and waits for the answer.
  Answer call(std::string name, std::string_view payload = "{}",
              std::optional<std::string> window = std::nullopt);
  // The JSON of a resolved call; a rejection fails the test.
  support::Json ok(std::string name, std::string_view payload = "{}",
                   std::optional<std::string> window = std::nullopt);
  // The error object of a rejected call; a resolution fails the test.
  support::Json error(std::string name, std::string_view payload = "{}",
                      std::optional<std::string> window = std::nullopt);
  // The error object's code, or the rejection text when it is no object.
  static std::string code_of(const Answer& answer);

  // A second launch over the same folders: new state, handle and
  // dispatcher, once the work of the first has ended.
  void restart();

  app::RuntimeState& state();
  RecordingApp& app();
  command::CommandDispatcher& dispatcher();
  // What the bodies receive; a test may build a CommandContext on it.
  const command::CommandEnv& env();
  support::TaskRuntime& runtime();

  // Removed last: the folders outlive everything that writes into them.
  TempDir temp;

 private:
  struct Launch;

  Options options_;
  std::optional<std::string> previous_appdata_;
  std::unique_ptr<Launch> launch_;
  // Declared after the launch, so destroyed (and drained) before it.
  std::unique_ptr<support::TaskRuntime> own_runtime_;
};

// A gtest fixture that is a command fixture.
class CommandTest : public ::testing::Test, public CommandFixture {
 protected:
  CommandTest() = default;
  explicit CommandTest(Options options) : CommandFixture(std::move(options)) {}
};

}  // namespace zoz::testing
