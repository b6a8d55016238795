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
// "zh-cn", "zh-tw"; any other code unchanged (exact, case-sensitive).
std::string subtitle_language_label(std::string_view code);

// The extension of the name's last component, ASCII upper-cased; "SRT"
// without one.
std::string subtitle_format_from_file_name(std::string_view name);

// "ass" for a text naming ASS or SSA, "sub" for VobSub or MicroDVD, else
// "srt".
std::string subtitle_format_from_text(std::string_view text);

// Whether a language text fits the requested code (the ASSRT filter).
bool subtitle_language_matches(std::string_view text, std::string_view code);

// srt, ass, ssa, vtt, sub: what playback loads directly.
bool is_loadable_subtitle_extension(std::string_view extension);
// The name has one of those extensions (compared ASCII lower-cased).
bool is_loadable_subtitle_name(std::string_view name);

// A rating as text with one decimal, the nearest tenth, exact ties to the
// even digit: 6.25 is "6.2", 7 is "7.0".
std::string format_rating(double value);

}  // namespace zoz::subtitles
