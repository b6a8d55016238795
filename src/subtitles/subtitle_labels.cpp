#include "subtitles/subtitle_labels.h"

#include <array>
#include <cstdio>
#include <vector>

#include "support/text.h"

namespace zoz::subtitles {
namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

std::optional<std::string_view> windows_file_name(std::string_view name) {
  // A drive ("C:") or a UNC share ("\\server\share") is a prefix, never a
  // file name.
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') {
    name.remove_prefix(2);
  } else if (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1])) {
    name.remove_prefix(2);
    for (int part = 0; part < 2; ++part) {
      std::size_t next = name.find_first_of("\\/");
      name.remove_prefix(next == std::string_view::npos ? name.size() : next);
      while (!name.empty() && is_separator(name.front())) name.remove_prefix(1);
    }
  }
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    std::string_view piece = name.substr(start, end - start);
    // "." stands for the folder itself except at the start.
    if (!piece.empty() && (piece != "." || components.empty())) components.push_back(piece);
    if (end >= name.size()) break;
    start = end + 1;
  }
  if (components.empty()) return std::nullopt;
  std::string_view last = components.back();
  if (last == "." || last == "..") return std::nullopt;
  return last;
}

std::optional<std::string_view> windows_extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string subtitle_language_label(std::string_view code) {
  if (code.empty()) return "未知语言";
  if (support::ascii_iequals(code, "ze")) return "中英双语";
  if (support::ascii_iequals(code, "en")) return "English";
  if (support::ascii_iequals(code, "zh-cn")) return "简体中文";
  if (support::ascii_iequals(code, "zh-tw")) return "繁体中文";
  return std::string(code);
}

