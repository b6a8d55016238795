/*
 * Turns playlist text into typed master or media playlists and turns media playlists back into
 * text. Reading splits the bytes into lines, then feeds each one to a Reader, whose tag() gathers
 * state that the next uri() call closes into a variant or segment. Both kinds are filled side by
 * side, and the kind is settled only after the last line, from the flags the tags raised. Writing
 * walks the segments with its own copy of the key and map in force. Either direction gives up on
 * the whole playlist at the first value it can't accept.
 */
#include "ai_subtitles/hls_playlist.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <map>

#include "support/text.h"

namespace zoz::ai_subtitles {
namespace {

using Attributes = std::map<std::string, std::string, std::less<>>;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A decimal-integer: digits only, within 64 bits.
std::optional<std::uint64_t> read_integer(std::string_view text) {
  // The largest 64-bit value has 20 digits, so longer text is refused before parsing, even when it
  // is only padded with leading zeros.
  if (text.size() > 20) return std::nullopt;
  return support::parse_digits_u64(text);
}

// A decimal-floating-point: digits with at most one ".", finite, and within
// the range of a 32-bit float.
std::optional<float> read_duration(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  bool dot = false;
  bool digit = false;
  for (char c : text) {
    if (c == '.' && !dot) {
      dot = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      return std::nullopt;
    }
  }
  // A lone "." passes the character loop, so at least one digit is demanded separately.
  if (!digit) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value,
                                      std::chars_format::fixed);
  // Parsing must consume the whole text; a partial match counts as malformed.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  auto narrow = static_cast<float>(value);
  // A 40-digit number fits a double but not a float, so the narrowed value is tested as well as
  // the wide one.
  if (!std::isfinite(value) || !std::isfinite(narrow)) return std::nullopt;
  return narrow;
}

// "<length>[@<offset>]"
std::optional<HlsByteRange> read_byte_range(std::string_view text) {
  HlsByteRange range;
  std::size_t at = text.find('@');
  // With no "@", find gives npos and substr takes the whole text: "1000" is a length alone, while
  // "1000@200" is length 1000 at offset 200.
  auto length = read_integer(text.substr(0, at));
  if (!length) return std::nullopt;
  range.length = *length;
  if (at != std::string_view::npos) {
    auto offset = read_integer(text.substr(at + 1));
    if (!offset) return std::nullopt;
    range.offset = *offset;
  }
  return range;
}

// An attribute list: NAME=VALUE pairs separated by ",", a value either a
// quoted string (kept with its quotes) or a run of characters without ","
// and quotes. Names repeat at most once.
std::optional<Attributes> read_attributes(std::string_view text) {
  // Empty text gives an empty map rather than an error, so callers check for the attributes they
  // require.
  Attributes attributes;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t equals = text.find('=', pos);
    if (equals == std::string_view::npos || equals == pos) return std::nullopt;
    std::string_view name = text.substr(pos, equals - pos);
    for (char c : name) {
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
    }
    pos = equals + 1;
    std::string_view value;
    // A quoted value is scanned to its closing quote, so a comma inside it does not split the
    // list: METHOD=AES-128,URI="a,b" gives two attributes, not three.
    if (pos < text.size() && text[pos] == '"') {
      std::size_t close = text.find('"', pos + 1);
      if (close == std::string_view::npos) return std::nullopt;
      value = text.substr(pos, close + 1 - pos);
      pos = close + 1;
    } else {
      std::size_t comma = text.find(',', pos);
      value = text.substr(pos, comma == std::string_view::npos ? text.size() - pos : comma - pos);
      if (value.empty() || value.find('"') != std::string_view::npos) return std::nullopt;
      pos += value.size();
    }
    // emplace leaves an existing entry alone and reports false, which is how a repeated name is
    // caught.
    if (!attributes.emplace(std::string(name), std::string(value)).second) return std::nullopt;
    if (pos < text.size()) {
      // After a closing quote only a comma or the end may follow, so URI="a"b is refused.
      if (text[pos] != ',') return std::nullopt;
      ++pos;
      // A comma promises another pair, so a trailing one is an error.
      if (pos == text.size()) return std::nullopt;
    }
  }
  return attributes;
}

bool is_quoted(const std::string& value) {
  return value.size() >= 2 && value.front() == '"' && value.back() == '"';
}

// The text of a quoted-string attribute; nothing when absent; an error when
// present but not quoted.
struct Quoted {
  bool ok = true;
  std::optional<std::string> value;
};

