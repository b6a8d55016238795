#include "subtitles/subtitle_records.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace zoz::subtitles {
namespace {

using support::OrderedJson;

template <class Record, std::size_t N>
bool read_with(const ReplyValue& value, const std::array<ReplyField<Record>, N>& fields,
               Record& out) {
  return read_record(value, std::span<const ReplyField<Record>>(fields), out);
}

// ---- OpenSubtitles ----

bool read_search_file(const ReplyValue& value, SearchFile& out) {
  static const std::array<ReplyField<SearchFile>, 2> kFields = {{
      {"file_id", [](const ReplyValue& v, SearchFile& r) { return read_integer(v, r.file_id); },
       kRequired},
      {"file_name",
       [](const ReplyValue& v, SearchFile& r) { return read_optional_text(v, r.file_name); }},
  }};
  return read_with(value, kFields, out);
}

bool read_search_attributes(const ReplyValue& value, SearchAttributes& out) {
  static const std::array<ReplyField<SearchAttributes>, 5> kFields = {{
      {"language",
       [](const ReplyValue& v, SearchAttributes& r) { return read_text(v, r.language); }},
      {"release", [](const ReplyValue& v, SearchAttributes& r) { return read_text(v, r.release); }},
      {"download_count",
       [](const ReplyValue& v, SearchAttributes& r) { return read_unsigned(v, r.download_count); }},
      {"ratings", [](const ReplyValue& v, SearchAttributes& r) { return read_number(v, r.ratings); }},
      {"files",
       [](const ReplyValue& v, SearchAttributes& r) {
         return read_list(v, r.files, &read_search_file);
       }},
  }};
  return read_with(value, kFields, out);
}

bool read_search_data(const ReplyValue& value, SearchData& out) {
  static const std::array<ReplyField<SearchData>, 2> kFields = {{
      {"id", [](const ReplyValue& v, SearchData& r) { return read_text(v, r.id); }, kRequired},
      {"attributes",
       [](const ReplyValue& v, SearchData& r) { return read_search_attributes(v, r.attributes); },
       kRequired},
  }};
  return read_with(value, kFields, out);
}

bool read_search_response(const ReplyValue& value, SearchResponse& out) {
  static const std::array<ReplyField<SearchResponse>, 1> kFields = {{
      {"data",
       [](const ReplyValue& v, SearchResponse& r) { return read_list(v, r.data, &read_search_data); }},
  }};
  return read_with(value, kFields, out);
}

bool read_download_response(const ReplyValue& value, DownloadResponse& out) {
  static const std::array<ReplyField<DownloadResponse>, 2> kFields = {{
      {"link", [](const ReplyValue& v, DownloadResponse& r) { return read_text(v, r.link); },
       kRequired},
      {"file_name",
       [](const ReplyValue& v, DownloadResponse& r) { return read_optional_text(v, r.file_name); }},
  }};
  return read_with(value, kFields, out);
}

// ---- ASSRT ----

bool read_assrt_file(const ReplyValue& value, AssrtFile& out) {
  static const std::array<ReplyField<AssrtFile>, 2> kFields = {{
      {"f", [](const ReplyValue& v, AssrtFile& r) { return read_text(v, r.f); }},
      {"url", [](const ReplyValue& v, AssrtFile& r) { return read_text(v, r.url); }},
  }};
  return read_with(value, kFields, out);
}

bool read_assrt_language(const ReplyValue& value, AssrtLanguage& out) {
  static const std::array<ReplyField<AssrtLanguage>, 1> kFields = {{
      {"desc", [](const ReplyValue& v, AssrtLanguage& r) { return read_text(v, r.desc); }},
  }};
  return read_with(value, kFields, out);
}

bool read_optional_language(const ReplyValue& value, std::optional<AssrtLanguage>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  AssrtLanguage language;
  if (!read_assrt_language(value, language)) return false;
  out = std::move(language);
  return true;
}

bool read_assrt_subtitle(const ReplyValue& value, AssrtSubtitle& out) {
  using S = AssrtSubtitle;
  static const std::array<ReplyField<S>, 11> kFields = {{
      {"id", [](const ReplyValue& v, S& r) { return read_integer(v, r.id); }, kRequired},
      {"native_name", [](const ReplyValue& v, S& r) { return read_text(v, r.native_name); }},
      {"videoname", [](const ReplyValue& v, S& r) { return read_text(v, r.videoname); }},
      {"subtype", [](const ReplyValue& v, S& r) { return read_text(v, r.subtype); }},
      {"upload_time", [](const ReplyValue& v, S& r) { return read_text(v, r.upload_time); }},
      {"vote_score", [](const ReplyValue& v, S& r) { return read_number(v, r.vote_score); }},
      {"release_site", [](const ReplyValue& v, S& r) { return read_text(v, r.release_site); }},
      {"filename", [](const ReplyValue& v, S& r) { return read_text(v, r.filename); }},
      {"url", [](const ReplyValue& v, S& r) { return read_text(v, r.url); }},
      {"lang", [](const ReplyValue& v, S& r) { return read_optional_language(v, r.lang); }},
      {"filelist",
       [](const ReplyValue& v, S& r) { return read_list(v, r.filelist, &read_assrt_file); }},
  }};
  return read_with(value, kFields, out);
}

bool read_assrt_payload(const ReplyValue& value, AssrtSubPayload& out) {
  static const std::array<ReplyField<AssrtSubPayload>, 1> kFields = {{
      {"subs",
       [](const ReplyValue& v, AssrtSubPayload& r) {
         return read_list(v, r.subs, &read_assrt_subtitle);
       }},
  }};
  return read_with(value, kFields, out);
}

bool read_assrt_response(const ReplyValue& value, AssrtResponse& out) {
  static const std::array<ReplyField<AssrtResponse>, 3> kFields = {{
      {"status", [](const ReplyValue& v, AssrtResponse& r) { return read_integer(v, r.status); }},
      {"error", [](const ReplyValue& v, AssrtResponse& r) { return read_any(v, r.error); }, false,
       {"errmsg", "message"}},
      {"sub",
       [](const ReplyValue& v, AssrtResponse& r) {
         if (v.is_null()) {
           r.sub.reset();
           return true;
         }
         AssrtSubPayload payload;
         if (!read_assrt_payload(v, payload)) return false;
         r.sub = std::move(payload);
         return true;
       }},
  }};
  return read_with(value, kFields, out);
}

template <class Record>
std::optional<Record> decode(std::string_view body, bool (*read)(const ReplyValue&, Record&)) {
  auto value = parse_reply(body);
  if (!value) return std::nullopt;
  Record record{};
  if (!read(*value, record)) return std::nullopt;
  return record;
}

}  // namespace

