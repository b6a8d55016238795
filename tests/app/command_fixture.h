// A running command surface for tests: the real table behind the real
// dispatcher, a recording application handle, and an application data
// folder in a fresh temporary folder ($APPDATA points at it).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/command_table.h"
#include "app/runtime_state.h"
#include "command/dispatcher.h"
#include "common/answer_recorder.h"
#include "common/recording_app.h"
#include "common/temp_dir.h"
#include "support/app_data_dir.h"
#include "support/json.h"
#include "support/task_runtime.h"

namespace zoz::app::testing_support {

// One launch of the program: its state, handle and dispatcher. A test
// makes a second one over the same folder to see what survives a restart.
struct Launch {
  RuntimeState state;
  zoz::testing::RecordingApp app;
  command::CommandDispatcher dispatcher{
      command_table(),
      command::CommandEnv{state.area_states(), &app, &support::TaskRuntime::shared()}};

  zoz::testing::Answer call(std::string name, std::string_view payload,
                            std::string label = "main") {
    return zoz::testing::call(dispatcher, std::move(name), payload, std::move(label));
  }
};

class CommandTest : public ::testing::Test {
 protected:
  CommandTest() {
    // The folder cell stays empty, so app_data_dir() follows $APPDATA.
    ::setenv("APPDATA", temp.path().c_str(), 1);
  }

  std::filesystem::path data_dir() const { return temp.path() / support::kApplicationIdentifier; }

  zoz::testing::Answer call(std::string name, std::string_view payload,
                            std::string label = "main") {
    return launch->call(std::move(name), payload, std::move(label));
  }

  // The error object's code, or the rejection text when it is no object.
  static std::string code_of(const zoz::testing::Answer& answer) {
    EXPECT_EQ(answer.kind, zoz::testing::Answer::Kind::rejected) << answer.text;
    auto json = answer.json();
    if (json.is_object()) return json["code"].get<std::string>();
    return answer.text;
  }

  void restart() { launch = std::make_unique<Launch>(); }

  zoz::testing::TempDir temp;
  std::unique_ptr<Launch> launch = std::make_unique<Launch>();
};

}  // namespace zoz::app::testing_support
