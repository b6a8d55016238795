#include "app/app_commands.h"

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "app/runtime_state.h"
#include "command/dispatcher.h"
#include "common/answer_recorder.h"
#include "common/recording_app.h"

namespace zoz::app {
namespace {

class ShellCommandsTest : public ::testing::Test {
 protected:
  RuntimeState state;
  testing::RecordingApp app;
  command::CommandDispatcher dispatcher{
      command_table(),
      command::CommandEnv{state.area_states(), &app, &support::TaskRuntime::shared()}};
};

TEST_F(ShellCommandsTest, GreetAnswersTheNameUnchanged) {
  auto answer = testing::call(dispatcher, "greet", R"({"name":""})");
  EXPECT_EQ(answer.kind, testing::Answer::Kind::resolved);
  EXPECT_EQ(answer.json(), "Hello, ! You've been greeted from C++!");
  EXPECT_EQ(testing::call(dispatcher, "greet", R"({"name":"小明 | x"})").json(),
            "Hello, 小明 | x! You've been greeted from C++!");
}

TEST_F(ShellCommandsTest, ExitApplicationEndsTheLoopWithZeroAndAnswersNull) {
  auto answer = testing::call(dispatcher, "exit_application", "{}");
  EXPECT_EQ(answer.kind, testing::Answer::Kind::resolved);
  EXPECT_EQ(answer.text, "null");
  EXPECT_EQ(app.exit_code(), 0);
}

TEST_F(ShellCommandsTest, TakeOpenArgumentsThroughTheDispatcher) {
  state.pending_open_arguments.lock().value()->assign({"/a.mkv", "b|c"});
  EXPECT_EQ(testing::call(dispatcher, "take_open_arguments", "{}").text, R"(["/a.mkv","b|c"])");
  EXPECT_EQ(testing::call(dispatcher, "take_open_arguments", "{}").text, "[]");
}

TEST_F(ShellCommandsTest, CapabilityCommandAnswersTheRecordInKeyOrder) {
  auto answer = testing::call(dispatcher, "get_ai_subtitle_capability", "{}");
  ASSERT_EQ(answer.kind, testing::Answer::Kind::resolved);
  EXPECT_TRUE(answer.text.starts_with(R"({"available":)")) << answer.text;
  EXPECT_NE(answer.text.find(R"(,"message":")"), std::string::npos);
}

TEST_F(ShellCommandsTest, UnknownNameIsNotFound) {
  auto answer = testing::call(dispatcher, "nope_not_here", "{}");
  EXPECT_EQ(answer.kind, testing::Answer::Kind::rejected);
  EXPECT_EQ(answer.json(), "Command nope_not_here not found");
}

}  // namespace
}  // namespace zoz::app
