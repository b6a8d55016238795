#include "library/release_name.h"

#include <array>
#include <vector>

#include "support/text.h"

namespace zoz::library {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex_letter(char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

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

bool is_bracket(char c) {
  return c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}';
}

// An unsigned decimal of 16 bits: an optional "+", then digits.
std::optional<std::uint16_t> number16(std::string_view text) {
  const std::optional<std::uint64_t> value = support::parse_decimal_u64(text);
  if (!value || *value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// Digits only, 16 bits.
std::optional<std::uint16_t> digits16(std::string_view text) {
  if (text.starts_with('+')) return std::nullopt;
  return number16(text);
}

bool is_year(std::string_view token) {
  return token.size() == 4 && all_digits(token) &&
         (token.starts_with("19") || token.starts_with("20"));
}

// ---- Tokens -----------------------------------------------------------------

// What lies between two tokens: white space and the nine characters.
struct Gap {
  bool dash = false;
  bool underscore = false;
  bool blank = false;
  char first_bracket = 0;  // the first and last bracket in it, 0 when none
  char last_bracket = 0;

  void add(char c) {
    if (c == '-') dash = true;
    if (c == '_') underscore = true;
    if (is_bracket(c)) {
      if (first_bracket == 0) first_bracket = c;
      last_bracket = c;
    }
  }
};

struct NameToken {
  std::string_view text;
  std::string lowered;  // ASCII lower case: every test of the readers is on ASCII words or CJK
  Gap before;
  Gap after;
  std::uint8_t tag = 0;  // 1 or 2 inside the first or second leading bracketed tag

  bool bracketed() const { return before.last_bracket == '[' && after.first_bracket == ']'; }
};

constexpr std::string_view kOpenLenticular = "\u3010";   // 【
constexpr std::string_view kCloseLenticular = "\u3011";  // 】

struct TagSpan {
  std::size_t open = 0;   // offset of the opening bracket
  std::size_t close = 0;  // offset of the closing bracket
  std::size_t close_size = 0;
};

std::size_t skip_white_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!support::is_white_space(support::next_code_point(text, next))) break;
    pos = next;
  }
  return pos;
}

// Splits at runs of white space and of the nine characters, noting what each
// gap holds and which tokens lie in the (at most two) bracketed tags that
// begin the stem; the lenticular brackets of such a tag separate too.
std::vector<NameToken> tokenize(std::string_view stem) {
  std::array<TagSpan, 2> tags{};
  std::size_t tag_count = 0;
  std::size_t pos = skip_white_space(stem, 0);
  while (tag_count < tags.size() && pos < stem.size()) {
    std::string_view opener;
    std::string_view closer;
    if (stem[pos] == '[') {
      opener = "[";
      closer = "]";
    } else if (stem.substr(pos).starts_with(kOpenLenticular)) {
      opener = kOpenLenticular;
      closer = kCloseLenticular;
    } else {
      break;
    }
    const std::size_t close = stem.find(closer, pos + opener.size());
    if (close == std::string_view::npos) break;
    tags[tag_count++] = TagSpan{pos, close, closer.size()};
    pos = skip_white_space(stem, close + closer.size());
  }

  std::vector<NameToken> tokens;
  Gap gap;  // the gap being read, or the one before the token being read
  std::size_t start = std::string_view::npos;
  std::size_t next_tag = 0;
  auto begin = [&](std::size_t at) {
    start = at;
    if (!tokens.empty()) tokens.back().after = gap;
  };
  auto finish = [&](std::size_t end) {
    if (start == std::string_view::npos) return;
    NameToken token;
    token.text = stem.substr(start, end - start);
    token.lowered = support::ascii_lowercase(token.text);
    token.before = gap;
    for (std::size_t i = 0; i < tag_count; ++i) {
      if (start > tags[i].open && start < tags[i].close) token.tag = static_cast<std::uint8_t>(i + 1);
    }
    tokens.push_back(std::move(token));
    start = std::string_view::npos;
    gap = Gap{};
  };
  pos = 0;
  while (pos < stem.size()) {
    const std::size_t at = pos;
    std::size_t separator = 0;  // bytes of a separator at `at`
    char mark = 0;              // what it adds to the gap
    if (next_tag < tag_count && at == tags[next_tag].open) {
      separator = stem[at] == '[' ? 1 : kOpenLenticular.size();
      mark = '[';
    } else if (next_tag < tag_count && at == tags[next_tag].close) {
      separator = tags[next_tag].close_size;
      mark = ']';
      ++next_tag;
    } else if (is_split_character(stem[at])) {
      separator = 1;
      mark = stem[at];
    } else {
      std::size_t after = at;
      if (!support::is_white_space(support::next_code_point(stem, after))) {
        if (start == std::string_view::npos) begin(at);
        pos = after;
        continue;
      }
      separator = after - at;
    }
    finish(at);
    if (mark != 0) {
      gap.add(mark);
    } else {
      gap.blank = true;
    }
    pos = at + separator;
  }
  finish(stem.size());
  if (!tokens.empty()) tokens.back().after = gap;
  return tokens;
}

