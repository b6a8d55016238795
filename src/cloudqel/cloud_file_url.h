// The cloud media commands: a file's address, a video's qualities, a
// file's picture and a video's subtitles. The logic lives in its own
// headers (media_address.h, video_qualities.h, media_thumbnails.h,
// cloud_subtitles.h); these are the command table's bodies over it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cloudqel/cloud_subtitles.h"
#include "cloudqel/video_qualities.h"
#include "command/command.h"
#include "support/command_error.h"
#include "support/json.h"
#include "support/record.h"

namespace zoz::cloudqel {

struct CloudState;

// Written as {url}.
struct CloudFileUrl {
  std::string url;
};

const support::RecordTable<CloudFileUrl>& record_table(support::RecordTag<CloudFileUrl>);

// `resolve_cloud_media_url` as the pages see it.
support::CommandResult<CloudFileUrl> resolve_qel_file_url(CloudState& state,
                                                          const std::string& pick_code,
                                                          const std::string& file_name);

// The bodies of the command table's rows.
namespace commands {

support::CommandResult<std::vector<PreparedCloudSubtitle>> prepare_qel_matching_subtitles(
    const command::CommandContext& context, std::string pick_code,
    std::optional<std::string> parent_id, std::string video_file_name);
support::CommandResult<std::optional<std::string>> get_qel_media_thumbnail(
    const command::CommandContext& context, std::string pick_code, std::string kind,
    std::optional<std::string> poster_url);
support::CommandResult<CloudVideoQualityList> get_qel_video_qualities(
    const command::CommandContext& context, std::string pick_code,
    std::optional<bool> include_origin);
support::CommandResult<CloudFileUrl> resolve_qel_file_url(const command::CommandContext& context,
                                                          std::string pick_code,
                                                          std::string file_name);

}  // namespace commands
}  // namespace zoz::cloudqel
