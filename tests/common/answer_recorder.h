// A responder for tests: records how a call was settled and how often, and
// lets a test wait for the answer of an asynchronous command.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "command/dispatcher.h"
#include "command/invocation.h"
#include "support/json.h"

namespace zoz::testing {

struct Answer {
  enum class Kind { none, resolved, resolved_bytes, rejected };
  Kind kind = Kind::none;
  std::string text;  // the JSON text of a resolution or rejection
  std::vector<std::uint8_t> bytes;
  int count = 0;  // how many times the call was settled

  support::Json json() const;
};

class AnswerSlot {
 public:
  void settle(Answer::Kind kind, std::string text, std::vector<std::uint8_t> bytes);
  // Waits up to `timeout` for the first answer; returns a copy.
  Answer wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  Answer current();

 private:
  std::mutex mutex_;
  std::condition_variable settled_;
  Answer answer_;
};

class RecordingResponder final : public command::Responder {
 public:
  explicit RecordingResponder(std::shared_ptr<AnswerSlot> slot) : slot_(std::move(slot)) {}
  void resolve(std::string json_text) override;
  void resolve_bytes(std::vector<std::uint8_t> bytes) override;
  void reject(std::string json_text) override;

 private:
  std::shared_ptr<AnswerSlot> slot_;
};

// An invocation of `name` with a JSON payload text (parsed as a shell
// parses it) from the window `label`, and the slot its answer lands in.
struct TestCall {
  command::Invocation invocation;
  std::shared_ptr<AnswerSlot> slot;
};
TestCall make_call(std::string name, std::string_view payload_json, std::string label = "main");

// Dispatches through `handle_invocation` and waits for the answer.
Answer call(command::CommandDispatcher& dispatcher, std::string name, std::string_view payload_json,
            std::string label = "main");

}  // namespace zoz::testing
