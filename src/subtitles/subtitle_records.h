// The records of online subtitles: the offer both services are turned into,
// the progress payload of a download, and the services' replies as the
// client reads them (strictly, see reply_reader.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "subtitles/reply_reader.h"
#include "support/json.h"

namespace zoz::subtitles {

// One subtitle offer, the same shape for both services.
struct SubtitleSearchResult {
  std::string id;
  // What the service's download command takes (`fileId` of OpenSubtitles,
  // `subtitleId` of ASSRT).
  std::int64_t file_id = 0;
  std::string file_name;
  std::string title;
  std::string detail;
  std::string language;
  std::string format;
  std::string rating;

  friend bool operator==(const SubtitleSearchResult&, const SubtitleSearchResult&) = default;
};

// {id, fileId, fileName, title, detail, language, format, rating}.
void to_json(support::OrderedJson& json, const SubtitleSearchResult& result);
// The JSON array of a search's answer ("[]" when empty).
std::string subtitle_search_results_to_json(const std::vector<SubtitleSearchResult>& results);

// The payload of "subtitle-download-progress".
struct SubtitleDownloadProgress {
  std::string request_id;
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::uint32_t> percent;  // 0..100; none without a known, non-zero total
  std::string state;                     // "downloading" or "saved"
};

// Fills `percent` from the counts: min(downloaded, total) * 100 / total,
// rounded down.
SubtitleDownloadProgress make_download_progress(std::string request_id, std::uint64_t downloaded,
                                                std::optional<std::uint64_t> total,
                                                std::string state);
// {requestId, downloadedBytes, totalBytes, percent, state}.
void to_json(support::OrderedJson& json, const SubtitleDownloadProgress& progress);

// ---- OpenSubtitles replies ----

struct SearchFile {
  std::int64_t file_id = 0;
  std::optional<std::string> file_name;
};

struct SearchAttributes {
  std::string language;
  std::string release;
  std::uint64_t download_count = 0;
  double ratings = 0;
  std::vector<SearchFile> files;
};

struct SearchData {
  std::string id;
  SearchAttributes attributes;
};

struct SearchResponse {
  std::vector<SearchData> data;
};

struct DownloadResponse {
  std::string link;
  std::optional<std::string> file_name;
};

// ---- ASSRT replies (search and detail alike) ----

struct AssrtFile {
  std::string f;
  std::string url;
};

struct AssrtLanguage {
  std::string desc;
};

struct AssrtSubtitle {
  std::int64_t id = 0;
  std::string native_name;
  std::string videoname;
  std::string subtype;
  std::string upload_time;
  double vote_score = 0;
  std::string release_site;
  std::string filename;
  std::string url;
  std::optional<AssrtLanguage> lang;
  std::vector<AssrtFile> filelist;
};

struct AssrtSubPayload {
  std::vector<AssrtSubtitle> subs;
};

struct AssrtResponse {
  std::int64_t status = 0;
  // "error", also read as "errmsg" or "message"; null when absent.
  ReplyValue error;
  std::optional<AssrtSubPayload> sub;
};

// Each parses a whole reply body; nothing when it breaks a rule.
std::optional<SearchResponse> decode_search_response(std::string_view body);
std::optional<DownloadResponse> decode_download_response(std::string_view body);
std::optional<AssrtResponse> decode_assrt_response(std::string_view body);

}  // namespace zoz::subtitles