// ---- Words ------------------------------------------------------------------

constexpr std::array<std::string_view, 36> kNoiseWords = {
    "2160p", "1080p", "720p",   "4k",    "web",    "webdl", "bluray", "brrip",  "hdr",
    "x264",  "x265",  "h264",   "h265",  "hevc",   "aac",   "dts",    "10bit",  "remux",
    "proper", "webrip", "hdtv", "hdrip", "dvdrip", "xvid",  "multi",  "dual",   "audio",
    "subs",  "sub",   "中字",   "简中",  "繁中",   "中英双字", "字幕", "全集", "人人影视",
};

// Release words that are never title words: audio, edition, release
// flags, language tags of their own, sources and picture formats beyond the
// noise words.
constexpr std::array<std::string_view, 64> kReleaseTags = {
    "dl",       "ac3",      "ac3d",      "eac3",      "dd",        "dd2",     "dd5",
    "dd51",     "ddp",      "ddp2",      "ddp5",      "ddp51",     "dd+",     "atmos",
    "truehd",   "flac",     "lpcm",      "dtshd",     "dtsx",      "md",      "ld",
    "dubbed",   "subbed",   "hardsub",   "hardsubs",  "multisub",  "multisubs", "extended",
    "unrated",  "uncut",    "uncensored", "remastered", "theatrical", "imax",  "criterion",
    "repack",   "rerip",    "internal",  "limited",   "readnfo",   "nfofix",  "truefrench",
    "vostfr",   "vff",      "vfq",       "vfi",       "subfrench", "bdrip",   "bdremux",
    "uhd",      "hdcam",    "camrip",    "dvdscr",    "dvd",       "dvdr",    "480p",
    "576p",     "540p",     "360p",      "1080i",     "4320p",     "hdr10",   "hdr10+",
    "sdr",
};

// Languages: release tags where the name shows them as tags (below), title
// words otherwise («The French Connection»).
constexpr std::array<std::string_view, 24> kLanguages = {
    "german",  "french",  "english",    "italian", "spanish", "russian", "japanese", "korean",
    "chinese", "dutch",   "swedish",    "danish",  "norwegian", "finnish", "polish", "portuguese",
    "hungarian", "czech", "turkish",    "hindi",   "ita",     "eng",     "ger",      "fre",
};

constexpr std::array<std::string_view, 14> kKindWords = {
    "tv", "movie", "美剧", "英剧", "日剧", "韩剧", "剧集", "动画", "动漫",
    "series", "电影", "国产剧", "电视剧", "纪录片",
};

constexpr std::array<std::string_view, 6> kSeriesKindWords = {
    "美剧", "英剧", "日剧", "韩剧", "剧集", "电视剧",
};

// Titles of folders that hold anything: never the reading of a file in them.
constexpr std::array<std::string_view, 15> kGeneralFolders = {
    "movies", "films", "videos", "video", "shows", "downloads", "download", "media",
    "complete", "本地目录", "视频", "下载", "影视", "影片", "新建文件夹",
};

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& words) {
  for (std::string_view word : words) {
    if (text == word) return true;
  }
  return false;
}

