// One playable rendition of a cloud video, and the two rules every list of
// them is built with: the display label of a quality from its picture size,
// and the extra entry for the origin file (the uploaded file itself).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zoz::cloudqel {

struct CloudVideoSource {
  std::string id;     // the quality id the page selects
  std::string label;  // quality_label of the size
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool is_origin = false;  // the origin file rather than a transcode
  std::string url;
  std::string headers;  // the header block that goes with `url`

  friend bool operator==(const CloudVideoSource&, const CloudVideoSource&) = default;
};

using CloudVideoSources = std::vector<CloudVideoSource>;

inline constexpr const char* kOriginSourceId = "origin-file";

// "云端" for height 0, "<h>P" up to 576, "720P" up to 800, "1080P" up to
// 1200, "2K" up to 1600, then "4K" when the width is at least 3800 or the
// height at least 2000, else "<h>P"; the origin file adds " 原画".
std::string quality_label(std::uint64_t width, std::uint64_t height, bool is_origin);

// Appends the "origin-file" source, sized like the list's largest source
// (by height, then width, the last of equals), unless a source already has
// exactly this URL. The list is not sorted here.
void append_origin_source(CloudVideoSources& sources, std::string_view url,
                          std::string_view headers);

// Stable sort ascending by height, then width.
void sort_video_sources(CloudVideoSources& sources);

}  // namespace zoz::cloudqel
