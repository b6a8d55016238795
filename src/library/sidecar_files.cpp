/*
 * Finds the files that belong to a video by comparing lower-cased stems of the paths in its
 * folder. A listing of the folder is made once and passed to the finders as the siblings; the
 * overloads without siblings make that listing themselves. Stem and extension are both cut from
 * the last path component, so every finder splits names alike. The NFO finders may also list the
 * folder above, when nothing suitable lies beside the video.
 */
#include "library/sidecar_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/directory_listing.h"
#include "support/media_extensions.h"
#include "support/text.h"

namespace zoz::library {
namespace {

// The last component of a local path ("." components left out); none for
// a path without one.
std::optional<std::string_view> last_component(std::string_view path) {
  // Works backwards: for "/m/a/./" it drops the slash, meets ".", moves the end before it and
  // answers "a". The result is a view into the path and lives no longer than its text.
  std::size_t end = path.size();
  for (;;) {
    while (end > 0 && path[end - 1] == '/') --end;
    std::size_t start = end;
    while (start > 0 && path[start - 1] != '/') --start;
    const std::string_view name = path.substr(start, end - start);
    if (name.empty()) return std::nullopt;
    if (name == ".") {
      if (start == 0) return std::nullopt;
      end = start;
      continue;
    }
    return name;
  }
}

// The text after the last "." of a name; none without a dot, for a name
// whose only dot is its first character, and for "..".
std::optional<std::string_view> name_extension(std::string_view name) {
  // Without this test the last dot of ".." would count as one that starts an empty extension.
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // A name such as "film." gives an empty extension here, not none; the callers turn it down.
  return name.substr(dot + 1);
}

std::optional<std::string> lowered_extension(std::string_view path) {
  auto name = last_component(path);
  if (!name) return std::nullopt;
  auto extension = name_extension(*name);
  if (!extension || extension->empty() || !support::is_valid_utf8(*extension)) return std::nullopt;
  return support::ascii_lowercase(*extension);
}

// A name ending in ".nfo" in any letter case (an extension of exactly
// three characters).
bool is_nfo_name(std::string_view path) {
  auto name = last_component(path);
  if (!name) return false;
  auto extension = name_extension(*name);
  return extension && extension->size() == 3 && support::ascii_iequals(*extension, "nfo");
}

}  // namespace

std::string library_file_stem(std::string_view path) {
  auto name = last_component(path);
  if (!name || !support::is_valid_utf8(*name)) return {};
  std::string_view stem = *name;
  if (stem != "..") {
    // Only the last dot cuts, so "film.en.srt" keeps "film.en", which the subtitle match relies
    // on. A dot in first place does not cut.
    const std::size_t dot = stem.rfind('.');
    if (dot != std::string_view::npos && dot != 0) stem = stem.substr(0, dot);
  }
  return support::ascii_lowercase(stem);
}

std::vector<std::string> list_regular_files(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  // The descriptor must stay open until the loop has ended, because fstatat looks names up
  // relative to it; each return from here on has to come after a close.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  const auto entries = support::list_directory(fd);
  if (!entries) {
    ::close(fd);
    return {};
  }
  // Listed in the bytes' order of their names.
  for (const support::DirectoryEntry& entry : *entries) {
    unsigned char type = entry.type;
    // Some file systems give no type with the name, so it is asked for here. Links are not
    // followed, which keeps a link to a regular file out just as in the typed case; a name that is
    // gone by now is skipped.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    // A name that is no UTF-8 has no text that names it: no sidecar.
    if (type == DT_REG && support::is_valid_utf8(entry.name)) names.push_back(entry.name);
  }
  ::close(fd);
  std::string prefix = folder.native();
  if (!support::is_valid_utf8(prefix)) return {};
  // The separator is added only when missing: "/" gives "/film.srt" and "/m" gives "/m/film.srt".
  if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const std::string& name : names) paths.push_back(prefix + name);
  return paths;
}

std::filesystem::path media_folder(std::string_view media_path) {
  std::filesystem::path path{std::string(media_path)};
  std::filesystem::path parent = path.parent_path();
  // A bare "film.mkv" has an empty parent, and an empty path cannot be opened; "." names the
  // current folder instead.
  return parent.empty() ? std::filesystem::path(".") : parent;
}

