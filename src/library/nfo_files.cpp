#include "library/nfo_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "library/entry_builder.h"
#include "library/release_name.h"
#include "support/json_store.h"
#include "support/text.h"
#include "support/text_encoding.h"

namespace zoz::library {
namespace {

CommandError nfo_invalid() {
  return support::new_flagged_command_error("library_nfo_invalid", "NFO 文件格式无法识别", false);
}

CommandError nfo_read_failed() {
  return support::new_flagged_command_error("library_nfo_read_failed", "NFO 文件读取失败", true);
}

CommandError nfo_undecodable() {
  return support::new_flagged_command_error("library_nfo_read_failed", "NFO 文件编码无法识别",
                                            true);
}

bool is_name_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

bool is_name_char(unsigned char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// XML's Char production: what a character reference may name.
bool is_xml_char(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

std::string_view trim_xml_space(std::string_view text) {
  while (!text.empty() && is_xml_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_xml_space(text.back())) text.remove_suffix(1);
  return text;
}

// A decimal floating-point number, finite: [+-] digits [. digits] [e[+-]digits],
// or with the digits only after the dot.
std::optional<double> parse_finite_decimal(std::string_view text) {
  std::size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
  const std::size_t mantissa = pos;
  std::size_t digits = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos, ++digits;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    std::size_t exponent = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos, ++exponent;
    if (exponent == 0) return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  // from_chars takes no "+" and no leading "." in general form: give it
  // the sign it knows and the digits as they are.
  std::string number;
  if (text[0] == '-') number.push_back('-');
  if (text[mantissa] == '.') number.push_back('0');
  number.append(text.substr(mantissa));
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (end != number.data() + number.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // An underflow reads as zero; an overflow is not finite.
    const std::size_t e = number.find_first_of("eE");
    if (e != std::string::npos && number.find('-', e) != std::string::npos) return 0.0;
    return std::nullopt;
  }
  if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// What one NFO record (a whole document, or one episode of a file of
// several) holds as read, before the choices between its members.
struct NfoBlock {
  LibraryNfo nfo;  // the members read as they are
  std::optional<std::string> plot;
  std::optional<std::string> outline;
  std::optional<std::string> year;   // of <year> or <premiered>, whichever comes first
  std::optional<std::string> aired;  // of <aired>
  std::optional<double> plain_rating;
  std::optional<double> default_rating;  // <ratings><rating default="true"><value>
  std::optional<double> first_rating;    // the first <ratings> value
  std::optional<std::int64_t> season;
  std::optional<std::int64_t> episode;
  // A film's plain <id>, taken as its TMDB id when nothing else names one
  // and no <uniqueid> tells whose ids the record holds.
  std::optional<std::int64_t> plain_id;
  bool typed_ids = false;
  // How deep the record's element lies (1: the root): its own members are
  // one deeper, the members of its nested records (<actor>, <set>,
  // <fileinfo> ...) deeper still.
  std::size_t depth = 1;
};

// A TMDB address ("https://www.themoviedb.org/movie/30287-fallo"): the id
// and whether it names a series.
struct TmdbAddress {
  std::int64_t id = 0;
  bool series = false;
};

bool is_address(std::string_view token) {
  return support::ascii_lowercase(token.substr(0, 7)) == "http://" ||
         support::ascii_lowercase(token.substr(0, 8)) == "https://";
}

std::optional<TmdbAddress> tmdb_address(std::string_view address) {
  const std::size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  const std::size_t host_start = scheme + 3;
  const std::size_t host_end = std::min(address.find_first_of("/?#", host_start), address.size());
  const std::string host =
      support::ascii_lowercase(address.substr(host_start, host_end - host_start));
  if (host != "themoviedb.org" && !host.ends_with(".themoviedb.org")) return std::nullopt;
  const std::string_view path = address.substr(host_end);
  for (const auto& [marker, series] :
       {std::pair{std::string_view("/movie/"), false}, std::pair{std::string_view("/tv/"), true}}) {
    const std::size_t at = path.find(marker);
    if (at == std::string_view::npos) continue;
    std::string_view rest = path.substr(at + marker.size());
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || (digits < rest.size() && rest[digits] != '-' && rest[digits] != '/' &&
                        rest[digits] != '?' && rest[digits] != '#')) {
      continue;
    }
    if (auto id = support::parse_decimal_i64(rest.substr(0, digits)))
      return TmdbAddress{*id, series};
  }
  return std::nullopt;
}

// A season or episode number as an entry keeps it.
std::optional<std::uint16_t> episode_number(std::optional<std::int64_t> value) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::uint16_t>::max();
  if (!value || *value < 0 || *value > kLargest) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

class NfoParser {
 public:
  explicit NfoParser(std::string_view text) : text_(text) {}

  bool run(LibraryNfo& out, std::string_view episode_hint) {
    while (pos_ < text_.size()) {
      if (text_[pos_] == '<') {
        if (!markup()) return false;
      } else if (!character_data()) {
        return false;
      }
    }
    if (!open_.empty()) return false;
    flush_text();
    finish(out, episode_hint);
    return true;
  }

 private:
  struct Open {
    std::string name;             // as written, for the end tag
    std::string lower;            // ASCII lower-cased
    bool default_rating = false;  // a <rating default="true">
  };

  bool starts(std::string_view what) const { return text_.substr(pos_, what.size()) == what; }

  bool skip_past(std::string_view end) {
    const std::size_t at = text_.find(end, pos_);
    if (at == std::string_view::npos) return false;
    pos_ = at + end.size();
    return true;
  }

  void skip_space() {
    while (pos_ < text_.size() && is_xml_space(text_[pos_])) ++pos_;
  }

  bool read_name(std::string& out) {
    if (pos_ >= text_.size() || !is_name_start(static_cast<unsigned char>(text_[pos_]))) {
      return false;
    }
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_name_char(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    out.assign(text_.substr(start, pos_ - start));
    return true;
  }

  // Text up to `stop` with its references resolved.
  bool resolve(std::string_view raw, std::string& out) {
    out.clear();
    std::size_t pos = 0;
    while (pos < raw.size()) {
      const std::size_t amp = raw.find('&', pos);
      if (amp == std::string_view::npos) {
        out.append(raw.substr(pos));
        break;
      }
      out.append(raw.substr(pos, amp - pos));
      const std::size_t semi = raw.find(';', amp);
      if (semi == std::string_view::npos) return false;
      const std::string_view name = raw.substr(amp + 1, semi - amp - 1);
      if (name == "amp") {
        out.push_back('&');
      } else if (name == "lt") {
        out.push_back('<');
      } else if (name == "gt") {
        out.push_back('>');
      } else if (name == "quot") {
        out.push_back('"');
      } else if (name == "apos") {
        out.push_back('\'');
      } else if (name.size() > 1 && name[0] == '#') {
        std::uint32_t cp = 0;
        const bool hex = name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty() || digits.size() > 8) return false;
        auto [end, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
        if (ec != std::errc() || end != digits.data() + digits.size() || !is_xml_char(cp)) {
          return false;
        }
        support::append_utf8(out, static_cast<char32_t>(cp));
      } else {
        return false;  // an entity the document would have to declare
      }
      pos = semi + 1;
    }
    return true;
  }

  bool character_data() {
    const std::size_t end = std::min(text_.find('<', pos_), text_.size());
    const std::string_view raw = text_.substr(pos_, end - pos_);
    pos_ = end;
    // Outside the root element only addresses may stand, as they are
    // written ("&" and all): a file of a TMDB, IMDb or TVDB address, or a
    // document followed by one.
    if (open_.empty()) return addresses(trim_xml_space(raw));
    std::string text;
    if (!resolve(raw, text)) return false;
    text_run_.append(text);
    return true;
  }

  // An element's text between two tags (character data and CDATA sections
  // joined, comments left out), trimmed; none when blank.
  void flush_text() {
    const std::string_view trimmed = trim_xml_space(text_run_);
    if (!trimmed.empty()) apply_text(std::string(trimmed));
    text_run_.clear();
  }

  bool addresses(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
      while (pos < text.size() && is_xml_space(text[pos])) ++pos;
      std::size_t end = pos;
      while (end < text.size() && !is_xml_space(text[end])) ++end;
      if (end == pos) break;
      const std::string_view token = text.substr(pos, end - pos);
      if (!is_address(token)) return false;
      if (!address_) address_ = tmdb_address(token);
      pos = end;
    }
    return true;
  }

  // The open element `back` places above the latest one (0: the latest).
  const Open* open_at(std::size_t back) const {
    return back < open_.size() ? &open_[open_.size() - 1 - back] : nullptr;
  }

  void apply_text(std::string text) {
    if (blocks_.empty()) return;  // the wrapper of episodes, before its first
    NfoBlock& block = blocks_.back();
    LibraryNfo& out = block.nfo;
    const std::string& tag = current_;
    const Open* parent = open_at(1);
    // The record's own ids only: an actor's, a set's or a stream's are
    // theirs.
    const bool own_member = open_.size() == block.depth + 1;
    if (tag == "uniqueid" && own_member) block.typed_ids = true;
    const bool in_ratings = parent != nullptr && parent->lower == "ratings";
    if (tag == "title") {
      if (!out.title) out.title = std::move(text);
    } else if (tag == "originaltitle") {
      if (!out.original_title) out.original_title = std::move(text);
    } else if (tag == "showtitle") {
      if (!out.show_title) out.show_title = std::move(text);
    } else if (tag == "year" || tag == "premiered") {
      if (!block.year) block.year = first_characters(text, 4);
    } else if (tag == "aired") {
      if (!block.aired) block.aired = first_characters(text, 4);
    } else if (tag == "plot") {
      if (!block.plot) block.plot = std::move(text);
    } else if (tag == "outline") {
      if (!block.outline) block.outline = std::move(text);
    } else if (tag == "rating" && in_ratings) {
      rated(block, parse_finite_decimal(text), open_at(0)->default_rating);
    } else if (tag == "value" && parent != nullptr && parent->lower == "rating" &&
               open_at(2) != nullptr && open_at(2)->lower == "ratings") {
      rated(block, parse_finite_decimal(text), parent->default_rating);
    } else if (tag == "rating") {
      if (!block.plain_rating) block.plain_rating = parse_finite_decimal(text);
    } else if (tag == "season") {
      if (!block.season) block.season = support::parse_decimal_i64(text);
    } else if (tag == "episode") {
      if (!block.episode) block.episode = support::parse_decimal_i64(text);
    } else if (tag == "tmdbid" || tag == "tmdb" || (tag == "uniqueid" && tmdb_mark_)) {
      if (own_member && !out.tmdb_id) out.tmdb_id = support::parse_decimal_i64(text);
    } else if (tag == "id") {
      if (own_member && !block.plain_id) {
        const auto id = support::parse_decimal_i64(text);
        if (id && *id > 0) block.plain_id = id;
      }
    } else if (tag == "genre") {
      out.genres.push_back(std::move(text));
    } else if (tag == "studio") {
      out.studios.push_back(std::move(text));
    } else if (tag == "country") {
      out.countries.push_back(std::move(text));
    } else if (tag == "tag") {
      out.tags.push_back(std::move(text));
    }
  }

  static void rated(NfoBlock& block, std::optional<double> value, bool by_default) {
    if (!value) return;
    if (!block.first_rating) block.first_rating = value;
    if (by_default && !block.default_rating) block.default_rating = value;
  }

  // The document type: a name, an optional external id, an optional
  // internal subset. A subset that declares entities is refused.
  bool doctype() {
    if (!roots_.empty()) return false;
    pos_ += 9;  // "<!DOCTYPE"
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '>') {
        ++pos_;
        return true;
      }
      if (c == '"' || c == '\'') {
        const std::size_t close = text_.find(c, pos_ + 1);
        if (close == std::string_view::npos) return false;
        pos_ = close + 1;
        continue;
      }
      if (c == '[') {
        ++pos_;
        if (!internal_subset()) return false;
        continue;
      }
      ++pos_;
    }
    return false;
  }

  bool internal_subset() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ']') {
        ++pos_;
        return true;
      }
      if (starts("<!--")) {
        if (!skip_past("-->")) return false;
        continue;
      }
      if (starts("<!ENTITY")) return false;
      if (c == '"' || c == '\'') {
        const std::size_t close = text_.find(c, pos_ + 1);
        if (close == std::string_view::npos) return false;
        pos_ = close + 1;
        continue;
      }
      ++pos_;
    }
    return false;
  }

  bool markup() {
    if (starts("<?")) return skip_past("?>");
    if (starts("<!--")) return skip_past("-->");
    if (starts("<![CDATA[")) return cdata();
    if (starts("<!DOCTYPE")) return doctype();
    if (starts("</")) return end_tag();
    if (starts("<!")) return false;
    return start_tag();
  }

  // A CDATA section is text as it stands, inside an element only.
  bool cdata() {
    if (open_.empty()) return false;
    const std::size_t start = pos_ + 9;  // "<![CDATA["
    const std::size_t end = text_.find("]]>", start);
    if (end == std::string_view::npos) return false;
    text_run_.append(text_.substr(start, end - start));
    pos_ = end + 3;
    return true;
  }

  bool end_tag() {
    flush_text();
    pos_ += 2;
    std::string name;
    if (!read_name(name)) return false;
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != '>') return false;
    ++pos_;
    if (open_.empty() || open_.back().name != name) return false;
    open_.pop_back();
    current_.clear();
    tmdb_mark_ = false;
    return true;
  }

  bool start_tag() {
    flush_text();
    ++pos_;
    std::string name;
    if (!read_name(name)) return false;
    const std::string lower = support::ascii_lowercase(name);
    // Only episodes stand side by side as roots (a file of several).
    if (open_.empty() && !roots_.empty() &&
        (roots_.back() != "episodedetails" || lower != "episodedetails")) {
      return false;
    }
    bool tmdb = false;
    bool by_default = false;
    std::vector<std::string> attributes;
    for (;;) {
      const std::size_t before = pos_;
      skip_space();
      if (pos_ >= text_.size()) return false;
      const char c = text_[pos_];
      if (c == '>' || c == '/') break;
      if (pos_ == before) return false;  // attributes are set apart by white space
      std::string attribute;
      if (!read_name(attribute)) return false;
      for (const std::string& other : attributes) {
        if (other == attribute) return false;
      }
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != '=') return false;
      ++pos_;
      skip_space();
      if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) return false;
      const char quote = text_[pos_];
      const std::size_t close = text_.find(quote, pos_ + 1);
      if (close == std::string_view::npos) return false;
      const std::string_view raw = text_.substr(pos_ + 1, close - pos_ - 1);
      if (raw.find('<') != std::string_view::npos) return false;
      std::string value;
      if (!resolve(raw, value)) return false;
      pos_ = close + 1;
      if (support::ascii_iequals(attribute, "type") && support::ascii_iequals(value, "tmdb")) {
        tmdb = true;
      }
      if (support::ascii_iequals(attribute, "default") && support::ascii_iequals(value, "true")) {
        by_default = true;
      }
      attributes.push_back(std::move(attribute));
    }
    const bool self_closing = text_[pos_] == '/';
    if (self_closing) {
      ++pos_;
      if (pos_ >= text_.size() || text_[pos_] != '>') return false;
    }
    ++pos_;
    // The records: the root's, except that a root of episodes holds one
    // per episode, and each of several episode roots one of its own.
    if (open_.empty()) {
      roots_.push_back(lower);
      if (lower != "episodes") begin_block();
    } else if (open_.size() == 1 && roots_.front() == "episodes" && lower == "episodedetails") {
      begin_block();
    }
    if (self_closing) return true;
    open_.push_back(Open{name, lower, by_default});
    current_ = lower;
    tmdb_mark_ = current_ == "uniqueid" && tmdb;
    return true;
  }

  void begin_block() {
    blocks_.emplace_back();
    blocks_.back().depth = open_.size() + 1;
  }

  // The record of the document: of a file of several episodes the one whose
  // numbers match the name's, else the first.
  void finish(LibraryNfo& out, std::string_view episode_hint) {
    const std::string root = roots_.empty() ? std::string() : roots_.front();
    std::optional<std::int64_t> plain_id;
    const bool episodes = root == "episodedetails" || (root == "episodes" && !blocks_.empty());
    if (blocks_.empty()) {
      out = LibraryNfo{};
      out.root = root;
    } else {
      std::size_t chosen = 0;
      if (blocks_.size() > 1) {
        if (auto wanted = parse_season_episode(episode_hint)) {
          for (std::size_t i = 0; i < blocks_.size(); ++i) {
            if (blocks_[i].season == wanted->first && blocks_[i].episode == wanted->second) {
              chosen = i;
              break;
            }
          }
        }
      }
      NfoBlock& block = blocks_[chosen];
      if (!block.typed_ids) plain_id = block.plain_id;
      out = std::move(block.nfo);
      out.root = episodes ? "episodedetails" : root;
      // The plot before the short outline, whichever the file names first.
      out.overview = block.plot ? block.plot : block.outline;
      out.year = block.year ? block.year : block.aired;
      out.rating = block.default_rating ? block.default_rating
                   : block.first_rating ? block.first_rating
                                        : block.plain_rating;
      // An episode's own ids are the episode's, never the series'.
      // Its numbers are its own too.
      if (episodes) {
        out.tmdb_id.reset();
        out.season = episode_number(block.season);
        out.episode = episode_number(block.episode);
      }
    }
    if (!out.tmdb_id && address_ && !episodes) {
      out.tmdb_id = address_->id;
      if (out.root.empty()) out.root = address_->series ? "tvshow" : "movie";
    }
    // A film's plain <id> is its scraper's, TMDB's where it is a number (an
    // IMDb one starts "tt"); a series' is as often TVDB's, so not read. A
    // record with <uniqueid>s says whose its ids are ("unknown" included).
    if (!out.tmdb_id && out.root == "movie" && plain_id) out.tmdb_id = plain_id;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<Open> open_;
  std::string current_;
  std::string text_run_;  // the text since the latest tag
  bool tmdb_mark_ = false;
  std::vector<std::string> roots_;  // the root elements, lower-cased, in order
  std::vector<NfoBlock> blocks_;    // text goes to the last one
  std::optional<TmdbAddress> address_;
};

