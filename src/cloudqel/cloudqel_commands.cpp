// The cloud drive's command bodies beside its rows: one-line adapters that
// hand the arguments and the cloud state to the session, media and file
// logic of the area's own files.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloudqel/cloud_file_caches.h"
#include "cloudqel/cloud_file_changes.h"
#include "cloudqel/cloud_file_item.h"
#include "cloudqel/cloud_file_url.h"
#include "cloudqel/cloud_files.h"
#include "cloudqel/cloud_folder_view.h"
#include "cloudqel/cloud_history.h"
#include "cloudqel/cloud_rename.h"
#include "cloudqel/cloud_search.h"
#include "cloudqel/cloud_session.h"
#include "cloudqel/cloud_share.h"
#include "cloudqel/cloud_state.h"
#include "cloudqel/cloud_subtitles.h"
#include "cloudqel/command_rows.h"
#include "cloudqel/device_login.h"
#include "cloudqel/hidden_content.h"
#include "cloudqel/media_thumbnails.h"
#include "cloudqel/video_qualities.h"
#include "command/command.h"

namespace zoz::cloudqel {
namespace commands {

using command::CommandContext;
using support::CommandResult;
using TextList = std::vector<std::string>;

// The cloud drive client's state in a command's context.
CloudState& cloud_of(const CommandContext& context) {
  // The type alone picks the area. The result is passed on by reference, so what a command changes
  // is changed in the context's state and not in a copy.
  return context.area<CloudState>();
}

// The rows take the address of the functions in `commands`; the work is done by functions one
// namespace up, some under the same name, which take a CloudState instead of a context.
CommandResult<CloudLoginState> begin_qel_login(const command::CommandContext& context,
                                               std::optional<bool> force_refresh) {
  // The qualifier selects the function outside `commands`. An empty force_refresh counts there as
  // false, so a login already under way is returned again instead of being replaced.
  return cloudqel::begin_qel_login(cloud_of(context), force_refresh);
}

// Makes one status check per call, so the caller repeats it until the login ends. With no login
// pending it fails with login_not_started, unless the session is already signed in or in the error
// state.
CommandResult<CloudLoginState> poll_qel_login(const command::CommandContext& context) {
  return cloudqel::poll_qel_login(cloud_of(context));
}

// The session commands share the result type CloudLoginState, so a caller can handle the answer to
// each of them in the same way.
CommandResult<CloudLoginState> restore_qel_session(const command::CommandContext& context) {
  return cloudqel::restore_qel_session(cloud_of(context));
}

CommandResult<CloudLoginState> get_qel_session(const command::CommandContext& context) {
  return cloudqel::get_qel_session(cloud_of(context));
}

CommandResult<CloudLoginState> logout_qel(const command::CommandContext& context) {
  return cloudqel::logout_qel(cloud_of(context));
}

CommandResult<std::vector<PreparedCloudSubtitle>> prepare_qel_matching_subtitles(
    const command::CommandContext& context, std::string pick_code,
    std::optional<std::string> parent_id, std::string video_file_name) {
  // Bound to a name because it is needed twice: as the state argument and as the state the folder
  // lister is built from, which must be the same one.
  CloudState& state = context.area<CloudState>();
  return prepare_cloud_subtitles(state, pick_code, parent_id, video_file_name,
                                 cloud_folder_lister(state));
}

// The answer has two levels: the CommandResult tells whether the call failed, the optional inside
// it whether there is a text at all. A caller has to test both.
CommandResult<std::optional<std::string>> get_qel_media_thumbnail(
    const command::CommandContext& context, std::string pick_code, std::string kind,
    std::optional<std::string> poster_url) {
  return get_media_thumbnail(context.area<CloudState>(), pick_code, kind, poster_url);
}

// include_origin stays an optional all the way to list_video_qualities, so an argument left out
// can still be told from an explicit false.
CommandResult<CloudVideoQualityList> get_qel_video_qualities(const command::CommandContext& context,
                                                             std::string pick_code,
                                                             std::optional<bool> include_origin) {
  return list_video_qualities(context.area<CloudState>(), pick_code, include_origin);
}

// Both arguments are plain strings, so the compiler cannot notice if the row's keys, pickCode then
// fileName, stop matching the order of these parameters.
CommandResult<CloudFileUrl> resolve_qel_file_url(const command::CommandContext& context,
                                                 std::string pick_code, std::string file_name) {
  return cloudqel::resolve_qel_file_url(context.area<CloudState>(), pick_code, file_name);
}

// time is unsigned and cannot hold a negative value. watch_end is handed on as an optional, so
// "not stated" stays distinct from false.
CommandResult<void> report_qel_playback_history(const CommandContext& context,
                                                std::string pick_code, std::string kind,
                                                std::uint64_t time, std::optional<bool> watch_end) {
  return cloudqel::report_qel_playback_history(cloud_of(context), pick_code, kind, time, watch_end);
}

// The inner optional lets "no history" be a successful answer, distinct from a lookup that failed.
CommandResult<std::optional<CloudPlaybackHistory>> get_qel_playback_history(
    const CommandContext& context, std::string pick_code, std::string kind) {
  return cloudqel::get_qel_playback_history(cloud_of(context), pick_code, kind);
}

// An empty file_ids list is not singled out here; it reaches delete_cloud_files like any other
// list.
CommandResult<void> delete_qel_files(const CommandContext& context, TextList file_ids,
                                     std::optional<std::string> parent_id) {
  return delete_cloud_files(cloud_of(context), file_ids, parent_id);
}

// Copy and move take the same arguments in the same order, and their rows list the same keys. Only
// the function called differs, so a change to one signature usually concerns the other.
CommandResult<void> copy_qel_files(const CommandContext& context, TextList file_ids,
                                   std::string to_cid, std::optional<TextList> source_parent_ids) {
  return copy_cloud_files(cloud_of(context), file_ids, to_cid, source_parent_ids);
}

CommandResult<void> move_qel_files(const CommandContext& context, TextList file_ids,
                                   std::string to_cid, std::optional<TextList> source_parent_ids) {
  return move_cloud_files(cloud_of(context), file_ids, to_cid, source_parent_ids);
}

// The row's keys, fileIds, starred, parentIds, follow this parameter list and not the argument
// order of set_cloud_star.
CommandResult<void> set_qel_files_star(const CommandContext& context, TextList file_ids,
                                       bool starred, std::optional<TextList> parent_ids) {
  // The last two arguments change places here, because set_cloud_star takes the flag last. Ids {a,
  // b}, starred true and no parents become (state, {a, b}, none, true).
  return set_cloud_star(cloud_of(context), file_ids, parent_ids, starred);
}

// The single-file form has its own key, fileId, takes no parent, and goes to a function of its own
// instead of the list form with one element.
CommandResult<void> set_qel_file_star(const CommandContext& context, std::string file_id,
                                      bool starred) {
  return set_cloud_file_star(cloud_of(context), file_id, starred);
}

// One share covers the whole list: the ids go out in one call and one CloudShareResult comes back.
CommandResult<CloudShareResult> create_qel_share(const CommandContext& context, TextList file_ids) {
  return create_cloud_share(cloud_of(context), file_ids);
}

// The optional parent comes before the required name, in the row's keys as well. An empty
// parent_id is passed on as such; no default folder is filled in here.
CommandResult<CloudFolderResult> create_qel_folder(const CommandContext& context,
                                                   std::optional<std::string> parent_id,
                                                   std::string name) {
  return create_cloud_folder(cloud_of(context), parent_id, name);
}

// file_id and new_name are both strings, so their order has to agree in three places that the
// compiler cannot compare by type: the row's keys, these parameters and the call below.
CommandResult<void> rename_qel_file(const CommandContext& context, std::string file_id,
                                    std::string new_name, std::optional<std::string> parent_id) {
  return rename_cloud_file(cloud_of(context), file_id, new_name, parent_id);
}

// The password is passed along whatever the value of show_hidden; how the two combine is decided
// by the function called.
CommandResult<bool> set_qel_hidden_visibility(const CommandContext& context, bool show_hidden,
                                              std::optional<std::string> safe_password) {
  return cloudqel::set_qel_hidden_visibility(cloud_of(context), show_hidden, safe_password);
}

CommandResult<CloudSearchPage> search_qel_files_advanced(const CommandContext& context,
                                                         std::string query,
                                                         std::optional<std::string> parent_id,
                                                         std::optional<std::uint64_t> offset,
                                                         std::optional<CloudSearchOptions> options,
                                                         std::optional<bool> include_hidden) {
  // The braces fill the request by position, so their order must match the request type. With only
  // the query "abc" given, it becomes {"abc", none, 0, default options, false}. query and
  // parent_id are this call's own copies and are moved because nothing reads them afterwards.
  return search_cloud_files(
      cloud_of(context), {std::move(query), std::move(parent_id), offset.value_or(0),
                          options.value_or(CloudSearchOptions{}), include_hidden.value_or(false)});
}

CommandResult<CloudSearchPage> search_qel_files(const CommandContext& context, std::string query,
                                                std::optional<std::string> parent_id,
                                                std::optional<std::uint64_t> offset,
                                                std::optional<bool> include_hidden) {
  // Builds the same request as the advanced form does when its options are left out, so a change
  // to the request type or to a default has to be made in both places.
  return search_cloud_files(cloud_of(context),
                            {std::move(query), std::move(parent_id), offset.value_or(0),
                             CloudSearchOptions{}, include_hidden.value_or(false)});
}

// Its row is the only one in the table with Mode::sync, so the mode needs another look if the
// function called comes to do slower work.
CommandResult<CloudHiddenCapability> get_qel_hidden_content_capability(
    const CommandContext& context) {
  return cloudqel::get_qel_hidden_content_capability(cloud_of(context));
}

CommandResult<std::vector<CloudFileItem>> list_qel_files(const CommandContext& context,
                                                         std::optional<std::string> parent_id,
                                                         std::optional<bool> force_refresh,
                                                         std::optional<bool> include_hidden) {
  // Unlike the searches, this adapter fills in no defaults: both flags arrive as optionals, and
  // the function called decides what an absent one means.
  return cloudqel::list_qel_files(cloud_of(context), parent_id, force_refresh, include_hidden);
}

}  // namespace commands

// A namespace of the table's own: the using-directive reaches no file
// compiled after this one.
namespace command_row_table {

using namespace command;

// The rows in table order: name, mode, context, then the argument keys in
// decoding order. The body's parameters give the argument types.
const CommandRow kRows[] = {
    // The session.
    row<&commands::begin_qel_login>("begin_qel_login", Mode::async, kState, {"forceRefresh"}),
    row<&commands::poll_qel_login>("poll_qel_login", Mode::async, kState),
    row<&commands::restore_qel_session>("restore_qel_session", Mode::async, kState),
    row<&commands::get_qel_session>("get_qel_session", Mode::async, kState),
    row<&commands::logout_qel>("logout_qel", Mode::async, kState),
    // Cloud media.
    row<&commands::prepare_qel_matching_subtitles>("prepare_qel_matching_subtitles", Mode::async,
                                                   kState,
                                                   {"pickCode", "parentId", "videoFileName"}),
    row<&commands::get_qel_media_thumbnail>("get_qel_media_thumbnail", Mode::async, kState,
                                            {"pickCode", "kind", "posterUrl"}),
    row<&commands::get_qel_video_qualities>("get_qel_video_qualities", Mode::async, kState,
                                            {"pickCode", "includeOrigin"}),
    row<&commands::resolve_qel_file_url>("resolve_qel_file_url", Mode::async, kState,
                                         {"pickCode", "fileName"}),
    // Cloud files.
    row<&commands::report_qel_playback_history>("report_qel_playback_history", Mode::async, kState,
                                                {"pickCode", "kind", "time", "watchEnd"}),
    row<&commands::get_qel_playback_history>("get_qel_playback_history", Mode::async, kState,
                                             {"pickCode", "kind"}),
    row<&commands::delete_qel_files>("delete_qel_files", Mode::async, kState,
                                     {"fileIds", "parentId"}),
    row<&commands::copy_qel_files>("copy_qel_files", Mode::async, kState,
                                   {"fileIds", "toCid", "sourceParentIds"}),
    row<&commands::move_qel_files>("move_qel_files", Mode::async, kState,
                                   {"fileIds", "toCid", "sourceParentIds"}),
    row<&commands::set_qel_files_star>("set_qel_files_star", Mode::async, kState,
                                       {"fileIds", "starred", "parentIds"}),
    row<&commands::set_qel_file_star>("set_qel_file_star", Mode::async, kState,
                                      {"fileId", "starred"}),
    row<&commands::create_qel_share>("create_qel_share", Mode::async, kState, {"fileIds"}),
    row<&commands::create_qel_folder>("create_qel_folder", Mode::async, kState,
                                      {"parentId", "name"}),
    row<&commands::rename_qel_file>("rename_qel_file", Mode::async, kState,
                                    {"fileId", "newName", "parentId"}),
    row<&commands::set_qel_hidden_visibility>("set_qel_hidden_visibility", Mode::async, kState,
                                              {"showHidden", "safePassword"}),
    row<&commands::search_qel_files_advanced>(
        "search_qel_files_advanced", Mode::async, kState,
        {"query", "parentId", "offset", "options", "includeHidden"}),
    row<&commands::search_qel_files>("search_qel_files", Mode::async, kState,
                                     {"query", "parentId", "offset", "includeHidden"}),
    row<&commands::get_qel_hidden_content_capability>("get_qel_hidden_content_capability",
                                                      Mode::sync, kState),
    row<&commands::list_qel_files>("list_qel_files", Mode::async, kState,
                                   {"parentId", "forceRefresh", "includeHidden"}),
};

}  // namespace command_row_table

command::CommandRows command_rows() {
  // kRows stands at namespace scope and lives as long as the program, so the returned value may
  // refer to the array.
  return command_row_table::kRows;
}

}  // namespace zoz::cloudqel
