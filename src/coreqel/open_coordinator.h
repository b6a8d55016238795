// Opening a medium in a playback window: a new core instance replaces what
// the window played before. Opens of one window take turns (the slot's open
// turn); a newer open or a close of the window advances the open generation,
// and the older open notices it and cleans up after itself. A cancelled
// open holds nobody up: its caller is answered at once and the next open
// goes ahead, even while the cancelled one is still stuck in a read that no
// abort reaches (a stalled network file system).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "coreqel/session_slot.h"
#include "support/task_runtime.h"

namespace zoz::coreqel {

// Whether a text holds a NUL byte: such a path or header never reaches the
// core.
inline bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// One open of a medium in a window: what the core opens (a local path, or
// the address a cloud medium resolved to with its lease, headers and
// quality), where it starts, and the open it belongs to.
struct MediaOpenRequest {
  std::string path{};
  std::optional<CloudOpenContext> cloud{};  // a cloud medium's part; none for a local path
  MonotonicInstant started{};               // when the window asked for the open
  std::optional<std::uint64_t> source_resolve_ms{};  // how long the cloud address took
  double start_position = 0;
  std::uint64_t generation = 0;  // the window's open generation it runs under
};

// Runs on a blocking worker. Answers the window's status after the open was
// handed to the core.
CommandResult<PlaybackCoreStatus> open_core_media(SessionSlot& slot, const MediaOpenRequest& open);

// Runs `body` (an open of the window with the given generation) on the
// blocking pool and waits for its answer, or answers
// "playback_core_open_cancelled" as soon as the generation moves on. A body
// that escapes by an exception answers `worker_failed`.
CommandResult<PlaybackCoreStatus> await_window_open(
    support::TaskRuntime& runtime, const SlotRef& slot, std::uint64_t generation,
    std::function<CommandResult<PlaybackCoreStatus>()> body, CommandError worker_failed);

// The header block as the core receives it: User-Agent lines dropped, every
// other line ending in CR LF.
std::string normalize_core_headers(std::string_view block);

// The source kind of an open: none for a local path.
std::optional<CoreSourceKind> choose_source_kind(std::string_view path,
                                                 const std::optional<CloudOpenContext>& context);

// Fails with "playback_core_open_cancelled" when the generation moved on.
CommandResult<void> check_open_generation(SessionSlot& slot, std::uint64_t generation);

CommandError open_cancelled_error();

}  // namespace zoz::coreqel
