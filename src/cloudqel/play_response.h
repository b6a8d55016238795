// The service's two answers to "where does this video play": the web API's
// /files/video answer (asked with the account cookie) and the open API's
// /open/video/play answer (asked with the access token), each turned into
// the video's sources, ascending by height and width.
//
// The readers are tolerant: a field may come under one of several keys,
// numbers may come as text, and whatever cannot be used is passed over
// without a message. They never fail; an empty list says that nothing
// usable came back.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cloudqel/video_source.h"
#include "support/json.h"

namespace zoz::cloudqel {

struct CloudServices;

// The web answer's sources. Each carries its element's (or the payload's)
// header block; the account cookie is added only to the blocks of https
// addresses on the service's domain.
CloudVideoSources parse_video_sources(const CloudServices& services, const support::Json& response,
                                      std::string_view cookie);

// The open answer's sources, with the header blocks their elements name.
CloudVideoSources parse_open_video_sources(const CloudServices& services,
                                           const support::Json& response);

// The sources of one array's elements, sorted; ids repeated within the
// array gain "-2", "-3", ...
CloudVideoSources parse_video_source_list(const CloudServices& services,
                                          const support::Json& array);

// The readings every field of a play answer goes through.
// An unsigned integer, or a text of an optional "+" and decimal digits
// within 64 bits; anything else none.
std::optional<std::uint64_t> read_definition_number(const support::Json* value);
// The same, with 0 in place of none.
std::uint64_t read_size(const support::Json* value);

}  // namespace zoz::cloudqel
