/*
 * Reads the account's profile with an access token supplied by the caller, and empties the cloud
 * caches. The answer passes from the sender through read_cloud_response to parse_user_profile, and
 * the first failure on the way is returned. The user id and name are required, whereas an avatar
 * address that is absent or refused just stays empty. Nothing here stores the profile or renews
 * the token.
 */
#include "cloudqel/user_profile.h"

#include "cloudqel/cloud_files.h"
#include "cloudqel/cloud_response.h"
#include "cloudqel/cloud_sender.h"
#include "cloudqel/cloud_state.h"
#include "cloudqel/request_limiter.h"

namespace zoz::cloudqel {
namespace {

using support::fail;
using support::Json;

template <class Cache>
void clear_cache(Cache& cache) {
  // The lock object lives until the end of the if statement, so the clearing happens under it.
  if (auto entries = cache.lock()) (*entries)->clear();
}

}  // namespace

support::CommandResult<UserProfile> fetch_cloud_profile(CloudState& state,
                                                        std::string_view access_token) {
  auto request = support::HttpRequest::get(state.services().open_base + "/open/user/info")
                     .with_header("Authorization", "Bearer " + std::string(access_token));
  auto response =
      send_cloud_request(state, std::move(request), kCloudLoginGap, "无法读取 Qel 用户资料", true);
  if (!response) return fail(std::move(response).error());
  auto value = read_cloud_response(*response, false, true);
  if (!value) return fail(std::move(value).error());
  return parse_user_profile(*value);
}

support::CommandResult<UserProfile> parse_user_profile(const Json& value) {
  const Json* data = support::find_member(value, "data");
  if (data == nullptr || !data->is_object()) {
    return fail(support::new_flagged_command_error("missing_data", "Qel 响应缺少 data", false));
  }
  auto id = require_json_field(*data, "user_id");
  if (!id) return fail(std::move(id).error());
  auto name = require_json_field(*data, "user_name");
  if (!name) return fail(std::move(name).error());
  UserProfile profile;
  profile.user_id = std::move(*id);
  profile.user_name = std::move(*name);
  const Json* face = support::find_member(*data, "face");
  auto avatar = [&](const char* face_key, const char* data_key) {
    std::optional<std::string> url;
    if (face != nullptr && face->is_object()) url = read_avatar_url(*face, face_key);
    if (!url) url = read_avatar_url(*data, data_key);
    return url;
  };
  profile.avatar_small_url = avatar("face_s", "user_face_s");
  profile.avatar_medium_url = avatar("face_m", "user_face_m");
  profile.avatar_large_url = avatar("face_l", "user_face_l");
  return profile;
}

std::optional<std::string> read_avatar_url(const Json& object, std::string_view key) {
  const Json* member = support::find_member(object, key);
  if (member == nullptr) return std::nullopt;
  auto text = json_value_to_text(*member);
  if (!text) return std::nullopt;
  if (text->rfind("//", 0) == 0) text = "https:" + *text;
  constexpr std::string_view kPrefix = "https://";
  if (text->size() <= kPrefix.size() || text->compare(0, kPrefix.size(), kPrefix) != 0) {
    return std::nullopt;
  }
  return text;
}

void clear_cloud_caches(CloudState& state) {
  clear_cloud_file_caches(state);
  // No lock is held from one of these caches to the next, so another thread may find one emptied
  // and the following one still full.
  clear_cache(state.playback_source_cache);
  clear_cache(state.history_cache);
  clear_cache(state.thumbnail_cache);
  clear_cache(state.history_report_cache);
}

}  // namespace zoz::cloudqel
