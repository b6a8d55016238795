/*
 * Checks the JSON layer under the library's records, from single numbers and texts up to whole
 * records. Values go through JsonWriter and the exact bytes are compared, and several are read
 * back with JsonReader to show that nothing is lost on the way. The reading tests concentrate on
 * refusals: numbers out of range or in the wrong form, broken texts, excessive nesting, and
 * records with missing or repeated members. Each case builds a fresh reader, so a failure in one
 * cannot affect the next.
 */
#include "library/record_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "library/library_records.h"

namespace zoz::library {
namespace {

TEST(RecordJson, DoublesTakeTheirShortestRoundTripForm) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {8.0, "8.0"},   {7.25, "7.25"}, {0.1 + 0.2, "0.30000000000000004"},
      {-0.0, "-0.0"}, {1e21, "1e21"}, {1.5e-7, "1.5e-7"},
      {100.0, "100.0"},
  };
  for (const auto& c : cases) {
    // Whole values keep a fraction, as in 8.0, while 1e21 is written with an exponent and no
    // fraction.
    EXPECT_EQ(shortest_double_text(c.value), c.text);
    // It reads back to the same value.
    const std::string text = shortest_double_text(c.value);
    JsonReader in(text);
    double back = 0;
    ASSERT_TRUE(in.read_f64(back));
    // This comparison treats -0.0 and 0.0 as equal, so the sign of zero is held by the text check
    // above.
    EXPECT_EQ(back, c.value);
  }
  JsonWriter out(false);
  out.begin_array();
  // JSON has no form for infinity or NaN, so both become null.
  out.f64(std::numeric_limits<double>::infinity());
  out.f64(std::nan(""));
  out.f64(2.0);
  out.end_array();
  EXPECT_EQ(out.text(), "[null,null,2.0]");
}

TEST(RecordJson, TextsAreEscapedOnlyWhereJsonNeedsIt) {
  JsonWriter out(false);
  out.string("中文 \"q\" \\ / \n\t\b\f\r \x01 \x7f \xff end");
  // The slash and the byte 0x7f pass through unescaped. The stray 0xff is not UTF-8 and becomes
  // the three bytes of U+FFFD, so the text read back below differs from the input at that one
  // place.
  EXPECT_EQ(out.text(), "\"中文 \\\"q\\\" \\\\ / \\n\\t\\b\\f\\r \\u0001 \x7f \xEF\xBF\xBD end\"");
  JsonReader in(out.text());
  std::string back;
  ASSERT_TRUE(in.read_string(back));
  EXPECT_EQ(back, "中文 \"q\" \\ / \n\t\b\f\r \x01 \x7f \xEF\xBF\xBD end");
  // Escapes on the way in: a pair of surrogates, a lone one refused.
  JsonReader pair("\"\\ud83c\\udfac \\u4e2d\"");
  ASSERT_TRUE(pair.read_string(back));
  EXPECT_EQ(back, "🎬 中");
  JsonReader lone("\"\\ud83c x\"");
  EXPECT_FALSE(lone.read_string(back));
  EXPECT_TRUE(lone.failed());
  // A raw line break inside a text must be refused; it is valid only as an escape.
  JsonReader control("\"a\nb\"");
  EXPECT_FALSE(control.read_string(back));
}

TEST(RecordJson, ThePrettyFormIndentsTwoSpaces) {
  JsonWriter out(true);
  out.begin_object();
  out.key("a");
  out.begin_array();
  out.end_array();
  out.key("b");
  out.begin_object();
  out.end_object();
  out.key("c");
  out.begin_array();
  out.u64(1);
  out.i64(-2);
  out.end_array();
  out.end_object();
  // Empty containers stay closed on their key's line; only filled ones spread over several.
  EXPECT_EQ(out.text(), "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    -2\n  ]\n}");
}

TEST(RecordJson, NumbersAreReadStrictly) {
  auto u64 = [](const char* text) {
    JsonReader in(text);
    std::uint64_t value = 0;
    return in.read_u64(value) ? std::optional<std::uint64_t>(value) : std::nullopt;
  };
  EXPECT_EQ(u64("18446744073709551615"), 18446744073709551615u);
  // One more than the largest 64-bit value, which must be refused rather than wrap to 0.
  EXPECT_EQ(u64("18446744073709551616"), std::nullopt);
  EXPECT_EQ(u64("-1"), std::nullopt);
  // Whole values written with a fraction or an exponent do not count as integers.
  EXPECT_EQ(u64("1.0"), std::nullopt);
  EXPECT_EQ(u64("1e2"), std::nullopt);
  EXPECT_EQ(u64("0"), 0u);
  auto i64 = [](const char* text) {
    JsonReader in(text);
    std::int64_t value = 0;
    return in.read_i64(value) ? std::optional<std::int64_t>(value) : std::nullopt;
  };
  EXPECT_EQ(i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(i64("9223372036854775808"), std::nullopt);
  EXPECT_EQ(i64("-1.5"), std::nullopt);
  JsonReader leading_zero("01");
  std::uint64_t ignored = 0;
  EXPECT_FALSE(leading_zero.read_u64(ignored));
  EXPECT_TRUE(leading_zero.failed());
  // Beyond the largest double, about 1.8e308, and refused instead of read as infinity.
  JsonReader huge("1e400");
  double d = 0;
  EXPECT_FALSE(huge.read_f64(d));
}

TEST(RecordJson, NestingIsLimited) {
  // 128 levels are the deepest accepted. Wrapping the same text once more gives 129, which fails
  // with the depth fault.
  const std::string ok = std::string(128, '[') + std::string(128, ']');
  JsonReader fine(ok);
  EXPECT_TRUE(fine.skip_value());
  EXPECT_TRUE(fine.at_end());
  const std::string deep = "[" + ok + "]";
  JsonReader too_deep(deep);
  EXPECT_FALSE(too_deep.skip_value());
  EXPECT_EQ(too_deep.fault(), JsonReader::Fault::depth);
}

TEST(RecordJson, RecordsReadFromArraysOfTheirValues) {
  // A record may be an array of its values in member order or an object. The array needs all three
  // values, while the object may leave out the optional ones but not the name.
  auto person = read_record_list_text<LibraryPerson>(R"([["A","导演",null],{"name":"B"}])");
  ASSERT_TRUE(person);
  EXPECT_EQ(*person, (std::vector<LibraryPerson>{{"A", "导演", std::nullopt}, {"B", std::nullopt, std::nullopt}}));
  EXPECT_FALSE(read_record_list_text<LibraryPerson>(R"([["A","导演",null,1]])"));
  EXPECT_FALSE(read_record_list_text<LibraryPerson>(R"([["A"]])"));
  EXPECT_FALSE(read_record_list_text<LibraryPerson>(R"([{"name":"A","name":"B"}])"));
  EXPECT_FALSE(read_record_list_text<LibraryPerson>(R"([{"role":"x"}])"));
  EXPECT_FALSE(read_record_list_text<LibraryPerson>(R"([{"name":1}])"));
  EXPECT_EQ(record_json_text(LibraryPerson{"A", std::nullopt, "p"}),
            R"({"name":"A","role":null,"profileUrl":"p"})");
}

}  // namespace
}  // namespace zoz::library
