// A dispatcher over the real command table with an application data
// folder of the test's own ($APPDATA points into a fresh folder).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/command_table.h"
#include "app/runtime_state.h"
#include "command/dispatcher.h"
#include "common/answer_recorder.h"
#include "common/recording_app.h"
#include "common/temp_dir.h"
#include "support/task_runtime.h"

namespace zoz::testing {

class CommandFixture {
 public:
  CommandFixture() { ::setenv("APPDATA", (temp.path() / "roaming").c_str(), 1); }
  ~CommandFixture() { ::unsetenv("APPDATA"); }

  // The application data folder the commands use.
  std::filesystem::path data() const { return temp.path() / "roaming" / "com.zoziveded.desktop"; }

  Answer run(const std::string& name, const std::string& payload = "{}",
             const std::string& label = "main") {
    return call(dispatcher, name, payload, label);
  }

  TempDir temp;
  app::RuntimeState state;
  RecordingApp app;
  support::TaskRuntime runtime{16, 16};
  // What handlers receive; a test may build a CommandContext on it.
  command::CommandEnv env{state.area_states(), &app, &runtime};
  command::CommandDispatcher dispatcher{app::command_table(), env};
};

}  // namespace zoz::testing
