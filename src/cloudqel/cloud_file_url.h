// A cloud file's play or download address as the page receives it, over
// the media resolution of media_address.h.
#pragma once

#include <string>

#include "support/command_error.h"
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

}  // namespace zoz::cloudqel
