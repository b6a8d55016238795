/*
 * Runs the real dispatcher over a small table of commands and checks what a caller gets back. A
 * payload text becomes an invocation, the dispatcher finds the row by name, decodes the arguments
 * by their keys, and runs the body in the row's mode; the answer lands in a slot the test waits
 * on. Replies that are records are written through their `record_table`, while `decode_json_value`
 * reads a record argument. A test that uses `slow_async` must set `release_async` before it
 * dispatches and open the latch before it waits for the answer. The death test covers tables that
 * are refused while the dispatcher is being built.
 */
#include "command/dispatcher.h"

#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <optional>
#include <set>

#include "command/payload.h"
#include "common/answer_recorder.h"
#include "support/guarded.h"
#include "support/text.h"

namespace zoz::command {
namespace {
using support::Json;
using support::OrderedJson;
using testing::Answer;

// A record argument read by its own reader.
struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The decoding templates come from headers included above, so they can find this reader only by
// argument-dependent lookup through `Size`; it has to stay in the same namespace. No value means
// success. An error holds only the reason, and the caller puts the argument and command names in
// front of it.
support::DecodeError decode_json_value(const Json& value, Size& out) {
  if (!value.is_object())
    return "invalid type: " + support::describe_json_value(value) + ", expected a size record";
  // Field pointers let one loop read both members in a fixed order, so `width` is reported first
  // when both are absent. An error leaves earlier fields written: `{"width":1}` sets `width` to 1
  // and then returns the missing `height`.
  for (auto [key, field] : {std::pair{"width", &out.width}, std::pair{"height", &out.height}}) {
    const Json* member = support::find_member(value, key);
    if (!member) return std::string("missing field `") + key + "`";
    if (auto error = support::decode_json_value(*member, *field)) return error;
  }
  return std::nullopt;
}

// Answers, written by their tables in field order.
struct Reply {
  // `zeta` stands before `alpha`, so a writer that sorted its keys would not give
  // `{"zeta":"z","alpha":7}`.
  std::string zeta;
  std::int64_t alpha;
};
// The tag carries nothing but the type, which lets each record select its own overload. The static
// table is built on the first call, and the returned reference stays valid after it.
const support::RecordTable<Reply>& record_table(support::RecordTag<Reply>) {
  using support::field;
  static const support::RecordTable<Reply> table(
      "Reply", {field<&Reply::zeta>("zeta"), field<&Reply::alpha>("alpha")});
  return table;
}

struct EchoedScalars {
  std::string text;
  bool flag = false;
  double number = 0;
  float single = 0;
  std::int32_t small = 0;
  std::int64_t big = 0;
  std::uint64_t count = 0;
};
const support::RecordTable<EchoedScalars>& record_table(support::RecordTag<EchoedScalars>) {
  using support::field;
  using E = EchoedScalars;
  // The order of this list is the order of the members in the answer, whatever order the payload
  // had.
  static const support::RecordTable<E> table(
      "EchoedScalars",
      {field<&E::text>("text"), field<&E::flag>("flag"), field<&E::number>("number"),
       field<&E::single>("single"), field<&E::small>("small"), field<&E::big>("big"),
       field<&E::count>("count")});
  return table;
}

// Empty fields are written as null and not left out, so the answer has both keys even for the
// payload `{}`.
struct EchoedOptionals {
  std::optional<std::string> text;
  std::optional<std::int64_t> id;
};
const support::RecordTable<EchoedOptionals>& record_table(support::RecordTag<EchoedOptionals>) {
  using support::field;
  using E = EchoedOptionals;
  static const support::RecordTable<E> table("EchoedOptionals",
                                             {field<&E::text>("text"), field<&E::id>("id")});
  return table;
}

// Parameters pair with the keys of the row by position, so this order and the one in `kTestRows`
// must change together. Start-up compares the number of keys, but C++ gives it no parameter names
// to compare, so two swapped keys would go unnoticed there.
CommandResult<EchoedScalars> echo_all(const CommandContext&, std::string text, bool flag,
                                      double number, float single, std::int32_t small,
                                      std::int64_t big, std::uint64_t count) {
  return EchoedScalars{text, flag, number, single, small, big, count};
}

CommandResult<EchoedOptionals> echo_optional(const CommandContext&, std::optional<std::string> text,
                                             std::optional<std::int64_t> id) {
  return EchoedOptionals{text, id};
}

CommandResult<Json> echo_lists(const CommandContext&, std::vector<std::string> names,
                               std::vector<float> bands, Json any, Size size) {
  // A plain `Json` object sorts its keys, so the answer begins with `any` and has `height` before
  // `width`, unlike the record tables.
  return Json{{"names", names},
              {"bands", bands},
              {"any", any},
              {"size", {{"width", size.width}, {"height", size.height}}}};
}

CommandResult<Reply> record_reply(const CommandContext&) {
  return Reply{"z", 7};
}

CommandResult<std::optional<Reply>> maybe_reply(const CommandContext&, bool present) {
  // An empty optional is a successful answer, written as null, and not a failure.
  if (!present) return std::nullopt;
  return Reply{"y", -1};
}

CommandResult<std::vector<Reply>> replies(const CommandContext&, std::int32_t count) {
  std::vector<Reply> out;
  // The index becomes `alpha`, so 2 gives the values 0 and 1. Zero or a negative count never
  // enters the loop and gives an empty list.
  for (std::int32_t i = 0; i < count; ++i) out.push_back(Reply{"r", i});
  return out;
}

CommandResult<void> no_result(const CommandContext&) {
  // The empty braces mean success without a value; the caller receives the text `null`.
  return {};
}

CommandResult<Bytes> byte_result(const CommandContext&) {
  // A zero byte and 255, which never occurs in UTF-8, would not come through a detour over text
  // unchanged.
  return Bytes{{'P', 'Q', 0, 255}};
}

CommandResult<void> always_fails(const CommandContext&, std::string detail) {
  // The last argument becomes `retryable` in the error object. The detail is appended as it is,
  // and quotes and backslashes in it are escaped when the object is written.
  return support::new_flagged_command_error("playback_core_unavailable",
                                            "ZoziveDed Core 不可用：" + detail, true);
}

CommandResult<void> throws(const CommandContext&) {
  // The exception must not escape from the task: the caller still gets one rejection, with the
  // code `command_failed`.
  throw std::runtime_error("boom");
}

// The index is decoded but not used. It gives the command an argument that can be wrong, which is
// what lets a test see whether the window or the arguments are checked first.
CommandResult<std::string> window_label(const CommandContext& context, std::int32_t) {
  return context.window_label();
}

// Points to a latch on the stack of the running test. Each body that waits on it has to finish
// before that test returns, so the tests collect the answers of their `slow_async` calls before
// they end.
std::latch* release_async = nullptr;
CommandResult<std::string> slow_async(const CommandContext&, std::string name) {
  // A latch stays open once it reaches zero, so a single `count_down` frees every waiting body,
  // and bodies that start later pass straight through.
  release_async->wait();
  return "late " + name;
}

// An area's state, reached by its type.
struct PendingNames : support::Guarded<std::vector<std::string>> {};

CommandResult<bool> uses_state(const CommandContext& context) {
  // Needs a `PendingNames` among the area states, which the fixture adds. The death test passes
  // empty states, and so its rows name only bodies that use none.
  auto pending = context.area<PendingNames>().lock();
  return pending.has_value();
}

// Keys are given for the parameters after the context, in their order: `window_label` takes two
// parameters but has one key. The failing and the throwing body are both async, so their
// rejections come out of a task.
const CommandRow kTestRows[] = {
    row<&echo_all>("echo_all", Mode::sync, kNone,
                   {"text", "flag", "number", "single", "small", "big", "count"}),
    row<&echo_optional>("echo_optional", Mode::sync, kNone, {"text", "id"}),
    row<&echo_lists>("echo_lists", Mode::sync, kNone, {"names", "bands", "any", "size"}),
    row<&record_reply>("record_reply", Mode::sync, kNone),
    row<&maybe_reply>("maybe_reply", Mode::sync, kNone, {"present"}),
    row<&replies>("replies", Mode::sync, kNone, {"count"}),
    row<&no_result>("no_result", Mode::sync, kNone),
    row<&byte_result>("byte_result", Mode::sync, kNone),
    row<&always_fails>("always_fails", Mode::async, kNone, {"detail"}),
    row<&throws>("throws", Mode::async, kNone),
    row<&window_label>("window_label", Mode::sync, kWindow, {"index"}),
    row<&slow_async>("slow_async", Mode::async, kNone, {"name"}),
    row<&uses_state>("uses_state", Mode::sync, kState),
};

class DispatcherTest : public ::testing::Test {
 protected:
  // Members are built in the order of declaration, and the initializer of the dispatcher uses both
  // this state and the runtime, so they have to come before it.
  PendingNames names;
  support::TaskRuntime runtime{8, 4};
  CommandDispatcher dispatcher{kTestRows, CommandEnv{AreaStates().add(names), nullptr, &runtime}};

