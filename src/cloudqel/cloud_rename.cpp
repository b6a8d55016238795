/*
 * Renames files and creates folders in the cloud. A rename takes the web API when an account
 * cookie is stored and the open API otherwise, and a failure on one route is not tried again on
 * the other; new folders use the open API alone. Input is trimmed and checked before a request is
 * sent. Cached listings are invalidated only after the service has reported success, so a failed
 * call leaves them in place.
 */
#include "cloudqel/cloud_rename.h"

#include "cloudqel/cloud_files.h"
#include "cloudqel/cloud_response.h"
#include "cloudqel/cloud_sender.h"
#include "cloudqel/cloud_state.h"
#include "cloudqel/request_limiter.h"
#include "cloudqel/token_refresh.h"
#include "support/multipart.h"
#include "support/text.h"

namespace zoz::cloudqel {
namespace {

using support::CommandResult;
using support::fail;
using support::Json;

constexpr const char* kRenameLabel = "Qel 云端文件重命名失败";

support::CommandError rename_error(std::string_view code, std::string_view message,
                                   bool retryable) {
  return support::new_flagged_command_error(code, message, retryable);
}

// Takes a decoded code point, not a byte. The range 0x7F to 0x9F overlaps UTF-8 continuation
// bytes: "一" is E4 B8 80, and a test on bytes would refuse it for its last one.
bool is_forbidden_in_folder_name(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '/' || c == '\\' || c == '<' || c == '>';
}

// The web answer confirms the rename when `data` holds a non-blank text
// (or an integer) under the file's id. The value is not compared with the
// name asked for.
bool confirms_rename(const Json& answer, const std::string& file_id) {
  const Json* data = support::find_member(answer, "data");
  if (data == nullptr || !data->is_object()) return false;
  // The id must be the same text that went into the form; both come from the id trimmed in
  // rename_cloud_file.
  const Json* named = support::find_member(*data, file_id);
  if (named == nullptr) return false;
  auto text = json_value_to_text(*named);
  return text && !support::trim(*text).empty();
}

// The id travels inside the field's name: renaming file 42 sends "files_new_name[42]" with the new
// name as its value.
CommandResult<void> rename_through_web(CloudState& state, const std::string& cookie,
                                       const std::string& file_id, const std::string& name) {
  auto request = support::HttpRequest::post_form(
      state.services().web_api_base + "/files/batch_rename",
      {{"files_new_name[" + file_id + "]", name}, {"share_id", "0"}});
  apply_web_headers(state, request, cookie);
  auto response = send_cloud_data_request(state, std::move(request));
  if (!response) {
    // The sender's own error is replaced by this general one, while the open route passes its
    // sender's error on.
    return fail(
        rename_error("cloud_network_error", std::string(kRenameLabel) + "：网络请求失败", true));
  }
  auto body = read_web_api_response(*response);
  if (!body) return fail(std::move(body).error());
  // A successful envelope alone is not enough on this route; the answer must also name the file.
  if (!confirms_rename(*body, file_id)) {
    return fail(rename_error("cloud_file_rename_not_applied",
                             "Qel 未确认文件名已更新，请刷新目录后重试", true));
  }
  return support::Ok{};
}

// Success here rests on the envelope and the HTTP status. An expired authorisation goes back to
// the caller as an error, without the renewal and second try that list_cloud_folder makes.
CommandResult<void> rename_through_open_api(CloudState& state, const std::string& file_id,
                                            const std::string& name) {
  auto token = ensure_cloud_access_token(state, false);
  if (!token) return fail(std::move(token).error());
  auto request =
      support::HttpRequest::post_multipart(state.services().open_base + "/open/ufile/update",
                                           {{"file_id", file_id}, {"file_name", name}})
          .with_header("Authorization", "Bearer " + *token);
  auto response = send_cloud_request(state, std::move(request), std::chrono::nanoseconds(0),
                                     kRenameLabel, false);
  if (!response) return fail(std::move(response).error());
  auto body = read_cloud_response(*response, false, true);
  if (!body) return fail(std::move(body).error());
  return support::Ok{};
}

}  // namespace

const support::RecordTable<CloudFolderResult>& record_table(
    support::RecordTag<CloudFolderResult>) {
  using support::field;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const support::RecordTable<CloudFolderResult> table(
      "CloudFolderResult", {
                               field<&CloudFolderResult::id>("id"),
                               field<&CloudFolderResult::name>("name"),
                               field<&CloudFolderResult::parent_id>("parentId"),
                           });
  return table;
}

CommandResult<void> rename_cloud_file(CloudState& state, const std::string& file_id,
                                      const std::string& new_name,
                                      const std::optional<std::string>& parent_id) {
  const std::string id(support::trim(file_id));
  const std::string name(support::trim(new_name));
  if (id.empty() || name.empty()) {
    return fail(rename_error("cloud_file_rename_invalid", "云端文件 ID 或新文件名不能为空", false));
  }
  // Two levels of result: the outer one fails when the cookie could not be loaded, which ends the
  // rename, while an empty inner one means there is no cookie and selects the open API.
  auto cookie = load_account_cookie(state);
  if (!cookie) return fail(std::move(cookie).error());
  auto renamed = *cookie ? rename_through_web(state, **cookie, id, name)
                         : rename_through_open_api(state, id, name);
  if (!renamed) return renamed;
  std::vector<std::string> invalidated;
  // Without a usable parent the list stays empty, which makes invalidate_listing_cache clear all
  // listings. The id is passed untrimmed because the cache keys keep ids unchanged.
  if (parent_id && !support::trim(*parent_id).empty()) invalidated.push_back(*parent_id);
  invalidate_listing_cache(state, invalidated);
  return support::Ok{};
}

CommandResult<std::string> validate_folder_name(const std::string& name) {
  std::string_view trimmed = support::trim(name);
  if (trimmed.empty()) {
    return fail(rename_error("cloud_folder_name_empty", "文件夹名称不能为空", false));
  }
  // The limit counts characters, not bytes: 255 times "中" is 765 bytes and passes.
  if (support::utf8_length(trimmed) > kMaxFolderNameCharacters) {
    return fail(rename_error("cloud_folder_name_too_long", "文件夹名称不能超过 255 个字符", false));
  }
  // The loop has no step of its own; next_code_point moves `pos` past the character it reads.
  for (std::size_t pos = 0; pos < trimmed.size();) {
    if (is_forbidden_in_folder_name(support::next_code_point(trimmed, pos))) {
      return fail(rename_error("cloud_folder_name_invalid",
                               "文件夹名称不能包含控制字符、斜杠或尖括号", false));
    }
  }
  return std::string(trimmed);
}

// Order matters within one object: {"id":"7","cid":"9"} gives "9". An outer match beats a nested
// one, so {"data":{"cid":"5"},"id":"1"} gives "1".
std::optional<std::string> parse_new_folder_result(const Json& answer) {
  return find_json_key(answer, {"cid", "file_id", "fileId", "fid", "id"});
}

CommandResult<CloudFolderResult> create_cloud_folder(CloudState& state,
                                                     const std::optional<std::string>& parent_id,
                                                     const std::string& name) {
  auto valid = validate_folder_name(name);
  if (!valid) return fail(std::move(valid).error());
  std::string parent = "0";
  if (parent_id && !support::trim(*parent_id).empty()) parent = support::trim(*parent_id);

  auto token = ensure_cloud_access_token(state, false);
  if (!token) return fail(std::move(token).error());
  // This request goes straight to state.http, so nothing else in this function paces it. It comes
  // after the token, so a failed login returns without passing through the throttle.
  throttle_cloud_write(state);
  auto request = support::HttpRequest::post_form(state.services().open_base + "/open/folder/add",
                                                 {{"file_name", *valid}, {"pid", parent}})
                     .with_header("Authorization", "Bearer " + *token);
  auto response = state.http.send(request);
  if (!response) {
    return fail(rename_error("cloud_network_error", "Qel 云端文件夹创建失败：网络请求失败", true));
  }
  auto body = read_cloud_response(*response, false, true);
  if (!body) return fail(std::move(body).error());
  auto id = parse_new_folder_result(*body);
  if (!id) {
    // Not retryable: the service has already reported success, and another attempt would send a
    // second create.
    return fail(
        rename_error("cloud_folder_result_invalid", "Qel 未返回新文件夹标识，无法刷新目录", false));
  }
  // A parent of "0" clears the "root" entries. This must come before the return, which moves
  // `parent` away.
  invalidate_listing_cache(state, {parent});
  return CloudFolderResult{std::move(*id), std::move(*valid), std::move(parent)};
}

}  // namespace zoz::cloudqel