void to_json(OrderedJson& json, const SubtitleSearchResult& result) {
  json = OrderedJson::object();
  json["id"] = result.id;
  json["fileId"] = result.file_id;
  json["fileName"] = result.file_name;
  json["title"] = result.title;
  json["detail"] = result.detail;
  json["language"] = result.language;
  json["format"] = result.format;
  json["rating"] = result.rating;
}

std::string subtitle_search_results_to_json(const std::vector<SubtitleSearchResult>& results) {
  OrderedJson list = OrderedJson::array();
  for (const auto& result : results) {
    OrderedJson item;
    to_json(item, result);
    list.push_back(std::move(item));
  }
  return support::write_json(list);
}

SubtitleDownloadProgress make_download_progress(std::string request_id, std::uint64_t downloaded,
                                                std::optional<std::uint64_t> total,
                                                std::string state) {
  SubtitleDownloadProgress progress{std::move(request_id), downloaded, total, std::nullopt,
                                    std::move(state)};
  if (total && *total > 0) {
    std::uint64_t shown = std::min(downloaded, *total);
    // Counts beyond what a multiplication by 100 holds are divided first.
    std::uint64_t percent = shown <= UINT64_MAX / 100 ? shown * 100 / *total
                                                      : shown / (*total / 100);
    progress.percent = static_cast<std::uint32_t>(std::min<std::uint64_t>(percent, 100));
  }
  return progress;
}

void to_json(OrderedJson& json, const SubtitleDownloadProgress& progress) {
  json = OrderedJson::object();
  json["requestId"] = progress.request_id;
  json["downloadedBytes"] = progress.downloaded_bytes;
  json["totalBytes"] = progress.total_bytes;
  json["percent"] = progress.percent;
  json["state"] = progress.state;
}

std::optional<SearchResponse> decode_search_response(std::string_view body) {
  return decode<SearchResponse>(body, &read_search_response);
}

std::optional<DownloadResponse> decode_download_response(std::string_view body) {
  return decode<DownloadResponse>(body, &read_download_response);
}

std::optional<AssrtResponse> decode_assrt_response(std::string_view body) {
  return decode<AssrtResponse>(body, &read_assrt_response);
}

}  // namespace zoz::subtitles