void append_line(std::string& out, std::string_view line) {
  out.append(line);
  out.push_back('\n');
}

}  // namespace

std::string escape_xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '"':
        out.append("&quot;");
        break;
      case '\'':
        out.append("&apos;");
        break;
      default:
        out.push_back(c);
        break;
    }
  }
  return out;
}

std::string nfo_element_line(std::string_view tag, std::string_view value) {
  std::string line = "  <";
  line.append(tag);
  line.push_back('>');
  line.append(escape_xml_text(value));
  line.append("</");
  line.append(tag);
  line.push_back('>');
  return line;
}

std::string nfo_root_for(const LibraryEntry& entry) {
  const bool series = entry.kind && *entry.kind == "电视剧";
  if (series && entry_season_episode(entry)) return "episodedetails";
  if (series) return "tvshow";
  return "movie";
}

std::string nfo_document(const LibraryEntry& entry) {
  const std::string root = nfo_root_for(entry);
  const auto episode = entry_season_episode(entry);
  std::string out;
  append_line(out, R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)");
  append_line(out, "<" + root + ">");
  const bool episode_titled = episode && entry.episode_title;
  append_line(out, nfo_element_line("title", episode_titled ? *entry.episode_title : entry.title));
  if (entry.original_title) append_line(out, nfo_element_line("originaltitle", *entry.original_title));
  if (entry.year) append_line(out, nfo_element_line("year", *entry.year));
  if (entry.overview) append_line(out, nfo_element_line("plot", *entry.overview));
  if (entry.rating && std::isfinite(*entry.rating)) {
    char rating[64];
    std::snprintf(rating, sizeof rating, "%.1f", *entry.rating);
    append_line(out, std::string("  <rating>") + rating + "</rating>");
  }
  if (entry.tmdb_id) {
    append_line(out, R"(  <uniqueid type="tmdb" default="true">)" + std::to_string(*entry.tmdb_id) +
                         "</uniqueid>");
  }
  if (episode) {
    append_line(out, nfo_element_line("season", std::to_string(episode->first)));
    append_line(out, nfo_element_line("episode", std::to_string(episode->second)));
    // An episode's file names its series: without it the title above
    // (the series' own when the episode has none) would read as the
    // episode's.
    if (entry.episode_title || root == "episodedetails") {
      append_line(out, nfo_element_line("showtitle", entry.title));
    }
  }
  for (const std::string& genre : entry.genres) append_line(out, nfo_element_line("genre", genre));
  for (const std::string& studio : entry.metadata.production_companies) {
    append_line(out, nfo_element_line("studio", studio));
  }
  for (const std::string& country : entry.metadata.countries) {
    append_line(out, nfo_element_line("country", country));
  }
  for (const std::string& tag : entry.metadata.tags) append_line(out, nfo_element_line("tag", tag));
  if (entry.metadata.certification) {
    append_line(out, nfo_element_line("mpaa", *entry.metadata.certification));
  }
  if (entry.metadata.original_language) {
    append_line(out, nfo_element_line("language", *entry.metadata.original_language));
  }
  if (entry.director) append_line(out, nfo_element_line("director", entry.director->name));
  for (const LibraryPerson& person : entry.cast) {
    append_line(out, "  <actor><name>" + escape_xml_text(person.name) + "</name><role>" +
                         escape_xml_text(person.role ? *person.role : "演员") + "</role></actor>");
  }
  append_line(out, "</" + root + ">");
  return out;
}