bool is_noise_word(std::string_view token) {
  for (std::string_view word : kNoiseWords) {
    if (token.size() == word.size() && support::ascii_iequals(token, word)) return true;
  }
  return false;
}

bool starts_with_then_digits(std::string_view lowered, std::string_view prefix) {
  return lowered.size() > prefix.size() && lowered.starts_with(prefix) &&
         all_digits(lowered.substr(prefix.size()));
}

// The code points of a short text, or nothing past `limit` of them.
bool code_points(std::string_view text, std::vector<char32_t>& out, std::size_t limit) {
  out.clear();
  for (std::size_t pos = 0; pos < text.size();) {
    if (out.size() == limit) return false;
    out.push_back(support::next_code_point(text, pos));
  }
  return true;
}

// 第2季 / 全3季 (`first` 第 or 全, `last` 季), 第5集: the digits between.
std::optional<std::uint16_t> chinese_number(std::string_view lowered, bool season,
                                            bool complete_too) {
  if (lowered.size() < 7 || static_cast<unsigned char>(lowered[0]) < 0x80) return std::nullopt;
  std::vector<char32_t> points;
  if (!code_points(lowered, points, 8)) return std::nullopt;
  if (points.size() < 3) return std::nullopt;
  if (points.front() != U'第' && !(complete_too && points.front() == U'全')) return std::nullopt;
  const char32_t last = points.back();
  if (season ? last != U'季' : (last != U'集' && last != U'话' && last != U'話')) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 1; i + 1 < points.size(); ++i) {
    if (points[i] < U'0' || points[i] > U'9') return std::nullopt;
    value = value * 10 + (points[i] - U'0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

struct Pair {
  std::uint16_t season = 0;
  std::uint16_t episode = 0;
};

// Reads digits at `pos` (at least one, 16 bits).
std::optional<std::uint16_t> read_digits(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  return pos == start ? std::nullopt : digits16(text.substr(start, pos - start));
}

// S01E02 (numbers with an optional "+", as written), and the forms of
// several episodes and of NxM after an "s": S03E01E02, S01E01+02, S01E01E02,
// S01x02, S06xE01. The first episode is the file's.
std::optional<Pair> explicit_pair(std::string_view p) {
  if (!p.starts_with('s')) return std::nullopt;
  const std::size_t e = p.find('e');
  if (e != std::string_view::npos && e >= 2) {
    auto season = number16(p.substr(1, e - 1));
    auto episode = number16(p.substr(e + 1));
    if (season && episode) return Pair{*season, *episode};
  }
  std::size_t pos = 1;
  auto season = read_digits(p, pos);
  if (!season || pos == p.size()) return std::nullopt;
  if (p[pos] == 'x') {
    ++pos;
    if (pos < p.size() && p[pos] == 'e') ++pos;
  } else if (p[pos] == 'e') {
    ++pos;
  } else {
    return std::nullopt;
  }
  auto episode = read_digits(p, pos);
  if (!episode) return std::nullopt;
  // Further episodes: e02, +02, +e02, x02.
  while (pos < p.size()) {
    if (p[pos] == '+') {
      ++pos;
      if (pos < p.size() && p[pos] == 'e') ++pos;
    } else if (p[pos] == 'e' || p[pos] == 'x') {
      ++pos;
    } else {
      return std::nullopt;
    }
    if (!read_digits(p, pos)) return std::nullopt;
  }
  return Pair{*season, *episode};
}

// 2x05, 1x09 (one or two digits of season, two or three of episode),
// 1x01x02: never a resolution (1920x1080) nor «4x4».
std::optional<Pair> nxm_pair(std::string_view p) {
  std::size_t pos = 0;
  while (pos < p.size() && is_digit(p[pos])) ++pos;
  if (pos == 0 || pos > 2 || pos == p.size() || p[pos] != 'x') return std::nullopt;
  const std::size_t episode_start = pos + 1;
  std::size_t end = episode_start;
  while (end < p.size() && is_digit(p[end])) ++end;
  if (end - episode_start < 2 || end - episode_start > 3) return std::nullopt;
  pos = end;
  while (pos < p.size()) {
    if (p[pos] != 'x' && p[pos] != 'e') return std::nullopt;
    ++pos;
    if (!read_digits(p, pos)) return std::nullopt;
  }
  return Pair{*digits16(p.substr(0, episode_start - 1)),
              *digits16(p.substr(episode_start, end - episode_start))};
}

// A resolution written as width x height.
bool is_dimensions(std::string_view p) {
  const std::size_t x = p.find('x');
  if (x == std::string_view::npos) return false;
  const std::string_view width = p.substr(0, x);
  const std::string_view height = p.substr(x + 1);
  return width.size() >= 3 && width.size() <= 4 && all_digits(width) && height.size() >= 3 &&
         height.size() <= 4 && all_digits(height);
}

// An episode number standing alone: at most four digits (not a year),
// perhaps with a version («06v2»).
std::optional<std::uint16_t> lone_number(std::string_view p) {
  std::size_t digits = 0;
  while (digits < p.size() && is_digit(p[digits])) ++digits;
  if (digits == 0 || digits > 4) return std::nullopt;
  const std::string_view number = p.substr(0, digits);
  if (is_year(number)) return std::nullopt;
  const std::string_view rest = p.substr(digits);
  if (!rest.empty() && !(rest.size() >= 2 && rest.size() <= 3 && rest[0] == 'v' &&
                         all_digits(rest.substr(1)))) {
    return std::nullopt;
  }
  return digits16(number);
}

// «Title - 06», «Title_679_», «Title [21]»: the number as its place marks it.
std::optional<std::uint16_t> absolute_number(const NameToken& token) {
  const bool marked = (token.before.dash && (token.before.blank || token.before.underscore)) ||
                      (token.before.underscore && token.after.underscore) || token.bracketed();
  if (!marked) return std::nullopt;
  return lone_number(token.lowered);
}

bool is_hex(std::string_view text) {
  for (char c : text) {
    if (!is_digit(c) && !is_hex_letter(c)) return false;
  }
  return true;
}

bool has_lower_letter(std::string_view text) {
  for (char c : text) {
    if (c >= 'a' && c <= 'z') return true;
  }
  return false;
}

bool all_upper_letters(std::string_view text) {
  bool any = false;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') return false;
    any = any || (c >= 'A' && c <= 'Z');
  }
  return any;
}

bool is_release_tag(const NameToken& token) { return is_one_of(token.lowered, kReleaseTags); }

// A word of a hash or random name: eight or more ASCII letters and digits
// changing between the two at least three times.
// For each token, whether a year comes after it: «Star Wars Episode 4 A
// New Hope 1977» is a film's title, not an episode.
std::vector<bool> years_after(const std::vector<NameToken>& tokens) {
  std::vector<bool> after(tokens.size(), false);
  bool seen = false;
  for (std::size_t i = tokens.size(); i-- > 0;) {
    after[i] = seen;
    seen = seen || is_year(tokens[i].text);
  }
  return after;
}

bool is_hash_like(std::string_view word) {
  if (word.size() < 8) return false;
  int changes = 0;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    if (!is_digit(c) && !is_ascii_letter(c)) return false;
    if (i > 0 && is_digit(c) != is_digit(word[i - 1])) ++changes;
  }
  return changes >= 3;
}

