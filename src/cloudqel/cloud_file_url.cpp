/*
 * Wraps the address found by `resolve_cloud_media_url` in a one-member record, so the page
 * receives an object with a `url` key. The arguments go on unchanged, and a failure keeps the
 * error it came with.
 */
#include "cloudqel/cloud_file_url.h"

#include "cloudqel/cloud_state.h"
#include "cloudqel/media_address.h"
#include "cloudqel/media_thumbnails.h"

namespace zoz::cloudqel {

using support::CommandResult;

const support::RecordTable<CloudFileUrl>& record_table(support::RecordTag<CloudFileUrl>) {
  using support::field;
  // Built once, on the first call, then shared.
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

}  // namespace zoz::cloudqel