namespace {

// The encoding an XML declaration at the start names ("" without one).
std::string declared_encoding(std::string_view bytes) {
  if (!bytes.starts_with("<?xml")) return {};
  const std::string_view declaration = bytes.substr(0, bytes.find("?>"));
  const std::size_t key = declaration.find("encoding");
  if (key == std::string_view::npos) return {};
  std::size_t pos = key + 8;
  while (pos < declaration.size() && is_xml_space(declaration[pos])) ++pos;
  if (pos >= declaration.size() || declaration[pos] != '=') return {};
  ++pos;
  while (pos < declaration.size() && is_xml_space(declaration[pos])) ++pos;
  if (pos >= declaration.size() || (declaration[pos] != '"' && declaration[pos] != '\'')) return {};
  const std::size_t close = declaration.find(declaration[pos], pos + 1);
  if (close == std::string_view::npos) return {};
  return support::ascii_lowercase(trim_xml_space(declaration.substr(pos + 1, close - pos - 1)));
}

// The converter of a declared legacy encoding: the supersets the files of
// Windows tools are written in (a file declared ISO-8859-1 holds
// Windows-1252's quotation marks, one declared GBK or GB2312 may hold any
// GB18030 character).
std::string legacy_converter(const std::string& declared) {
  for (std::string_view latin : {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "latin-1",
                                 "l1", "us-ascii", "ascii", "cp1252", "windows-1252"}) {
    if (declared == latin) return "windows-1252";
  }
  for (std::string_view chinese : {"gbk", "gb2312", "gb_2312-80", "cp936", "x-gbk", "euc-cn",
                                   "gb18030", "windows-936"}) {
    if (declared == chinese) return "GB18030";
  }
  return declared;
}

// The document's text as UTF-8, read in the encoding XML tells: a
// byte-order mark (UTF-8, UTF-16), else UTF-16 by the zero byte of its
// first character ("<" or a blank), else the encoding the declaration
// names, else UTF-8. A declaration of UTF-16 in a file of single bytes is
// a copied one: the file is read as UTF-8.
std::optional<std::string> nfo_text(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (bytes.starts_with("\xFF\xFE")) return support::decode_text_as(bytes, "UTF-16LE");
  if (bytes.starts_with("\xFE\xFF")) return support::decode_text_as(bytes, "UTF-16BE");
  if (bytes.size() >= 2 && (bytes[0] == '\0') != (bytes[1] == '\0')) {
    return support::decode_text_as(bytes, bytes[1] == '\0' ? "UTF-16LE" : "UTF-16BE");
  }
  const std::string declared = declared_encoding(bytes);
  if (declared.empty() || declared == "utf-8" || declared == "utf8" ||
      declared.starts_with("utf-16") || declared.starts_with("utf-32")) {
    if (!support::is_valid_utf8(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  return support::decode_text_as(bytes, legacy_converter(declared));
}

}  // namespace

CommandResult<LibraryNfo> parse_library_nfo(std::string_view bytes, std::string_view episode_hint) {
  const std::optional<std::string> text = nfo_text(bytes);
  if (!text) return nfo_undecodable();
  LibraryNfo nfo;
  NfoParser parser(*text);
  if (!parser.run(nfo, episode_hint)) return nfo_invalid();
  return nfo;
}

namespace {

// The file's bytes when it is a regular file of at most kMaxNfoFileBytes:
// the size is known before anything is read (and a file that grows
// meanwhile is cut off one byte past the cap and refused), and nothing but
// a regular file is opened for reading (a FIFO would wait for a writer).
std::optional<std::string> read_bounded_nfo(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > kMaxNfoFileBytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  while (bytes.size() <= kMaxNfoFileBytes) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (bytes.size() > kMaxNfoFileBytes) return std::nullopt;
  return bytes;
}

}  // namespace

void bound_nfo_texts(LibraryNfo& nfo) {
  bound_text(nfo.title, kMaxNfoNameCharacters);
  bound_text(nfo.original_title, kMaxNfoNameCharacters);
  bound_text(nfo.show_title, kMaxNfoNameCharacters);
  bound_text(nfo.year, kMaxNfoNameCharacters);
  bound_text(nfo.overview, kMaxNfoOverviewCharacters);
  bound_list(nfo.genres);
  bound_list(nfo.studios);
  bound_list(nfo.countries);
  bound_list(nfo.tags);
}

CommandResult<LibraryNfo> read_library_nfo(const std::string& path) {
  auto bytes = read_bounded_nfo(path);
  if (!bytes) return nfo_read_failed();
  auto nfo = parse_library_nfo(*bytes, std::filesystem::path(path).filename().string());
  if (nfo) bound_nfo_texts(*nfo);
  return nfo;
}

}  // namespace zoz::library
