// The plumbing of a service double as a program, for tests that drive the
// product from outside: the control API under /__control/ (JSON bodies in,
// JSON answers out) and the line the program prints before it serves.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "doubles/common/double_script.h"

namespace zoz::doubles {

// A control request's body: the JSON object it holds, else an empty object.
nlohmann::json control_body(const std::string& body);

// {"name": value, ...} of name-value pairs (a later name wins).
template <class Pairs>
nlohmann::json json_object_of(const Pairs& pairs) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, value] : pairs) out[name] = value;
  return out;
}

// Prints `ready` on one line, then waits until standard input closes (the
// test is done with the double).
void announce_and_serve(const nlohmann::json& ready);

// The control routes of one double, whose answers are `Answer`s (with an
// `Answer::json(value)`). Handlers of `post` take the JSON body or nothing,
// and return nothing (the answer is {"ok":true}), an Answer, or JSON.
template <class Answer>
class ControlApi {
 public:
  template <class Double>
  explicit ControlApi(Double& service)
      : add_([&service](const std::string& method, const std::string& name,
                        std::function<Answer(const nlohmann::json&)> handler) {
          service.route(method, kControlPrefix + name, [handler](const auto& request) {
            return handler(control_body(request.body));
          });
        }) {}

  template <class Handler>
  void post(const std::string& name, Handler handler) {
    add_("POST", name, [handler](const nlohmann::json& body) { return answer(handler, body); });
  }
  template <class Handler>
  void get(const std::string& name, Handler handler) {
    add_("GET", name, [handler](const nlohmann::json& body) { return answer(handler, body); });
  }

 private:
  template <class Handler>
  static Answer answer(const Handler& handler, const nlohmann::json& body) {
    if constexpr (std::is_invocable_v<const Handler&, const nlohmann::json&>) {
      return as_answer([&] { return handler(body); });
    } else {
      return as_answer(handler);
    }
  }
  template <class Call>
  static Answer as_answer(const Call& call) {
    using Result = std::invoke_result_t<const Call&>;
    if constexpr (std::is_void_v<Result>) {
      call();
      return Answer::json({{"ok", true}});
    } else if constexpr (std::is_same_v<Result, Answer>) {
      return call();
    } else {
      return Answer::json(call());
    }
  }

  std::function<void(const std::string&, const std::string&,
                     std::function<Answer(const nlohmann::json&)>)>
      add_;
};

}  // namespace zoz::doubles
