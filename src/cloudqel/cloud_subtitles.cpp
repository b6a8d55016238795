/*
 * Turns the subtitles of one cloud video into local files. prepare_cloud_subtitles collects
 * candidates from the service's list and then from the video's folder, drops repeated addresses,
 * and downloads those that have no cache file yet. Both sources yield the same candidate type, so
 * the later steps treat them alike. The name helpers decide which folder files belong to the video
 * and in which order they are taken. Downloads run without a lock, while commits to the cache
 * folder share one mutex.
 */
#include "cloudqel/cloud_subtitles.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "cloudqel/cloud_files.h"
#include "cloudqel/cloud_response.h"
#include "cloudqel/cloud_sender.h"
#include "cloudqel/cloud_state.h"
#include "cloudqel/media_address.h"
#include "cloudqel/token_refresh.h"
#include "support/base64.h"
#include "support/hash.h"
#include "support/json_store.h"
#include "support/text.h"
#include "support/url.h"

namespace zoz::cloudqel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::CommandError;
using support::CommandResult;
using support::fail;
using support::Json;

// Each has three letters, and subtitle_extension relies on that; a longer one added here would
// also need its length check changed.
constexpr std::string_view kExtensions[] = {"srt", "ass", "ssa", "sub", "vtt", "lrc"};

CommandError retryable_error(std::string_view code, std::string_view message) {
  return support::new_flagged_command_error(code, message, true);
}

std::optional<std::string> known_extension(std::string_view text) {
  std::string lower = support::ascii_lowercase(text);
  for (std::string_view extension : kExtensions) {
    if (lower == extension) return lower;
  }
  return std::nullopt;
}

// The last component's stem, trimmed and lowered.
std::string matching_key(std::string_view file_name) {
  // Both kinds of slash end a folder part, so "Films\Movie.CHS.srt" gives the key "movie.chs":
  // only the last extension is cut off.
  std::size_t slash = file_name.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  std::string_view stem = name;
  std::size_t dot = name.rfind('.');
  // A dot at the start does not begin an extension, so ".srt" keeps its whole name, and ".." is
  // left whole too.
  if (name != ".." && dot != std::string_view::npos && dot != 0) stem = name.substr(0, dot);
  return support::unicode_lowercase(support::trim(stem));
}

// A plain, case-sensitive substring search: callers pass text that is already lowered.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    if (text.find(part) != std::string_view::npos) return true;
  }
  return false;
}

