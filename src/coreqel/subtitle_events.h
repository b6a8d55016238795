// Subtitle events from the core: a bounded queue of the host context that
// the subtitle callback fills (bitmaps become PNG data URLs there) and the
// player screen reads for the event due at the current time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "coreqel/host_context.h"
#include "support/command_error.h"
#include "support/record.h"

namespace zoz::coreqel {

// "data:image/png;base64,..." of an 8-bit RGBA picture; none when encoding
// fails.
std::optional<std::string> rgba_png_data_url(const std::uint8_t* pixels, std::int32_t width,
                                             std::int32_t height);

// The event due at `now` on the selected track, shifted by `offset` seconds
// (clamped to -1..1); events that ended long ago are pruned first. None for
// no due event or a clearing event; "playback_core_subtitle_unavailable"
// when the queue's lock is poisoned.
support::CommandResult<std::optional<CoreSubtitleEvent>> due_subtitle_event(
    CoreHostContext& context, double now, std::int32_t selected_track, double offset);

// Empties the queue (open, track change).
void clear_subtitle_events(CoreHostContext& context);
// Drops every event not of the admitted seek's generation: the core may
// report the landing's first cues before the admission's bookkeeping runs.
void clear_subtitle_events_before_seek(CoreHostContext& context, std::uint64_t seek_generation);

// {startPts, endPts, text, bitmapDataUrl, bitmapWidth, ..., trackIndex,
// seekGeneration}
const support::RecordTable<CoreSubtitleEvent>& record_table(support::RecordTag<CoreSubtitleEvent>);

}  // namespace zoz::coreqel