Quoted quoted(const Attributes& attributes, std::string_view name) {
  // The map's transparent comparison lets a string_view be looked up without building a string.
  auto found = attributes.find(name);
  if (found == attributes.end()) return {};
  if (!is_quoted(found->second)) return {false, std::nullopt};
  return {true, found->second.substr(1, found->second.size() - 2)};
}

std::optional<HlsKey> read_key(std::string_view text) {
  auto attributes = read_attributes(text);
  if (!attributes) return std::nullopt;
  auto method = attributes->find("METHOD");
  if (method == attributes->end() || is_quoted(method->second)) return std::nullopt;
  HlsKey key;
  key.method = method->second;
  Quoted uri = quoted(*attributes, "URI");
  Quoted format = quoted(*attributes, "KEYFORMAT");
  Quoted versions = quoted(*attributes, "KEYFORMATVERSIONS");
  if (!uri.ok || !format.ok || !versions.ok) return std::nullopt;
  key.uri = uri.value;
  key.keyformat = format.value;
  key.keyformatversions = versions.value;
  if (auto iv = attributes->find("IV"); iv != attributes->end()) {
    const std::string& value = iv->second;
    // Allows "0x" or "0X" followed by 1 to 32 hexadecimal digits, which is at most the 128 bits of
    // an initialization vector. The size test comes first because the others index into the value.
    if (value.size() < 3 || value.size() > 34 || (value[1] != 'x' && value[1] != 'X') ||
        value[0] != '0') {
      return std::nullopt;
    }
    for (std::size_t i = 2; i < value.size(); ++i) {
      if (!std::isxdigit(static_cast<unsigned char>(value[i]))) return std::nullopt;
    }
    key.iv = value;
  }
  // NONE must come without any of the four other attributes read here, and every other method must
  // name a non-empty URI. Attributes not looked up above are ignored.
  if (key.method == "NONE") {
    if (key.uri || key.iv || key.keyformat || key.keyformatversions) return std::nullopt;
  } else if (!key.uri || key.uri->empty()) {
    return std::nullopt;
  }
  return key;
}

std::optional<HlsMap> read_map(std::string_view text) {
  auto attributes = read_attributes(text);
  if (!attributes) return std::nullopt;
  Quoted uri = quoted(*attributes, "URI");
  Quoted range = quoted(*attributes, "BYTERANGE");
  if (!uri.ok || !range.ok || !uri.value || uri.value->empty()) return std::nullopt;
  HlsMap map;
  map.uri = *uri.value;
  if (range.value) {
    map.byte_range = read_byte_range(*range.value);
    // A present but malformed range refuses the tag; otherwise it would look like a map covering
    // the whole resource.
    if (!map.byte_range) return std::nullopt;
  }
  return map;
}

std::optional<std::uint64_t> read_bandwidth(const Attributes& attributes) {
  auto found = attributes.find("BANDWIDTH");
  if (found == attributes.end()) return std::nullopt;
  return read_integer(found->second);
}

// The lines of the text, each without its line end; nothing when the text
// is not UTF-8 or holds a control character other than a tab.
std::optional<std::vector<std::string_view>> split_playlist_lines(std::string_view text) {
  // A leading UTF-8 byte order mark is dropped, as it would otherwise keep the first line from
  // equalling "#EXTM3U".
  if (starts_with(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!support::is_valid_utf8(text)) return std::nullopt;
  // The views point into the caller's text, so they are valid only while that text is; Reader
  // copies what it keeps into strings.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Runs one step past the end so that a last line without a line feed is still emitted.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\n') {
      auto c = static_cast<unsigned char>(text[i]);
      // A carriage return is accepted only directly before a line feed; elsewhere it is refused
      // like other control characters.
      bool crlf = c == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
      if ((c < 0x20 && c != '\t' && !crlf) || c == 0x7F) return std::nullopt;
      continue;
    }
    std::string_view line = text.substr(start, i - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines inside the text are kept, but nothing is added after a final line feed: "a\n"
    // gives one line and "a\n\nb" gives three.
    if (i < text.size() || !line.empty()) lines.push_back(line);
    start = i + 1;
  }
  return lines;
}

// Holds the state of one pass over the lines. tag() and uri() return false to refuse the whole
// playlist, after which the partly filled members must not be used. key and map outlive a segment,
// while the pending members are cleared once their URI line arrives.
struct Reader {
  HlsMasterPlaylist master;
  HlsMediaPlaylist media;
  bool master_tags = false;
  bool media_tags = false;
  // The segment being described, until its URI line.
  HlsSegment pending;
  bool pending_extinf = false;
  // A STREAM-INF waiting for its URI line.
  std::optional<HlsVariant> pending_variant;
  std::optional<HlsKey> key;
  std::optional<HlsMap> map;
  bool seen_target = false;

