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
  if (code == "ze") return "中英双语";
  if (code == "en") return "English";
  if (code == "zh-cn") return "简体中文";
  if (code == "zh-tw") return "繁体中文";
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

std::string format_rating(double value) {
  // glibc prints the exact binary value, rounding an exact tie to even.
  std::array<char, 512> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%.1f", value);
  return buffer.data();
}

}  // namespace zoz::subtitles