  Answer call(std::string name, std::string_view payload, std::string label = "main") {
    return testing::call(dispatcher, std::move(name), payload, std::move(label));
  }
  // Checks for exactly one rejection and returns its message. An argument error is a JSON string
  // and comes back without its quotes, while an error object comes back as its JSON text. A call
  // that was never settled has an empty text, which makes `json` throw.
  std::string rejection(std::string name, std::string_view payload) {
    Answer answer = call(std::move(name), payload);
    EXPECT_EQ(answer.kind, Answer::Kind::rejected) << answer.text;
    EXPECT_EQ(answer.count, 1);
    auto json = answer.json();
    return json.is_string() ? json.get<std::string>() : answer.text;
  }
};

TEST_F(DispatcherTest, DecodesEveryScalarTypeInTableOrder) {
  // The keys come in reverse order and `extra` matches no parameter; it is ignored. The integers
  // are the limits of their types, 2^64 - 1, 2^63 - 1 and -2^31, and a detour through `double`
  // would round the two large ones.
  Answer answer = call("echo_all", R"({"count":18446744073709551615,"big":9223372036854775807,
      "small":-2147483648,"single":0.1,"number":0.1,"flag":true,"text":"中文","extra":[1]})");
  ASSERT_EQ(answer.kind, Answer::Kind::resolved) << answer.text;
  // The same 0.1 is read as `double` and as `float`. The nearest `float` lies slightly above it,
  // which shows as 0.10000000149011612 once it is widened for writing.
  EXPECT_EQ(answer.text,
            R"({"text":"中文","flag":true,"number":0.1,"single":0.10000000149011612,)"
            R"("small":-2147483648,"big":9223372036854775807,"count":18446744073709551615})");
}

struct ArgumentCase {
  const char* name;
  const char* payload;
  // Null stands for a call that has to succeed.
  const char* expected;
};

TEST_F(DispatcherTest, ArgumentErrorsNameTheKeyAndTheCommand) {
  const char* full = R"("flag":true,"number":1,"single":1,"small":1,"big":1,"count":1)";
  // Puts one member in front of six valid ones, so that only this member can be at fault.
  auto with = [&](const std::string& first) { return "{" + first + "," + full + "}"; };
  // The cases keep `c_str()` pointers, so each payload built at run time needs a named string that
  // lives as long as `cases`; a temporary would leave a dangling pointer.
  const std::string wrong_type = with(R"("text":5)");
  // Ends at `small`, the argument at fault. The absent `big` and `count` are not reported, because
  // decoding never gets to them.
  const std::string fraction = R"({"text":"a","flag":true,"number":1,"single":1,"small":1.5})";
  // One more than the largest signed 64-bit integer, 2^63 - 1. It is still an integer, so the
  // error speaks of an invalid value and not of an invalid type, as it does for the count of -1.
  const std::string big_over =
      R"({"text":"a","flag":true,"number":1,"single":1,"small":1,"big":9223372036854775808})";
  const std::string negative_count =
      R"({"text":"a","flag":true,"number":1,"single":1,"small":1,"big":1,"count":-1})";
  // 1e3 is a whole number, but the exponent makes it a floating point value to the parser, so it
  // is refused by type and shown as 1000.0.
  const std::string exponent =
      R"({"text":"a","flag":true,"number":1,"single":1,"small":1,"big":1e3})";
  const ArgumentCase cases[] = {
      {"echo_all", wrong_type.c_str(),
       "invalid args `text` for command `echo_all`: invalid type: integer 5, expected a string"},
      {"echo_all", "{}",
       "invalid args `text` for command `echo_all`: command echo_all missing required key text"},
      {"echo_all", R"({"text":null})",
       "invalid args `text` for command `echo_all`: invalid type: null, expected a string"},
      // A first bad argument stops decoding: `flag` is never looked at.
      {"echo_all", R"({"text":"1280","flag":"yes"})",
       "invalid args `flag` for command `echo_all`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"echo_all", R"({"text":"a","flag":true,"number":"1280","single":"x"})",
       "invalid args `number` for command `echo_all`: invalid type: string \"1280\", expected a "
       "number"},
      {"echo_all", fraction.c_str(),
       "invalid args `small` for command `echo_all`: invalid type: floating point 1.5, expected "
       "a 32-bit signed integer"},
      {"echo_all", big_over.c_str(),
       "invalid args `big` for command `echo_all`: invalid value: integer 9223372036854775808, "
       "expected a 64-bit signed integer"},
      {"echo_all", exponent.c_str(),
       "invalid args `big` for command `echo_all`: invalid type: floating point 1000.0, expected "
       "a 64-bit signed integer"},
      {"echo_all", negative_count.c_str(),
       "invalid args `count` for command `echo_all`: invalid value: integer -1, expected a "
       "64-bit unsigned integer"},
      // A payload that is no object has no members.
      {"echo_optional", "[1,2]", nullptr},
      {"echo_all", "[\"text\"]",
       "invalid args `text` for command `echo_all`: command echo_all missing required key text"},
      {"echo_all", "\"\xff\"",
       "invalid args `text` for command `echo_all`: command echo_all missing required key text"},
      {"echo_lists", R"({"names":["a",1]})",
       "invalid args `names` for command `echo_lists`: invalid type: integer 1, expected a "
       "string"},
      {"echo_lists", R"({"names":[],"bands":[1,"2"]})",
       "invalid args `bands` for command `echo_lists`: invalid type: string \"2\", expected a "
       "number"},
      {"echo_lists", R"({"names":[],"bands":[],"any":null,"size":{"width":1}})",
       "invalid args `size` for command `echo_lists`: missing field `height`"},
      {"echo_lists", R"({"names":[],"bands":[],"any":null,"size":{"width":1,"height":"2"}})",
       "invalid args `size` for command `echo_lists`: invalid type: string \"2\", expected a "
       "32-bit signed integer"},
      {"always_fails", "{}",
       "invalid args `detail` for command `always_fails`: command always_fails missing required "
       "key detail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    if (c.expected == nullptr) {
      // The payload `[1,2]` supplies no keys, and since both parameters of `echo_optional` may be
      // absent, the call resolves.
      EXPECT_EQ(call(c.name, c.payload).kind, Answer::Kind::resolved);
    } else {
      EXPECT_EQ(rejection(c.name, c.payload), c.expected);
    }
  }
}

TEST_F(DispatcherTest, NullOptionalIsTheSameAsLeftOut) {
  EXPECT_EQ(call("echo_optional", R"({"text":null,"id":null})").text, R"({"text":null,"id":null})");
  EXPECT_EQ(call("echo_optional", "{}").text, R"({"text":null,"id":null})");
  EXPECT_EQ(call("echo_optional", R"({"id":-9223372036854775808})").text,
            R"({"text":null,"id":-9223372036854775808})");
  // Optional covers absence and null only; a value of the wrong type is an error and is not turned
  // into an empty optional.
  EXPECT_EQ(rejection("echo_optional", R"({"text":1})"),
            "invalid args `text` for command `echo_optional`: invalid type: integer 1, expected a "
            "string");
}

TEST_F(DispatcherTest, BytePayloadFailsEveryJsonArgument) {
  auto test_call = testing::make_call("echo_optional", "{}");
  // The payload is replaced afterwards because `make_call` builds its payload from JSON text.
  test_call.invocation.payload = Bytes{{1, 2, 3}};
  // Only the invocation is moved away. The test keeps its slot, which the responder inside the
  // invocation shares.
  handle_invocation(dispatcher, std::move(test_call.invocation));
  Answer answer = test_call.slot->wait();
  ASSERT_EQ(answer.kind, Answer::Kind::rejected);
  // Although `text` is optional, bytes do not count as an absent key: the call is rejected at its
  // first argument.
  EXPECT_EQ(answer.json(),
            "invalid args `text` for command `echo_optional`: command echo_optional expected a "
            "value for key text but the IPC call used a bytes payload");
  // A command without JSON arguments never looks at the payload.
  auto no_args = testing::make_call("no_result", "{}");
  no_args.invocation.payload = Bytes{{1}};
  handle_invocation(dispatcher, std::move(no_args.invocation));
  EXPECT_EQ(no_args.slot->wait().text, "null");
}

TEST_F(DispatcherTest, ResultsAreWrittenByTheirKind) {
  Answer lists = call("echo_lists", R"({"names":["b","a"],"bands":[0.5],
      "any":{"y":[true],"x":null},"size":{"height":2,"width":1}})");
  EXPECT_EQ(lists.text, R"({"any":{"x":null,"y":[true]},"bands":[0.5],"names":["b","a"],)"
                        R"("size":{"height":2,"width":1}})");
  EXPECT_EQ(call("record_reply", "{}").text, R"({"zeta":"z","alpha":7})");
  EXPECT_EQ(call("no_result", "{}").text, "null");
  Answer bytes = call("byte_result", "{}");
  ASSERT_EQ(bytes.kind, Answer::Kind::resolved_bytes);
  EXPECT_EQ(bytes.bytes, (std::vector<std::uint8_t>{'P', 'Q', 0, 255}));
  EXPECT_EQ(call("uses_state", "{}").text, "true");
}

