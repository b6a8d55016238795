/*
 * Hands page commands over to the cloud functions that do the work. Each command takes the shared
 * `CloudState` out of its `CommandContext` through `cloud_of` and forwards its arguments, so
 * neither session data nor cached listings are kept here. Calls that yield no value pass through
 * `as_null`, which turns success into `Null` and lets the error through as it is. Optional flags
 * and offsets get their defaults on this side for listing and searching; optional parents and
 * passwords are forwarded still optional, so the called function sees whether they were given.
 */
#include "cloudqel/file_commands.h"

#include <chrono>

#include "cloudqel/cloud_file_changes.h"
#include "cloudqel/cloud_files.h"
#include "cloudqel/cloud_state.h"

namespace zoz::cloudqel {

// An absent flag counts as false. `include_hidden` decides first: the hidden listing and the
// ordinary one are separate functions, and `force` reaches whichever is chosen.
support::CommandResult<std::vector<CloudFileItem>> list_qel_files(
    CloudState& state, const std::optional<std::string>& parent_id,
    std::optional<bool> force_refresh, std::optional<bool> include_hidden) {
  const bool force = force_refresh.value_or(false);
  if (include_hidden.value_or(false)) return list_hidden_cloud_folder(state, parent_id, force);
  return list_cloud_folder(state, parent_id, std::chrono::nanoseconds(0), force);
}

namespace commands {

// Returns a reference, so commands run against the same context act on one state with its locks
// and caches, not on a copy.
CloudState& cloud_of(const CommandContext& context) { return context.area<CloudState>(); }

namespace {

// Takes the result by value so that the error can be moved out; its code, message and flags reach
// the page as the called function set them.
CommandResult<Null> as_null(support::CommandResult<void> done) {
  if (!done) return support::fail(std::move(done).error());
  return Null{};
}

}  // namespace

// The called function has the same name in the enclosing namespace. The `cloudqel::` prefix
// selects it plainly, and the first parameter differs too: `CommandContext` here, `CloudState`
// there.
CommandResult<Null> report_qel_playback_history(const CommandContext& context,
                                                std::string pick_code, std::string kind,
                                                std::uint64_t time, std::optional<bool> watch_end) {
  return as_null(
      cloudqel::report_qel_playback_history(cloud_of(context), pick_code, kind, time, watch_end));
}

CommandResult<std::optional<CloudPlaybackHistory>> get_qel_playback_history(
    const CommandContext& context, std::string pick_code, std::string kind) {
  return cloudqel::get_qel_playback_history(cloud_of(context), pick_code, kind);
}

// Nothing is checked here: an empty `file_ids` or an absent parent goes on to `delete_cloud_files`
// as received.
CommandResult<Null> delete_qel_files(const CommandContext& context, TextList file_ids,
                                     std::optional<std::string> parent_id) {
  return as_null(delete_cloud_files(cloud_of(context), file_ids, parent_id));
}

// `source_parent_ids` stays optional on the way through, so "not given" and "given but empty"
// remain two different inputs for `copy_cloud_files`.
CommandResult<Null> copy_qel_files(const CommandContext& context, TextList file_ids,
                                   std::string to_cid, std::optional<TextList> source_parent_ids) {
  return as_null(copy_cloud_files(cloud_of(context), file_ids, to_cid, source_parent_ids));
}

CommandResult<Null> move_qel_files(const CommandContext& context, TextList file_ids,
                                   std::string to_cid, std::optional<TextList> source_parent_ids) {
  return as_null(move_cloud_files(cloud_of(context), file_ids, to_cid, source_parent_ids));
}

CommandResult<Null> set_qel_files_star(const CommandContext& context, TextList file_ids,
                                       bool starred, std::optional<TextList> parent_ids) {
  // The order changes here: the command takes `starred` before `parent_ids`, while
  // `set_cloud_star` takes the parents first.
  return as_null(set_cloud_star(cloud_of(context), file_ids, parent_ids, starred));
}

CommandResult<Null> set_qel_file_star(const CommandContext& context, std::string file_id,
                                      bool starred) {
  return as_null(set_cloud_file_star(cloud_of(context), file_id, starred));
}

CommandResult<CloudShareResult> create_qel_share(const CommandContext& context,
                                                 TextList file_ids) {
  return create_cloud_share(cloud_of(context), file_ids);
}

CommandResult<CloudFolderResult> create_qel_folder(const CommandContext& context,
                                                   std::optional<std::string> parent_id,
                                                   std::string name) {
  return create_cloud_folder(cloud_of(context), parent_id, name);
}

// `file_id` and `new_name` are both plain strings, so their types do not show a mix-up; keep the
// order id, new name, parent.
CommandResult<Null> rename_qel_file(const CommandContext& context, std::string file_id,
                                    std::string new_name, std::optional<std::string> parent_id) {
  return as_null(rename_cloud_file(cloud_of(context), file_id, new_name, parent_id));
}

CommandResult<bool> set_qel_hidden_visibility(const CommandContext& context, bool show_hidden,
                                              std::optional<std::string> safe_password) {
  return cloudqel::set_qel_hidden_visibility(cloud_of(context), show_hidden, safe_password);
}

CommandResult<CloudSearchPage> search_qel_files_advanced(
    const CommandContext& context, std::string query, std::optional<std::string> parent_id,
    std::optional<std::uint64_t> offset, std::optional<CloudSearchOptions> options,
    std::optional<bool> include_hidden) {
  // The braces fill the search request by position: query, parent, offset, options, hidden flag.
  // Absent values become 0, default options and false, so a call with only a query starts at
  // offset 0 without hidden content.
  return search_cloud_files(cloud_of(context),
                            {std::move(query), std::move(parent_id), offset.value_or(0),
                             options.value_or(CloudSearchOptions{}), include_hidden.value_or(false)});
}

// Gives the same request as `search_qel_files_advanced` called without options; a change to the
// field order of the request must be made in both.
CommandResult<CloudSearchPage> search_qel_files(const CommandContext& context, std::string query,
                                                std::optional<std::string> parent_id,
                                                std::optional<std::uint64_t> offset,
                                                std::optional<bool> include_hidden) {
  return search_cloud_files(cloud_of(context), {std::move(query), std::move(parent_id),
                                                offset.value_or(0), CloudSearchOptions{},
                                                include_hidden.value_or(false)});
}

CommandResult<CloudHiddenCapability> get_qel_hidden_content_capability(
    const CommandContext& context) {
  return cloudqel::get_qel_hidden_content_capability(cloud_of(context));
}

// Forwards both flags unresolved, because the `list_qel_files` at the top of the file applies
// their defaults; a default changed there changes this command as well.
CommandResult<std::vector<CloudFileItem>> list_qel_files(const CommandContext& context,
                                                         std::optional<std::string> parent_id,
                                                         std::optional<bool> force_refresh,
                                                         std::optional<bool> include_hidden) {
  return cloudqel::list_qel_files(cloud_of(context), parent_id, force_refresh, include_hidden);
}

}  // namespace commands
}  // namespace zoz::cloudqel
