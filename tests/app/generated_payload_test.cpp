// Every command of the table called with generated hostile payloads: wrong
// types, out-of-range and non-finite numbers, deep nesting, invalid UTF-8,
// NUL bytes, long strings, payloads that are no object or no JSON. Each
// call must be answered exactly once, in bounded time, and the process
// must keep serving. Every service address points at a closed port, so
// that nothing leaves the machine and refusals come at once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "common/answer_recorder.h"
#include "common/command_fixture.h"
#include "common/env_guard.h"

namespace zoz::testing {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> hostile_values() {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += '[';
  for (int i = 0; i < 100000; ++i) deep += ']';
  return {
      "null",
      "true",
      "0",
      "-1",
      "1.5",
      "-0.0",
      "1e308",
      "-1e308",
      "9223372036854775807",
      "9223372036854775808",
      "-9223372036854775809",
      "18446744073709551616",
      "\"\"",
      "\"   \"",
      "\"a\\u0000b\"",
      "\"\\ud800\"",
      "\"\xFF\xFE\xC3\"",
      "\"../../../../etc/passwd\"",
      "\"" + std::string(1 << 20, 'x') + "\"",
      "[]",
      "[\"x\", 1, null]",
      "{}",
      "{\"id\": {\"id\": []}}",
      deep,
  };
}

std::vector<std::string> whole_payloads() {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "{\"a\":";
  deep += "1";
  for (int i = 0; i < 100000; ++i) deep += '}';
  return {"", "{", "null", "[]", "\"text\"", "7", "{}", "{\"\xFF\": 1}", deep};
}

TEST(GeneratedPayloads, EveryCommandAnswersEveryCallExactlyOnce) {
  EnvGuard env;
  close_services(env);
  CommandFixture::Options options;
  options.shared_runtime = true;
  CommandFixture fixture(options);

  const std::vector<std::string> values = hostile_values();
  const std::vector<std::string> wholes = whole_payloads();
  std::size_t calls = 0;
  for (const command::CommandRow& row : app::command_table()) {
    if (row.name == "exit_application") continue;  // it ends the loop by design
    std::vector<std::string> payloads = wholes;
    for (std::size_t k = 0; k < row.key_count; ++k) {
      for (const std::string& value : values)
        payloads.push_back("{\"" + std::string(row.keys[k]) + "\": " + value + "}");
    }
    // Every key at once with one kind of value.
    for (const std::string& value : values) {
      if (value.size() > 4096 || row.key_count == 0) continue;
      std::string all = "{";
      for (std::size_t k = 0; k < row.key_count; ++k)
        all += (k ? ", \"" : "\"") + std::string(row.keys[k]) + "\": " + value;
      payloads.push_back(all + "}");
    }
    std::vector<std::shared_ptr<AnswerSlot>> slots;
    for (const std::string& payload : payloads) {
      TestCall test_call = make_call(std::string(row.name), payload);
      slots.push_back(test_call.slot);
      command::handle_invocation(fixture.dispatcher(), std::move(test_call.invocation));
    }
    auto deadline = std::chrono::steady_clock::now() + 30s;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      Answer answer = slots[i]->wait(std::max(left, 1ms));
      ASSERT_NE(answer.kind, Answer::Kind::none)
          << row.name << " left unanswered: " << payloads[i].substr(0, 120);
    }
    calls += slots.size();
    // Settled once, and not again afterwards.
    for (std::size_t i = 0; i < slots.size(); ++i)
      ASSERT_EQ(slots[i]->current().count, 1) << row.name << ": " << payloads[i].substr(0, 120);
  }
  EXPECT_GT(calls, 1000u);
  // Still serving.
  Answer greeting = fixture.call("greet", R"({"name":"after"})");
  EXPECT_EQ(greeting.text, "\"Hello, after! You've been greeted from C++!\"");
}

}  // namespace
}  // namespace zoz::testing
