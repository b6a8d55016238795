#include "library/file_classifier.h"

#include <sys/stat.h>

#include <initializer_list>

#include "support/text.h"

namespace zoz::library {
namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

struct Row {
  std::initializer_list<std::string_view> words;
  const char* value;
};

// The first row whose words the subject contains.
std::optional<std::string> first_match(std::string_view subject,
                                       std::initializer_list<Row> rows) {
  for (const Row& row : rows) {
    if (contains_any(subject, row.words)) return std::string(row.value);
  }
  return std::nullopt;
}

// ---- Extras -------------------------------------------------------------------
//
// An English extra word counts as a whole word (a plural "s" and digits
// after it allowed) where release names put it: joined to the name before
// it by "-", "." or "_" («Movie.Trailer», «300-trailer», «Film - Interview»),
// or as the whole name of the file or of a folder («trailer.mp4»,
// «Featurettes»). Within a title of words and blanks it is a word of the
// title («I Live In A Trailer», «Trailer Park Boys»). Chinese words count
// anywhere, as Chinese has no blanks between words.

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80;
}
bool is_joiner(char c) { return c == '-' || c == '.' || c == '_'; }
bool is_gap_byte(char c) { return is_joiner(c) || c == ' '; }

// Where a name says it.
enum class Place {
  none,
  whole,    // only as the whole name
  joined,   // the whole name, or joined to the name before it anywhere
  suffix,   // joined by `joiner` at the end of the name only
  ending,   // as `joined`, or ending the name after blanks too («Movie Trailers»)
};

// Whether `phrase` (lower case, words apart by one blank) stands in the
// lower-cased `name` as a whole word at a place that makes it an extra.
// Between its words any of " ", "-", ".", "_" may stand. A `suffix` takes
// `joiner` only, other places any of "-", ".", "_" (and a dash between
// blanks, «Film - Interview»). Linear in the name for each occurrence of
// the phrase's first word.
bool names_extra(std::string_view name, std::string_view phrase, Place place, char joiner = 0) {
  if (place == Place::none) return false;
  std::size_t first = 0;
  while (first < name.size() && is_gap_byte(name[first])) ++first;
  const std::string_view head = phrase.substr(0, phrase.find(' '));
  for (std::size_t at = name.find(head); at != std::string_view::npos; at = name.find(head, at + 1)) {
    if (at > 0 && is_word_byte(name[at - 1])) continue;
    std::size_t pos = at;
    bool matched = true;
    for (std::size_t p = 0; p < phrase.size() && matched; ++p) {
      if (phrase[p] == ' ') {
        matched = pos < name.size() && is_gap_byte(name[pos]);
        while (pos < name.size() && is_gap_byte(name[pos])) ++pos;
      } else {
        matched = pos < name.size() && name[pos] == phrase[p];
        ++pos;
      }
    }
    if (!matched) continue;
    if (pos < name.size() && name[pos] == 's') ++pos;
    while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9') ++pos;
    if (pos < name.size() && is_word_byte(name[pos])) continue;
    std::size_t rest = pos;
    while (rest < name.size() && (is_gap_byte(name[rest]) || (name[rest] >= '0' && name[rest] <= '9'))) {
      ++rest;
    }
    const bool ends = rest == name.size();
    const bool exact_suffix = place == Place::suffix && joiner == '-';
    if (at == first && ends && !exact_suffix) return true;  // the whole name
    if (place == Place::whole || at == 0) continue;
    bool dash = false;
    for (std::size_t gap = at; gap > 0 && is_gap_byte(name[gap - 1]); --gap) {
      dash = dash || name[gap - 1] == '-';
    }
    const char last = name[at - 1];
    const bool joined = joiner != 0 ? last == joiner : (is_joiner(last) || dash);
    if (place == Place::ending && ends && is_gap_byte(last)) return true;
    if (!joined) continue;
    if (place != Place::suffix || pos == name.size()) return true;
  }
  return false;
}

struct ExtraRule {
  const char* phrase;
  Place in_file;    // where the file's name says it
  char joiner;      // the one joiner a suffix of the file's name takes, 0 for any
  Place in_folder;  // where a folder's name says it
};

struct ExtraKind {
  std::initializer_list<std::string_view> chinese;
  std::initializer_list<ExtraRule> rules;
  const char* type;
};

