/*
 * Resolves a pick code to an address with its headers and hands both to the core's open. The
 * slot-level and window-level entry points all end in open_cloud, where a CloudOpener supplies
 * what differs between videos and music. The slot's generation is taken before the address is
 * resolved and checked before the core is called, so an open that has been overtaken stops there.
 * The cached playback sources in the cloud state are shared between attempts and have to be
 * forgotten before a retry, or it could meet the same stale answer. The caller blocks until the
 * core has answered.
 */
#include "coreqel/cloud_open.h"

#include "cloudqel/cloud_state.h"
#include "cloudqel/media_address.h"
#include "cloudqel/video_qualities.h"
#include "coreqel/blocking_work.h"
#include "coreqel/live_session.h"
#include "coreqel/open_coordinator.h"
#include "support/text.h"

namespace zoz::coreqel {
namespace {

using cloudqel::CloudVideoSource;
using cloudqel::CloudVideoSources;

// What an open hands the core: the address, its block, the quality.
struct ResolvedCloudMedia {
  std::string url;
  std::string headers;
  std::optional<CloudVideoQuality> quality;
};

CommandError flagged(std::string_view code, std::string_view message, bool retryable) {
  return support::new_flagged_command_error(code, message, retryable);
}

// Both tests must hold: the error is marked retryable and its code is in the list. A
// cloud_network_error that is not retryable gives false, and so does a retryable
// cloud_video_quality_unavailable, which open_cloud therefore returns at once instead of resolving
// again.
bool is_passing_failure(const CommandError& error) {
  if (!error.retryable) return false;
  for (const char* code : {"cloud_network_error", "cloud_request_failed", "invalid_cloud_response",
                           "cloud_media_url_expired", "cloud_video_sources_empty"}) {
    if (error.code == code) return true;
  }
  return false;
}

// Any cloud file through its download address (or a video's largest
// source), with the two default headers.
CommandResult<ResolvedCloudMedia> resolve_by_address(cloudqel::CloudState& cloud,
                                                     const std::string& pick_code,
                                                     const std::string& file_name) {
  auto url = cloudqel::resolve_cloud_media_url(cloud, pick_code, file_name);
  if (!url) return support::fail(std::move(url).error());
  // No quality is attached, so make_cloud_open_context reports such an open as originFile.
  return ResolvedCloudMedia{std::move(*url), cloudqel::default_header_block(cloud), std::nullopt};
}

// The result points into `sources` and is lost when that list is replaced; null means that no id
// matches.
const CloudVideoSource* find_quality(const CloudVideoSources& sources, const std::string& id) {
  for (const auto& source : sources) {
    if (source.id == id) return &source;
  }
  return nullptr;
}

// The tallest origin source (then widest, the later of equals).
const CloudVideoSource* tallest_origin(const CloudVideoSources& sources) {
  const CloudVideoSource* best = nullptr;
  for (const auto& source : sources) {
    if (!source.is_origin) continue;
    // With origins of 1440x1080, 1920x1080 and again 1920x1080 in list order, width decides
    // between the first two and >= gives the tie to the third. A 1280x720 origin after them
    // changes nothing.
    if (best == nullptr || source.height > best->height ||
        (source.height == best->height && source.width >= best->width)) {
      best = &source;
    }
  }
  return best;
}

CommandResult<ResolvedCloudMedia> resolve_video(cloudqel::CloudState& cloud,
                                                const CloudOpenArguments& arguments) {
  const std::string& pick_code = arguments.pick_code;
  if (!cloudqel::is_cloud_video_file(arguments.file_name)) {
    return resolve_by_address(cloud, pick_code, arguments.file_name);
  }
  auto extension = cloudqel::cloud_file_extension(arguments.file_name);
  const bool disc_image = extension && support::ascii_iequals(*extension, "iso");
  auto sources = cloudqel::resolve_cloud_playback_source(cloud, pick_code, disc_image);
  if (!sources) return support::fail(std::move(sources).error());

  // An id that is only blanks ends up empty here and takes the default branch below instead of
  // failing as an unknown quality.
  std::string requested(arguments.quality_id ? support::trim(*arguments.quality_id) : "");
  const CloudVideoSource* chosen = nullptr;
  if (!requested.empty()) {
    chosen = find_quality(*sources, requested);
    if (chosen == nullptr) {
      // An id absent from the first list gets one more lookup, with the last argument true.
      // `chosen` is null at this point, so replacing `sources` leaves no pointer into the old
      // list.
      sources = cloudqel::resolve_cloud_playback_source(cloud, pick_code, true);
      if (!sources) return support::fail(std::move(sources).error());
      chosen = find_quality(*sources, requested);
    }
    if (chosen == nullptr) {
      return support::fail(flagged("cloud_video_quality_unavailable",
                                   "所选清晰度当前不可用，请重新选择其他清晰度", true));
    }
  } else {
    if (sources->empty()) {
      sources = cloudqel::resolve_cloud_playback_source(cloud, pick_code, true);
      if (!sources) return support::fail(std::move(sources).error());
    }
    if (disc_image) chosen = tallest_origin(*sources);
    // A disc image without an origin source leaves `chosen` null and falls through to the general
    // choice that ordinary videos use.
    if (chosen == nullptr) chosen = cloudqel::choose_video_quality(*sources);
    if (chosen == nullptr) {
      return support::fail(flagged("cloud_media_url_missing",
                                   "Qel 未返回可播放清晰度，请检查文件权限或登录状态", true));
    }
  }
  // The address and headers are copied out, because `chosen` points into the local `sources`,
  // which ends with this function.
  return ResolvedCloudMedia{chosen->url, chosen->headers, cloudqel::quality_of(*chosen)};
}

CommandResult<ResolvedCloudMedia> resolve_music(cloudqel::CloudState& cloud,
                                                const CloudOpenArguments& arguments) {
  // resolve_by_address takes video names too, so the music route has to turn them away itself.
  if (cloudqel::is_cloud_video_file(arguments.file_name)) {
    return support::fail(
        flagged("cloud_music_file_is_video", "当前文件不是音频，不能使用音乐直读入口", false));
  }
  return resolve_by_address(cloud, arguments.pick_code, arguments.file_name);
}

// How a kind of cloud medium is opened: its resolution, whether a failed
// one that may pass is tried again, and the core's large buffer.
struct CloudOpener {
  // A plain function pointer keeps the openers constexpr and lets one open_cloud serve both.
  CommandResult<ResolvedCloudMedia> (*resolve)(cloudqel::CloudState&, const CloudOpenArguments&);
  bool resolution_retry;
  bool large_buffer;
};

constexpr CloudOpener kVideoOpener{&resolve_video, true, false};
constexpr CloudOpener kMusicOpener{&resolve_music, false, true};

// The arguments as they come in, with the pick code trimmed: the one
// place it is.
CloudOpenArguments with_trimmed_pick_code(CloudOpenArguments arguments) {
  arguments.pick_code = std::string(support::trim(arguments.pick_code));
  return arguments;
}

// `arguments` holds a trimmed pick code.
CommandResult<PlaybackCoreStatus> open_cloud(const CloudOpenPlace& place, const SlotRef& slot,
                                             const CloudOpenArguments& arguments,
                                             const CloudOpener& opener) {
  const std::string& pick_code = arguments.pick_code;
  if (pick_code.empty()) return support::fail(cloudqel::missing_pick_code_error());
  // An empty pick code has already returned, so it leaves the slot's session alone. From here on
  // the old session is invalidated, even if the resolution below fails.
  const std::uint64_t generation = invalidate_core_session(*slot);
  const MonotonicInstant started = std::chrono::steady_clock::now();
  if (arguments.refresh_source) cloudqel::forget_playback_sources(place.cloud, pick_code);

  bool open_retried = false;
  for (;;) {
    auto resolved = opener.resolve(place.cloud, arguments);
    // This retry belongs to the pass, not to the whole call: a video open that reaches a second
    // pass may call its resolver up to four times. Music goes straight to the error return.
    if (!resolved && opener.resolution_retry && is_passing_failure(resolved.error())) {
      cloudqel::forget_playback_sources(place.cloud, pick_code);
      resolved = opener.resolve(place.cloud, arguments);
    }
    if (!resolved) return support::fail(std::move(resolved).error());
    if (auto current = check_open_generation(*slot, generation); !current) {
      return support::fail(std::move(current).error());
    }
    // `started` is not reset by a retry, so the figure covers everything before this open. With
    // 300 ms to resolve, 700 ms for a failed open and 200 ms to resolve again, the second request
    // carries 1200.
    const auto resolve_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - started)
                                       .count());
    MediaOpenRequest open{
        .path = std::move(resolved->url),
        .cloud = make_cloud_open_context(pick_code, std::move(resolved->headers), resolved->quality,
                                         opener.large_buffer, place.cloud.clock()),
        .started = started,
        .source_resolve_ms = resolve_ms,
        .start_position = arguments.start_position,
        .generation = generation,
    };
    // An exception in the task comes back as playback_core_worker_failed, which the test below
    // does not match, so it ends the call without a second open.
    auto opened = run_core_blocking(
        place.runtime, [slot, open = std::move(open)] { return open_core_media(*slot, open); },
        flagged("playback_core_worker_failed", "ZoziveDed Core 云媒体打开任务异常退出", true));
    // `open_retried` limits the loop to two passes. The next pass builds a new request from a
    // newly resolved address, since this one's strings have been moved away; a second failure is
    // returned as it is.
    if (!opened && opened.error().code == "playback_core_open_failed" && !open_retried) {
      open_retried = true;
      cloudqel::forget_playback_sources(place.cloud, pick_code);
      continue;
    }
    return opened;
  }
}

}  // namespace

