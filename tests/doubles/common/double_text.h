// Text helpers the service doubles share: random tokens, form decoding and
// header-name comparison.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace zoz::doubles {

// `bytes` random bytes as lower-case hexadecimal (twice as many digits).
std::string random_hex(std::size_t bytes);
// application/x-www-form-urlencoded: "+" is a blank, "%XX" a byte;
// malformed escapes stay as they are.
std::string form_decode(const std::string& text);
// "a=1&b=2" into decoded pairs (a name without "=" gets the empty value).
void parse_pairs(const std::string& text, std::multimap<std::string, std::string>& out);
// Equal but for ASCII case.
bool iequals(const std::string& a, const std::string& b);

}  // namespace zoz::doubles