std::string subtitle_format_from_file_name(std::string_view name) {
  std::string_view extension;
  if (auto file = windows_file_name(name)) {
    if (auto found = windows_extension(*file)) extension = *found;
  }
  std::string out = extension.empty() ? std::string("srt") : std::string(extension);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool is_subtitle_file_extension(std::string_view extension) {
  static constexpr std::array<std::string_view, 13> kSubtitle = {
      "srt", "ass", "ssa", "vtt", "sub", "smi", "sami", "idx", "sup", "ttml", "dfxp", "mpl", "txt"};
  const std::string folded = support::ascii_lowercase(support::trim(extension));
  for (std::string_view known : kSubtitle) {
    if (folded == known) return true;
  }
  return false;
}

std::string subtitle_format_of_offer(std::string_view file_name,
                                     const std::optional<std::string>& service_format) {
  if (auto file = windows_file_name(file_name)) {
    if (auto extension = windows_extension(*file);
        extension && is_subtitle_file_extension(*extension)) {
      return subtitle_format_from_file_name(file_name);
    }
  }
  if (service_format) {
    std::string own(support::trim(*service_format));
    if (!own.empty()) {
      for (char& c : own) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      return own;
    }
  }
  return "SRT";
}

std::string subtitle_format_from_text(std::string_view text) {
  std::string folded = support::ascii_lowercase(text);
  if (contains(folded, "ass") || contains(folded, "ssa")) return "ass";
  if (contains(folded, "vobsub") || contains(folded, "microdvd")) return "sub";
  return "srt";
}

bool subtitle_language_matches(std::string_view text, std::string_view code) {
  if (code.empty()) return true;
  if (support::trim(text).empty()) return true;
  if (code == "ze") return contains(text, "双语");
  if (code == "en") return contains(text, "英");
  if (code == "zh-cn") return contains(text, "简") || contains(text, "双语");
  if (code == "zh-tw") return contains(text, "繁") || contains(text, "双语");
  return true;
}

bool is_loadable_subtitle_extension(std::string_view extension) {
  static constexpr std::array<std::string_view, 5> kLoadable = {"srt", "ass", "ssa", "vtt", "sub"};
  std::string folded = support::ascii_lowercase(extension);
  for (std::string_view loadable : kLoadable) {
    if (folded == loadable) return true;
  }
  return false;
}

bool is_loadable_subtitle_name(std::string_view name) {
  auto file = windows_file_name(name);
  if (!file) return false;
  auto extension = windows_extension(*file);
  return extension && !extension->empty() && is_loadable_subtitle_extension(*extension);
}

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A mark stands apart from ASCII letters and digits; a Chinese title may
// run straight into it ("天才理论传S07E05").
bool is_word_byte(char c) {
  return is_digit(c) || is_ascii_letter(c);
}

// The run of digits at `pos`, at most `most` long, and where it ends.
std::optional<unsigned> digits_at(std::string_view text, std::size_t& pos, std::size_t most) {
  std::size_t start = pos;
  unsigned value = 0;
  while (pos < text.size() && is_digit(text[pos]) && pos - start < most) {
    value = value * 10 + static_cast<unsigned>(text[pos] - '0');
    ++pos;
  }
  if (pos == start || (pos < text.size() && is_digit(text[pos]))) return std::nullopt;
  return value;
}

// "S<1-2 digits>[ ._-]E<1-3 digits>" at `at`, standing apart.
std::optional<SeasonEpisode> season_mark(std::string_view text, std::size_t at) {
  if (at > 0 && is_word_byte(text[at - 1])) return std::nullopt;
  if (text[at] != 'S' && text[at] != 's') return std::nullopt;
  std::size_t pos = at + 1;
  auto season = digits_at(text, pos, 2);
  if (!season) return std::nullopt;
  if (pos < text.size() &&
      (text[pos] == ' ' || text[pos] == '.' || text[pos] == '_' || text[pos] == '-')) {
    ++pos;
  }
  if (pos >= text.size() || (text[pos] != 'E' && text[pos] != 'e')) return std::nullopt;
  ++pos;
  auto episode = digits_at(text, pos, 3);
  if (!episode) return std::nullopt;
  // "S07E05E06" and "S07E05-E06" name their first episode.
  if (pos < text.size() && is_ascii_letter(text[pos]) && text[pos] != 'E' && text[pos] != 'e') {
    return std::nullopt;
  }
  return SeasonEpisode{*season, *episode};
}

// "<1-2 digits>x<2-3 digits>" at `at`, standing apart.
std::optional<SeasonEpisode> cross_mark(std::string_view text, std::size_t at) {
  if (at > 0 && is_word_byte(text[at - 1])) return std::nullopt;
  std::size_t pos = at;
  auto season = digits_at(text, pos, 2);
  if (!season || pos >= text.size() || (text[pos] != 'x' && text[pos] != 'X')) return std::nullopt;
  ++pos;
  const std::size_t episode_start = pos;
  auto episode = digits_at(text, pos, 3);
  if (!episode || pos - episode_start < 2) return std::nullopt;
  if (pos < text.size() && is_word_byte(text[pos])) return std::nullopt;
  return SeasonEpisode{*season, *episode};
}

// "第<digits>季" then "第<digits>集", blanks between, at `at`.
std::optional<SeasonEpisode> chinese_mark(std::string_view text, std::size_t at) {
  static constexpr std::string_view kOrdinal = "第";
  static constexpr std::string_view kSeason = "季";
  static constexpr std::string_view kEpisode = "集";
  auto number = [&](std::size_t& pos, std::string_view unit) -> std::optional<unsigned> {
    if (text.substr(pos, kOrdinal.size()) != kOrdinal) return std::nullopt;
    pos += kOrdinal.size();
    while (pos < text.size() && text[pos] == ' ') ++pos;
    auto value = digits_at(text, pos, 3);
    if (!value) return std::nullopt;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (text.substr(pos, unit.size()) != unit) return std::nullopt;
    pos += unit.size();
    return value;
  };
  std::size_t pos = at;
  auto season = number(pos, kSeason);
  if (!season) return std::nullopt;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  auto episode = number(pos, kEpisode);
  if (!episode) return std::nullopt;
  return SeasonEpisode{*season, *episode};
}

}  // namespace

std::optional<SeasonEpisode> season_episode_in(std::string_view name) {
  for (std::size_t at = 0; at < name.size(); ++at) {
    if (auto found = season_mark(name, at)) return found;
    if (auto found = cross_mark(name, at)) return found;
    if (auto found = chinese_mark(name, at)) return found;
  }
  return std::nullopt;
}

std::string format_rating(double value) {
  // glibc prints the exact binary value, rounding an exact tie to even.
  std::array<char, 512> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%.1f", value);
  return buffer.data();
}

}  // namespace zoz::subtitles