// ---- The walk of parse_release_name ------------------------------------------

class NameWalker {
 public:
  explicit NameWalker(const std::vector<NameToken>& tokens)
      : tokens_(tokens), year_after_(years_after(tokens)) {}

  struct Reading {
    std::vector<std::string_view> kept;
    bool lettered = false;  // a kept word holds more than digits
    std::optional<std::string_view> year;
    bool series = false;
  };

  // The walk over every token but those of the first `skipped` leading
  // tags (whose series kind words still count).
  Reading walk(std::size_t skipped) const {
    Reading reading;
    const std::size_t n = tokens_.size();
    for (std::size_t i = 0; i < n; ++i) {
      const NameToken& token = tokens_[i];
      if (token.tag != 0 && token.tag <= skipped) {
        if (is_one_of(token.lowered, kSeriesKindWords)) reading.series = true;
        continue;
      }
      if (std::size_t span = marker_span(i, reading.lettered)) {
        reading.series = true;
        if (i + span < n && is_year(tokens_[i + span].text)) reading.year = tokens_[i + span].text;
        return reading;
      }
      if (is_year(token.text) && !year_follows(i)) {
        reading.year = token.text;
        reading.series = reading.series || marker_after(i);
        return reading;
      }
      if (is_stop_word(i, reading)) {
        reading.series = reading.series || marker_after(i);
        return reading;
      }
      if (is_one_of(token.lowered, kKindWords)) {
        if (is_one_of(token.lowered, kSeriesKindWords)) reading.series = true;
        continue;
      }
      reading.kept.push_back(token.text);
      reading.lettered = reading.lettered || !all_digits(token.text);
    }
    return reading;
  }

