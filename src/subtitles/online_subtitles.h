// Subtitle search and download on OpenSubtitles and ASSRT. Each operation
// is one command call: it builds its own client, sends its requests, and
// answers the offers found, or the path of the saved file, or the error
// {code, message, retryable} of the step that failed. Texts typed on the
// page (keys, queries, request ids) are trimmed of Unicode white space.
// Nothing here logs; the keys go only into their own request headers,
// which stay with the service's origin when a request is redirected.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "subtitles/provider_requests.h"
#include "subtitles/subtitle_files.h"
#include "subtitles/subtitle_labels.h"
#include "subtitles/subtitle_records.h"
#include "support/clock.h"
#include "support/command_error.h"

namespace zoz::subtitles {

// What one call works with.
struct SubtitleCall {
  const SubtitleServices& services;
  // The application data folder; files are saved in its "subtitles".
  std::filesystem::path data_dir;
  support::Clock& clock;
  // Download progress; may be empty.
  ProgressSink progress;
};

// At most 30 offers of the service's first page, items without files left
// out. `language` ("zh-cn", "ze", "en", ...) goes to the service as it is;
// empty: no filter.
support::CommandResult<std::vector<SubtitleSearchResult>> search_opensubtitles(
    const SubtitleCall& call, std::string_view api_key, std::string_view query,
    std::string_view language);

// Asks for the file's download link, fetches and saves it.
support::CommandResult<std::string> download_opensubtitles(const SubtitleCall& call,
                                                           std::string_view api_key,
                                                           std::int64_t file_id,
                                                           std::string_view file_name,
                                                           std::string_view request_id);

// Up to 15 entries with files, kept when their language text fits
// `language` (not sent to the service).
support::CommandResult<std::vector<SubtitleSearchResult>> search_assrt(const SubtitleCall& call,
                                                                       std::string_view token,
                                                                       std::string_view query,
                                                                       std::string_view language);

// Reads the entry's details and downloads its first directly loadable file;
// entries that offer only archives are refused. When `file_name` (the
// video the subtitle is for, or the offer's own name) names a season and
// an episode, a season pack's file of that episode is taken, and a pack
// without it is refused ("subtitle_episode_missing") rather than another
// episode saved.
support::CommandResult<std::string> download_assrt(const SubtitleCall& call,
                                                   std::string_view token,
                                                   std::int64_t subtitle_id,
                                                   std::string_view file_name,
                                                   std::string_view request_id);

// The last leg of both downloads: fetches `url` with progress, saves the
// bytes under `name_source` (see save_downloaded_subtitle), sends "saved"
// and answers the saved path.
support::CommandResult<std::string> finish_subtitle_download(
    const SubtitleCall& call, const support::HttpClient& client, const std::string& url,
    const std::string& request_id, const FileStep& step, std::string_view name_source,
    std::string_view fallback_extension);

// The first file with an address and a loadable name, if any; with a
// wanted episode, the first such file whose name names that episode or
// none. `other_episodes` (when given) is set when a file was passed over
// for naming another episode.
std::optional<AssrtFile> find_loadable_assrt_file(
    std::vector<AssrtFile> files, std::optional<SeasonEpisode> wanted = std::nullopt,
    bool* other_episodes = nullptr);

// The per-item mapping of the OpenSubtitles search; nothing for an item
// without files. `service_format`: the item's own "format" text, if the
// service gave one.
std::optional<SubtitleSearchResult> opensubtitles_result_from_item(
    SearchData item, const std::optional<std::string>& service_format = std::nullopt);

}  // namespace zoz::subtitles