TEST_F(DispatcherTest, OptionalsAndListsOfRecordsAreWrittenByTheirTables) {
  EXPECT_EQ(call("maybe_reply", R"({"present":true})").text, R"({"zeta":"y","alpha":-1})");
  EXPECT_EQ(call("maybe_reply", R"({"present":false})").text, "null");
  EXPECT_EQ(call("replies", R"({"count":2})").text,
            R"([{"zeta":"r","alpha":0},{"zeta":"r","alpha":1}])");
  EXPECT_EQ(call("replies", R"({"count":0})").text, "[]");
}

TEST(DispatcherAnswers, EachRowNamesWhatItAnswers) {
  std::map<std::string, std::string> named;
  // The names come straight from the rows, without a dispatcher, and follow the return type of
  // each body: an optional adds `| null`, a vector adds `[]`, and `void` gives `null`.
  for (const CommandRow& row : kTestRows) named[std::string(row.name)] = row.answer_type();
  EXPECT_EQ(named.at("record_reply"), "Reply");
  EXPECT_EQ(named.at("maybe_reply"), "Reply | null");
  EXPECT_EQ(named.at("replies"), "Reply[]");
  EXPECT_EQ(named.at("echo_all"), "EchoedScalars");
  EXPECT_EQ(named.at("echo_lists"), "JSON");
  EXPECT_EQ(named.at("no_result"), "null");
  EXPECT_EQ(named.at("byte_result"), "bytes");
  EXPECT_EQ(named.at("window_label"), "string");
  EXPECT_EQ(named.at("uses_state"), "boolean");
}

