/*
 * Calls commands by name with JSON argument text through the shared fixture and checks whether
 * each one resolves or rejects, and with what answer; answer.text is the raw JSON reply,
 * answer.json() the parsed value.
 */
#include "app/command_bodies.h"

#include <gtest/gtest.h>

#include "common/command_fixture.h"

namespace zoz::app {
namespace {

using AppCommandsTest = zoz::testing::CommandTest;

TEST_F(AppCommandsTest, GreetAnswersTheNameUnchanged) {
  auto answer = call("greet", R"({"name":""})");
  EXPECT_EQ(answer.kind, testing::Answer::Kind::resolved);
  EXPECT_EQ(answer.json(), "Hello, ! You've been greeted from C++!");
  EXPECT_EQ(call("greet", R"({"name":"小明 | x"})").json(),
            "Hello, 小明 | x! You've been greeted from C++!");
}

TEST_F(AppCommandsTest, ExitApplicationEndsTheLoopWithZeroAndAnswersNull) {
  auto answer = call("exit_application", "{}");
  EXPECT_EQ(answer.kind, testing::Answer::Kind::resolved);
  EXPECT_EQ(answer.text, "null");
  EXPECT_EQ(app().exit_code(), 0);
}

TEST_F(AppCommandsTest, TakeOpenArgumentsThroughTheDispatcher) {
  // Whatever lock() returns is a temporary that ends with this statement, so it is not held while
  // the command below runs.
  state().pending_open_arguments.lock().value()->assign({"/a.mkv", "b|c"});
  EXPECT_EQ(call("take_open_arguments", "{}").text, R"(["/a.mkv","b|c"])");
  // The first call emptied the list, so the second gets an empty array and not the same paths
  // again.
  EXPECT_EQ(call("take_open_arguments", "{}").text, "[]");
}

TEST_F(AppCommandsTest, CapabilityCommandAnswersTheRecordInKeyOrder) {
  auto answer = call("get_ai_subtitle_capability", "{}");
  ASSERT_EQ(answer.kind, testing::Answer::Kind::resolved);
  // Only the leading key is pinned; either value passes.
  EXPECT_TRUE(answer.text.starts_with(R"({"available":)")) << answer.text;
  EXPECT_NE(answer.text.find(R"(,"message":")"), std::string::npos);
}

TEST_F(AppCommandsTest, UnknownNameIsNotFound) {
  auto answer = call("nope_not_here", "{}");
  EXPECT_EQ(answer.kind, testing::Answer::Kind::rejected);
  EXPECT_EQ(answer.json(), "Command nope_not_here not found");
}

}  // namespace
}  // namespace zoz::app