bool is_plain_file(const fs::path& path) {
  // lstat does not follow links, so a symbolic link under a cache name does not count as a cached
  // file.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes of one cached name are committed one at a time in the process,
// so two calls needing the same subtitle never interleave on its ".part".
std::mutex& commit_mutex() {
  static std::mutex mutex;
  return mutex;
}

CommandResult<std::vector<CloudSubtitleCandidate>> service_candidates(
    CloudState& state, const std::string& pick_code) {
  auto token = ensure_cloud_access_token(state, false);
  if (!token) return fail(std::move(token).error());
  auto request = support::HttpRequest::get(state.services().open_base + "/open/video/subtitle?" +
                                           support::form_urlencode({{"pick_code", pick_code}}));
  request.with_header("Authorization", "Bearer " + *token);
  auto response =
      send_cloud_request(state, std::move(request), 0ms, "Qel 视频字幕列表获取失败", true);
  if (!response) return fail(std::move(response).error());
  auto value = read_cloud_response(*response, false, true);
  if (!value) return fail(std::move(value).error());
  return parse_cloud_subtitle_list(*value);
}

CommandResult<std::vector<CloudSubtitleCandidate>> folder_candidates(
    CloudState& state, const std::string& parent_id, std::string_view video_file_name,
    const SubtitleFolderLister& list_folder) {
  auto items = list_folder(parent_id);
  if (!items) return fail(std::move(items).error());
  std::vector<SubtitleFolderItem> kept;
  for (auto& item : *items) {
    // Folders and files without a pick code are left out, since the address is resolved by pick
    // code below.
    if (item.item_type == "file" && item.pick_code &&
        subtitle_matches_video(video_file_name, item.name)) {
      kept.push_back(std::move(item));
    }
  }
  // Sorting comes before the cut, so the limit drops the least preferred files: of ten matches,
  // the two ranked last go. The sort is stable, so files of equal rank keep the order of the
  // listing.
  std::stable_sort(kept.begin(), kept.end(), [&](const auto& a, const auto& b) {
    return cloud_subtitle_language_rank(video_file_name, a.name) <
           cloud_subtitle_language_rank(video_file_name, b.name);
  });
  if (kept.size() > kMaxFolderSubtitles) kept.resize(kMaxFolderSubtitles);
  std::vector<CloudSubtitleCandidate> out;
  for (const auto& item : kept) {
    // Runs after the cut, so at most eight addresses are resolved. One failure ends the whole
    // call.
    auto url = resolve_cloud_media_url(state, *item.pick_code, item.name);
    if (!url) return fail(std::move(url).error());
    // The pick code serves as the id. The "srt" fallback is not reached, because the match above
    // already required a known extension.
    out.push_back({*item.pick_code, item.name, cloud_subtitle_language_text(item.name),
                   subtitle_extension(item.name).value_or("srt"), std::move(*url)});
  }
  return out;
}

// Downloads one candidate into its cache file. Nothing when the candidate is
// passed over.
CommandResult<bool> download_candidate(CloudState& state, const CloudSubtitleCandidate& candidate,
                                       const fs::path& path) {
  auto request = support::HttpRequest::get(candidate.url);
  request.with_header("User-Agent", kBrowserUserAgent);
  request.timeout = 20s;
  // Lets the client stop an oversized body; that shows up below as too_large and passes the
  // candidate over, while other body errors fail the call.
  request.max_body_bytes = kMaxSubtitleBytes;
  auto response = send_cloud_data_request(state, std::move(request));
  if (!response)
    return fail(retryable_error("cloud_network_error", "Qel 云端字幕下载失败：网络请求失败"));
  // A refused or missing file is a false result, not an error, so the caller goes on to the next
  // candidate.
  if (response->status < 200 || response->status > 299) return false;
  if (response->body_error) {
    if (response->body_error->kind == support::HttpErrorKind::too_large) return false;
    return fail(retryable_error("cloud_network_error", "Qel 云端字幕读取失败：网络请求失败"));
  }
  if (response->body.empty() || response->body.size() > kMaxSubtitleBytes) return false;

  // Taken only after the download, so a slow transfer does not block other calls. The file is then
  // looked for again, because another call may have written it during the transfer.
  std::lock_guard commit(commit_mutex());
  if (is_plain_file(path)) return true;  // another call committed it meanwhile
  auto written = support::write_file_through_part(path, response->body);
  if (!written) {
    // The failed step chooses the error code: a rename that failed is a commit failure, anything
    // else a write failure.
    if (written.error().step == "rename") {
      return fail(retryable_error("cloud_subtitle_cache_commit_failed", "云端字幕缓存提交失败"));
    }
    return fail(retryable_error("cloud_subtitle_cache_write_failed", "云端字幕无法写入本机缓存"));
  }
  return true;
}

}  // namespace

const support::RecordTable<PreparedCloudSubtitle>& record_table(
    support::RecordTag<PreparedCloudSubtitle>) {
  using S = PreparedCloudSubtitle;
  using support::field;
  static const support::RecordTable<S> table("PreparedCloudSubtitle",
                                             {
                                                 field<&S::id>("id"),
                                                 field<&S::label>("label"),
                                                 field<&S::language>("language"),
                                                 field<&S::format>("format"),
                                                 field<&S::path>("path"),
                                             });
  return table;
}

std::optional<std::string> subtitle_extension(std::string_view file_name) {
  std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view extension = file_name.substr(dot + 1);
  // "Movie.SRT" gives "srt", while "Movie.jpeg" and a name ending in a dot give nothing.
  if (extension.size() != 3) return std::nullopt;
  return known_extension(extension);
}

bool subtitle_matches_video(std::string_view video_file_name, std::string_view subtitle_file_name) {
  if (!subtitle_extension(subtitle_file_name)) return false;
  std::string video = matching_key(video_file_name);
  std::string subtitle = matching_key(subtitle_file_name);
  if (subtitle == video) return true;
  // The length test also keeps the index on the next line within the subtitle's key.
  if (subtitle.size() <= video.size() || !subtitle.starts_with(video)) return false;
  // For Movie.mkv, "Movie.chs.srt" has the key "movie.chs" and goes on with a dot, so it matches;
  // "Movie2.srt" goes on with "2" and does not.
  char next = subtitle[video.size()];
  return next == '-' || next == '.' || next == '_';
}

