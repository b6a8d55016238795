/*
 * Exposes the cloud media operations as commands that take plain strings and optionals. Each
 * command gets the CloudState out of its command context and hands it on with the arguments, so
 * nothing is kept here between calls, and results and errors go back as they came. The one value
 * built here is the CloudFileUrl record, which wraps a resolved address.
 */
#include "cloudqel/media_commands.h"

#include "cloudqel/cloud_state.h"
#include "cloudqel/media_address.h"
#include "cloudqel/media_thumbnails.h"

namespace zoz::cloudqel {

using support::CommandResult;

// The table is a function-local static: it is built on the first call, once even when several
// threads arrive together, and the returned reference stays valid afterwards.
const support::RecordTable<CloudFileUrl>& record_table(support::RecordTag<CloudFileUrl>) {
  using support::field;
  static const support::RecordTable<CloudFileUrl> table("CloudFileUrl",
                                                        {field<&CloudFileUrl::url>("url")});
  return table;
}

CommandResult<CloudFileUrl> resolve_qel_file_url(CloudState& state, const std::string& pick_code,
                                                 const std::string& file_name) {
  auto url = resolve_cloud_media_url(state, pick_code, file_name);
  if (!url) return support::fail(std::move(url).error());
  return CloudFileUrl{std::move(*url)};
}

namespace commands {

CommandResult<std::vector<PreparedCloudSubtitle>> prepare_qel_matching_subtitles(
    const command::CommandContext& context, std::string pick_code,
    std::optional<std::string> parent_id, std::string video_file_name) {
  CloudState& state = context.area<CloudState>();
  return prepare_cloud_subtitles(state, pick_code, parent_id, video_file_name,
                                 cloud_folder_lister(state));
}

CommandResult<std::optional<std::string>> get_qel_media_thumbnail(
    const command::CommandContext& context, std::string pick_code, std::string kind,
    std::optional<std::string> poster_url) {
  return get_media_thumbnail(context.area<CloudState>(), pick_code, kind, poster_url);
}

CommandResult<CloudVideoQualityList> get_qel_video_qualities(const command::CommandContext& context,
                                                             std::string pick_code,
                                                             std::optional<bool> include_origin) {
  return list_video_qualities(context.area<CloudState>(), pick_code, include_origin);
}

CommandResult<CloudFileUrl> resolve_qel_file_url(const command::CommandContext& context,
                                                 std::string pick_code, std::string file_name) {
  // The qualified name reaches the overload in cloudqel that takes a CloudState, not the command
  // of the same name that this line stands in.
  return cloudqel::resolve_qel_file_url(context.area<CloudState>(), pick_code, file_name);
}

}  // namespace commands
}  // namespace zoz::cloudqel
