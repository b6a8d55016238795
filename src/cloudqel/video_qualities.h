// The qualities of a cloud video as the pages see them, and the rule that
// picks the default one: the tallest transcode up to 1200 lines, else the
// tallest transcode, else the tallest source (the later of equals).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloudqel/video_quality.h"
#include "cloudqel/video_source.h"
#include "support/command_error.h"
#include "support/json.h"
#include "support/record.h"

namespace zoz::cloudqel {

struct CloudState;

// Written as {qualities, defaultQualityId}; the id is "" without a default.
struct CloudVideoQualityList {
  std::vector<CloudVideoQuality> qualities;
  std::string default_quality_id;
};

const support::RecordTable<CloudVideoQualityList>& record_table(
    support::RecordTag<CloudVideoQualityList>);

CloudVideoQuality quality_of(const CloudVideoSource& source);

// The default source, or null for an empty list.
const CloudVideoSource* choose_video_quality(const CloudVideoSources& sources);

// The trimmed pick code's sources (the origin file too unless
// `include_origin` is false; none means true) as qualities with the default.
support::CommandResult<CloudVideoQualityList> list_video_qualities(
    CloudState& state, std::string_view pick_code, std::optional<bool> include_origin);

}  // namespace zoz::cloudqel
