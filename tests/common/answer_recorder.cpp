/*
 * Turns the callbacks of a dispatched call into a result that a test can wait for. `make_call`
 * hands the responder and the test the same `AnswerSlot`; the responder settles it, possibly from
 * another thread, and `wait` blocks until then. The first answer is kept, and later ones only
 * raise the count.
 */
#include "common/answer_recorder.h"

#include <stdexcept>

#include "command/payload.h"

namespace zoz::testing {

support::Json Answer::json() const {
  auto parsed = support::parse_json(text);
  // Throws because a returned null would look like the valid answer `null`. An unsettled call,
  // whose text is empty, ends here too.
  if (!parsed) throw std::runtime_error("answer is not JSON: " + text);
  return std::move(parsed).value();
}

void AnswerSlot::settle(Answer::Kind kind, std::string text, std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  if (answer_.count++ == 0) {
    answer_.kind = kind;
    answer_.text = std::move(text);
    answer_.bytes = std::move(bytes);
  }
  settled_.notify_all();
}

Answer AnswerSlot::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate covers an answer that came before the wait as well as spurious wake-ups. After a
  // time-out the copy has kind `none` and count 0.
  settled_.wait_for(lock, timeout, [&] { return answer_.count > 0; });
  return answer_;
}

Answer AnswerSlot::current() {
  std::lock_guard lock(mutex_);
  return answer_;
}

void RecordingResponder::resolve(std::string json_text) {
  slot_->settle(Answer::Kind::resolved, std::move(json_text), {});
}
void RecordingResponder::resolve_bytes(std::vector<std::uint8_t> bytes) {
  slot_->settle(Answer::Kind::resolved_bytes, {}, std::move(bytes));
}
void RecordingResponder::reject(std::string json_text) {
  slot_->settle(Answer::Kind::rejected, std::move(json_text), {});
}

TestCall make_call(std::string name, std::string_view payload_json, std::string label) {
  auto slot = std::make_shared<AnswerSlot>();
  command::Invocation invocation;
  invocation.command = std::move(name);
  invocation.payload = command::payload_from_json_text(payload_json);
  invocation.webview = command::CallingWebview{std::move(label), true};
  invocation.responder = std::make_unique<RecordingResponder>(slot);
  return TestCall{std::move(invocation), slot};
}

Answer call(command::CommandDispatcher& dispatcher, std::string name, std::string_view payload_json,
            std::string label) {
  auto test_call = make_call(std::move(name), payload_json, std::move(label));
  command::handle_invocation(dispatcher, std::move(test_call.invocation));
  return test_call.slot->wait();
}

}  // namespace zoz::testing
