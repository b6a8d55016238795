/*
 * Builds the header text that accompanies a playback address and decides which addresses belong to
 * the service. Headers are gathered in a map keyed by lowercased name, defaults first and the
 * answer's values over them, and every insertion passes the same checks before the map is written
 * out as lines. The account cookie never enters that map through these functions' own defaults; it
 * is appended to a finished block, after the address has been judged.
 */
#include "cloudqel/playback_headers.h"

#include "cloudqel/cloud_response.h"
#include "cloudqel/cloud_services.h"
#include "cloudqel/cloud_state.h"
#include "support/text.h"
#include "support/url.h"

namespace zoz::cloudqel {
namespace {

using support::Json;

// Narrower than what HTTP allows in a header name: "X_Token" is refused because of its underscore.
bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The length 3 is given because the set ends in a NUL; built from the bare literal, the view would
// stop before it. A line break let through here would start a further header line in the finished
// block.
bool has_line_break_or_nul(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A text as it is, an integer of the signed range as decimal text.
std::optional<std::string> header_text(const Json& value) {
  return json_value_to_text(value);
}

void merge_header_object(PlaybackHeaderMap& map, const Json& object) {
  for (const auto& [key, member] : object.items()) {
    if (auto text = header_text(member)) insert_playback_header(map, key, *text);
  }
}

void merge_header_lines(PlaybackHeaderMap& map, std::string_view text) {
  std::size_t start = 0;
  // The start may equal the size, after a final line break or for an empty text; that pass sees an
  // empty line and then leaves through the break below.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      insert_playback_header(map, line.substr(0, colon), line.substr(colon + 1));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

}  // namespace

// A later insertion replaces an earlier one whatever the case of its name, and its spelling is the
// one written out. A bad name or an empty or broken value is ignored, so an answer can override a
// default header but cannot blank it.
void insert_playback_header(PlaybackHeaderMap& map, std::string_view name, std::string_view value) {
  name = support::trim(name);
  value = support::trim(value);
  if (!is_header_name(name) || value.empty() || has_line_break_or_nul(value)) return;
  map[support::ascii_lowercase(name)] = PlaybackHeader{std::string(name), std::string(value)};
}

void merge_header_value(PlaybackHeaderMap& map, const Json& value) {
  if (value.is_object()) {
    merge_header_object(map, value);
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    // JSON is tried first because its text contains colons too and would otherwise be cut up as
    // header lines. Text that is not a JSON object is read line by line.
    auto parsed = support::parse_json(text);
    if (parsed && parsed->is_object()) {
      merge_header_object(map, *parsed);
    } else {
      merge_header_lines(map, text);
    }
  }
}

PlaybackHeaderMap default_playback_headers(const CloudServices& services) {
  PlaybackHeaderMap map;
  insert_playback_header(map, "User-Agent", kBrowserUserAgent);
  insert_playback_header(map, "Referer", services.web_origin);
  return map;
}

// Later steps win: the defaults, then the header members in the order listed, then the single
// fields. A "user_agent" field thus overrides a User-Agent inside "headers", and "userAgent"
// overrides both. A null object gives just the defaults.
std::string cloud_playback_headers(const CloudServices& services, const Json* object) {
  PlaybackHeaderMap map = default_playback_headers(services);
  if (object != nullptr && object->is_object()) {
    for (const char* key : {"headers", "header", "required_headers", "requiredHeaders"}) {
      if (const Json* member = support::find_member(*object, key)) merge_header_value(map, *member);
    }
    auto named = [&](const char* key, const char* header) {
      if (const Json* member = support::find_member(*object, key)) {
        if (auto text = header_text(*member)) insert_playback_header(map, header, *text);
      }
    };
    named("user_agent", "User-Agent");
    named("userAgent", "User-Agent");
    named("referer", "Referer");
    named("referrer", "Referer");
  }
  return format_header_block(map);
}

std::string format_header_block(const PlaybackHeaderMap& map) {
  std::string block;
  for (const auto& [lower, header] : map) {
    block += header.name;
    block += ": ";
    block += header.value;
    block += "\r\n";
  }
  return block;
}

// A cookie that is empty or holds a line break or NUL leaves the block as it was.
std::string append_cookie_line(std::string block, std::string_view cookie) {
  if (cookie.empty() || has_line_break_or_nul(cookie)) return block;
  block += "Cookie: ";
  block += cookie;
  block += "\r\n";
  return block;
}

bool is_cloud_domain_url(const CloudServices& services, std::string_view url) {
  auto parsed = support::parse_url(url);
  if (!parsed || parsed->host.empty() || services.domain.empty()) return false;
  const std::string& host = parsed->host;
  const std::string& domain = services.domain;
  if (host == domain) return true;
  // The character before the suffix must be a dot: for the domain "example.com", "cdn.example.com"
  // passes and "badexample.com" does not. The size check keeps that index in range and asks for at
  // least one character before the dot.
  return host.size() > domain.size() + 1 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

std::optional<std::string> upgrade_cloud_url_scheme(const CloudServices& services,
                                                    std::string_view url) {
  if (!is_cloud_domain_url(services, url)) return std::nullopt;
  // Used below without a check, because the domain test above has already parsed this same text.
  auto parsed = support::parse_url(url);
  if (parsed->scheme == "https") return std::string(url);
  if (parsed->scheme != "http") return std::nullopt;
  // The text begins with its scheme (the parser refuses leading blanks).
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // Only the scheme is exchanged; host, port, path and query stay as written.
  std::string upgraded = "https" + std::string(url.substr(colon));
  if (!support::parse_url(upgraded)) return std::nullopt;
  return upgraded;
}

std::string append_cookie_for_url(const CloudServices& services, std::string block,
                                  std::string_view url, std::string_view cookie) {
  auto parsed = support::parse_url(url);
  // A plain http address gets no cookie even on the service's domain, since the cookie would
  // travel unencrypted.
  if (!parsed || parsed->scheme != "https" || !is_cloud_domain_url(services, url)) return block;
  return append_cookie_line(std::move(block), cookie);
}

}  // namespace zoz::cloudqel
