/*
 * Turns paths into the text the catalogue stores, checks whether a path can be read as a medium,
 * and folds text to Unicode lower case. The path functions report failure by an empty optional or
 * false instead of throwing file system errors. The folding works on code points with the C.UTF-8
 * tables, and falls back to ASCII rules if that locale cannot be made.
 */
#include "local/local_paths.h"

#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "support/text.h"

namespace zoz::local {
namespace {

// The case tables of glibc's built-in C.UTF-8 locale, independent of the
// process locale.
locale_t utf8_locale() {
  // Made once, on first use, and kept for the life of the process. It is null when newlocale
  // fails, so both helpers below test for that.
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

bool is_letter(char32_t c, locale_t locale) {
  // Without the locale only ASCII letters count: setting bit 0x20 maps 'A' (0x41) to 'a' (0x61),
  // so one range test covers both cases.
  return locale != nullptr ? iswalpha_l(static_cast<wint_t>(c), locale) != 0
                           : (c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'));
}

char32_t lower(char32_t c, locale_t locale) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  if (locale == nullptr) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  return support::to_valid_utf8(path.native());
}

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  // The error_code overload reports a missing path here instead of throwing.
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

bool is_absolute_local_path(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

bool is_readable_media_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

std::string unicode_lowercase(std::string_view text) {
  // Most names are ASCII: their lower case is a byte-wise fold.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    }
    return out;
  }
  locale_t locale = utf8_locale();
  std::vector<char32_t> points;
  for (std::size_t pos = 0; pos < text.size();)
    points.push_back(support::next_code_point(text, pos));
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const char32_t c = points[i];
    // This letter lowers to two code points, i and a combining dot, which towlower_l cannot return
    // as it gives one.
    if (c == 0x0130) {
      support::append_utf8(out, 'i');
      support::append_utf8(out, 0x0307);
    } else if (c == 0x03A3) {
      // In "ΟΔΟΣ" the last sigma follows a letter and precedes none, so it becomes ς; a sigma
      // standing alone has no letter before it and becomes σ.
      const bool after_letter = i > 0 && is_letter(points[i - 1], locale);
      const bool before_letter = i + 1 < points.size() && is_letter(points[i + 1], locale);
      support::append_utf8(out, after_letter && !before_letter ? 0x03C2 : 0x03C3);
    } else {
      support::append_utf8(out, lower(c, locale));
    }
  }
  return out;
}

}  // namespace zoz::local
