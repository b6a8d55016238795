#include "library/release_name.h"

#include <array>
#include <vector>

#include "local/local_paths.h"
#include "support/text.h"

namespace zoz::library {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

bool holds_white_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (support::is_white_space(support::next_code_point(text, pos))) return true;
  }
  return false;
}

// The nine characters both readers split at.
bool is_split_character(char c) {
  switch (c) {
    case '(':
    case ')':
    case '-':
    case '.':
    case '[':
    case ']':
    case '_':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

// Splits at runs of white space and, when asked, of the nine characters.
std::vector<std::string_view> split_pieces(std::string_view text, bool at_split_characters) {
  std::vector<std::string_view> pieces;
  std::size_t start = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    bool separates = false;
    if (at_split_characters && is_split_character(text[at])) {
      separates = true;
      ++pos;
    } else {
      separates = support::is_white_space(support::next_code_point(text, pos));
    }
    if (separates) {
      if (start != std::string_view::npos) pieces.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

// Unicode lower case, with the plain ASCII case done in place.
std::string lower(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return local::unicode_lowercase(text);
  }
  return support::ascii_lowercase(text);
}

constexpr std::array<std::string_view, 36> kNoiseWords = {
    "2160p", "1080p", "720p",   "4k",    "web",    "webdl", "bluray", "brrip",  "hdr",
    "x264",  "x265",  "h264",   "h265",  "hevc",   "aac",   "dts",    "10bit",  "remux",
    "proper", "webrip", "hdtv", "hdrip", "dvdrip", "xvid",  "multi",  "dual",   "audio",
    "subs",  "sub",   "中字",   "简中",  "繁中",   "中英双字", "字幕", "全集", "人人影视",
};

constexpr std::array<std::string_view, 14> kKindWords = {
    "tv", "movie", "美剧", "英剧", "日剧", "韩剧", "剧集", "动画", "动漫",
    "series", "电影", "国产剧", "电视剧", "纪录片",
};

constexpr std::array<std::string_view, 6> kSeriesKindWords = {
    "美剧", "英剧", "日剧", "韩剧", "剧集", "电视剧",
};

bool is_noise_word(std::string_view token) {
  for (std::string_view word : kNoiseWords) {
    if (token.size() == word.size() && support::ascii_iequals(token, word)) return true;
  }
  return false;
}

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& words) {
  for (std::string_view word : words) {
    if (text == word) return true;
  }
  return false;
}

bool starts_with_then_digits(std::string_view lowered, std::string_view prefix) {
  return lowered.size() > prefix.size() && lowered.starts_with(prefix) &&
         all_digits(lowered.substr(prefix.size()));
}

// 第2季 / 全3季: at least one digit between the two characters.
bool is_chinese_season(std::string_view lowered) {
  std::vector<char32_t> points;
  for (std::size_t pos = 0; pos < lowered.size();) {
    points.push_back(support::next_code_point(lowered, pos));
  }
  if (points.size() < 3) return false;
  if (points.front() != U'第' && points.front() != U'全') return false;
  if (points.back() != U'季') return false;
  for (std::size_t i = 1; i + 1 < points.size(); ++i) {
    if (points[i] < U'0' || points[i] > U'9') return false;
  }
  return true;
}

bool is_season_marker(std::string_view lowered) {
  if (lowered.starts_with('s')) {
    const std::size_t e = lowered.find('e');
    if (e != std::string_view::npos && e >= 2 && all_digits(lowered.substr(1, e - 1)) &&
        all_digits(lowered.substr(e + 1))) {
      return true;
    }
  }
  return (lowered.size() > 7 && starts_with_then_digits(lowered, "episode")) ||
         starts_with_then_digits(lowered, "ep") || starts_with_then_digits(lowered, "e") ||
         is_chinese_season(lowered) || starts_with_then_digits(lowered, "s");
}

bool is_year(std::string_view token) {
  return token.size() == 4 && all_digits(token) &&
         (token.starts_with("19") || token.starts_with("20"));
}

// An unsigned decimal of 16 bits: an optional "+", then digits.
std::optional<std::uint16_t> number16(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !all_digits(text)) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string_view release_name_stem(std::string_view name) {
  // The last component, trailing separators and "." components left out.
  std::size_t end = name.size();
  std::string_view component;
  std::size_t start = 0;
  for (;;) {
    while (end > 0 && is_separator(name[end - 1])) --end;
    start = end;
    while (start > 0 && !is_separator(name[start - 1])) --start;
    component = name.substr(start, end - start);
    if (component == "." && start > 0) {
      end = start;
      continue;
    }
    break;
  }
  const bool drive = start == 0 && component.size() == 2 && component[1] == ':' &&
                     ((component[0] | 0x20) >= 'a' && (component[0] | 0x20) <= 'z');
  if (component.empty() || component == "." || component == ".." || drive) return name;
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return component;
  if (holds_white_space(component.substr(dot + 1))) return component;
  return component.substr(0, dot);
}

ParsedReleaseName parse_release_name(std::string_view name) {
  std::string normalized(release_name_stem(name));
  for (char& c : normalized) {
    if (is_split_character(c)) c = ' ';
  }
  const std::vector<std::string_view> tokens = split_pieces(normalized, false);

  ParsedReleaseName parsed;
  std::string kept;
  bool any_kept = false;
  for (std::string_view token : tokens) {
    const std::string lowered = lower(token);
    if (is_season_marker(lowered)) {
      parsed.series_hint = true;
      break;
    }
    if (is_year(token)) {
      parsed.year = std::string(token);
      break;
    }
    if (is_noise_word(token)) break;
    if (is_one_of(lowered, kKindWords)) {
      if (is_one_of(lowered, kSeriesKindWords)) parsed.series_hint = true;
      continue;
    }
    if (any_kept) kept.push_back(' ');
    kept.append(token);
    any_kept = true;
  }
  if (!any_kept) {
    for (std::string_view token : tokens) {
      if (is_noise_word(token)) continue;
      if (!kept.empty()) kept.push_back(' ');
      kept.append(token);
    }
  }
  parsed.title = std::move(kept);
  return parsed;
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> parse_season_episode(std::string_view name) {
  for (std::string_view piece : split_pieces(release_name_stem(name), true)) {
    const std::string lowered = support::ascii_lowercase(piece);
    const std::string_view p = lowered;
    if (p.starts_with('s')) {
      const std::size_t e = p.find('e');
      if (e != std::string_view::npos && e >= 2) {
        auto season = number16(p.substr(1, e - 1));
        auto episode = number16(p.substr(e + 1));
        if (season && episode) return std::pair{*season, *episode};
        continue;
      }
    }
    for (std::string_view prefix : {std::string_view("episode"), std::string_view("ep"),
                                    std::string_view("e")}) {
      if (!p.starts_with(prefix)) continue;
      if (auto episode = number16(p.substr(prefix.size()))) {
        return std::pair{std::uint16_t{1}, *episode};
      }
      break;
    }
  }
  return std::nullopt;
}

}  // namespace zoz::library
