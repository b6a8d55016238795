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

}  // namespace

LibraryMetadata classify_library_file(std::string_view file_name, std::string_view directory) {
  std::string plain;
  plain.reserve(directory.size() + file_name.size() + 2);
  plain.push_back('/');
  plain.append(directory);
  plain.push_back(' ');
  plain.append(file_name);
  plain = support::ascii_lowercase(plain);
  std::string spaced = plain;
  for (char& c : spaced) {
    if (c == '-' || c == '.' || c == '_') c = ' ';
  }

  LibraryMetadata metadata;
  metadata.media_role = kMainRole;
  struct Extra {
    std::initializer_list<std::string_view> words;
    const char* type;
    bool on_spaced;
  };
  for (const Extra& extra : {
           Extra{{"featurette", "花絮"}, "花絮", true},
           Extra{{"deleted scene", "删减片段"}, "删减片段", true},
           Extra{{"trailer", "预告"}, "预告片", true},
           Extra{{"interview", "访谈"}, "访谈", true},
           Extra{{"behind the scenes", "幕后"}, "幕后", true},
           Extra{{"/extras", "\\extras"}, "其他附加内容", false},
       }) {
    if (contains_any(extra.on_spaced ? spaced : plain, extra.words)) {
      metadata.media_role = kExtraRole;
      metadata.extra_type = extra.type;
      break;
    }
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
