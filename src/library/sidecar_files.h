// The files that lie beside a local video and belong to it: subtitles, a
// poster image and an NFO file. One finder serves the scans and the index
// refresh: it looks only at the regular files of the video's folder (links
// and folders are passed over), in byte order of their names, and compares
// lower-cased stems.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zoz::library {

// The file name without its last extension, A to Z lower-cased: "movie.2019"
// for "/m/Movie.2019.MKV"; ".hidden" and ".." are their own stems; the empty
// text for a path without a name or with a name that is not UTF-8.
std::string library_file_stem(std::string_view path);

// The full paths of the regular files of a folder whose names are UTF-8
// (no other name has a text that would name it), sorted by name bytes;
// empty when the folder cannot be read or its path is no UTF-8.
std::vector<std::string> list_regular_files(const std::filesystem::path& folder);

// The folder of a media path, for `list_regular_files`.
std::filesystem::path media_folder(std::string_view media_path);

// Subtitle files (srt, ass, ssa, vtt, sub) whose stem is the video's stem,
// or starts with it followed by "-" or "."; sorted by path text.
std::vector<std::string> find_sidecar_subtitles(std::string_view media_path,
                                                const std::vector<std::string>& siblings);
std::vector<std::string> find_sidecar_subtitles(std::string_view media_path);

// Poster images (jpg, jpeg, png, webp) with their rank: "<stem>-poster" 0,
// "<stem>" 1, "poster" or "folder" 2. `media_stem` is lower-cased.
std::vector<std::pair<std::string, int>> sidecar_poster_candidates(
    const std::vector<std::string>& siblings, std::string_view media_stem);

// The best-ranked poster, the first listed among equals.
std::optional<std::string> find_sidecar_poster(std::string_view media_path,
                                               const std::vector<std::string>& siblings);
std::optional<std::string> find_sidecar_poster(std::string_view media_path);

// The ".nfo" file whose stem is the video's, else the first whose stem is
// "tvshow" or "movie"; else, for a video in a season folder ("Season 1",
// "S01", "Specials", "第1季"), the "tvshow.nfo" of the series folder above
// it (which the call lists then).
std::optional<std::string> find_sidecar_nfo(std::string_view media_path,
                                            const std::vector<std::string>& siblings);
std::optional<std::string> find_sidecar_nfo(std::string_view media_path);

// The file of the series an episode belongs to: the "tvshow.nfo" of its
// folder, else of the folder above it (the series folder that holds the
// episode's season folder), as media centres find it.
std::optional<std::string> find_series_nfo(std::string_view media_path,
                                           const std::vector<std::string>& siblings);
std::optional<std::string> find_series_nfo(std::string_view media_path);

// A folder name of one season of a series: "Season 1", "season_01", "S01",
// "Specials", "第1季" (up to three digits).
bool is_season_folder_name(std::string_view name);

// The files beside a local video that are its own and move with it when it
// is renamed: its subtitles (as find_sidecar_subtitles finds them), its own
// ".nfo" and its own images ("<stem>", "<stem>-poster", "<stem>-fanart" and
// "<stem>-thumb" in jpg, jpeg, png or webp). A file named after another
// video of the folder whose stem lengthens this one's ("Film.Extended" of
// "Film") is that video's and not listed. Sorted by path text.
std::vector<std::string> find_companion_files(std::string_view media_path,
                                              const std::vector<std::string>& siblings);

}  // namespace zoz::library
