/*
 * Pins down the JSON layer from the outside: text is parsed and written back for a byte
 * comparison, or a parsed value is decoded into a typed variable and the error text compared.
 * Parsing gives a result that is empty on bad text, so a test asserts it or calls value().
 * Decoding has the opposite sense: decode_json_value returns an error and an empty result means
 * success, which is why good reads appear under ASSERT_FALSE. A parsed Json writes its names
 * sorted, while an OrderedJson keeps the order in which members were added.
 */
#include "support/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/command_error.h"

namespace zoz::support {
namespace {

TEST(JsonOrder, ParsedObjectsAreWrittenInByteOrderOfTheirNames) {
  auto parsed = parse_json(R"({"zeta":1,"Alpha":2,"alpha":{"b":1,"a":2},"中文":3,"_":4})");
  ASSERT_TRUE(parsed);
  // Capitals sort before lower case, ASCII before the UTF-8 bytes of 中.
  EXPECT_EQ(write_json(*parsed), R"({"Alpha":2,"_":4,"alpha":{"a":2,"b":1},"zeta":1,"中文":3})");
}

// The member mid holds a parsed value, so its own names are sorted, x before y, although the
// record around it keeps zeta first.
TEST(JsonOrder, RecordsKeepTheirDeclaredOrder) {
  OrderedJson record = OrderedJson::object();
  record["zeta"] = 1;
  record["alpha"] = 2;
  record["mid"] = parse_json(R"({"y":1,"x":2})").value();
  EXPECT_EQ(write_json(record), R"({"zeta":1,"alpha":2,"mid":{"x":2,"y":1}})");
}

TEST(JsonWrite, PrettyUsesTwoSpaces) {
  OrderedJson record = {{"a", 1}, {"b", {1, 2}}};
  EXPECT_EQ(write_json_pretty(record), "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ]\n}");
}

TEST(JsonWrite, InvalidUtf8IsReplacedNotThrown) {
  // 0xFF and 0xFE cannot start a UTF-8 sequence, so each becomes its own U+FFFD, EF BF BD in
  // bytes.
  Json value = std::string("ok\xff\xfe");
  EXPECT_EQ(write_json(value), "\"ok\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

TEST(JsonParse, RefusesBadInputWithoutThrowing) {
  // The limit is inclusive: kMaxJsonDepth open brackets parse and one more is refused.
  const std::string deep_ok = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  const std::string too_deep =
      std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  EXPECT_TRUE(parse_json(deep_ok));
  EXPECT_FALSE(parse_json(too_deep));
  EXPECT_FALSE(parse_json(std::string(1'000'000, '{')));
  EXPECT_FALSE(parse_json("\"\xc3\x28\""));  // invalid UTF-8 inside a string
  EXPECT_FALSE(parse_json("\"\\ud800\""));   // lone surrogate escape
  EXPECT_FALSE(parse_json("{\"a\":1} x"));
  EXPECT_FALSE(parse_json(""));
  // Brackets inside strings do not count as nesting.
  EXPECT_TRUE(parse_json("\"" + std::string(10'000, '[') + "\""));
  // The escaped quote keeps the string open, so the bracket after it is still text. Blanks and
  // line breaks around the document are allowed.
  EXPECT_TRUE(parse_json(" {\"a\":\"\\\"[\"} \n"));
}

TEST(JsonParse, ARepeatedKeyKeepsItsLastOrFirstValue) {
  // A dropped value's own objects, and objects closed before a repeat, do
  // not confuse which keys each object has named.
  const std::string text =
      R"({"a":{"b":1},"o":{"a":2,"k":[{"d":1,"d":2}]},"a":{"c":{"d":1,"d":2}},"e":{"d":5},"o":0})";
  // Keeping the last value, the second a replaces {"b":1}, o ends as 0 and the inner d as 2.
  EXPECT_EQ(write_json(parse_json(text).value()),
            R"({"a":{"c":{"d":2}},"e":{"d":5},"o":0})");
  // Keeping the first, a stays {"b":1} and o stays the object, in whose list d keeps 1.
  EXPECT_EQ(write_json(parse_json(text, RepeatedKeys::keep_first).value()),
            R"({"a":{"b":1},"e":{"d":5},"o":{"a":2,"k":[{"d":1}]}})");
  // Keeping the first value lifts neither the depth limit nor the refusal of trailing text.
  EXPECT_FALSE(parse_json(std::string(kMaxJsonDepth + 1, '['), RepeatedKeys::keep_first));
  EXPECT_FALSE(parse_json(R"({"a":1,"a":2} x)", RepeatedKeys::keep_first));
}

// Each flag says whether decoding into that width must succeed, so a row shows where a value stops
// fitting.
struct IntegerCase {
  const char* json;
  bool int32_ok;
  bool int64_ok;
  bool uint64_ok;
};

TEST(JsonDecode, IntegersAcceptOnlyJsonIntegersInRange) {
  // The rows sit on both sides of the limits: 2147483647 fits a signed 32-bit integer and
  // 2147483648 does not. 1.0 and 1e2 are whole in value but refused, because the written form of
  // the number counts.
  const IntegerCase cases[] = {
      {"0", true, true, true},
      {"-1", true, true, false},
      {"2147483647", true, true, true},
      {"2147483648", false, true, true},
      {"-2147483648", true, true, false},
      {"-2147483649", false, true, false},
      {"9223372036854775807", false, true, true},
      {"9223372036854775808", false, false, true},
      {"-9223372036854775808", false, true, false},
      {"-9223372036854775809", false, false, false},
      {"18446744073709551615", false, false, true},
      {"18446744073709551616", false, false, false},
      {"1.5", false, false, false},
      {"1.0", false, false, false},
      {"1e2", false, false, false},
      {"\"12\"", false, false, false},
      {"true", false, false, false},
      {"null", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Json value = parse_json(c.json).value();
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    // An error converts to true, so the negation gives accepted, which is what the flags hold.
    EXPECT_EQ(!decode_json_value(value, i32), c.int32_ok);
    EXPECT_EQ(!decode_json_value(value, i64), c.int64_ok);
    EXPECT_EQ(!decode_json_value(value, u64), c.uint64_ok);
  }
  std::int64_t max = 0;
  // The largest int64 has no exact double, so a detour through floating point would change the
  // number here.
  ASSERT_FALSE(decode_json_value(parse_json("9223372036854775807").value(), max));
  EXPECT_EQ(max, std::numeric_limits<std::int64_t>::max());
}

TEST(JsonDecode, MismatchDescribesWhatWasFoundAndExpected) {
  double d = 0;
  auto error = decode_json_value(Json("1280"), d);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "invalid type: string \"1280\", expected a number");
  std::int64_t i = 0;
  // A number of the right kind but out of range is an invalid value; the wrong kind of value is an
  // invalid type.
  error = decode_json_value(parse_json("9223372036854775808").value(), i);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "invalid value: integer 9223372036854775808, expected a 64-bit signed integer");
  std::vector<std::string> list;
  // The error is about the element, not the list: 2 is reported against the expected string.
  error = decode_json_value(parse_json(R"(["a", 2])").value(), list);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "invalid type: integer 2, expected a string");
}

TEST(JsonDecode, FloatIsTheNearest32BitValueAndDoubleIsExact) {
  float f = 0;
  double d = 0;
  Json value = parse_json("0.1").value();
  ASSERT_FALSE(decode_json_value(value, f));
  ASSERT_FALSE(decode_json_value(value, d));
  EXPECT_EQ(f, 0.1f);
  EXPECT_EQ(d, 0.1);
  // 16777217 is 2^24 + 1, the first whole number a float cannot hold. It lies halfway between
  // 16777216 and 16777218 and rounds to the even neighbour.
  ASSERT_FALSE(decode_json_value(parse_json("16777217").value(), f));
  EXPECT_EQ(f, 16777216.0f);
  std::vector<float> bands;
  ASSERT_FALSE(decode_json_value(parse_json("[1, -2.5, 0.1]").value(), bands));
  EXPECT_EQ(bands, (std::vector<float>{1.0f, -2.5f, 0.1f}));
  EXPECT_TRUE(decode_json_value(parse_json("[1, \"x\"]").value(), bands));
}

TEST(JsonDecode, OptionalTakesNullAsNothing) {
  // Starts with a value, so null has to clear it and not merely leave it alone.
  std::optional<std::string> text = "old";
  ASSERT_FALSE(decode_json_value(Json(nullptr), text));
  EXPECT_FALSE(text.has_value());
  ASSERT_FALSE(decode_json_value(Json("x"), text));
  EXPECT_EQ(text, "x");
  EXPECT_TRUE(decode_json_value(Json(3), text));
}

TEST(CommandErrorJson, MembersInOrderAndTextEscaped) {
  // Quotes, backslashes and the newline must be escaped, while the Chinese text passes through as
  // UTF-8.
  const std::string detail = "路径 \"C:\\媒体\\a.mkv\" 无法读取\n";
  auto error =
      new_flagged_command_error("client_state_read_failed", "客户端状态读取失败：" + detail, true);
  std::string text = write_json(serialize_command_error(error));
  EXPECT_EQ(text,
            "{\"code\":\"client_state_read_failed\",\"message\":\"客户端状态读取失败：路径 "
            "\\\"C:\\\\媒体\\\\a.mkv\\\" 无法读取\\n\",\"retryable\":true}");
  // It reads back as exactly the three members.
  Json back = parse_json(text).value();
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back["message"], error.message);
  EXPECT_TRUE(back["retryable"].is_boolean());
  EXPECT_EQ(write_json(serialize_command_error({"x_failed", "", false})),
            R"({"code":"x_failed","message":"","retryable":false})");
}

}  // namespace
}  // namespace zoz::support
