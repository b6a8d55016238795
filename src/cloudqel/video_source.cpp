/*
 * Names video sources by their size, adds the origin file to a list of transcodes and sorts the
 * list from smallest to largest.
 */
#include "cloudqel/video_source.h"

#include <algorithm>

namespace zoz::cloudqel {

std::string quality_label(std::uint64_t width, std::uint64_t height, bool is_origin) {
  std::string label;
  if (height == 0) {
    label = "云端";
  } else if (height <= 576) {
    label = std::to_string(height) + "P";
  } else if (height <= 800) {
    label = "720P";
  } else if (height <= 1200) {
    label = "1080P";
  } else if (height <= 1600) {
    // Above 1600 lines the width counts too: 3840x1608 is "4K", while 1920x1800 falls through to
    // "1800P".
    label = "2K";
  } else if (width >= 3800 || height >= 2000) {
    label = "4K";
  } else {
    label = std::to_string(height) + "P";
  }
  if (is_origin) label += " 原画";
  return label;
}

void append_origin_source(CloudVideoSources& sources, std::string_view url,
                          std::string_view headers) {
  // An address already in the list is not added again, and that entry keeps its id and label.
  for (const auto& source : sources) {
    if (source.url == url) return;
  }
  // The origin takes its size from the tallest source, the wider one at equal height. In an empty
  // list it stays 0x0 and the label is "云端 原画".
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool found = false;
  for (const auto& source : sources) {
    if (!found || source.height > height || (source.height == height && source.width >= width)) {
      width = source.width;
      height = source.height;
      found = true;
    }
  }
  CloudVideoSource origin;
  origin.id = kOriginSourceId;
  origin.label = quality_label(width, height, true);
  origin.width = width;
  origin.height = height;
  origin.is_origin = true;
  origin.url = std::string(url);
  origin.headers = std::string(headers);
  sources.push_back(std::move(origin));
}

void sort_video_sources(CloudVideoSources& sources) {
  // Sources of equal size keep their order, which matters because choose_video_quality prefers the
  // later of equals.
  std::stable_sort(sources.begin(), sources.end(),
                   [](const CloudVideoSource& a, const CloudVideoSource& b) {
                     if (a.height != b.height) return a.height < b.height;
                     return a.width < b.width;
                   });
}

}  // namespace zoz::cloudqel