 private:
  // The tokens a season or episode marker at `i` spans, 0 for none. A bare
  // number counts only after title words.
  std::size_t marker_span(std::size_t i, bool after_title) const {
    const NameToken& token = tokens_[i];
    const std::string_view l = token.lowered;
    if (l.empty()) return 0;
    if (l[0] == 's') {
      const std::size_t e = l.find('e');
      if (e != std::string_view::npos && e >= 2 && all_digits(l.substr(1, e - 1)) &&
          all_digits(l.substr(e + 1))) {
        return 1;
      }
      if (starts_with_then_digits(l, "s") || explicit_pair(l) || starts_with_then_digits(l, "season")) {
        return 1;
      }
    }
    if ((l.size() > 7 && starts_with_then_digits(l, "episode")) ||
        starts_with_then_digits(l, "ep") || starts_with_then_digits(l, "e")) {
      return 1;
    }
    if (is_digit(l[0]) && nxm_pair(l)) return 1;
    if (static_cast<unsigned char>(l[0]) >= 0x80 &&
        (chinese_number(l, true, true) || chinese_number(l, false, false))) {
      return 1;
    }
    if ((l == "season" || l == "episode" || l == "ep") && i + 1 < tokens_.size() &&
        all_digits(tokens_[i + 1].lowered) && digits16(tokens_[i + 1].lowered) &&
        !(l == "episode" && year_after_[i + 1])) {
      return 2;
    }
    if (after_title && is_digit(l[0]) && absolute_number(token)) return 1;
    return 0;
  }

  // A release word that ends the title.
  bool is_stop_word(std::size_t i, const Reading& reading) const {
    const NameToken& token = tokens_[i];
    if (is_noise_word(token.text) || is_release_tag(token) || is_dimensions(token.lowered)) {
      return true;
    }
    const std::string_view l = token.lowered;
    const bool next = i + 1 < tokens_.size();
    if ((l == "director's" || l == "directors" || l == "director\u2019s") && next &&
        tokens_[i + 1].lowered == "cut") {
      return true;
    }
    if (token.bracketed() && l.size() == 8 && is_hex(l)) return true;  // a checksum
    if (is_one_of(l, kLanguages)) {
      // A tag beside another tag, or in capitals after a title that is not.
      if (next && (is_release_tag(tokens_[i + 1]) || is_one_of(tokens_[i + 1].lowered, kLanguages))) {
        return true;
      }
      return all_upper_letters(token.text) && !reading.kept.empty() &&
             has_lower_letter(reading.kept.back());
    }
    return false;
  }

  // Whether another year follows the one at `i` before any release word or
  // marker: then the first is a word of the title. The look-ahead ends at
  // the next year, so the walk stays linear.
  bool year_follows(std::size_t i) const {
    Reading none;
    for (std::size_t j = i + 1; j < tokens_.size(); ++j) {
      if (is_year(tokens_[j].text)) return true;
      if (marker_span(j, false) || is_stop_word(j, none)) return false;
    }
    return false;
  }

