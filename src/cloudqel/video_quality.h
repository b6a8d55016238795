// One playable quality of a cloud video, as the quality list and the
// playback status both write it.
#pragma once

#include <cstdint>
#include <string>

#include "support/record.h"

namespace zoz::cloudqel {

// Written as {id, label, width, height, isOrigin}.
struct CloudVideoQuality {
  std::string id;
  std::string label;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool is_origin = false;

  friend bool operator==(const CloudVideoQuality&, const CloudVideoQuality&) = default;
};

const support::RecordTable<CloudVideoQuality>& record_table(support::RecordTag<CloudVideoQuality>);

}  // namespace zoz::cloudqel