int cloud_subtitle_language_rank(std::string_view video_file_name,
                                 std::string_view subtitle_file_name) {
  std::string video = matching_key(video_file_name);
  std::string subtitle = matching_key(subtitle_file_name);
  if (subtitle == video) return 0;
  std::string_view suffix;
  // Only the part after the video's key is searched, so letters in the title do not count. For
  // "Zhen.mkv", the file "Zhen.en.srt" leaves ".en" and gets 3; the whole key would have matched
  // "zh" and given 2.
  if (subtitle.starts_with(video)) suffix = std::string_view(subtitle).substr(video.size());
  // Must come before the next test, since "zh-cn" also contains "zh" and would otherwise get 2.
  if (contains_any(suffix, {"zh-cn", "chs", "简中", "简体"})) return 1;
  if (contains_any(suffix, {"zh", "chi", "bilingual", "双语"})) return 2;
  if (contains_any(suffix, {"en", "eng", "english"})) return 3;
  return 4;
}

std::string cloud_subtitle_language_text(std::string_view file_name) {
  std::string lower = support::ascii_lowercase(file_name);
  // The separators around "en" keep words that merely contain it from matching: "Scene.srt" is not
  // English. This test comes first, so "Movie.chs.en.srt" is labelled English.
  if (contains_any(lower, {".en.", "_en.", "english"})) return "English";
  if (contains_any(lower, {"cht", "繁中", "繁体"})) return "繁体中文";
  if (contains_any(lower, {"chs", "zh-cn", "简中", "简体"})) return "简体中文";
  return "自动识别";
}

std::optional<CloudSubtitleCandidate> parse_cloud_subtitle_entry(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto url = first_text(entry, {"url"});
  // An entry without an https address is dropped whole, whatever else it holds.
  if (!url || !url->starts_with("https://")) return std::nullopt;
  CloudSubtitleCandidate candidate;
  candidate.url = std::move(*url);
  auto name = first_text(entry, {"title", "file_name", "language"});
  candidate.name = name && !is_blank(*name) ? std::move(*name) : "云端字幕";
  std::optional<std::string> extension;
  // The type is asked first, then the name, then "srt" is assumed. A type of ".ASS" loses its dot
  // and gives "ass"; an unknown type such as "webvtt" falls through to the name, where "Movie.vtt"
  // gives "vtt".
  if (auto type = first_text(entry, {"type"})) {
    std::string_view bare = *type;
    while (!bare.empty() && bare.front() == '.') bare.remove_prefix(1);
    extension = known_extension(bare);
  }
  if (!extension) extension = subtitle_extension(candidate.name);
  candidate.extension = extension.value_or("srt");
  auto id = first_text(entry, {"sid", "file_id", "key", "caption_map_id"});
  // The address stands in for a missing or blank id, so the id is not empty; it goes into the
  // cache file name.
  candidate.id = id && !is_blank(*id) ? std::move(*id) : candidate.url;
  auto language = first_text(entry, {"language"});
  candidate.language = language && !is_blank(*language) ? std::move(*language) : "未知";
  return candidate;
}

std::vector<CloudSubtitleCandidate> parse_cloud_subtitle_list(const Json& response) {
  std::vector<CloudSubtitleCandidate> out;
  const Json* data = support::find_member(response, "data");
  if (data == nullptr || !data->is_object()) return out;
  // Put first so that, when the list repeats the same address, the later removal of repeats keeps
  // this entry.
  if (const Json* autoload = support::find_member(*data, "autoload");
      autoload != nullptr && autoload->is_object()) {
    if (auto candidate = parse_cloud_subtitle_entry(*autoload))
      out.push_back(std::move(*candidate));
  }
  if (const Json* list = support::find_member(*data, "list"); list != nullptr && list->is_array()) {
    for (const auto& element : *list) {
      if (!element.is_object()) continue;
      if (auto candidate = parse_cloud_subtitle_entry(element))
        out.push_back(std::move(*candidate));
    }
  }
  return out;
}

