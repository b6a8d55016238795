// ASSRT: the subtitle API's search and entry details, with the user's
// personal token as a Bearer "Authorization".
#include <cstdio>

#include "subtitles/online_subtitles.h"
#include "subtitles/subtitle_labels.h"
#include "support/text.h"
#include "support/url.h"

namespace zoz::subtitles {
namespace {

using support::CommandError;
using support::CommandResult;
using support::fail;

// A code and a message for each way the search can fail: no connection, a refusal, an unreadable
// reply. search_assrt repeats the rejected code itself for refusals that arrive inside a reply
// body.
const RequestStep kAssrtSearchStep = {
    "subtitle_search_network_failed",   "连接 ASSRT 失败",
    "subtitle_search_rejected",         "ASSRT 搜索失败",
    "subtitle_search_response_invalid", "ASSRT 返回了无法解析的数据",
};

const RequestStep kDetailStep = {
    "subtitle_download_network_failed",   "连接 ASSRT 失败",
    "subtitle_download_rejected",         "ASSRT 字幕详情读取失败",
    "subtitle_download_response_invalid", "ASSRT 未返回有效字幕详情",
};

// Messages only, for the fetch of the subtitle file itself, which finish_subtitle_download carries
// out.
const FileStep kAssrtFileStep = {"ASSRT 字幕文件下载失败", "ASSRT 字幕文件下载失败",
                                 "无法读取 ASSRT 字幕文件"};

// Used for the two API calls only. The file's address comes out of ASSRT's reply, and
// download_assrt does not pass the token along with it.
support::HttpRequest authorised_get(std::string url, const std::string& token) {
  return std::move(support::HttpRequest::get(std::move(url))
                       .with_origin_bound_header("Authorization", "Bearer " + token));
}

// "<label>（状态 <status>）", the text of a non-zero status without a message.
std::string status_fallback(std::string_view label, std::int64_t status) {
  // Status 20001 with the search label reads "ASSRT 搜索失败（状态 20001）".
  return std::string(label) + "（状态 " + std::to_string(status) + "）";
}

// The extension of the page's file name as it is; "srt" without one.
std::string fallback_extension(std::string_view file_name) {
  auto file = windows_file_name(file_name);
  if (!file) return "srt";
  auto extension = windows_extension(*file);
  return extension ? std::string(*extension) : std::string("srt");
}

// Whether a file of the entry may be the one for the wanted episode: any
// file when no episode is wanted or its name names none; else the one
// whose season and episode are the wanted ones. Notes a file of another
// episode in `other_episodes`.
bool fits_episode(std::string_view name, const std::optional<SeasonEpisode>& wanted,
                  bool* other_episodes) {
  // other_episodes is only ever set, never cleared, so the caller must start it at false and may
  // pass the same flag through several calls.
  if (!wanted) return true;
  const auto named = season_episode_in(name);
  if (!named) return true;
  if (*named == *wanted) return true;
  if (other_episodes != nullptr) *other_episodes = true;
  return false;
}

// "S07E05".
std::string episode_label(const SeasonEpisode& episode) {
  char label[32];
  // Pads to at least two digits and cuts nothing: season 1, episode 120 gives "S01E120".
  std::snprintf(label, sizeof label, "S%02uE%02u", episode.season, episode.episode);
  return label;
}

// Builds the page's row from one entry. With id 42 and the format "srt", the row gets the id
// "assrt-42" and the file name "assrt-42.srt", which also serves as the title when the entry has
// no usable name.
SubtitleSearchResult result_from_entry(AssrtSubtitle& entry) {
  std::string format = subtitle_format_from_text(entry.subtype);
  std::string id = std::to_string(entry.id);
  SubtitleSearchResult result;
  result.id = "assrt-" + id;
  result.file_id = entry.id;
  result.file_name = "assrt-" + id + "." + format;
  // Trimming only decides whether the name is blank; the title keeps the text as it came.
  if (!support::trim(entry.native_name).empty()) {
    result.title = entry.native_name;
  } else if (!support::trim(entry.videoname).empty()) {
    result.title = entry.videoname;
  } else {
    result.title = result.file_name;
  }
  std::string_view site = support::trim(entry.release_site);
  std::string_view uploaded = support::trim(entry.upload_time);
  result.detail = std::string(site);
  // The separator appears only between two present parts, so a missing site or time leaves no
  // stray dot.
  if (!site.empty() && !uploaded.empty()) result.detail += " · ";
  result.detail += std::string(uploaded);
  std::string_view desc = entry.lang ? support::trim(entry.lang->desc) : std::string_view();
  result.language = desc.empty() ? std::string("未知语言") : std::string(desc);
  result.format = format;
  // Upper case for display, ASCII letters only. file_name was built earlier and keeps the format
  // as it was.
  for (char& c : result.format) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // Divided by ten, then held within 0 to 10: a vote_score of 120 gives 12 and is shown as 10, and
  // a negative one as 0.
  double score = entry.vote_score / 10;
  result.rating = format_rating(score < 0 ? 0 : (score > 10 ? 10 : score));
  return result;
}

}  // namespace

std::optional<AssrtFile> find_loadable_assrt_file(std::vector<AssrtFile> files,
                                                  std::optional<SeasonEpisode> wanted,
                                                  bool* other_episodes) {
  // The first match in the list's order wins. The episode test comes last, so a file without an
  // address or with a name that cannot be loaded never sets other_episodes. A skipped file may set
  // it before a later one matches, so it tells something only when nothing is returned.
  for (auto& file : files) {
    if (!support::trim(file.url).empty() && is_loadable_subtitle_name(file.f) &&
        fits_episode(file.f, wanted, other_episodes)) {
      return std::move(file);
    }
  }
  return std::nullopt;
}

CommandResult<std::vector<SubtitleSearchResult>> search_assrt(const SubtitleCall& call,
                                                              std::string_view token,
                                                              std::string_view query,
                                                              std::string_view language) {
  std::string key(support::trim(token));
  std::string text(support::trim(query));
  std::string filter(support::trim(language));
  // Counts characters, not bytes: a title of two Chinese characters is six bytes long in UTF-8 and
  // still too short.
  if (key.empty() || support::utf8_length(text) < 3) {
    return fail(support::new_flagged_command_error(
        "subtitle_search_parameters_missing", "ASSRT 搜索需要个人 Token，影片名称至少 3 个字符",
        false));
  }
  auto client = make_subtitle_client(call.services, kAssrtUserAgent);
  auto url = support::append_query_pairs(call.services.assrt_base + "/sub/search",
                                         {{"q", text}, {"cnt", "15"}, {"is_file", "1"}});
  // An address that cannot be built is reported as a failed connection, although no request was
  // sent.
  if (!url) return fail(network_error(kAssrtSearchStep));
  auto body = send_request_step(client, authorised_get(*url, key), kAssrtSearchStep);
  if (!body) return fail(std::move(body).error());
  // Prefers the provider's own error text over the fallback with the status number. The flag is
  // false for status 20001 and true for every other refusal.
  auto refused = [](std::int64_t status, const support::Json& error) {
    return fail(support::new_flagged_command_error(
        "subtitle_search_rejected",
        provider_error_text(error, status_fallback("ASSRT 搜索失败", status)), status != 20001));
  };
  // A refusal is told by its status, whatever shape its "sub" has.
  if (auto status = decode_assrt_status(*body); status && status->status != 0) {
    return refused(status->status, status->error);
  }
  auto reply = decode_assrt_response(*body);
  // Reached with a zero status or one that could not be decoded, so a body that is no valid reply
  // ends here as unreadable.
  if (!reply) return fail(invalid_error(kAssrtSearchStep));
  if (reply->status != 0) return refused(reply->status, reply->error);
  std::vector<SubtitleSearchResult> results;
  // A successful reply without "sub" means no matches: an empty list, not an error.
  if (!reply->sub) return results;
  for (auto& entry : reply->sub->subs) {
    // The language is not part of the request but filtered here, so fewer rows than the reply held
    // may come back.
    std::string_view desc = entry.lang ? std::string_view(entry.lang->desc) : std::string_view();
    if (!subtitle_language_matches(desc, filter)) continue;
    results.push_back(result_from_entry(entry));
  }
  return results;
}

CommandResult<std::string> download_assrt(const SubtitleCall& call, std::string_view token,
                                          std::int64_t subtitle_id, std::string_view file_name,
                                          std::string_view request_id) {
  // A blank request id is refused below, before any request goes out; otherwise the trimmed id
  // goes on to finish_subtitle_download.
  std::string id(support::trim(request_id));
  std::string key(support::trim(token));
  if (key.empty() || subtitle_id < 1 || id.empty()) {
    return fail(support::new_flagged_command_error("subtitle_download_parameters_missing",
                                                   "ASSRT 字幕下载参数无效", false));
  }
  auto client = make_subtitle_client(call.services, kAssrtUserAgent);
  auto url = support::append_query_pairs(call.services.assrt_base + "/sub/detail",
                                         {{"id", std::to_string(subtitle_id)}});
  if (!url) return fail(network_error(kDetailStep));
  auto body = send_request_step(client, authorised_get(*url, key), kDetailStep);
  if (!body) return fail(std::move(body).error());
  // Unlike in the search, the flag is true here for every status.
  auto refused = [](std::int64_t status, const support::Json& error) {
    return fail(support::new_flagged_command_error(
        "subtitle_download_rejected",
        provider_error_text(error, status_fallback("ASSRT 字幕详情读取失败", status)), true));
  };
  if (auto status = decode_assrt_status(*body); status && status->status != 0) {
    return refused(status->status, status->error);
  }
  auto reply = decode_assrt_response(*body);
  if (!reply) return fail(invalid_error(kDetailStep));
  if (reply->status != 0) return refused(reply->status, reply->error);
  // A reply that succeeded but holds no entry gets an error of its own, apart from refusals and
  // unreadable data.
  if (!reply->sub || reply->sub->subs.empty()) {
    return fail(support::new_flagged_command_error("subtitle_download_missing", "ASSRT 字幕不存在",
                                                   false));
  }
  // A reference into reply, whose parts are moved out below, so reply must stay alive and its file
  // list must not be read again.
  AssrtSubtitle& entry = reply->sub->subs.front();
  // A season pack holds a file per episode: the one of the video's season
  // and episode, when the name the page gave names them.
  const auto wanted = season_episode_in(file_name);
  std::string address;
  std::string name;
  bool other_episodes = false;
  // The files listed inside the entry come first, then the entry's own file. When file_name names
  // no episode, wanted is empty and the first loadable file is taken.
  if (auto file = find_loadable_assrt_file(std::move(entry.filelist), wanted, &other_episodes)) {
    address = std::move(file->url);
    name = std::move(file->f);
  } else if (!support::trim(entry.url).empty() && is_loadable_subtitle_name(entry.filename) &&
             fits_episode(entry.filename, wanted, &other_episodes)) {
    // Still intact, because only the file list was moved out of the entry above.
    address = entry.url;
    name = entry.filename;
  } else if (other_episodes) {
    // Dereferencing wanted is sound here: fits_episode sets other_episodes only when an episode
    // was wanted.
    return fail(support::new_flagged_command_error(
        "subtitle_episode_missing",
        "该 ASSRT 字幕包中没有 " + episode_label(*wanted) + " 的字幕文件", false));
  } else {
    // Left for an entry in which no file was loadable at all, not even one of another episode.
    return fail(support::new_flagged_command_error(
        "subtitle_archive_unsupported", "该 ASSRT 结果只提供压缩包，当前没有可直接加载的字幕文件",
        false));
  }

  // The chosen file's own name goes along with the extension of the page's name, which is "srt"
  // when that name has none.
  return finish_subtitle_download(call, client, address, id, kAssrtFileStep, name,
                                  fallback_extension(file_name));
}

}  // namespace zoz::subtitles
