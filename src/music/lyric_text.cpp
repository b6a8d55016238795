#include "music/lyric_text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "support/text.h"

namespace zoz::music {
namespace {

constexpr std::array<std::string_view, 4> kUnknownArtists = {"unknown", "unknownartist",
                                                             "未知艺人", "未知歌手"};
constexpr std::array<std::string_view, 4> kInstrumentalWords = {"纯音乐", "伴奏", "instrumental",
                                                                "karaoke"};
constexpr std::array<std::string_view, 10> kCreditPrefixes = {
    "作词", "作曲", "编曲", "混音", "制作人", "词曲", "lyricist", "composer", "arranger", "producer"};
constexpr std::array<std::string_view, 6> kPlaceholders = {
    "纯音乐请欣赏", "此歌曲为没有填词的纯音乐请您欣赏", "暂无歌词", "没有歌词", "歌词暂不可用",
    "instrumental"};

bool is_invisible(char32_t c) {
  return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF;
}

bool is_lyric_blank(char32_t c) { return support::is_white_space(c) || is_invisible(c); }

// The line without white space and invisible characters at either end.
std::string_view trim_lyric_line(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t next = start;
    if (!is_lyric_blank(support::next_code_point(line, next))) break;
    start = next;
  }
  std::size_t end = line.size();
  while (end > start) {
    // Step back to the start of the last scalar.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(line[begin]) & 0xC0) == 0x80) --begin;
    std::size_t probe = begin;
    const char32_t c = support::next_code_point(line, probe);
    if (probe != end || !is_lyric_blank(c)) break;
    end = begin;
  }
  return line.substr(start, end - start);
}

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    return;
  }
  // The full mapping of the one character, without context (no final-sigma
  // or locale rules): lower-casing it alone.
  UChar source[2];
  int32_t length = 0;
  U16_APPEND_UNSAFE(source, length, static_cast<UChar32>(c));
  UChar lowered[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t count = u_strToLower(lowered, 8, source, length, "", &status);
  if (U_FAILURE(status) || count > 8) {
    support::append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
    return;
  }
  for (int32_t i = 0; i < count;) {
    UChar32 unit;
    U16_NEXT(lowered, i, count, unit);
    support::append_utf8(out, static_cast<char32_t>(unit));
  }
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const auto cp = static_cast<UChar32>(c);
  return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(cp, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// The time tag at the start of `text` ("[mm:ss.xx]", or "<mm:ss.xx>" as
// word timing writes it), its length; 0 when the text starts with none.
std::size_t time_tag_length(std::string_view text) {
  if (text.empty() || (text.front() != '[' && text.front() != '<')) return 0;
  const char close = text.front() == '[' ? ']' : '>';
  const std::size_t at = text.find(close, 1);
  if (at == std::string_view::npos) return 0;
  std::string tag = "[";
  tag.append(text.substr(1, at - 1));
  tag.push_back(']');
  return is_bare_time_tag(tag) ? at + 1 : 0;
}

bool is_ascii_blank(char c) {
  return c == ' ' || c == '\t';
}

// The text with every time tag in it left out. A run of tags with blanks
// around or between them stands for one blank ("When <00:00.16> the"),
// one without for nothing ("風[00:14.051]が").
std::string without_time_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t tag = time_tag_length(text.substr(pos));
    if (tag == 0) {
      out.push_back(text[pos++]);
      continue;
    }
    bool blank = false;
    while (!out.empty() && is_ascii_blank(out.back())) {
      out.pop_back();
      blank = true;
    }
    while (tag > 0) {
      pos += tag;
      while (pos < text.size() && is_ascii_blank(text[pos])) {
        ++pos;
        blank = true;
      }
      tag = time_tag_length(text.substr(pos));
    }
    if (blank && !out.empty() && pos < text.size()) out.push_back(' ');
  }
  return out;
}

// The run of time tags (and the blanks between them) that opens a line:
// where it ends (0 when the line does not begin with a time tag), the
// line's times in "[…]" form, each once, and whether any tag was written
// "<…>". The "[…]" tags of the run are the line's times; a "<…>" tag times
// a word, so the first of them is the line's time only when no "[…]" tag
// opens the line ("[00:00.00] <00:00.04>When" is one line at 0).
struct OpeningTags {
  std::size_t end = 0;
  std::string tags;
  bool angled = false;
};