SubtitleFolderLister cloud_folder_lister(CloudState& state) {
  // The lister holds a reference to the state, so it must not outlive it.
  return [&state](const std::string& parent_id) -> CommandResult<std::vector<SubtitleFolderItem>> {
    auto items = list_cloud_folder(state, parent_id, std::chrono::nanoseconds(0), false);
    if (!items) return fail(std::move(items).error());
    std::vector<SubtitleFolderItem> out;
    out.reserve(items->size());
    for (auto& item : *items) {
      out.push_back({std::move(item.name), std::move(item.item_type), std::move(item.pick_code)});
    }
    return out;
  };
}

fs::path cloud_subtitle_cache_path(const fs::path& folder,
                                   const CloudSubtitleCandidate& candidate) {
  // The address is part of the digest, so the same id at a new address gets a new file rather than
  // the old content.
  auto digest = support::sha256(candidate.id + ":" + candidate.url);
  // The URL-safe alphabet has no slash, so the stem stays a single path component.
  std::string stem = support::base64_url_encode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  return folder / (stem + "." + candidate.extension);
}

CommandResult<std::vector<PreparedCloudSubtitle>> prepare_cloud_subtitles(
    CloudState& state, std::string_view pick_code_view, const std::optional<std::string>& parent_id,
    std::string_view video_file_name, const SubtitleFolderLister& list_folder) {
  // The lock is released again at the end of this statement. It only makes an unusable session
  // fail the call before any folder is made or request sent.
  if (auto session = lock_cloud_state(state); !session) return fail(session.error());

  const fs::path folder = state.data_dir() / "subtitles" / "cloudqel";
  std::error_code ec;
  fs::create_directories(folder, ec);
  // create_directories reports no error for a folder that already exists, so the error code and
  // the directory test decide here, not its return value.
  if (ec || !fs::is_directory(folder, ec)) {
    return fail(retryable_error("cloud_subtitle_cache_unavailable", "无法创建云端字幕缓存目录"));
  }

  std::vector<CloudSubtitleCandidate> candidates;
  const std::string pick_code(support::trim(pick_code_view));
  // A blank pick code skips the service's list, and the folder alone can still supply subtitles.
  if (!pick_code.empty()) {
    auto listed = service_candidates(state, pick_code);
    if (!listed) return fail(std::move(listed).error());
    candidates = std::move(*listed);
  }
  if (parent_id && !is_blank(*parent_id)) {
    auto files = folder_candidates(state, *parent_id, video_file_name, list_folder);
    if (!files) return fail(std::move(files).error());
    for (auto& candidate : *files) candidates.push_back(std::move(candidate));
  }

  // The first candidate with an address wins, so the service's entry is kept over a folder file
  // with the same one.
  std::vector<CloudSubtitleCandidate> distinct;
  for (auto& candidate : candidates) {
    bool repeated = std::any_of(distinct.begin(), distinct.end(),
                                [&](const auto& kept) { return kept.url == candidate.url; });
    if (!repeated) distinct.push_back(std::move(candidate));
    // The limit counts candidates, not finished files. Of 20 distinct ones the first 16 are tried,
    // and if three of those are passed over, 13 are returned with no replacements.
    if (distinct.size() == kMaxCachedSubtitles) break;
  }

  std::vector<PreparedCloudSubtitle> prepared;
  for (const auto& candidate : distinct) {
    fs::path path = cloud_subtitle_cache_path(folder, candidate);
    // A file already in the cache is used without a request.
    if (!is_plain_file(path)) {
      auto cached = download_candidate(state, candidate, path);
      if (!cached) return fail(std::move(cached).error());
      if (!*cached) continue;
    }
    std::string format;
    // This shift is right only for the letters a to z, which holds because the extension is one of
    // the six known ones: "srt" becomes "SRT".
    for (char c : candidate.extension) format.push_back(static_cast<char>(c - 'a' + 'A'));
    // A path may hold bytes that are not valid UTF-8, so it is converted before it goes into the
    // text record.
    prepared.push_back({candidate.id, candidate.name, candidate.language, std::move(format),
                        support::to_valid_utf8(path.string())});
  }
  return prepared;
}

}  // namespace zoz::cloudqel