  // Whether a marker comes after the stop at `i` («Doctor.Who.2005.S01E01»).
  bool marker_after(std::size_t i) const {
    for (std::size_t j = i + 1; j < tokens_.size(); ++j) {
      if (marker_span(j, false)) return true;
    }
    return false;
  }

  const std::vector<NameToken>& tokens_;
  std::vector<bool> year_after_;
};

std::size_t leading_tags(const std::vector<NameToken>& tokens) {
  std::size_t tags = 0;
  for (const NameToken& token : tokens) {
    if (token.tag == 0) break;
    tags = token.tag;
  }
  return tags;
}

// The walk that reads the name: without its leading tags when title words
// remain, else with them (at most three walks).
NameWalker::Reading read(const std::vector<NameToken>& tokens) {
  const NameWalker walker(tokens);
  for (std::size_t skipped = leading_tags(tokens);; --skipped) {
    NameWalker::Reading reading = walker.walk(skipped);
    if (skipped == 0 || reading.lettered) return reading;
  }
}

// Title words: a word that is not only digits nor a hash, or digits before
// a year («300.2006», «2012.2009»).
bool reading_has_title(const NameWalker::Reading& reading) {
  if (!reading.kept.empty() && reading.year) return true;
  for (std::string_view word : reading.kept) {
    if (!all_digits(word) && !is_hash_like(word)) return true;
  }
  return false;
}

ParsedReleaseName parsed_from(const std::vector<NameToken>& tokens) {
  const NameWalker::Reading reading = read(tokens);
  ParsedReleaseName parsed;
  parsed.series_hint = reading.series;
  if (reading.year) parsed.year = std::string(*reading.year);
  std::string& title = parsed.title;
  if (!reading.kept.empty()) {
    for (std::string_view word : reading.kept) {
      if (!title.empty()) title.push_back(' ');
      title.append(word);
    }
  } else {
    for (const NameToken& token : tokens) {
      if (is_noise_word(token.text)) continue;
      if (!title.empty()) title.push_back(' ');
      title.append(token.text);
    }
  }
  return parsed;
}

// ---- The numbers --------------------------------------------------------------

