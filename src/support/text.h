// Text helpers shared by every subsystem. Texts are UTF-8 byte strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zoz::support {

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);
// The length of the well-formed UTF-8 sequence that begins the text, or 0
// (also for an empty text).
std::size_t utf8_sequence_length(std::string_view text);

// Replaces every ill-formed sequence by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Shows bytes that may not be UTF-8 (a file name of the system): each byte
// of an ill-formed sequence as \xNN, everything else as it is.
std::string escape_invalid_utf8(std::string_view text);

// Whether the scalar has the Unicode White_Space property.
bool is_white_space(char32_t c);

// Removes Unicode white space (the White_Space property) at both ends.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Lowers A to Z only; every other byte stays as it is.
std::string ascii_lowercase(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);
// Lowers every letter by the Unicode simple lower-case mapping (Ä -> ä,
// А -> а, Ａ -> ａ); ill-formed sequences become U+FFFD.
std::string unicode_lowercase(std::string_view text);

// Lower-case hexadecimal of the bytes.
std::string hex_encode(std::string_view bytes);
// `value` as exactly 16 lower-case hexadecimal digits.
std::string hex16(std::uint64_t value);

// Decodes one UTF-8 scalar at `pos`, advancing it; ill-formed input yields
// U+FFFD and advances by one byte.
char32_t next_code_point(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t code_point);

// Number of Unicode scalars.
std::size_t utf8_length(std::string_view text);

// A signed 64-bit decimal: an optional "+" or "-" and at least one digit,
// nothing else (no blanks); none on any other character or beyond 64 bits.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text);
// An unsigned 64-bit decimal: an optional "+" and at least one digit,
// nothing else (no blanks); none on any other character or beyond 64 bits.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);
// The same without the sign: at least one digit and nothing else, as HTTP
// writes its lengths and byte positions.
std::optional<std::uint64_t> parse_digits_u64(std::string_view text);
// Whole seconds of a setting (a time limit from the environment): 1 to
// 999,999,999 in digits only, Unicode white space around them allowed;
// none for anything else.
std::optional<long> parse_whole_seconds(std::string_view text);

}  // namespace zoz::support
