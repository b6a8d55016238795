#include "app/command_table.h"

#include <gtest/gtest.h>

#include <set>

#include "app/runtime_state.h"
#include "command/dispatcher.h"
#include "common/answer_recorder.h"

namespace zoz::app {
namespace {
using command::CommandDispatcher;
using command::CommandEnv;
using command::kMaxCommandName;
using command::kMinCommandName;

TEST(CommandTable, HoldsUniqueWellFormedRowsStartingWithGreet) {
  auto table = command_table();
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table.front().name, "greet");
  std::set<std::string_view> names;
  for (const auto& row : table) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_EQ(row.key_count, row.arity) << row.name;
    EXPECT_GE(row.name.size(), kMinCommandName);
    EXPECT_LE(row.name.size(), kMaxCommandName);
  }
}

TEST(CommandTable, GreetAnswersTheGreeting) {
  RuntimeState state;
  CommandDispatcher dispatcher(
      command_table(), CommandEnv{state.area_states(), nullptr, &support::TaskRuntime::shared()});
  EXPECT_EQ(testing::call(dispatcher, "greet", R"({"name":"世界"})").json(),
            "Hello, 世界! You've been greeted from C++!");
  EXPECT_EQ(testing::call(dispatcher, "greet", R"({"name":""})").json(),
            "Hello, ! You've been greeted from C++!");
  EXPECT_EQ(testing::call(dispatcher, "Greet", R"({"name":""})").json(), "Command Greet not found");
}

}  // namespace
}  // namespace zoz::app