ReleaseNumbers numbers_of(const std::vector<NameToken>& tokens) {
  std::optional<Pair> nxm;
  std::optional<std::uint16_t> season;
  std::optional<std::uint16_t> episode;
  std::optional<std::uint16_t> absolute;
  bool lettered = false;     // a token with more than digits came before
  bool after_season = false;  // the token before stated the season
  const std::vector<bool> year_after = years_after(tokens);
  const std::size_t n = tokens.size();
  for (std::size_t i = 0; i < n; ++i) {
    const NameToken& token = tokens[i];
    const std::string_view p = token.lowered;
    const bool follows_season = after_season;
    after_season = false;
    if (p.empty()) continue;
    if (auto pair = explicit_pair(p)) return ReleaseNumbers{pair->season, pair->episode};
    const bool next_number = i + 1 < n && all_digits(tokens[i + 1].lowered) &&
                             digits16(tokens[i + 1].lowered).has_value();
    std::optional<std::uint16_t> stated_season;
    std::optional<std::uint16_t> stated_episode;
    if (p[0] == 's') {
      const std::size_t e = p.find('e');
      if (e != std::string_view::npos && e >= 2) {
        // S01E02v2, S70000E01, S01E: no numbers from this piece.
      } else if (starts_with_then_digits(p, "s")) {
        stated_season = digits16(p.substr(1));
      } else if (starts_with_then_digits(p, "season")) {
        stated_season = digits16(p.substr(6));
      } else if (p == "season" && next_number) {
        stated_season = digits16(tokens[++i].lowered);
      }
    } else if (p.starts_with("episode")) {
      if (p.size() == 7 && next_number) {
        if (!year_after[i + 1]) stated_episode = digits16(tokens[i + 1].lowered);
        ++i;
      } else {
        stated_episode = number16(p.substr(7));
      }
    } else if (p.starts_with("ep")) {
      if (p.size() == 2 && next_number) {
        stated_episode = digits16(tokens[++i].lowered);
      } else {
        stated_episode = number16(p.substr(2));
      }
    } else if (p[0] == 'e') {
      stated_episode = number16(p.substr(1));
    } else if (p[0] == 'x' && follows_season) {
      stated_episode = digits16(p.substr(1));
    } else if (is_digit(p[0])) {
      if (auto pair = nxm_pair(p)) {
        if (!nxm) nxm = pair;
      } else if (follows_season && all_digits(p)) {
        if (auto number = lone_number(p)) stated_episode = number;
      } else if (lettered && !absolute) {
        absolute = absolute_number(token);
      }
    } else if (static_cast<unsigned char>(p[0]) >= 0x80) {
      stated_season = chinese_number(p, true, false);
      if (!stated_season) stated_episode = chinese_number(p, false, false);
    }
    if (stated_season) {
      if (!season) season = stated_season;
      after_season = true;
    }
    if (stated_episode && !episode) episode = stated_episode;
    lettered = lettered || !all_digits(token.text);
  }
  if (nxm) return ReleaseNumbers{nxm->season, nxm->episode};
  if (episode) return ReleaseNumbers{season, episode};
  if (absolute) return ReleaseNumbers{season, absolute};
  return ReleaseNumbers{season, std::nullopt};
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> as_pair(const ReleaseNumbers& numbers) {
  if (!numbers.episode) return std::nullopt;
  return std::pair{numbers.season.value_or(1), *numbers.episode};
}

// The last component of a folder path (either separator).
std::string_view folder_name_of(std::string_view directory) {
  std::size_t end = directory.size();
  while (end > 0 && is_separator(directory[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !is_separator(directory[start - 1])) --start;
  return directory.substr(start, end - start);
}

// A folder's name read whole: a folder has no extension to cut.
bool folder_gives_title(std::string_view folder) {
  const std::vector<NameToken> tokens = tokenize(folder);
  const NameWalker::Reading reading = read(tokens);
  if (!reading_has_title(reading)) return false;
  std::string title;
  for (std::string_view word : reading.kept) {
    if (!title.empty()) title.push_back(' ');
    title.append(support::ascii_lowercase(word));
  }
  return !is_one_of(std::string_view(title), kGeneralFolders);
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
  return parsed_from(tokenize(release_name_stem(name)));
}

ReleaseNumbers parse_release_numbers(std::string_view name) {
  return numbers_of(tokenize(release_name_stem(name)));
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> parse_season_episode(std::string_view name) {
  return as_pair(parse_release_numbers(name));
}

bool release_name_has_title(std::string_view name) {
  return reading_has_title(read(tokenize(release_name_stem(name))));
}

std::optional<std::string_view> folder_release_name(std::string_view file_name,
                                                    std::string_view directory) {
  if (release_name_has_title(file_name)) return std::nullopt;
  const std::string_view folder = folder_name_of(directory);
  if (folder.empty() || !folder_gives_title(folder)) return std::nullopt;
  return folder;
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> library_season_episode(
    std::string_view file_name, std::string_view directory) {
  const std::string_view stem = release_name_stem(file_name);
  const std::vector<NameToken> tokens = tokenize(stem);
  ReleaseNumbers numbers = numbers_of(tokens);
  const std::string_view folder = folder_name_of(directory);
  if (numbers.episode) {
    if (!numbers.season && !folder.empty()) numbers.season = numbers_of(tokenize(folder)).season;
    return as_pair(numbers);
  }
  if (folder.empty() || reading_has_title(read(tokens))) return std::nullopt;
  const ReleaseNumbers of_folder = numbers_of(tokenize(folder));
  if (auto bare = lone_number(support::ascii_lowercase(stem));
      bare && (of_folder.season || folder_gives_title(folder))) {
    return std::pair{of_folder.season.value_or(1), *bare};
  }
  if (of_folder.episode && folder_gives_title(folder)) return as_pair(of_folder);
  return std::nullopt;
}

}  // namespace zoz::library