TEST_F(DispatcherTest, BodyFailureRejectsWithTheErrorObject) {
  // The detail decodes to `"C:\x"` with its quotes. Writing the error object escapes them and the
  // backslash again, so the expected message shows the same escapes as the payload.
  Answer answer = call("always_fails", R"({"detail":"\"C:\\x\""})");
  ASSERT_EQ(answer.kind, Answer::Kind::rejected);
  EXPECT_EQ(
      answer.text,
      R"({"code":"playback_core_unavailable","message":"ZoziveDed Core 不可用：\"C:\\x\"","retryable":true})");
  Answer thrown = call("throws", "{}");
  ASSERT_EQ(thrown.kind, Answer::Kind::rejected);
  EXPECT_EQ(thrown.count, 1);
  EXPECT_EQ(thrown.json()["code"], "command_failed");
}

TEST_F(DispatcherTest, UnknownNamesAreNotFound) {
  // Lookup is exact: case, blanks, prefixes and shortened names all miss. The name of 38
  // characters is as long as the one the death test sees refused as too long, so no served table
  // can hold it.
  const std::string names[] = {
      "Echo_all", "echo_all ", " echo_all",          "my_echo_all", "echo_al",
      "",         "echo",      std::string(38, 'e'), "\xff\xfe",    "plugin:echo_all"};
  for (const std::string& name : names) {
    EXPECT_EQ(dispatcher.find(name), nullptr);
    Answer answer = call(name, "{}");
    ASSERT_EQ(answer.kind, Answer::Kind::rejected);
    EXPECT_EQ(answer.count, 1);
    // The name is repeated in a JSON answer, which has to be UTF-8. The bytes `\xff\xfe` are not,
    // so the expected text is built through `to_valid_utf8`.
    EXPECT_EQ(answer.json(), support::to_valid_utf8("Command " + name + " not found"));
  }
}