  bool tag(std::string_view line) {
    // Only valid for a name the line has already been found to start with, since it cuts by length
    // without comparing.
    auto value_of = [&](std::string_view name) { return line.substr(name.size()); };
    if (starts_with(line, "#EXT-X-STREAM-INF:")) {
      if (pending_variant) return false;
      master_tags = true;
      auto attributes = read_attributes(value_of("#EXT-X-STREAM-INF:"));
      if (!attributes) return false;
      auto bandwidth = read_bandwidth(*attributes);
      if (!bandwidth) return false;
      // The address is left empty until uri() fills it in from the next line that is not a tag.
      pending_variant = HlsVariant{"", *bandwidth, false};
      return true;
    }
    if (starts_with(line, "#EXT-X-I-FRAME-STREAM-INF:")) {
      master_tags = true;
      auto attributes = read_attributes(value_of("#EXT-X-I-FRAME-STREAM-INF:"));
      if (!attributes) return false;
      auto bandwidth = read_bandwidth(*attributes);
      Quoted uri = quoted(*attributes, "URI");
      if (!bandwidth || !uri.ok || !uri.value || uri.value->empty()) return false;
      // This tag carries its own URI, so the variant is complete at once and does not wait for a
      // following line.
      master.variants.push_back({*uri.value, *bandwidth, true});
      return true;
    }
    if (starts_with(line, "#EXT-X-MEDIA:") || starts_with(line, "#EXT-X-SESSION-")) {
      master_tags = true;
      return true;
    }
    // This tag and INDEPENDENT-SEGMENTS raise neither kind flag, because HLS allows them in master
    // and media playlists alike.
    if (starts_with(line, "#EXT-X-VERSION:")) {
      auto version = read_integer(value_of("#EXT-X-VERSION:"));
      if (!version || media.version) return false;
      media.version = *version;
      return true;
    }
    if (line == "#EXT-X-INDEPENDENT-SEGMENTS") {
      media.independent_segments = true;
      return true;
    }
    if (starts_with(line, "#EXT-X-START:")) {
      auto attributes = read_attributes(value_of("#EXT-X-START:"));
      if (!attributes || !attributes->contains("TIME-OFFSET")) return false;
      media.start = std::string(value_of("#EXT-X-START:"));
      return true;
    }
    // The DISCONTINUITY entry has no colon, so it also covers DISCONTINUITY-SEQUENCE.
    static constexpr std::string_view kMediaTags[] = {
        "#EXTINF:",         "#EXT-X-TARGETDURATION:", "#EXT-X-MEDIA-SEQUENCE:",
        "#EXT-X-DISCONTINUITY", "#EXT-X-PLAYLIST-TYPE:", "#EXT-X-I-FRAMES-ONLY",
        "#EXT-X-ENDLIST",   "#EXT-X-BYTERANGE:",      "#EXT-X-KEY:",
        "#EXT-X-MAP:",      "#EXT-X-PROGRAM-DATE-TIME:", "#EXT-X-DATERANGE:"};
    // Done ahead of the branches so that tags with no branch of their own, such as
    // PROGRAM-DATE-TIME, still mark the text as a media playlist.
    for (std::string_view prefix : kMediaTags) media_tags = media_tags || starts_with(line, prefix);
    if (starts_with(line, "#EXTINF:")) {
      std::string_view rest = value_of("#EXTINF:");
      std::size_t comma = rest.find(',');
      auto duration = read_duration(rest.substr(0, comma));
      if (!duration || pending_extinf) return false;
      pending.duration = *duration;
      // An empty title stays unset: "9.5," and "9.5" both give a duration of 9.5 and no title.
      if (comma != std::string_view::npos && comma + 1 < rest.size()) {
        pending.title = std::string(rest.substr(comma + 1));
      }
      pending_extinf = true;
      return true;
    }
    if (starts_with(line, "#EXT-X-TARGETDURATION:")) {
      auto target = read_integer(value_of("#EXT-X-TARGETDURATION:"));
      // A separate flag notes the tag because 0 is an accepted duration and so can't mean "not
      // seen".
      if (!target || seen_target) return false;
      media.target_duration = *target;
      seen_target = true;
      return true;
    }
    if (starts_with(line, "#EXT-X-MEDIA-SEQUENCE:")) {
      auto sequence = read_integer(value_of("#EXT-X-MEDIA-SEQUENCE:"));
      // The sequence numbers count from the first segment, so this tag and the next are refused
      // once a segment has been stored.
      if (!sequence || !media.segments.empty()) return false;
      media.media_sequence = *sequence;
      return true;
    }
    if (starts_with(line, "#EXT-X-DISCONTINUITY-SEQUENCE:")) {
      auto sequence = read_integer(value_of("#EXT-X-DISCONTINUITY-SEQUENCE:"));
      if (!sequence || !media.segments.empty()) return false;
      media.discontinuity_sequence = *sequence;
      return true;
    }
    if (starts_with(line, "#EXT-X-PLAYLIST-TYPE:")) {
      std::string_view type = value_of("#EXT-X-PLAYLIST-TYPE:");
      if (type != "VOD" && type != "EVENT") return false;
      media.playlist_type = std::string(type);
      return true;
    }
    if (line == "#EXT-X-I-FRAMES-ONLY") {
      media.i_frames_only = true;
      return true;
    }
    if (line == "#EXT-X-ENDLIST") {
      media.end_list = true;
      return true;
    }
    if (line == "#EXT-X-DISCONTINUITY") {
      pending.discontinuity = true;
      return true;
    }
    if (starts_with(line, "#EXT-X-BYTERANGE:")) {
      auto range = read_byte_range(value_of("#EXT-X-BYTERANGE:"));
      if (!range || pending.byte_range) return false;
      pending.byte_range = range;
      return true;
    }
    if (starts_with(line, "#EXT-X-KEY:")) {
      auto read = read_key(value_of("#EXT-X-KEY:"));
      if (!read) return false;
      // NONE is stored as no key at all, so an unset key on a segment means it is not encrypted.
      if (read->method == "NONE") {
        key.reset();
      } else {
        key = std::move(read);
      }
      return true;
    }
    if (starts_with(line, "#EXT-X-MAP:")) {
      map = read_map(value_of("#EXT-X-MAP:"));
      return map.has_value();
    }
    // PROGRAM-DATE-TIME, DATERANGE and every unknown tag travel with the
    // next segment.
    if (starts_with(line, "#EXT")) pending.other_tags.emplace_back(line);
    return true;
  }

