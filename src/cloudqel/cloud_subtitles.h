// The subtitles that belong to a cloud video, as local files: the service's
// own subtitle list for the video and the same-name subtitle files in its
// folder (Movie.chs.srt beside Movie.mkv), downloaded into the cache folder
// "subtitles/cloudqel" under a name made from each subtitle's identity, so
// that a later call finds them there.
//
// Best effort towards the service's content (unusable entries, missing,
// refused or oversized files are passed over), strict towards its own
// steps: a request that cannot be sent, a listing or an address that cannot
// be had, or a cache file that cannot be written fails the whole call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/command_error.h"
#include "support/json.h"
#include "support/record.h"

namespace zoz::cloudqel {

struct CloudState;

inline constexpr std::size_t kMaxFolderSubtitles = 8;
inline constexpr std::size_t kMaxCachedSubtitles = 16;
inline constexpr std::uint64_t kMaxSubtitleBytes = 20971520;

// One subtitle to be cached.
struct CloudSubtitleCandidate {
  std::string id;
  std::string name;
  std::string language;
  std::string extension;  // srt, ass, ssa, sub, vtt or lrc
  std::string url;
};

// Written as {id, label, language, format, path}; `format` is the
// extension in capitals.
struct PreparedCloudSubtitle {
  std::string id;
  std::string label;
  std::string language;
  std::string format;
  std::string path;
};

const support::RecordTable<PreparedCloudSubtitle>& record_table(
    support::RecordTag<PreparedCloudSubtitle>);

// The three fields of a folder listing's item that the folder step reads.
struct SubtitleFolderItem {
  std::string name;
  std::string item_type;  // "file" for a file
  std::optional<std::string> pick_code;
};

// Lists the folder of that id (untrimmed), force-refresh and hidden content
// off.
using SubtitleFolderLister =
    std::function<support::CommandResult<std::vector<SubtitleFolderItem>>(const std::string&)>;

// The drive's listing (list_cloud_folder with no extra gap, from its cache
// when it holds the folder).
SubtitleFolderLister cloud_folder_lister(CloudState& state);

// The cached subtitles of the video, in candidate order: the service's
// list, then up to 8 matching files of the folder `parent_id` (when given
// and not blank), best language first; 16 at most.
support::CommandResult<std::vector<PreparedCloudSubtitle>> prepare_cloud_subtitles(
    CloudState& state, std::string_view pick_code, const std::optional<std::string>& parent_id,
    std::string_view video_file_name, const SubtitleFolderLister& list_folder);

// The candidates of an /open/video/subtitle answer: `data.autoload`, then
// the objects of `data.list`, those with an https address.
std::vector<CloudSubtitleCandidate> parse_cloud_subtitle_list(const support::Json& response);
std::optional<CloudSubtitleCandidate> parse_cloud_subtitle_entry(const support::Json& entry);

// The six subtitle extensions, in small letters, or none.
std::optional<std::string> subtitle_extension(std::string_view file_name);
// The subtitle's key equals the video's, or continues it after "-", "."
// or "_".
bool subtitle_matches_video(std::string_view video_file_name, std::string_view subtitle_file_name);
// 0 (same key) to 4 (no language named); smaller is preferred.
int cloud_subtitle_language_rank(std::string_view video_file_name,
                                 std::string_view subtitle_file_name);
// "English", "繁体中文", "简体中文" or "自动识别".
std::string cloud_subtitle_language_text(std::string_view file_name);

// The file a candidate is cached in: the URL-safe base64 of SHA-256 over
// "<id>:<url>", ".", the extension.
std::filesystem::path cloud_subtitle_cache_path(const std::filesystem::path& folder,
                                                const CloudSubtitleCandidate& candidate);

}  // namespace zoz::cloudqel