TEST_F(DispatcherTest, WindowContextIsCheckedBeforeArguments) {
  EXPECT_EQ(call("window_label", R"({"index":1})", "player-2").text, "\"player-2\"");
  // This call has two faults, an index of the wrong type and, from the next line on, a caller that
  // is no webview window. The single message shows which check comes first.
  auto test_call = testing::make_call("window_label", R"({"index":"bad"})", "player-1");
  test_call.invocation.webview.is_webview_window = false;
  handle_invocation(dispatcher, std::move(test_call.invocation));
  EXPECT_EQ(test_call.slot->wait().json(), "current webview is not a WebviewWindow");
}

TEST_F(DispatcherTest, AsyncAnswerArrivesAfterDispatchReturned) {
  std::latch release(1);
  release_async = &release;
  auto test_call = testing::make_call("slow_async", R"({"name":"x"})");
  // Called directly and not through `handle_invocation`, so that the return value can be checked
  // while the body is still held.
  EXPECT_TRUE(dispatcher.dispatch_command(test_call.invocation));
  // The body cannot pass the closed latch, so a count of 0 here does not depend on timing.
  EXPECT_EQ(test_call.slot->current().count, 0);
  release.count_down();
  Answer answer = test_call.slot->wait();
  EXPECT_EQ(answer.text, "\"late x\"");
  EXPECT_EQ(answer.count, 1);
  // The argument error of an async command comes from its task as well.
  EXPECT_EQ(rejection("slow_async", "{}"),
            "invalid args `name` for command `slow_async`: command slow_async missing required "
            "key name");
}