CloudOpenContext make_cloud_open_context(const std::string& pick_code, std::string headers,
                                         std::optional<CloudVideoQuality> quality,
                                         bool large_buffer, support::Clock& clock) {
  CloudOpenContext context;
  context.identity = pick_code;
  context.lease_id = "qel-" + pick_code + "-" + std::to_string(support::unix_now_millis(clock));
  context.lease_time_ms = support::unix_now_millis(clock);
  context.headers = std::move(headers);
  // This has to be worked out before the next statement moves `quality` away.
  context.source_type = !quality || quality->is_origin ? "originFile" : "transcodedStream";
  context.active_quality = std::move(quality);
  context.large_buffer = large_buffer;
  return context;
}

CommandResult<PlaybackCoreStatus> open_cloud_media(const CloudOpenPlace& place, const SlotRef& slot,
                                                   const CloudOpenArguments& arguments) {
  return open_cloud(place, slot, with_trimmed_pick_code(arguments), kVideoOpener);
}

CommandResult<PlaybackCoreStatus> open_cloud_music(const CloudOpenPlace& place, const SlotRef& slot,
                                                   const CloudOpenArguments& arguments) {
  return open_cloud(place, slot, with_trimmed_pick_code(arguments), kMusicOpener);
}

namespace {

CommandResult<PlaybackCoreStatus> open_in_window(PlaybackCoreRegistry& registry,
                                                 std::string_view window,
                                                 const CloudOpenPlace& place,
                                                 const CloudOpenArguments& arguments,
                                                 const CloudOpener& opener) {
  // Trimming comes first so that a pick code of blanks counts as empty before the slot is looked
  // up. open_cloud repeats the check for callers that bring their own slot.
  const CloudOpenArguments request = with_trimmed_pick_code(arguments);
  if (request.pick_code.empty()) return support::fail(cloudqel::missing_pick_code_error());
  auto slot = window_slot(registry, window);
  if (!slot) return support::fail(std::move(slot).error());
  return open_cloud(place, *slot, request, opener);
}

}  // namespace

CommandResult<PlaybackCoreStatus> open_playback_core_cloud_media(
    PlaybackCoreRegistry& registry, std::string_view window, const CloudOpenPlace& place,
    const CloudOpenArguments& arguments) {
  return open_in_window(registry, window, place, arguments, kVideoOpener);
}

CommandResult<PlaybackCoreStatus> open_playback_core_music(PlaybackCoreRegistry& registry,
                                                           std::string_view window,
                                                           const CloudOpenPlace& place,
                                                           const CloudOpenArguments& arguments) {
  return open_in_window(registry, window, place, arguments, kMusicOpener);
}

}  // namespace zoz::coreqel