// The extra type the file's name or one of its folders says, in this order.
const char* extra_type_of(std::string_view file_name, std::string_view directory,
                          std::string_view plain) {
  const std::string name = support::ascii_lowercase(file_name);
  std::string_view stem = name;
  if (const std::size_t dot = stem.rfind('.'); dot != std::string_view::npos && dot > 0) {
    stem = stem.substr(0, dot);
  }
  const std::string folders = support::ascii_lowercase(directory);
  static const ExtraKind kinds[] = {
      {{"花絮"}, {{"featurette", Place::joined, 0, Place::ending}}, "花絮"},
      {{"删减片段"},
       {{"deleted scene", Place::joined, 0, Place::ending},
        {"deleted", Place::suffix, '-', Place::none}},
       "删减片段"},
      {{"预告"}, {{"trailer", Place::joined, 0, Place::ending}}, "预告片"},
      {{"访谈"}, {{"interview", Place::joined, 0, Place::ending}}, "访谈"},
      {{"幕后"},
       {{"behind the scenes", Place::joined, 0, Place::ending},
        {"behindthescenes", Place::suffix, '-', Place::none}},
       "幕后"},
      {{},
       {{"sample", Place::suffix, 0, Place::whole},
        {"scene", Place::suffix, '-', Place::whole},
        {"clip", Place::suffix, '-', Place::whole},
        {"short", Place::suffix, '-', Place::whole},
        {"other", Place::suffix, '-', Place::whole}},
       "其他附加内容"},
  };
  for (const ExtraKind& kind : kinds) {
    if (contains_any(plain, kind.chinese)) return kind.type;
    for (const ExtraRule& rule : kind.rules) {
      if (names_extra(stem, rule.phrase, rule.in_file, rule.joiner)) return kind.type;
      std::string_view rest = folders;
      while (rule.in_folder != Place::none && !rest.empty()) {
        std::size_t cut = 0;
        while (cut < rest.size() && rest[cut] != '/' && rest[cut] != '\\') ++cut;
        if (names_extra(rest.substr(0, cut), rule.phrase, rule.in_folder)) return kind.type;
        rest.remove_prefix(cut < rest.size() ? cut + 1 : cut);
      }
    }
  }
  // A folder whose name begins "extras" («Extras-2020») holds extras.
  if (contains_any(plain, {"/extras", "\\extras"})) return "其他附加内容";
  return nullptr;
}

}  // namespace

LibraryMetadata classify_library_file(std::string_view file_name, std::string_view directory) {
  std::string plain;
  plain.reserve(directory.size() + file_name.size() + 2);
  plain.push_back('/');
  plain.append(directory);
  plain.push_back(' ');
  plain.append(file_name);
  plain = support::ascii_lowercase(plain);

  LibraryMetadata metadata;
  metadata.media_role = kMainRole;
  if (const char* type = extra_type_of(file_name, directory, plain)) {
    metadata.media_role = kExtraRole;
    metadata.extra_type = type;
  }

  LibraryTechnicalInfo& technical = metadata.technical;
  technical.resolution = first_match(plain, {{{"4320p", "8k"}, "8K"},
                                             {{"2160p", "4k"}, "4K"},
                                             {{"1080p"}, "1080P"},
                                             {{"720p"}, "720P"}});
  technical.hdr = first_match(plain, {{{"dolby vision", "dovi", ".dv."}, "Dolby Vision"},
                                      {{"hdr10+", "hdr10plus"}, "HDR10+"},
                                      {{"hdr"}, "HDR"},
                                      {{"hlg"}, "HLG"}});
  technical.video_codec = first_match(plain, {{{"av1"}, "AV1"},
                                              {{"x265", "h.265", "h265", "hevc"}, "HEVC"},
                                              {{"x264", "h.264", "h264", "avc"}, "H.264"}});
  technical.audio_codec = first_match(plain, {{{"atmos"}, "Dolby Atmos"},
                                              {{"truehd"}, "TrueHD"},
                                              {{"dts:x", "dts-x"}, "DTS:X"},
                                              {{"dts-hd", "dtshd"}, "DTS-HD"},
                                              {{"ddp", "eac3"}, "Dolby Digital Plus"},
                                              {{"aac"}, "AAC"}});
  technical.edition =
      first_match(plain, {{{"director's cut", "directors cut", "导演剪辑"}, "导演剪辑版"},
                          {{"extended", "加长版"}, "加长版"},
                          {{"criterion"}, "Criterion"},
                          {{"remux"}, "REMUX"},
                          {{"theatrical", "院线版"}, "院线版"}});
  technical.has_subtitle_hint = contains_any(plain, {"字幕", "chs", "cht", "sub"});
  return metadata;
}

std::optional<std::string> trim_extra_type(std::string_view text) {
  const std::string_view trimmed = support::trim(text);
  if (trimmed.empty()) return std::nullopt;
  std::size_t pos = 0;
  std::size_t count = 0;
  while (pos < trimmed.size() && count < 80) {
    support::next_code_point(trimmed, pos);
    ++count;
  }
  return support::to_valid_utf8(trimmed.substr(0, pos));
}

bool artwork_is_available(const std::optional<std::string>& reference) {
  if (!reference) return false;
  const std::string& text = *reference;
  if (text.starts_with("http://") || text.starts_with("https://") || text.starts_with("data:") ||
      text.starts_with("asset:")) {
    return true;
  }
  if (text.empty()) return false;
  struct stat st {};
  return ::stat(text.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace zoz::library