TEST_F(DispatcherTest, ManyConcurrentCallsAreEachAnsweredOnce) {
  std::latch release(1);
  release_async = &release;
  std::vector<testing::TestCall> calls;
  for (int i = 0; i < 50; ++i) {
    // Odd calls wait on the latch and even ones fail, 25 of each, so held and failing commands
    // overlap on one runtime. One payload serves both, as each command ignores the key of the
    // other.
    calls.push_back(
        testing::make_call(i % 2 ? "slow_async" : "always_fails", R"({"name":"n","detail":"d"})"));
    handle_invocation(dispatcher, std::move(calls.back().invocation));
  }
  // Has to come before the waits, or each `slow_async` call would keep its wait going until the
  // time-out.
  release.count_down();
  for (auto& c : calls) EXPECT_EQ(c.slot->wait().count, 1);
}

// A table the dispatcher cannot serve stops the program at start-up, naming
// the row, before any call could reach the wrong body.
TEST(DispatcherDeathTest, RefusesABadTableAtStartUp) {
  // This style runs the test program anew for each death check. A plain fork would carry over only
  // the calling thread, without the other threads of the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    std::vector<CommandRow> rows;
    // Matched as a regular expression against the error output of the child process, so part of
    // the message is enough.
    const char* message;
  };
  // The repeated name is in the first and third rows, so comparing neighbours in table order would
  // miss it. `nope` with 4 characters is too short, while `throws` with 6 is served from
  // `kTestRows`; the long name has 38.
  const std::vector<Case> cases = {
      {"a name twice",
       {row<&no_result>("no_result", Mode::sync, kNone),
        row<&record_reply>("record_reply", Mode::sync, kNone),
        row<&byte_result>("no_result", Mode::sync, kNone)},
       "no_result name repeated"},
      {"fewer keys than arguments",
       {row<&echo_optional>("echo_optional", Mode::sync, kNone, {"text"})},
       "echo_optional argument keys do not match the body"},
      {"more keys than arguments",
       {row<&no_result>("no_result", Mode::sync, kNone, {"extra"})},
       "no_result argument keys do not match the body"},
      {"a name too short",
       {row<&no_result>("nope", Mode::sync, kNone)},
       "nope name length out of range"},
      {"a name too long",
       {row<&no_result>("a_name_of_thirty_eight_characters_xxxx", Mode::sync, kNone)},
       "name length out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Building the dispatcher is all it does, since the table must be refused before any call.
    // Both objects are made inside the lambda, so this happens in the child process that is
    // expected to die.
    const auto serve = [&c] {
      support::TaskRuntime runtime(1, 1);
      CommandDispatcher dispatcher(c.rows, CommandEnv{AreaStates(), nullptr, &runtime});
    };
    EXPECT_DEATH(serve(), c.message);
  }
  // The same rows without the fault are served.
  support::TaskRuntime runtime{1, 1};
  const std::vector<CommandRow> good = {
      row<&no_result>("no_result", Mode::sync, kNone),
      row<&echo_optional>("echo_optional", Mode::sync, kNone, {"text", "id"})};
  CommandDispatcher dispatcher{good, CommandEnv{AreaStates(), nullptr, &runtime}};
  EXPECT_EQ(testing::call(dispatcher, "no_result", "{}").text, "null");
}

}  // namespace
}  // namespace zoz::command
