/*
 * Checks rules that each row of the joined command table must keep, then calls greet through the
 * fixture's dispatcher to show that a row found by name really answers.
 */
#include "app/command_table.h"

#include <gtest/gtest.h>

#include <set>

#include "command/dispatcher.h"
#include "common/command_fixture.h"

namespace zoz::app {
namespace {
using command::kMaxCommandName;
using command::kMinCommandName;

TEST(CommandTable, HoldsUniqueWellFormedRowsStartingWithGreet) {
  auto table = command_table();
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table.front().name, "greet");
  std::set<std::string_view> names;
  for (const auto& row : table) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    // A key list shorter or longer than the row's arity fails here under the command's name.
    EXPECT_EQ(row.key_count, row.arity) << row.name;
    EXPECT_GE(row.name.size(), kMinCommandName);
    EXPECT_LE(row.name.size(), kMaxCommandName);
  }
}

TEST(CommandTable, GreetAnswersTheGreeting) {
  testing::CommandFixture f;
  EXPECT_EQ(f.call("greet", R"({"name":"世界"})").json(),
            "Hello, 世界! You've been greeted from C++!");
  EXPECT_EQ(f.call("greet", R"({"name":""})").json(), "Hello, ! You've been greeted from C++!");
  // Names are matched by exact case, so "Greet" is answered as an unknown command.
  EXPECT_EQ(f.call("Greet", R"({"name":""})").json(), "Command Greet not found");
}

}  // namespace
}  // namespace zoz::app
