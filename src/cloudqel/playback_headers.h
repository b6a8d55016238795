// The request headers that travel with a cloud play or download address to
// whoever fetches it (the playback core, the image and subtitle downloads):
// a small case-insensitive header map filled with the defaults and with
// what a play answer names, written out as a header block; and the check
// that moves an address on the service's own domain to https.
//
// A header block is one line per header, "Name: value" and CR LF, sorted by
// the lower-cased name. A header whose name is not a plain token or whose
// value holds CR, LF or NUL never enters a map, so no text of an answer can
// add a line of its own to a block.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"

namespace zoz::cloudqel {

struct CloudServices;

struct PlaybackHeader {
  std::string name;  // as last given
  std::string value;
};

// Keyed by the name in ASCII lower case, so one entry per name.
using PlaybackHeaderMap = std::map<std::string, PlaybackHeader>;

// Both texts are trimmed. The header is ignored when the name is empty or
// holds anything but ASCII letters, digits and "-", or when the value is
// empty or holds CR, LF or NUL; otherwise it replaces any entry of its name.
void insert_playback_header(PlaybackHeaderMap& map, std::string_view name, std::string_view value);

// An object: each member in key order, texts as they are, integers of the
// signed 64-bit range as decimal text, other members passed over. A text:
// the object it spells, else header lines ("Name: value", split at LF).
void merge_header_value(PlaybackHeaderMap& map, const support::Json& value);

// "Referer" (the service's web origin) and "User-Agent" (the browser user
// agent).
PlaybackHeaderMap default_playback_headers(const CloudServices& services);

// The defaults, then what a play answer's object names: `headers`,
// `header`, `required_headers`, `requiredHeaders`, then `user_agent` /
// `userAgent` as User-Agent and `referer` / `referrer` as Referer (later
// ones win). Null: the defaults alone.
std::string cloud_playback_headers(const CloudServices& services, const support::Json* object);

std::string format_header_block(const PlaybackHeaderMap& map);

// The block with "Cookie: <cookie>" CR LF after it, unless the cookie is
// empty or holds CR, LF or NUL.
std::string append_cookie_line(std::string block, std::string_view cookie);

// True when the address parses and its host is the service's registered
// domain or ends with "." and that domain.
bool is_cloud_domain_url(const CloudServices& services, std::string_view url);

// An address on the service's domain with the scheme https: an http one is
// rewritten, an https one kept; anything else (another host, a relative
// address, another scheme) gives none.
std::optional<std::string> upgrade_cloud_url_scheme(const CloudServices& services,
                                                    std::string_view url);

// The account cookie may travel only to https addresses on the service's
// domain; every other address keeps its block as it is.
std::string append_cookie_for_url(const CloudServices& services, std::string block,
                                  std::string_view url, std::string_view cookie);

}  // namespace zoz::cloudqel