  bool uri(std::string_view line) {
    // A waiting variant claims the line first; otherwise the line must close a segment opened by
    // EXTINF.
    if (pending_variant) {
      pending_variant->uri = std::string(line);
      master.variants.push_back(std::move(*pending_variant));
      pending_variant.reset();
      return true;
    }
    if (!pending_extinf) return false;
    media_tags = true;
    pending.uri = std::string(line);
    // Copied rather than moved, since the same key and map stay in force for later segments.
    pending.key = key;
    pending.map = map;
    media.segments.push_back(std::move(pending));
    // Moving leaves plain members such as the discontinuity flag unchanged, so a fresh segment is
    // needed to keep them from leaking into the next one.
    pending = HlsSegment{};
    pending_extinf = false;
    return true;
  }
};

}  // namespace

std::optional<HlsPlaylist> read_hls_playlist(std::string_view bytes) {
  auto lines = split_playlist_lines(bytes);
  if (!lines || lines->empty() || (*lines)[0] != "#EXTM3U") return std::nullopt;
  Reader reader;
  for (std::size_t i = 1; i < lines->size(); ++i) {
    std::string_view line = (*lines)[i];
    // Skipping blank lines here also guarantees that front() below has a character to read.
    if (support::trim(line).empty()) continue;
    bool ok = line.front() == '#' ? reader.tag(line) : reader.uri(line);
    if (!ok) return std::nullopt;
  }
  // A STREAM-INF or EXTINF at the end of the text never got its URI line.
  if (reader.pending_variant || reader.pending_extinf) return std::nullopt;
  if (reader.master_tags && reader.media_tags) return std::nullopt;
  if (reader.master_tags) return HlsPlaylist(std::move(reader.master));
  // A playlist with segments needs a target duration. Text with neither kind of tag still passes,
  // as a media playlist without segments.
  if (!reader.media.segments.empty() && !reader.seen_target) return std::nullopt;
  return HlsPlaylist(std::move(reader.media));
}

namespace {

// A line break inside a value would start a new playlist line, so every free-form string passes
// this test or a stricter one before it is written.
bool writable(std::string_view text) {
  return text.find_first_of("\r\n") == std::string_view::npos;
}

bool writable_quoted(std::string_view text) {
  return writable(text) && text.find('"') == std::string_view::npos;
}

std::string range_text(const HlsByteRange& range) {
  std::string out = std::to_string(range.length);
  if (range.offset) out += "@" + std::to_string(*range.offset);
  return out;
}

std::string duration_text(float duration) {
  char buffer[64];
  // Fixed notation gives the shortest digits that read back as the same float, 9.5 as "9.5", and
  // no exponent, which read_duration would refuse.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, duration,
                                    std::chars_format::fixed);
  if (error != std::errc()) return "0";
  return std::string(buffer, end);
}