std::vector<std::string> find_sidecar_subtitles(std::string_view media_path,
                                                const std::vector<std::string>& siblings) {
  const std::string stem = library_file_stem(media_path);
  std::vector<std::string> found;
  for (const std::string& sibling : siblings) {
    auto extension = lowered_extension(sibling);
    if (!extension || (*extension != "srt" && *extension != "ass" && *extension != "ssa" &&
                       *extension != "vtt" && *extension != "sub")) {
      continue;
    }
    const std::string other = library_file_stem(sibling);
    // For the stem "film", "film.en" and "film-forced" match but "film2" does not, since a longer
    // stem must go on with a separator. The size test comes first so that the index falls on a
    // real character.
    if (other == stem || (other.size() > stem.size() && other.starts_with(stem) &&
                          (other[stem.size()] == '-' || other[stem.size()] == '.'))) {
      found.push_back(sibling);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::string> find_sidecar_subtitles(std::string_view media_path) {
  // Reads the folder on each call; a caller that needs several kinds of sidecar can list once and
  // use the other overload.
  return find_sidecar_subtitles(media_path, list_regular_files(media_folder(media_path)));
}

std::vector<std::pair<std::string, int>> sidecar_poster_candidates(
    const std::vector<std::string>& siblings, std::string_view media_stem) {
  std::vector<std::pair<std::string, int>> candidates;
  const std::string ranked = std::string(media_stem) + "-poster";
  for (const std::string& sibling : siblings) {
    auto extension = lowered_extension(sibling);
    if (!extension || (*extension != "jpg" && *extension != "png" && *extension != "jpeg" &&
                       *extension != "webp")) {
      continue;
    }
    const std::string stem = library_file_stem(sibling);
    if (stem == ranked) {
      candidates.emplace_back(sibling, 0);
    } else if (stem == media_stem) {
      // The order of the branches matters: for a video named "poster.mkv", "poster.jpg" gets rank
      // 1 as its own image, not the folder's rank 2.
      candidates.emplace_back(sibling, 1);
    } else if (stem == "poster" || stem == "folder") {
      candidates.emplace_back(sibling, 2);
    }
  }
  return candidates;
}

std::optional<std::string> find_sidecar_poster(std::string_view media_path,
                                               const std::vector<std::string>& siblings) {
  auto candidates = sidecar_poster_candidates(siblings, library_file_stem(media_path));
  // The sort must be stable to keep the listing order within a rank: of "folder.jpg" and
  // "poster.jpg", both rank 2, the first listed wins.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  if (candidates.empty()) return std::nullopt;
  return candidates.front().first;
}

std::optional<std::string> find_sidecar_poster(std::string_view media_path) {
  return find_sidecar_poster(media_path, list_regular_files(media_folder(media_path)));
}

std::optional<std::string> find_sidecar_nfo(std::string_view media_path,
                                            const std::vector<std::string>& siblings) {
  const std::string stem = library_file_stem(media_path);
  // The video's own NFO first, whatever the names' order; then the
  // folder's (tvshow.nfo, movie.nfo), the first listed.
  std::optional<std::string> folders;
  for (const std::string& sibling : siblings) {
    if (!is_nfo_name(sibling)) continue;
    const std::string other = library_file_stem(sibling);
    // Returns at once, while a folder NFO is only remembered below: "movie.nfo" may be listed
    // before "pilot.nfo", and the latter must still win for "pilot.mkv".
    if (other == stem) return sibling;
    if (!folders && (other == "tvshow" || other == "movie")) folders = sibling;
  }
  if (folders) return folders;
  // A series folder holds its tvshow.nfo above its "Season N" folders.
  const std::filesystem::path folder = media_folder(media_path);
  // For "/tv/Show/Season 1/e1.mkv" the folder's name passes and "/tv/Show" is searched. Any other
  // folder name ends the search, so a film does not pick up an NFO from the folder above.
  if (!is_season_folder_name(folder.filename().string())) return std::nullopt;
  const std::filesystem::path series = folder.parent_path();
  // A relative "Season 1" has an empty parent and a root folder is its own parent; neither has a
  // folder above to list.
  if (series.empty() || series == folder) return std::nullopt;
  for (const std::string& above : list_regular_files(series)) {
    if (is_nfo_name(above) && library_file_stem(above) == "tvshow") return above;
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> first_tvshow_nfo(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (is_nfo_name(path) && library_file_stem(path) == "tvshow") return path;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> find_series_nfo(std::string_view media_path,
                                           const std::vector<std::string>& siblings) {
  // The folder above is read from disk only when this finds nothing. Unlike find_sidecar_nfo,
  // neither "movie.nfo" nor the video's own NFO is accepted, and the folder above is tried
  // whatever this folder's name is.
  if (auto beside = first_tvshow_nfo(siblings)) return beside;
  const std::filesystem::path folder = media_folder(media_path);
  const std::filesystem::path series = folder.parent_path();
  if (folder.empty() || series.empty() || series == folder) return std::nullopt;
  return first_tvshow_nfo(list_regular_files(series));
}

std::optional<std::string> find_series_nfo(std::string_view media_path) {
  return find_series_nfo(media_path, list_regular_files(media_folder(media_path)));
}

bool is_season_folder_name(std::string_view name) {
  const std::string folded = support::ascii_lowercase(support::trim(name));
  std::string_view rest = folded;
  if (rest == "specials") return true;
  // Must be tested before the single "s": otherwise "season 1" would leave "eason 1" and fail the
  // digit test.
  if (rest.starts_with("season")) {
    rest.remove_prefix(6);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '.' || rest.front() == '_' ||
                             rest.front() == '-')) {
      rest.remove_prefix(1);
    }
  } else if (rest.starts_with("s")) {
    // Accepts "s01". Other words with this first letter, such as "shows", come this far too and
    // are refused by the digit test below.
    rest.remove_prefix(1);
  } else if (rest.starts_with("第") && rest.ends_with("季")) {
    // Each of the two characters takes 3 bytes in UTF-8: "第1季" has 7 bytes, so 7 - 6 = 1 byte is
    // kept, the "1". As they cannot overlap, the size is at least 6 and the subtraction does not
    // wrap.
    rest = rest.substr(3, rest.size() - 6);
  } else {
    return false;
  }
  // A bare "Season" leaves nothing and is refused; so is "Season 2019", with four digits.
  if (rest.empty() || rest.size() > 3) return false;
  for (char c : rest) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::string> find_sidecar_nfo(std::string_view media_path) {
  return find_sidecar_nfo(media_path, list_regular_files(media_folder(media_path)));
}

namespace {

// The same four extensions as in sidecar_poster_candidates. One added there alone would give
// posters that find_companion_files leaves behind.
bool is_companion_image(std::string_view extension) {
  return extension == "jpg" || extension == "jpeg" || extension == "png" || extension == "webp";
}

// Whether the lower-cased stem `other` is `stem`, or `stem` followed by
// "-" or "." and more.
bool stem_or_longer(std::string_view other, std::string_view stem) {
  // The same rule as in find_sidecar_subtitles; the two must agree, or a subtitle could be listed
  // for two videos.
  return other == stem || (other.size() > stem.size() && other.starts_with(stem) &&
                           (other[stem.size()] == '-' || other[stem.size()] == '.'));
}

}  // namespace

std::vector<std::string> find_companion_files(std::string_view media_path,
                                              const std::vector<std::string>& siblings) {
  const std::string stem = library_file_stem(media_path);
  // An empty stem would be the start of every other stem, so nothing can be said to belong to such
  // a path.
  if (stem.empty()) return {};
  // The stems of the folder's other videos that lengthen this one's: a file
  // named after one of them is that video's.
  std::vector<std::string> longer;
  for (const std::string& sibling : siblings) {
    if (sibling == media_path) continue;
    auto extension = lowered_extension(sibling);
    if (!extension || !support::is_media_video_extension(*extension)) continue;
    std::string other = library_file_stem(sibling);
    // Only strictly longer stems are kept. With "Film.mkv" and "Film.mp4" side by side, an equal
    // stem in this list would make the filter below drop every companion of both.
    if (other.size() > stem.size() && stem_or_longer(other, stem))
      longer.push_back(std::move(other));
  }
  std::vector<std::string> found = find_sidecar_subtitles(media_path, siblings);
  for (const std::string& sibling : siblings) {
    auto extension = lowered_extension(sibling);
    if (!extension) continue;
    const std::string other = library_file_stem(sibling);
    const bool nfo = *extension == "nfo" && other == stem;
    // Images must match in full, unlike subtitles: "film-poster" is taken, "film-poster2" is not.
    const bool image =
        is_companion_image(*extension) && (other == stem || other == stem + "-poster" ||
                                           other == stem + "-fanart" || other == stem + "-thumb");
    if (nfo || image) found.push_back(sibling);
  }
  // With "Film.mkv" and "Film.Extended.mkv" in the folder, "film.extended.en.srt" passes the
  // subtitle match for "film" but goes on with "film.extended", so it is removed here. The video's
  // own path is removed as well.
  std::erase_if(found, [&](const std::string& path) {
    if (path == media_path) return true;
    const std::string other = library_file_stem(path);
    return std::any_of(longer.begin(), longer.end(),
                       [&](const std::string& video) { return stem_or_longer(other, video); });
  });
  std::sort(found.begin(), found.end());
  // Unique drops only neighbours that are equal, so the sort has to come first.
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

}  // namespace zoz::library
