// The labels of a subtitle offer and the file-name rules both services
// share. File names from the services are read as Windows paths: "\" and
// "/" both separate components.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zoz::subtitles {

// The last component of `name`; nothing when there is none (an empty text,
// a bare drive or root) or it is "." or "..".
std::optional<std::string_view> windows_file_name(std::string_view name);

// The text after the last "." of the file name, unless that "." is its
// first character or the name is ".."; nothing when there is no such dot.
// An empty extension (a name ending with a dot) is the empty text.
std::optional<std::string_view> windows_extension(std::string_view name);

// "未知语言", "中英双语", "English", "简体中文", "繁体中文" for "", "ze", "en",
// "zh-cn", "zh-tw" in any letter case (the service writes "zh-CN"); any
// other code unchanged ("pt-BR"), untrimmed.
std::string subtitle_language_label(std::string_view code);

// The extension of the name's last component, ASCII upper-cased; "SRT"
// without one.
std::string subtitle_format_from_file_name(std::string_view name);

// Whether an extension (white space around it aside, any letter case) is
// one subtitle files carry: srt, ass, ssa, vtt, sub, smi, sami, idx, sup,
// ttml, dfxp, mpl, txt.
bool is_subtitle_file_extension(std::string_view extension);

// The format label of an offer: the name's extension when it is a
// subtitle extension (as `subtitle_format_from_file_name` writes it), else
// the service's own format upper-cased when it gives one, else "SRT". The
// services' names are release names, often without an extension, whose
// last dot starts a release tag ("X264-SPARKS", "COM", "CD1").
std::string subtitle_format_of_offer(std::string_view file_name,
                                     const std::optional<std::string>& service_format);

// "ass" for a text naming ASS or SSA, "sub" for VobSub or MicroDVD, else
// "srt".
std::string subtitle_format_from_text(std::string_view text);

// Whether a language text fits the requested code (the ASSRT filter).
bool subtitle_language_matches(std::string_view text, std::string_view code);

// srt, ass, ssa, vtt, sub: what playback loads directly.
bool is_loadable_subtitle_extension(std::string_view extension);
// The name has one of those extensions (compared ASCII lower-cased).
bool is_loadable_subtitle_name(std::string_view name);

// A season and an episode number.
struct SeasonEpisode {
  unsigned season = 0;
  unsigned episode = 0;
  friend bool operator==(const SeasonEpisode&, const SeasonEpisode&) = default;
};

// The season and episode a name names: "S07E05", "s7.e5", "S07 E05",
// "7x05" (one or two digits before the "x", two or three after), or
// "第7季第5集", each standing apart from ASCII letters and digits around
// it ("1920x1080" names none). The first such mark counts.
std::optional<SeasonEpisode> season_episode_in(std::string_view name);

// A rating as text with one decimal, the nearest tenth, exact ties to the
// even digit: 6.25 is "6.2", 7 is "7.0".
std::string format_rating(double value);

}  // namespace zoz::subtitles