OpeningTags opening_tags(std::string_view line) {
  OpeningTags out;
  std::vector<std::string_view> seen;
  std::optional<std::string_view> first_word;
  std::size_t pos = 0;
  while (pos < line.size()) {
    std::size_t next = pos;
    if (is_lyric_blank(support::next_code_point(line, next))) {
      pos = next;
      continue;
    }
    const std::size_t tag = time_tag_length(line.substr(pos));
    if (tag == 0) break;
    const std::string_view inner = line.substr(pos + 1, tag - 2);
    if (line[pos] == '<') {
      out.angled = true;
      if (!first_word) first_word = inner;
    } else if (std::find(seen.begin(), seen.end(), inner) == seen.end()) {
      seen.push_back(inner);
    }
    pos += tag;
    out.end = pos;
  }
  if (seen.empty() && first_word) seen.push_back(*first_word);
  for (std::string_view inner : seen) {
    out.tags.push_back('[');
    out.tags.append(inner);
    out.tags.push_back(']');
  }
  return out;
}

}  // namespace

bool is_bare_time_tag(std::string_view line) {
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
  const std::vector<std::string_view> parts = split(line.substr(1, line.size() - 2), ':');
  if (parts.size() != 2 && parts.size() != 3) return false;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i].empty() || !all_digits(parts[i])) return false;
  }
  const std::vector<std::string_view> pieces = split(parts.back(), '.');
  if (pieces[0].empty()) return false;
  for (std::string_view piece : pieces) {
    if (!all_digits(piece)) return false;
  }
  return true;
}

std::optional<std::string> normalize_lyric_text(std::string_view text) {
  std::string unified;
  unified.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      unified.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      unified.push_back(text[i]);
    }
  }
  std::string out;
  bool any = false;
  for (std::string_view line : split(unified, '\n')) {
    const std::string_view trimmed = trim_lyric_line(line);
    if (trimmed.empty() || is_bare_time_tag(trimmed)) continue;
    std::string kept(trimmed);
    // A timed line: the tags that open it are its times; tags after its
    // text has begun time single words or characters and are dropped.
    if (const OpeningTags opening = opening_tags(trimmed); opening.end > 0) {
      const std::string_view rest = trimmed.substr(opening.end);
      std::string words = without_time_tags(rest);
      if (trim_lyric_line(words).empty()) continue;  // only tags, however many
      if (opening.angled || words.size() != rest.size()) {
        kept = opening.tags;
        kept.append(trim_lyric_line(words));
      }
    }
    if (any) out.push_back('\n');
    out.append(kept);
    any = true;
  }
  if (!any) return std::nullopt;
  return out;
}

std::string normalize_match_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = support::next_code_point(text, pos);
    // An ill-formed byte is no character of any kind: dropped.
    if (c == 0xFFFD && pos == start + 1 && static_cast<unsigned char>(text[start]) >= 0x80) continue;
    if (is_alphanumeric(c)) append_lower(out, c);
  }
  return out;
}

bool names_match(std::string_view a, std::string_view b) {
  const std::string left = normalize_match_text(a);
  const std::string right = normalize_match_text(b);
  if (left.empty() || right.empty()) return false;
  return left.find(right) != std::string::npos || right.find(left) != std::string::npos;
}

bool is_unknown_artist(std::string_view artist) {
  const std::string form = normalize_match_text(artist);
  if (form.empty()) return true;
  for (std::string_view unknown : kUnknownArtists) {
    if (form == unknown) return true;
  }
  return false;
}

bool lyric_has_content(std::string_view lyric, std::string_view title) {
  const bool instrumental = contains_any(normalize_match_text(title), kInstrumentalWords);
  for (std::string_view line : split(lyric, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = support::trim_start(line);
    while (!line.empty() && line.front() == '[') {
      const std::size_t close = line.find(']', 1);
      if (close == std::string_view::npos) break;
      line = support::trim_start(line.substr(close + 1));
    }
    line = support::trim(line);
    if (line.empty()) continue;
    // Word timing inside the line is no text of its own.
    const std::string form = normalize_match_text(without_time_tags(line));
    bool credit = false;
    for (std::string_view prefix : kCreditPrefixes) {
      if (form.rfind(prefix, 0) == 0) {
        credit = true;
        break;
      }
    }
    if (credit) continue;
    if (instrumental) return true;
    if (contains_any(form, kPlaceholders)) continue;
    return true;
  }
  return false;
}

}  // namespace zoz::music
