// Opening a medium in a playback window: a new core instance replaces what
// the window played before. Opens of one window are serialised by the
// slot's coordinator lock; a newer open or a close of the window advances
// the open generation and the older open notices it and cleans up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "coreqel/session_slot.h"

namespace zoz::coreqel {

// Runs on a blocking worker. Answers the window's status after the open was
// handed to the core.
CommandResult<PlaybackCoreStatus> open_core_media(SessionSlot& slot, const std::string& path,
                                                  const std::optional<CloudOpenContext>& context,
                                                  MonotonicInstant open_started,
                                                  std::optional<std::uint64_t> source_resolve_ms,
                                                  double start_position, std::uint64_t generation);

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
