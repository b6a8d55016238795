/*
 * Turns the resolved sources of a cloud video into the quality list for the pages and picks the
 * default quality. list_video_qualities gets the sources, copies each one's descriptive fields in
 * the order given and takes the id of the source that choose_video_quality selects. The record
 * tables fix the key under which each field is written.
 */
#include "cloudqel/video_qualities.h"

#include <functional>

#include "cloudqel/media_address.h"
#include "support/text.h"

namespace zoz::cloudqel {
namespace {

// Gives the eligible source with the greatest height, then width, or null if none is eligible. The
// result points into `sources` and is valid only as long as that list is unchanged.
const CloudVideoSource* tallest(const CloudVideoSources& sources,
                                const std::function<bool(const CloudVideoSource&)>& eligible) {
  const CloudVideoSource* best = nullptr;
  for (const auto& source : sources) {
    if (!eligible(source)) continue;
    // The ">=" on width lets a later source of equal size win: a second 1920x1080 replaces the
    // first, a 1280x1080 does not.
    if (best == nullptr || source.height > best->height ||
        (source.height == best->height && source.width >= best->width)) {
      best = &source;
    }
  }
  return best;
}

}  // namespace

const support::RecordTable<CloudVideoQuality>& record_table(support::RecordTag<CloudVideoQuality>) {
  using Q = CloudVideoQuality;
  using support::field;
  static const support::RecordTable<Q> table("CloudVideoQuality",
                                             {
                                                 field<&Q::id>("id"),
                                                 field<&Q::label>("label"),
                                                 field<&Q::width>("width"),
                                                 field<&Q::height>("height"),
                                                 field<&Q::is_origin>("isOrigin"),
                                             });
  return table;
}

const support::RecordTable<CloudVideoQualityList>& record_table(
    support::RecordTag<CloudVideoQualityList>) {
  using L = CloudVideoQualityList;
  using support::field;
  static const support::RecordTable<L> table("CloudVideoQualityList",
                                             {
                                                 field<&L::qualities>("qualities"),
                                                 field<&L::default_quality_id>("defaultQualityId"),
                                             });
  return table;
}

CloudVideoQuality quality_of(const CloudVideoSource& source) {
  // The values are matched by position, so their order must follow the fields of
  // CloudVideoQuality; swapping width and height would still compile. The source's address and
  // headers are left out of the list.
  return {source.id, source.label, source.width, source.height, source.is_origin};
}

const CloudVideoSource* choose_video_quality(const CloudVideoSources& sources) {
  // Transcodes of 720, 1080 and 2160 lines give 1080 here. A height of 0 is left to the later
  // passes.
  if (auto* found = tallest(sources, [](const CloudVideoSource& s) {
        return !s.is_origin && s.height >= 1 && s.height <= 1200;
      })) {
    return found;
  }
  // Reached when no transcode fits the limit: with 1440 and 2160 lines, 2160 is chosen.
  if (auto* found = tallest(sources, [](const CloudVideoSource& s) { return !s.is_origin; })) {
    return found;
  }
  // Only origin sources can be left at this point, or none at all, which gives null.
  return tallest(sources, [](const CloudVideoSource&) { return true; });
}

support::CommandResult<CloudVideoQualityList> list_video_qualities(
    CloudState& state, std::string_view pick_code, std::optional<bool> include_origin) {
  auto sources =
      resolve_cloud_playback_source(state, support::trim(pick_code), include_origin.value_or(true));
  if (!sources) return support::fail(std::move(sources).error());
  CloudVideoQualityList list;
  for (const auto& source : *sources) list.qualities.push_back(quality_of(source));
  if (const CloudVideoSource* chosen = choose_video_quality(*sources)) {
    list.default_quality_id = chosen->id;
  }
  return list;
}

}  // namespace zoz::cloudqel
