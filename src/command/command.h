// The generic handler that decodes a row's arguments, runs its body and
// answers the call, and the context a body receives.
//
// A row is written as
//   row<&commands::body>("name", Mode::sync, kState | kWindow, {"keyA", "keyB"})
// where `body` is a one-line adapter in the area's `commands` namespace
//   CommandResult<R> body(const CommandContext&, A a, B b)
// that hands its arguments, and what it takes of the context, to the
// area's logic, and returns what the logic returns. The state it takes is
// the area's own, reached by its type:
// `context.area<cloudqel::CloudState>()` (see area_states.h).
// The argument types come from the body's parameters and each is decoded by
// `decode_json_value` (records by their field tables, support/record.h);
// `std::optional<T>` marks an optional argument.
// The answer is R, written by the runner and by nothing else:
//   - a record, a list of them, an optional one (none is null), a text, a
//     number, a boolean: by its codec, records by their field tables
//     (`print_json`), or by the record's own `json_text` where its area
//     writes its records in a form of its own (see WritesOwnJsonText);
//   - void (`CommandResult<void>`): null;
//   - `Bytes`: a byte payload;
//   - `StoredJson<R>`: the text of a record R as a store already holds it;
//   - `support::Json`: JSON the page itself stored (its client state).
// `answer_type<R>()` names the answer for the table's readers, and
// `answer_record<R>()` gives the record it names, whose fields they print.
// An event's row (`event<Payload>(name)`) names its payload the same way.
#pragma once

#include <array>
#include <concepts>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "command/area_states.h"
#include "command/command_row.h"
#include "command/invocation.h"
#include "platform/app_handle.h"
#include "support/command_error.h"
#include "support/json.h"
#include "support/record.h"
#include "support/task_runtime.h"

namespace zoz::command {

using support::CommandError;
using support::CommandResult;

// The text of a record `Record` as a store holds it, answered as it is
// (a snapshot the store keeps written): nothing reads it on the way.
template <class Record>
struct StoredJson {
  std::string text;
};

// What the dispatcher hands to every handler.
struct CommandEnv {
  AreaStates states;
  platform::AppHandle* app = nullptr;
  support::TaskRuntime* runtime = nullptr;
};

class CommandContext {
 public:
  CommandContext(const CommandEnv& env, const CallingWebview& webview)
      : env_(env), webview_(webview) {}

  // The state of one area, by its type.
  template <class State>
  State& area() const {
    return env_.states.get<State>();
  }
  // Every area's state, for an area that hands the lookup on to another
  // area's code (the frame capture of local media).
  const AreaStates& areas() const { return env_.states; }
  platform::AppHandle& app() const { return *env_.app; }
  support::TaskRuntime& runtime() const { return *env_.runtime; }
  // The label of the calling window ("main", "player-1", ...).
  const std::string& window_label() const { return webview_.label; }

