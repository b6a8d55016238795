// Opening cloud videos and cloud music in a playback window: the address
// and its header block come from the cloud media resolution, the open
// itself from the open coordinator, which receives them in one
// `MediaOpenRequest` with the lease id, the active quality and the source
// type in its `CloudOpenContext`. The pick code is trimmed once, where the
// arguments come in.
//
// Two retries per call, each after the cached sources of the pick code are
// forgotten: one new resolution when it failed for a reason that may pass
// (network, answer, expired address, no sources; videos only), and one new
// open after the core failed to open the address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "coreqel/playback_core_registry.h"
#include "coreqel/session_slot.h"
#include "support/clock.h"
#include "support/command_error.h"
#include "support/task_runtime.h"

namespace zoz::cloudqel {
struct CloudState;
}

namespace zoz::coreqel {

struct CloudOpenArguments {
  std::string pick_code;
  std::string file_name;
  std::optional<std::string> quality_id;  // videos: the quality to play; blank counts as none
  bool refresh_source = false;            // forget the cached sources first
  double start_position = 0;
};

// Where a cloud open runs: the cloud state it resolves through, the pool
// its core calls block on.
struct CloudOpenPlace {
  cloudqel::CloudState& cloud;
  support::TaskRuntime& runtime;
};

// A video (or any file that is not, opened through its download address).
CommandResult<PlaybackCoreStatus> open_cloud_media(const CloudOpenPlace& place, const SlotRef& slot,
                                                   const CloudOpenArguments& arguments);

// An audio file, through its download address with the large buffer.
CommandResult<PlaybackCoreStatus> open_cloud_music(const CloudOpenPlace& place, const SlotRef& slot,
                                                   const CloudOpenArguments& arguments);

// The cloud part of an open: "qel-<pick code>-<unix ms>", "originFile"
// without a quality or for the origin file, else "transcodedStream".
CloudOpenContext make_cloud_open_context(const std::string& pick_code, std::string headers,
                                         std::optional<CloudVideoQuality> quality,
                                         bool large_buffer, support::Clock& clock);

// The two commands on the calling window's slot: the pick code is checked
// before the window's playback is touched.
CommandResult<PlaybackCoreStatus> open_playback_core_cloud_media(PlaybackCoreRegistry& registry,
                                                                 std::string_view window,
                                                                 const CloudOpenPlace& place,
                                                                 const CloudOpenArguments& arguments);
CommandResult<PlaybackCoreStatus> open_playback_core_music(PlaybackCoreRegistry& registry,
                                                           std::string_view window,
                                                           const CloudOpenPlace& place,
                                                           const CloudOpenArguments& arguments);

}  // namespace zoz::coreqel
