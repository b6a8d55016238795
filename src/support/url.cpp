/*
 * Parses, resolves, encodes and edits addresses, leaving their syntax to libcurl's URL interface.
 * parse_url is the gate: resolving, adding a query and looking up a parameter all begin with it
 * and return nothing when it fails. Edits work on the original text, not on the parsed parts, so
 * what is already there keeps its spelling. form_urlencode and percent_decode are the two
 * directions of the query encoding.
 */
#include "support/url.h"

#include <curl/curl.h>

#include <cctype>
#include <charconv>
#include <memory>

namespace zoz::support {
namespace {

// Lets unique_ptr release the handle on each early return.
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  // A part the address lacks is reported by libcurl as an error, so it comes back as nothing, like
  // a real failure.
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  // The string belongs to libcurl's allocator and has to be released by curl_free once copied.
  curl_free(value);
  return out;
}

// Spelled out as ranges because isalnum depends on the process's locale.
bool is_form_safe(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
  // libcurl's parser accepts control bytes in some places; an address never holds them.
  for (unsigned char c : text) {
    // This also refuses a NUL byte, at which the c_str() passed to libcurl below would end early.
    if (c <= 0x20 || c == 0x7F) return std::nullopt;
  }
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  std::string owned(text);
  // The flag admits schemes that libcurl cannot transfer itself; callers that need http or https
  // use is_http_url.
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  ParsedUrl parsed;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  for (char& c : *scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : *host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  parsed.scheme = std::move(*scheme);
  parsed.host = std::move(*host);
  if (auto port = url_part(url.get(), CURLUPART_PORT)) {
    std::uint16_t number = 0;
    auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), number);
    // from_chars reports anything above 65535 as out of range, and the end check refuses trailing
    // characters.
    if (error != std::errc() || end != port->data() + port->size()) return std::nullopt;
    parsed.port = number;
  }
  parsed.path = url_part(url.get(), CURLUPART_PATH).value_or("");
  parsed.query = url_part(url.get(), CURLUPART_QUERY).value_or("");
  parsed.fragment = url_part(url.get(), CURLUPART_FRAGMENT).value_or("");
  return parsed;
}

std::optional<std::string> resolve_url_reference(std::string_view base, std::string_view reference) {
  for (unsigned char c : reference) {
    if (c <= 0x20 || c == 0x7F) return std::nullopt;
  }
  if (reference.empty() || !parse_url(base)) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  std::string owned_base(base);
  std::string owned(reference);
  if (curl_url_set(url.get(), CURLUPART_URL, owned_base.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK) {
    return std::nullopt;
  }
  return url_part(url.get(), CURLUPART_URL);
}

bool is_http_url(std::string_view text) {
  auto parsed = parse_url(text);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https");
}

std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, since a negative char would index before kHex. Works byte by byte: C3 A4 becomes
  // "%C3%A4".
  for (unsigned char c : text) {
    if (is_form_safe(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string form_urlencode(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Even a pair with an empty name and value leaves "=", so `out` is empty before the first pair
    // only.
    if (!out.empty()) out.push_back('&');
    out += form_urlencode(name);
    out.push_back('=');
    out += form_urlencode(value);
  }
  return out;
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must be inside the text; a "%" too near the end is copied as it stands.
    if (c == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // "%41" gives 4 * 16 + 1 = 65, "A". Decoded bytes are not looked at again: "%2541" yields
        // "%41", and "%2B" stays a plus.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

std::optional<std::string> append_query_pairs(std::string_view url, const QueryPairs& pairs) {
  if (!parse_url(url)) return std::nullopt;
  if (pairs.empty()) return std::string(url);
  std::size_t hash = url.find('#');
  // The "?" is searched for before the "#" only, as one inside the fragment starts no query.
  std::string_view head = url.substr(0, hash);
  std::string_view fragment = hash == std::string_view::npos ? "" : url.substr(hash);
  std::string out(head);
  std::size_t question = head.find('?');
  if (question == std::string_view::npos) {
    out.push_back('?');
  } else if (question + 1 < head.size() && head.back() != '&') {
    out.push_back('&');
  }
  out += form_urlencode(pairs);
  out += fragment;
  return out;
}

std::optional<std::string> query_parameter(std::string_view url, std::string_view name) {
  auto parsed = parse_url(url);
  if (!parsed) return std::nullopt;
  std::string_view query = parsed->query;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    // Moves on before the piece is examined, so each `continue` makes progress. Both views point
    // into `parsed`, which must stay alive.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    std::string key = percent_decode(piece.substr(0, eq));
    if (key != name) continue;
    // A name without "=" is present with an empty value, unlike a missing name, which gives
    // nothing.
    return eq == std::string_view::npos ? std::string() : percent_decode(piece.substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace zoz::support
