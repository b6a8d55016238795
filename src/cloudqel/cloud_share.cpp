/*
 * Creates a share link for chosen cloud files through the web API and reads it out of the
 * service's answer. create_cloud_share joins the ids, fetches the account cookie, copies the user
 * id from the session, posts the form and hands the checked body to parse_share_result. The checks
 * on the selection and the cookie come first, so either can end the call before a request is sent.
 */
#include "cloudqel/cloud_share.h"

#include "cloudqel/cloud_file_changes.h"
#include "cloudqel/cloud_response.h"
#include "cloudqel/cloud_sender.h"
#include "cloudqel/cloud_state.h"

namespace zoz::cloudqel {
namespace {

using support::CommandResult;
using support::fail;

support::CommandError share_error(std::string_view code, std::string_view message, bool retryable) {
  return support::new_flagged_command_error(code, message, retryable);
}

}  // namespace

const support::RecordTable<CloudShareResult>& record_table(support::RecordTag<CloudShareResult>) {
  using S = CloudShareResult;
  using support::field;
  // Built on the first call and kept for the rest of the process, so the returned reference stays
  // valid.
  static const support::RecordTable<S> table(
      "CloudShareResult", {
                              field<&S::share_id>("shareId"),
                              field<&S::share_url>("shareUrl"),
                              field<&S::share_code>("shareCode"),
                              field<&S::receive_code>("receiveCode"),
                              field<&S::share_command>("shareCommand"),
                              field<&S::title>("title"),
                          });
  return table;
}

std::optional<CloudShareResult> parse_share_result(const support::Json& answer) {
  CloudShareResult result;
  result.share_id = find_json_key(answer, {"share_id", "shareId"});
  result.share_url = find_json_key(answer, {"share_url", "shareUrl"});
  result.share_code = find_json_key(answer, {"share_code", "shareCode"});
  result.receive_code =
      find_json_key(answer, {"receive_code", "receiveCode", "password", "passwd"});
  result.share_command = find_json_key(answer, {"share_command", "shareCommand", "share_msg"});
  result.title = find_json_key(answer, {"title", "share_title", "shareTitle"});
  // A title, id or command alone does not make a share. An answer with only a share_code of "abc"
  // is accepted, and the url stays empty.
  if (!result.share_url && !result.share_code) return std::nullopt;
  return result;
}

CommandResult<CloudShareResult> create_cloud_share(CloudState& state,
                                                   const std::vector<std::string>& file_ids) {
  std::string ids = join_cloud_file_ids(file_ids);
  if (ids.empty()) return fail(share_error("cloud_file_ids_empty", "请先选择云端文件", false));
  auto cookie = load_account_cookie(state);
  if (!cookie) return fail(std::move(cookie).error());
  // The outer check caught a session that could not be locked; this one means that no stored or
  // remembered cookie passed the cookie check. It is marked as not retryable.
  if (!*cookie) {
    return fail(share_error("cloud_share_session_unavailable",
                            "当前登录没有可复用的分享会话，文件浏览和播放不受影响", false));
  }
  // Copied inside its own block so that the session lock is released before the request is sent.
  // Without a loaded profile the user_id field is posted empty.
  std::string user_id;
  {
    auto session = lock_cloud_state(state);
    if (!session) return fail(std::move(session).error());
    if ((*session)->profile) user_id = (*session)->profile->user_id;
  }
  auto request = support::HttpRequest::post_form(state.services().web_api_base + "/share/send",
                                                 {{"user_id", user_id},
                                                  {"file_ids", ids},
                                                  {"ignore_warn", "1"},
                                                  {"share_from", "0"},
                                                  {"format", "json"}});
  apply_web_headers(state, request, **cookie);
  auto response = send_cloud_data_request(state, std::move(request));
  // The sender's own error is replaced by one that names the share step and may be retried.
  if (!response) {
    return fail(share_error("cloud_network_error", "Qel 文件分享创建失败：网络请求失败", true));
  }
  auto body = read_web_api_response(*response);
  if (!body) return fail(std::move(body).error());
  auto result = parse_share_result(*body);
  // The body passed the response check but held neither a link nor a code.
  if (!result) {
    return fail(
        share_error("cloud_share_result_invalid", "Qel 未返回可用的分享链接或分享码", true));
  }
  return std::move(*result);
}

}  // namespace zoz::cloudqel
