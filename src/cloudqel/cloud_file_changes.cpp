/*
 * Turns each change into an endpoint path, a list of form fields and a list of folders to forget,
 * then hands all three to `send_file_change`, the one place here that uses the network and the
 * listing cache. The ids pass through `require_ids` first, so a call without a usable id ends
 * before a token is fetched. A failure at any step returns at once and leaves the cached listings
 * as they were. An empty folder list is meaningful: `invalidate_listing_cache` takes it as every
 * folder, and the delete and star calls rely on that.
 */
#include "cloudqel/cloud_file_changes.h"

#include <algorithm>

#include "cloudqel/cloud_files.h"
#include "cloudqel/cloud_response.h"
#include "cloudqel/cloud_state.h"
#include "cloudqel/request_limiter.h"
#include "cloudqel/token_refresh.h"
#include "support/text.h"

namespace zoz::cloudqel {
namespace {

using support::CommandResult;
using support::fail;

// None, an empty string and blanks all become "0", the root folder's id, while " 12 " becomes
// "12". The service and the cache therefore see one spelling for each folder.
std::string normalise_parent(const std::optional<std::string>& parent_id) {
  if (!parent_id) return "0";
  std::string_view trimmed = support::trim(*parent_id);
  return trimmed.empty() ? "0" : std::string(trimmed);
}

// The common flow after the arguments were checked: token, write pacing,
// one send, the reply, then the invalidation.
CommandResult<void> send_file_change(CloudState& state, const char* path,
                                     const support::QueryPairs& fields, const char* label,
                                     const std::vector<std::string>& invalidated) {
  // The token comes before the pacing wait, so a failed sign-in returns without waiting for a
  // write slot.
  auto token = ensure_cloud_access_token(state, false);
  if (!token) return fail(std::move(token).error());
  throttle_cloud_write(state);
  auto request = support::HttpRequest::post_form(state.services().open_base + path, fields)
                     .with_header("Authorization", "Bearer " + *token);
  auto response = state.http.send(request);
  if (!response) {
    return fail(support::new_flagged_command_error("cloud_network_error",
                                                   std::string(label) + "：网络请求失败", true));
  }
  // A reply that arrived can still be a refusal, which `read_cloud_response` reports as an error.
  // On success the body itself is not used.
  auto body = read_cloud_response(*response, false, true);
  if (!body) return fail(std::move(body).error());
  // This must stay after the reply check, since the cached listings are outdated only once the
  // service has accepted the change.
  invalidate_listing_cache(state, invalidated);
  return support::Ok{};
}

// Emptiness is tested on the joined text rather than on the list, so {" ", ""} fails just like an
// empty list.
CommandResult<std::string> require_ids(const std::vector<std::string>& file_ids) {
  std::string joined = join_cloud_file_ids(file_ids);
  if (joined.empty()) {
    return fail(
        support::new_flagged_command_error("cloud_file_ids_empty", "请先选择云端文件", false));
  }
  return joined;
}

CommandResult<void> transfer(CloudState& state, bool move, const std::vector<std::string>& file_ids,
                             const std::string& to_cid,
                             const std::optional<std::vector<std::string>>& source_parent_ids) {
  auto ids = require_ids(file_ids);
  if (!ids) return fail(std::move(ids).error());
  const std::string target = normalise_parent(to_cid);
  std::vector<std::string> invalidated = collect_parent_ids(source_parent_ids);
  // Adding the target keeps the list from being empty, so a copy or move never drops the listings
  // of every folder. Sources {" 7", "7"} with target "9" give {"7", "9"}.
  invalidated.push_back(target);
  // The two endpoints name the same facts differently: move takes `file_ids` and `to_cid`, copy
  // takes `file_id` and `pid`. The field lists cannot be shared.
  if (move) {
    return send_file_change(state, "/open/ufile/move", {{"file_ids", *ids}, {"to_cid", target}},
                            "Qel 云端文件move失败", invalidated);
  }
  return send_file_change(state, "/open/ufile/copy",
                          {{"pid", target}, {"file_id", *ids}, {"no_dupli", "0"}},
                          "Qel 云端文件复制失败", invalidated);
}

}  // namespace

std::string join_cloud_file_ids(const std::vector<std::string>& file_ids) {
  std::string joined;
  for (const auto& id : file_ids) {
    std::string_view trimmed = support::trim(id);
    if (trimmed.empty()) continue;
    // The comma depends on text already written, not on the position, so skipped blanks leave no
    // stray separator: {"", " 12 ", " ", "34"} gives "12,34".
    if (!joined.empty()) joined.push_back(',');
    joined += trimmed;
  }
  return joined;
}

std::vector<std::string> collect_parent_ids(const std::optional<std::vector<std::string>>& ids) {
  std::vector<std::string> out;
  if (!ids) return out;
  for (const auto& id : *ids) {
    std::string_view trimmed = support::trim(id);
    if (trimmed.empty() || trimmed == "0") continue;
    out.emplace_back(trimmed);
  }
  // `std::unique` removes only neighbouring duplicates, so the sort has to come first. {"9", "
  // 10", "9"} is trimmed, sorted by bytes to "10", "9", "9" and ends as {"10", "9"}.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

CommandResult<void> delete_cloud_files(CloudState& state, const std::vector<std::string>& file_ids,
                                       const std::optional<std::string>& parent_id) {
  auto ids = require_ids(file_ids);
  if (!ids) return fail(std::move(ids).error());
  const std::string parent = normalise_parent(parent_id);
  std::vector<std::string> invalidated;
  // A parent that is the root or was not given adds nothing, and the empty list then drops every
  // folder's listing. The request still carries "0" as `parent_id`.
  if (parent != "0") invalidated.push_back(parent);
  return send_file_change(state, "/open/ufile/delete", {{"file_ids", *ids}, {"parent_id", parent}},
                          "Qel 云端文件删除失败", invalidated);
}

CommandResult<void> copy_cloud_files(
    CloudState& state, const std::vector<std::string>& file_ids, const std::string& to_cid,
    const std::optional<std::vector<std::string>>& source_parent_ids) {
  return transfer(state, false, file_ids, to_cid, source_parent_ids);
}

CommandResult<void> move_cloud_files(
    CloudState& state, const std::vector<std::string>& file_ids, const std::string& to_cid,
    const std::optional<std::vector<std::string>>& source_parent_ids) {
  return transfer(state, true, file_ids, to_cid, source_parent_ids);
}

CommandResult<void> set_cloud_star(CloudState& state, const std::vector<std::string>& file_ids,
                                   const std::optional<std::vector<std::string>>& parent_ids,
                                   bool starred) {
  // Without `parent_ids`, or with only blanks and "0" in them, `collect_parent_ids` gives an empty
  // list and every cached listing goes.
  auto ids = require_ids(file_ids);
  if (!ids) return fail(std::move(ids).error());
  return send_file_change(state, "/open/ufile/update",
                          {{"file_id", *ids}, {"star", starred ? "1" : "0"}},
                          "Qel 云端星标更新失败", collect_parent_ids(parent_ids));
}

CommandResult<void> set_cloud_file_star(CloudState& state, const std::string& file_id,
                                        bool starred) {
  // Checked here as well so that a blank single id gets its own error code; `require_ids` would
  // answer "cloud_file_ids_empty".
  std::string_view trimmed = support::trim(file_id);
  if (trimmed.empty()) {
    return fail(support::new_flagged_command_error("cloud_file_star_invalid",
                                                   "云端文件 ID 不能为空", false));
  }
  // The caller names no folder, so none is passed on and the star change clears all listings.
  return set_cloud_star(state, {std::string(trimmed)}, std::nullopt, starred);
}

}  // namespace zoz::cloudqel