 private:
  const CommandEnv& env_;
  const CallingWebview& webview_;
};

inline constexpr std::string_view kNotWebviewWindow = "current webview is not a WebviewWindow";

// "invalid args `key` for command `name`: detail"
std::string argument_error_text(std::string_view name, std::string_view key,
                                std::string_view detail);

// The answer to a body that escaped by an exception: an error object, so the
// page is never left waiting.
CommandError unexpected_failure(std::string_view name, const char* what);

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_command_result : std::false_type {};
template <class T>
struct is_command_result<support::Result<T, CommandError>> : std::true_type {
  using inner = T;
};

template <class F>
struct body_traits;
template <class R, class... A>
struct body_traits<R (*)(const CommandContext&, A...)> {
  using result = R;
  using args = std::tuple<std::decay_t<A>...>;
  static constexpr std::size_t arity = sizeof...(A);
};

// Decodes the argument `key` into `out`; on failure answers the call with
// the argument error and returns false.
template <class T>
bool decode_argument(Invocation& invocation, const CommandRow& row, std::string_view key, T& out) {
  auto failed = [&](std::string_view detail) {
    invocation.reject_with_text(argument_error_text(row.name, key, detail));
    return false;
  };
  if (std::holds_alternative<Bytes>(invocation.payload)) {
    return failed("command " + std::string(row.name) + " expected a value for key " +
                  std::string(key) + " but the IPC call used a bytes payload");
  }
  const support::Json* member =
      support::find_member(std::get<support::Json>(invocation.payload), key);
  if (member == nullptr) {
    if constexpr (is_optional<T>::value) {
      out.reset();
      return true;
    } else {
      return failed("command " + std::string(row.name) + " missing required key " +
                    std::string(key));
    }
  }
  using support::decode_json_value;
  if (auto error = decode_json_value(*member, out)) return failed(*error);
  return true;
}

// A record whose area writes its records in a form of its own (the video
// and music libraries name support::store_form::json_text, whose stores
// repair bytes that are not UTF-8 one by one) gives a function
// `std::string json_text(const T&)` found by argument lookup; lists and
// optionals of it are written around it.
template <class T>
concept WritesOwnJsonText = requires(const T& value) {
  { json_text(value) } -> std::same_as<std::string>;
};

template <class T>
struct is_stored_json : std::false_type {};
template <class R>
struct is_stored_json<StoredJson<R>> : std::true_type {
  using record = R;
};

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
struct lists_own_json_text : std::false_type {};
template <class T, class A>
requires WritesOwnJsonText<T>
struct lists_own_json_text<std::vector<T, A>> : std::true_type {
};

template <class T>
std::string answer_text(const T& value) {
  if constexpr (WritesOwnJsonText<T>) {
    return json_text(value);
  } else if constexpr (is_optional<T>::value) {
    return value ? answer_text(*value) : std::string("null");
  } else if constexpr (lists_own_json_text<T>::value) {
    std::string text = "[";
    for (const auto& item : value) {
      if (text.size() > 1) text += ',';
      text += json_text(item);
    }
    text += ']';
    return text;
  } else {
    static_assert(!std::is_same_v<T, support::OrderedJson>,
                  "a command answers a typed value, not a JSON tree it built");
    support::JsonWriter out;
    support::print_json(out, value);
    return out.take();
  }
}

template <class T>
void answer_success(Invocation& invocation, T&& value) {
  using V = std::decay_t<T>;
  if constexpr (std::is_same_v<V, Bytes>) {
    invocation.resolve_bytes(std::move(value.data));
  } else if constexpr (is_stored_json<V>::value) {
    invocation.resolve(std::move(value.text));
  } else {
    invocation.resolve(answer_text(value));
  }
}

// The name of a command's answer as the table's readers see it: a record's
// table name, "T[]" for a list, "T | null" for an optional, "null" for
// none, "string", "boolean", "number", "bytes".
template <class T>
std::string answer_type() {
  if constexpr (std::is_void_v<T>) {
    return "null";
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return "bytes";
  } else if constexpr (is_stored_json<T>::value) {
    return answer_type<typename is_stored_json<T>::record>();
  } else if constexpr (requires { typename T::answered_as; }) {
    // A value that shares a record's parts and is written as that record.
    return answer_type<typename T::answered_as>();
  } else if constexpr (is_optional<T>::value) {
    return answer_type<typename T::value_type>() + " | null";
  } else if constexpr (is_vector<T>::value) {
    return answer_type<typename T::value_type>() + "[]";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "number";
  } else if constexpr (std::is_same_v<T, support::Json>) {
    return "JSON";
  } else {
    return std::string(support::record_detail::layout_of<T>().name());
  }
}

// The record an answer of type T names (itself, or its list's or
// optional's element), or null.
template <class T>
const support::RecordLayout* answer_record() {
  if constexpr (std::is_void_v<T> || std::is_same_v<T, Bytes> || std::is_same_v<T, std::string> ||
                std::is_arithmetic_v<T> || std::is_same_v<T, support::Json>) {
    return nullptr;
  } else if constexpr (is_stored_json<T>::value) {
    return answer_record<typename is_stored_json<T>::record>();
  } else if constexpr (requires { typename T::answered_as; }) {
    return answer_record<typename T::answered_as>();
  } else if constexpr (is_optional<T>::value || is_vector<T>::value) {
    return answer_record<typename T::value_type>();
  } else {
    return &support::record_detail::layout_of<T>();
  }
}

template <auto Body, std::size_t... I>
void run_body(Invocation& invocation, const CommandEnv& env, const CommandRow& row,
              std::index_sequence<I...>) {
  using traits = body_traits<decltype(Body)>;
  static_assert(is_command_result<typename traits::result>::value,
                "a command body returns CommandResult<T>");
  if ((row.context & kWindow) && !invocation.webview.is_webview_window) {
    invocation.reject_with_text(kNotWebviewWindow);
    return;
  }
  typename traits::args args{};
  // Decoding stops at the first argument that fails.
  bool decoded = (decode_argument(invocation, row, row.keys[I], std::get<I>(args)) && ...);
  if (!decoded) return;
  CommandContext context(env, invocation.webview);
  auto result = Body(context, std::move(std::get<I>(args))...);
  if (result) {
    if constexpr (std::is_void_v<typename traits::result::value_type>) {
      invocation.resolve("null");
    } else {
      answer_success(invocation, std::move(result).value());
    }
  } else {
    invocation.reject(support::write_json(support::serialize_command_error(result.error())));
  }
}

template <auto Body>
void run_row(Invocation& invocation, const CommandEnv& env, const CommandRow& row) {
  using traits = body_traits<decltype(Body)>;
  try {
    run_body<Body>(invocation, env, row, std::make_index_sequence<traits::arity>{});
  } catch (const std::exception& error) {
    invocation.reject(support::write_json(
        support::serialize_command_error(unexpected_failure(row.name, error.what()))));
  } catch (...) {
    invocation.reject(support::write_json(
        support::serialize_command_error(unexpected_failure(row.name, nullptr))));
  }
}

}  // namespace detail

// The text a command answering `value` sends: what the runner writes (for
// the tests that fix the answers' bytes).
template <class T>
std::string answer_json(const T& value) {
  return detail::answer_text(value);
}

template <auto Body>
constexpr CommandRow row(std::string_view name, Mode mode, unsigned context,
                         std::initializer_list<std::string_view> keys = {}) {
  CommandRow made{
      name,
      mode,
      context,
      {},
      keys.size(),
      detail::body_traits<decltype(Body)>::arity,
      &detail::run_row<Body>,
      &detail::answer_type<typename detail::body_traits<decltype(Body)>::result::value_type>,
      &detail::answer_record<typename detail::body_traits<decltype(Body)>::result::value_type>};
  std::size_t i = 0;
  for (auto key : keys) {
    if (i < made.keys.size()) made.keys[i] = key;
    ++i;
  }
  return made;
}

// The row of an event whose payload is a `Payload` (void for none), written
// by its codec as an answer is.
template <class Payload>
constexpr EventRow event(std::string_view name) {
  return EventRow{name, &detail::answer_type<Payload>, &detail::answer_record<Payload>};
}

}  // namespace zoz::command
