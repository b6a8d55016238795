/*
 * Pins down the contracts of the text helpers: UTF-8 checking and repair, trimming, lowercasing,
 * hex output and strict decimal parsing. The larger tests walk a table of inputs and expected
 * results, with std::nullopt marking text a parser must refuse. They use EXPECT rather than ASSERT
 * checks, so one failing row doesn't hide the rows after it, and the failure message carries the
 * input. The tests share no state and can run in any order.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace zoz::support {
namespace {

TEST(Utf8, Validity) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain", true},
      {"中文字幕", true},
      {"\xF0\x9F\x8E\xAC", true},   // U+1F3AC
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xFF", false},
      {"a\x80", false},
  };
  // Every row also goes through the repair, so its output must pass the validity check whether the
  // input was valid or not. Failures print the text as hex because the invalid rows hold bytes
  // that may not display.
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(is_valid_utf8(text), valid) << hex_encode(text);
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(text)));
  }
  // One stray byte becomes one U+FFFD (EF BF BD). The literals are split because a hex escape
  // takes in every hex digit that follows: "\xFFb" would be a single escape, not FF and then the
  // letter b.
  EXPECT_EQ(to_valid_utf8("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  // Counts code points, not bytes: 1 + 3 + 4 bytes give a length of 3.
  EXPECT_EQ(utf8_length("a中\xF0\x9F\x8E\xAC"), 3u);
  // Shown for a person: each stray byte as \xNN, the text around it kept.
  EXPECT_EQ(escape_invalid_utf8("/媒体/caf\xE9 \xC3.mkv"), "/媒体/caf\\xE9 \\xC3.mkv");
  // An encoded surrogate has the shape of a three-byte sequence, yet each of its bytes is escaped
  // separately.
  EXPECT_EQ(escape_invalid_utf8("\xED\xA0\x80"), "\\xED\\xA0\\x80");
  EXPECT_EQ(escape_invalid_utf8("中文"), "中文");
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim("  \t\n x y \r\n"), "x y");
  EXPECT_EQ(trim("\xE3\x80\x80全角\xE3\x80\x80"), "全角");  // U+3000
  EXPECT_EQ(trim("\xC2\xA0nbsp\xC2\xA0"), "nbsp");          // U+00A0
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim("\xE4\xB8\xAD"), "中");  // a non-space ending in a continuation byte
  EXPECT_EQ(trim_start("  a "), "a ");
  EXPECT_EQ(trim_end("  a "), "  a");
}

TEST(Ascii, LowercaseTouchesOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lowercase("MKV Ä"), "mkv Ä");
  EXPECT_TRUE(ascii_iequals("FLAC", "flac"));
  // The comparison ignores case only; a trailing space still makes the texts differ.
  EXPECT_FALSE(ascii_iequals("flac ", "flac"));
}

TEST(Unicode, LowercaseFollowsUnicodeWhateverTheLocale) {
  EXPECT_EQ(unicode_lowercase("MKV Ä АБВ ＡＢ Ω 简体"), "mkv ä абв ａｂ ω 简体");
  // Invalid input is repaired on the way, with the same replacement that to_valid_utf8 gives.
  EXPECT_EQ(unicode_lowercase("a\xff"), "a\xEF\xBF\xBD");
  EXPECT_EQ(unicode_lowercase(""), "");
}

TEST(Hex, SixteenDigitsWithLeadingZeros) {
  EXPECT_EQ(hex16(0), "0000000000000000");
  EXPECT_EQ(hex16(0xABCULL), "0000000000000abc");
  EXPECT_EQ(hex_encode("\x01\xFF"), "01ff");
}

TEST(Decimal, SignedSixtyFourBitsAndNothingElse) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // The limits are tested one step to each side. kMin's magnitude is one more than kMax, so
  // parsing a positive int64 and then negating it would lose kMin. 18446744073709551616 is 2^64,
  // which would wrap to 0 in an unsigned 64-bit accumulator. The last row passes its length
  // explicitly to keep the NUL; without it the string would be just "1" and would parse.
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"0", 0},
      {"42", 42},
      {"007", 7},
      {"-0", 0},
      {"+0", 0},
      {"+17", 17},
      {"-17", -17},
      {"9223372036854775807", kMax},
      {"+9223372036854775807", kMax},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"-18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {"++1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"- 1", std::nullopt},
      {"1 2", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"12a", std::nullopt},
      {"\xef\xbc\x91", std::nullopt},  // a full-width digit
      {std::string("1\0", 2), std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_decimal_i64(text), expected) << '"' << text << '"';
  }
}

// The unsigned readers: the decimal one takes a "+", the digits-only one
// (HTTP lengths and byte positions) takes nothing but digits.
TEST(Decimal, UnsignedSixtyFourBitsWithAndWithoutTheSign) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // One input with the result expected from each reader, so that their differences show side by
  // side.
  struct Case {
    std::string text;
    std::optional<std::uint64_t> decimal;
    std::optional<std::uint64_t> digits;
  };
  // Overflow depends on the value, not the number of digits: kMax behind a long run of zeros is
  // still accepted. A minus sign is refused even for "-0", which the signed reader takes as 0.
  const Case cases[] = {
      {"0", 0, 0},
      {"007", 7, 7},
      {"+17", 17, std::nullopt},
      {"+0", 0, std::nullopt},
      {"-0", std::nullopt, std::nullopt},
      {"18446744073709551615", kMax, kMax},
      {"00000000000000000000018446744073709551615", kMax, kMax},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"99999999999999999999", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"1,2", std::nullopt, std::nullopt},
      {"\xef\xbc\x91", std::nullopt, std::nullopt},  // a full-width digit
      {std::string("1\0", 2), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_decimal_u64(c.text), c.decimal) << '"' << c.text << '"';
    EXPECT_EQ(parse_digits_u64(c.text), c.digits) << '"' << c.text << '"';
  }
}

// A setting's whole seconds: digits only, 1 to 999,999,999, white space
// around them allowed.
TEST(Decimal, WholeSecondsOfASetting) {
  // Here the digit count matters as well as the value: "000000001" has nine digits and gives 1,
  // while "0000000001" has ten and is refused. The nine-digit maximum also fits a 32-bit long.
  // Surrounding white space doesn't count towards the nine, and includes Unicode spaces.
  const std::pair<std::string, std::optional<long>> cases[] = {
      {"1", 1},
      {" 30\t", 30},
      {"\xe3\x80\x80" "60" "\xe3\x80\x80", 60},  // ideographic spaces
      {"999999999", 999999999},
      {"000000001", 1},
      {"1000000000", std::nullopt},
      {"0000000001", std::nullopt},
      {"0", std::nullopt},
      {"+5", std::nullopt},
      {"-5", std::nullopt},
      {"5s", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) {
    EXPECT_EQ(parse_whole_seconds(text), seconds) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace zoz::support
