/*
 * Reads artist, title and track number out of file names, and checks or completes names that are
 * to be given to files. Parsing peels a name from the outside in: audio extension, leading number,
 * the " - " between artist and title, then brackets around each part. What cannot be split stays
 * whole as the title. The functions work on text alone and touch no file.
 */
#include "music/track_names.h"

#include "support/media_extensions.h"
#include "support/text.h"

namespace zoz::music {
namespace {

bool is_track_separator(char c) { return c == ' ' || c == '-' || c == '.'; }

// An unsigned 32-bit decimal with an optional leading "+", digits only.
std::optional<std::uint32_t> read_track_number(std::string_view text) {
  const std::optional<std::uint64_t> value = support::parse_decimal_u64(text);
  // The parser reads 64 bits, so larger values must be refused before the cast would cut them:
  // 4294967296 would become 0.
  if (!value || *value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// Zero means that the character opens no bracket, which ends the stripping.
char closing_bracket(char open) {
  switch (open) {
    case '(':
      return ')';
    case '[':
      return ']';
    case '{':
      return '}';
    default:
      return 0;
  }
}

}  // namespace

std::optional<std::string_view> name_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A name ending in a dot has no extension; ".mp3" has one, since a dot at the very start counts
  // too.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
  return name.substr(dot + 1);
}

// Each round trims, then removes the whole run of one bracket kind from both ends, so "( [Song] )"
// becomes "Song" in two rounds and "((Song)" in one. Text that is only brackets, such as "()",
// ends up empty.
std::string strip_wrapping_brackets(std::string_view text) {
  while (true) {
    text = support::trim(text);
    if (text.empty()) return {};
    const char close = closing_bracket(text.front());
    if (close == 0 || text.back() != close || text.size() < 2) return std::string(text);
    const char open = text.front();
    while (!text.empty() && text.front() == open) text.remove_prefix(1);
    while (!text.empty() && text.back() == close) text.remove_suffix(1);
  }
}

ParsedTrackName split_artist_title(std::string_view name) {
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) {
    // Only an audio extension is cut, so the dot in "Mr. Song" does not cost the name its second
    // half.
    if (support::is_media_audio_extension(name.substr(dot + 1))) name = name.substr(0, dot);
  }
  std::string_view text = support::trim(name);
  ParsedTrackName parsed;

  // In "01 - A - B" the first separator is at 2, the head "01" gives number 1, and skipping the
  // separators after it leaves "A - B". The number needs a separator behind it: a bare "7" stays a
  // title.
  std::size_t separator = 0;
  while (separator < text.size() && !is_track_separator(text[separator])) ++separator;
  if (separator < text.size()) {
    const std::string_view head = support::trim(text.substr(0, separator));
    // The limit of three characters keeps years out: in "1999 - Song" the head has four, so "1999"
    // becomes the artist.
    if (head.size() <= 3) {
      if (auto number = read_track_number(head)) {
        parsed.track_no = number;
        std::size_t rest = separator + 1;
        while (rest < text.size() && is_track_separator(text[rest])) ++rest;
        text = support::trim(text.substr(rest));
      }
    }
  }

  // The first " - " splits, so "A - B - C" gives artist "A" and title "B - C"; a hyphen without
  // spaces does not split. If either side is empty once its brackets are gone, the whole text
  // becomes the title.
  if (const std::size_t dash = text.find(" - "); dash != std::string_view::npos) {
    std::string artist = strip_wrapping_brackets(text.substr(0, dash));
    std::string title = strip_wrapping_brackets(text.substr(dash + 3));
    if (!artist.empty() && !title.empty()) {
      parsed.artist = std::move(artist);
      parsed.title = std::move(title);
      return parsed;
    }
  }
  std::string title = strip_wrapping_brackets(text);
  if (!title.empty()) parsed.title = std::move(title);
  return parsed;
}

// Answers the trimmed name, which callers should use in place of their input. The set of forbidden
// characters is given its length explicitly because it begins with a NUL, which would otherwise
// end it.
CommandResult<std::string> validate_music_name(std::string_view name, std::string_view label) {
  const std::string_view trimmed = support::trim(name);
  // A name that is not UTF-8 could not be written into the index as it is
  // on the disk, so the index would lose the file: refused like the others.
  if (trimmed.empty() || trimmed == "." || trimmed == ".." || !support::is_valid_utf8(trimmed) ||
      trimmed.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos) {
    return new_music_error("music_name_invalid",
                           std::string(label) + "不能为空，也不能包含路径分隔符");
  }
  return std::string(trimmed);
}

// A rename must not change the file type. With current "a.FLAC", "b.mp3" becomes "b.flac", "b.v2"
// becomes "b.v2.flac", and "b.Flac" is returned unchanged because the comparison ignores case.
std::string keep_track_extension(std::string_view current, std::string_view requested) {
  const auto current_extension = name_extension(current);
  if (!current_extension) return std::string(requested);
  const std::string extension = support::ascii_lowercase(*current_extension);
  const std::string lowered = support::ascii_lowercase(requested);
  const std::string suffix = "." + extension;
  if (lowered.size() >= suffix.size() &&
      lowered.compare(lowered.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return std::string(requested);
  }
  std::string_view base = requested;
  const std::size_t slash = requested.find_last_of("/\\");
  const std::string_view component =
      slash == std::string_view::npos ? requested : requested.substr(slash + 1);
  const std::size_t dot = component.rfind('.');
  // A dot at the start is not cut, as that would leave an empty base: ".mp3" becomes ".mp3.flac".
  if (dot != std::string_view::npos && dot != 0 &&
      support::is_media_audio_extension(component.substr(dot + 1))) {
    base = component.substr(0, dot);
  }
  return std::string(base) + "." + extension;
}

}  // namespace zoz::music
