// OpenSubtitles: the REST API's search and download link, with the user's
// own API key in the "Api-Key" header.
#include "subtitles/online_subtitles.h"
#include "subtitles/subtitle_labels.h"
#include "support/json.h"
#include "support/text.h"
#include "support/url.h"

namespace zoz::subtitles {
namespace {

using support::CommandError;
using support::CommandResult;
using support::fail;

constexpr std::size_t kMaxResults = 30;

const RequestStep kSearchStep = {
    "subtitle_search_network_failed",   "连接 OpenSubtitles 失败",
    "subtitle_search_rejected",         "OpenSubtitles 搜索失败",
    "subtitle_search_response_invalid", "OpenSubtitles 返回了无法解析的数据",
};

const RequestStep kLinkStep = {
    "subtitle_download_network_failed",   "连接 OpenSubtitles 下载服务失败",
    "subtitle_download_rejected",         "OpenSubtitles 下载失败",
    "subtitle_download_response_invalid", "OpenSubtitles 未返回有效下载地址",
};

const FileStep kFileStep = {"字幕文件下载失败", "字幕文件下载失败", "无法读取下载的字幕文件"};

// The extension hint comes from the page's file name: its subtitle
// extension lower-cased, empty when it ends with a dot, else "srt". The
// service's names are release names, often without an extension, whose
// last dot starts a release tag ("…BluRay.x264-SPARKS"), no extension.
std::string extension_hint(std::string_view file_name) {
  auto file = windows_file_name(file_name);
  if (!file) return "srt";
  auto extension = windows_extension(*file);
  if (!extension) return "srt";
  if (!extension->empty() && !is_subtitle_file_extension(*extension)) return "srt";
  return support::ascii_lowercase(*extension);
}

// The "format" text of each item's attributes, by position, where the
// reply gives one; read apart from the strict reply, so that a value of
// another type costs nothing.
std::vector<std::optional<std::string>> item_formats(std::string_view body) {
  std::vector<std::optional<std::string>> formats;
  auto parsed = support::parse_json(body);
  if (!parsed || !parsed->is_object()) return formats;
  const support::Json* data = support::find_member(*parsed, "data");
  if (data == nullptr || !data->is_array()) return formats;
  for (const support::Json& item : *data) {
    std::optional<std::string> format;
    if (const support::Json* attributes = support::find_member(item, "attributes")) {
      if (const support::Json* value = support::find_member(*attributes, "format");
          value != nullptr && value->is_string()) {
        format = value->get<std::string>();
      }
    }
    formats.push_back(std::move(format));
  }
  return formats;
}

}  // namespace

std::optional<SubtitleSearchResult> opensubtitles_result_from_item(
    SearchData item, const std::optional<std::string>& service_format) {
  if (item.attributes.files.empty()) return std::nullopt;
  const SearchFile& file = item.attributes.files.front();
  std::string file_name = file.file_name && !support::trim(*file.file_name).empty()
                              ? *file.file_name
                              : item.id + ".srt";
  SubtitleSearchResult result;
  result.id = item.id;
  result.file_id = file.file_id;
  result.title =
      support::trim(item.attributes.release).empty() ? file_name : item.attributes.release;
  result.detail = std::to_string(item.attributes.download_count) + " 次下载";
  result.language = subtitle_language_label(item.attributes.language);
  result.format = subtitle_format_of_offer(file_name, service_format);
  result.rating = format_rating(item.attributes.ratings);
  result.file_name = std::move(file_name);
  return result;
}

CommandResult<std::vector<SubtitleSearchResult>> search_opensubtitles(const SubtitleCall& call,
                                                                      std::string_view api_key,
                                                                      std::string_view query,
                                                                      std::string_view language) {
  std::string key(support::trim(api_key));
  std::string text(support::trim(query));
  std::string filter(support::trim(language));
  if (key.empty() || text.empty()) {
    return fail(support::new_flagged_command_error(
        "subtitle_search_parameters_missing", "字幕搜索需要 OpenSubtitles API Key 和影片名称",
        false));
  }
  auto client = make_subtitle_client(call.services, kOpenSubtitlesUserAgent);
  // The service redirects a query whose parameters are not sorted by name
  // or whose values are not in lower case to that form: sent so at once.
  support::QueryPairs pairs;
  if (!filter.empty()) pairs.emplace_back("languages", support::unicode_lowercase(filter));
  pairs.emplace_back("query", support::unicode_lowercase(text));
  auto url = support::append_query_pairs(call.services.opensubtitles_base + "/subtitles", pairs);
  if (!url) return fail(network_error(kSearchStep));
  auto body = send_request_step(
      client, support::HttpRequest::get(*url).with_origin_bound_header("Api-Key", key),
      kSearchStep);
  if (!body) return fail(std::move(body).error());
  auto reply = decode_search_response(*body);
  if (!reply) return fail(invalid_error(kSearchStep));

  const std::vector<std::optional<std::string>> formats = item_formats(*body);
  std::vector<SubtitleSearchResult> results;
  for (std::size_t i = 0; i < reply->data.size(); ++i) {
    if (results.size() >= kMaxResults) break;
    std::optional<std::string> format = i < formats.size() ? formats[i] : std::nullopt;
    if (auto result = opensubtitles_result_from_item(std::move(reply->data[i]), format)) {
      results.push_back(std::move(*result));
    }
  }
  return results;
}

CommandResult<std::string> download_opensubtitles(const SubtitleCall& call,
                                                  std::string_view api_key, std::int64_t file_id,
                                                  std::string_view file_name,
                                                  std::string_view request_id) {
  std::string key(support::trim(api_key));
  std::string id(support::trim(request_id));
  if (key.empty() || file_id < 1 || id.empty()) {
    return fail(support::new_flagged_command_error("subtitle_download_parameters_missing",
                                                   "字幕下载参数无效", false));
  }
  auto client = make_subtitle_client(call.services, kOpenSubtitlesUserAgent);
  support::HttpRequest link_request;
  link_request.method = "POST";
  link_request.url = call.services.opensubtitles_base + "/download";
  link_request.body = support::write_json(support::OrderedJson{{"file_id", file_id}});
  link_request.origin_bound_headers.push_back("Api-Key");
  link_request.with_header("Api-Key", key).with_header("Content-Type", "application/json");
  auto body = send_request_step(client, std::move(link_request), kLinkStep);
  if (!body) return fail(std::move(body).error());
  auto reply = decode_download_response(*body);
  if (!reply) return fail(invalid_error(kLinkStep));

  // The service's name is preferred, even an empty one; the extension hint
  // always comes from the page's name.
  std::string name_source = reply->file_name ? *reply->file_name : std::string(file_name);
  return finish_subtitle_download(call, client, reply->link, id, kFileStep, name_source,
                                  extension_hint(file_name));
}

}  // namespace zoz::subtitles
