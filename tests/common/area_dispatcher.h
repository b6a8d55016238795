// One area's rows behind the real dispatcher, over states the test owns:
// the area's command surface without the rest of the application.
//
//   testing::AreaDispatcher rows(cloudqel::command_rows(), states.add(*cloud));
//   auto answer = rows.call("list_qel_files", R"({"parentId":"0"})");
#pragma once

#include <string>
#include <string_view>

#include "command/command.h"
#include "command/dispatcher.h"
#include "common/answer_recorder.h"
#include "support/task_runtime.h"

namespace zoz::testing {

class AreaDispatcher {
 public:
  AreaDispatcher(command::CommandRows rows, command::AreaStates states)
      : dispatcher_(rows, command::CommandEnv{states, nullptr, &runtime_}) {}

  // Calls as a page of `window` would and waits for the answer.
  Answer call(std::string name, std::string_view payload = "{}", std::string window = "main") {
    return testing::call(dispatcher_, std::move(name), payload, std::move(window));
  }

 private:
  command::CommandDispatcher dispatcher_;
  // Declared after the dispatcher, so drained before it goes.
  support::TaskRuntime runtime_{4, 4};
};

}  // namespace zoz::testing
