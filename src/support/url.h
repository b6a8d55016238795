// Addresses: parsing, query encoding and query edits.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zoz::support {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The parts of an absolute address, as libcurl's URL parser reads it.
// Scheme and host are lower-case; absent parts are empty.
struct ParsedUrl {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::string query;     // without "?", still percent-encoded
  std::string fragment;  // without "#"
};

// Nothing when the text is no absolute address with a host.
std::optional<ParsedUrl> parse_url(std::string_view text);

// The reference (absolute, or relative as in an HTML link or a playlist)
// resolved against the absolute address `base`, in libcurl's form; nothing
// when the base or the result does not parse or the reference holds a
// blank or control byte. Any scheme may result: callers check it.
std::optional<std::string> resolve_url_reference(std::string_view base, std::string_view reference);

// True for an absolute http or https address: the only schemes the system
// fetches from addresses that a service or a page supplies.
bool is_http_url(std::string_view text);

// application/x-www-form-urlencoded: letters, digits and "*-._" pass, a
// blank becomes "+", every other byte "%XX" (upper-case hexadecimal).
std::string form_urlencode(std::string_view text);
// "name=value&name=value" with both sides form-encoded.
std::string form_urlencode(const QueryPairs& pairs);

// Decodes "%XX" escapes and, when `plus_is_space`, "+" as a blank.
// Malformed escapes are kept as they are.
std::string percent_decode(std::string_view text, bool plus_is_space = true);

// Appends the pairs to the address's query (form-encoded), keeping its
// existing query and its fragment. Nothing when the address does not parse.
std::optional<std::string> append_query_pairs(std::string_view url, const QueryPairs& pairs);

// The decoded value of the first query parameter named `name` (compared
// after decoding); nothing when the address has no such parameter.
std::optional<std::string> query_parameter(std::string_view url, std::string_view name);

}  // namespace zoz::support
