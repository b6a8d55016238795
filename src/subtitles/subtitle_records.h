// The records of online subtitles: the offer both services are turned into,
// the progress payload of a download, and the services' replies as the
// client reads them.
//
// A reply is read strictly, by the field tables: a member of the wrong JSON
// type (null too, unless the member is optional) or a member the record
// names given twice makes the whole reply invalid; members it does not name
// are skipped; a record may also come as the array of its values in member
// order, trailing ones left off; nothing but blanks may follow the value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/record.h"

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
const support::RecordTable<SubtitleSearchResult>& record_table(
    support::RecordTag<SubtitleSearchResult>);
// The JSON array of a search's answer ("[]" when empty), as the command runner writes it.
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
const support::RecordTable<SubtitleDownloadProgress>& record_table(
    support::RecordTag<SubtitleDownloadProgress>);

// ---- OpenSubtitles replies ----

// Members marked "required" must be present; the others may be missing.

struct SearchFile {
  std::int64_t file_id = 0;  // required
  std::optional<std::string> file_name;
};
const support::RecordTable<SearchFile>& record_table(support::RecordTag<SearchFile>);

struct SearchAttributes {
  std::string language;
  std::string release;
  std::uint64_t download_count = 0;  // a negative zero is no count
  double ratings = 0;
  std::vector<SearchFile> files;
};
const support::RecordTable<SearchAttributes>& record_table(support::RecordTag<SearchAttributes>);

struct SearchData {
  std::string id;               // required
  SearchAttributes attributes;  // required
};
const support::RecordTable<SearchData>& record_table(support::RecordTag<SearchData>);

struct SearchResponse {
  std::vector<SearchData> data;
};
const support::RecordTable<SearchResponse>& record_table(support::RecordTag<SearchResponse>);

struct DownloadResponse {
  std::string link;  // required
  std::optional<std::string> file_name;
};
const support::RecordTable<DownloadResponse>& record_table(support::RecordTag<DownloadResponse>);

// ---- ASSRT replies (search and detail alike) ----

struct AssrtFile {
  std::string f;
  std::string url;
};
const support::RecordTable<AssrtFile>& record_table(support::RecordTag<AssrtFile>);

struct AssrtLanguage {
  std::string desc;
};
const support::RecordTable<AssrtLanguage>& record_table(support::RecordTag<AssrtLanguage>);

struct AssrtSubtitle {
  std::int64_t id = 0;  // required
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
const support::RecordTable<AssrtSubtitle>& record_table(support::RecordTag<AssrtSubtitle>);

struct AssrtSubPayload {
  std::vector<AssrtSubtitle> subs;
};
const support::RecordTable<AssrtSubPayload>& record_table(support::RecordTag<AssrtSubPayload>);

struct AssrtResponse {
  std::int64_t status = 0;
  // "error", also read as "errmsg" or "message" (a reply naming two of them
  // names it twice); any value, null when absent. Of a key its objects
  // name twice, the first is kept.
  support::Json error;
  std::optional<AssrtSubPayload> sub;
};
const support::RecordTable<AssrtResponse>& record_table(support::RecordTag<AssrtResponse>);

// The service's own status and error of any ASSRT reply, read apart from
// its entries: a refusal writes "sub" in shapes of its own
// ({"result":"failed","subs":{}}), which are no entries.
struct AssrtStatusReply {
  std::int64_t status = 0;
  support::Json error;  // also read as "errmsg" or "message", as above
};
const support::RecordTable<AssrtStatusReply>& record_table(support::RecordTag<AssrtStatusReply>);

// Each reads a whole reply body; nothing when it breaks a rule.
std::optional<SearchResponse> decode_search_response(std::string_view body);
std::optional<DownloadResponse> decode_download_response(std::string_view body);
std::optional<AssrtResponse> decode_assrt_response(std::string_view body);
std::optional<AssrtStatusReply> decode_assrt_status(std::string_view body);

}  // namespace zoz::subtitles