std::optional<std::string> key_line(const std::optional<HlsKey>& key) {
  // This line ends the effect of an earlier key. The caller asks for it only on a change, so a
  // playlist that starts unencrypted gets no such line.
  if (!key) return "#EXT-X-KEY:METHOD=NONE";
  if (!writable(key->method) || key->method.find_first_of(",\"") != std::string::npos) {
    return std::nullopt;
  }
  std::string line = "#EXT-X-KEY:METHOD=" + key->method;
  // Appends one attribute. An absent value counts as success and adds nothing; false means the
  // value can't be written.
  auto add = [&](const char* name, const std::optional<std::string>& value, bool quote) {
    if (!value) return true;
    // An unquoted value must also be free of commas and quotes, which would end it early or break
    // the list when read back.
    if (quote ? !writable_quoted(*value)
              : (!writable(*value) || value->find_first_of(",\"") != std::string::npos)) {
      return false;
    }
    line += std::string(",") + name + "=" + (quote ? "\"" + *value + "\"" : *value);
    return true;
  };
  if (!add("URI", key->uri, true) || !add("IV", key->iv, false) ||
      !add("KEYFORMAT", key->keyformat, true) ||
      !add("KEYFORMATVERSIONS", key->keyformatversions, true)) {
    return std::nullopt;
  }
  return line;
}

}  // namespace

std::optional<std::string> write_hls_media_playlist(const HlsMediaPlaylist& playlist) {
  std::string out = "#EXTM3U\n";
  if (playlist.version) out += "#EXT-X-VERSION:" + std::to_string(*playlist.version) + "\n";
  if (playlist.independent_segments) out += "#EXT-X-INDEPENDENT-SEGMENTS\n";
  out += "#EXT-X-TARGETDURATION:" + std::to_string(playlist.target_duration) + "\n";
  // HLS takes an absent sequence number as 0, so leaving out a zero loses nothing. The same holds
  // for the next tag.
  if (playlist.media_sequence != 0) {
    out += "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(playlist.media_sequence) + "\n";
  }
  if (playlist.discontinuity_sequence != 0) {
    out += "#EXT-X-DISCONTINUITY-SEQUENCE:" + std::to_string(playlist.discontinuity_sequence) +
           "\n";
  }
  if (playlist.playlist_type) {
    if (!writable(*playlist.playlist_type)) return std::nullopt;
    out += "#EXT-X-PLAYLIST-TYPE:" + *playlist.playlist_type + "\n";
  }
  if (playlist.i_frames_only) out += "#EXT-X-I-FRAMES-ONLY\n";
  // What a reader of the text written so far would have in force; both start empty.
  std::optional<HlsKey> key;
  std::optional<HlsMap> map;
  for (const HlsSegment& segment : playlist.segments) {
    if (segment.map && segment.map != map) {
      if (!writable_quoted(segment.map->uri)) return std::nullopt;
      out += "#EXT-X-MAP:URI=\"" + segment.map->uri + "\"";
      if (segment.map->byte_range) {
        out += ",BYTERANGE=\"" + range_text(*segment.map->byte_range) + "\"";
      }
      out += "\n";
    }
    // Updated even when the segment has no map, so a map that returns after such a segment is
    // written again.
    map = segment.map;
    if (segment.discontinuity) out += "#EXT-X-DISCONTINUITY\n";
    if (segment.key != key) {
      auto line = key_line(segment.key);
      if (!line) return std::nullopt;
      out += *line + "\n";
      key = segment.key;
    }
    for (const std::string& tag : segment.other_tags) {
      if (!writable(tag)) return std::nullopt;
      out += tag + "\n";
    }
    if (segment.byte_range) out += "#EXT-X-BYTERANGE:" + range_text(*segment.byte_range) + "\n";
    if (segment.title && !writable(*segment.title)) return std::nullopt;
    out += "#EXTINF:" + duration_text(segment.duration) + "," + segment.title.value_or("") + "\n";
    // A URI starting with "#" would be read back as a tag or comment, and an empty one would be
    // skipped as a blank line.
    if (segment.uri.empty() || !writable(segment.uri) || segment.uri.front() == '#') {
      return std::nullopt;
    }
    out += segment.uri + "\n";
  }
  if (playlist.end_list) out += "#EXT-X-ENDLIST\n";
  return out;
}

}  // namespace zoz::ai_subtitles
