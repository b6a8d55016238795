// Pictures from the core: the frame callback paces the core's video thread
// to the playback clock, converts each accepted picture to RGBA within
// 960 x 540 and parks it in the context's one-place mailbox, which the page
// empties by polling.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "coreqel/host_context.h"
#include "support/command_error.h"
#include "support/record.h"

namespace zoz::coreqel {

// The picture's pixels as the host stores them (RGBA, or the core's planes
// when the code or the layout cannot be converted); none when refused. The
// sequence number is left 0.
std::optional<CoreVideoFrame> convert_core_frame_pixels(const PqelVideoFrame& frame);

// Converts and takes the next sequence number of the context.
std::optional<CoreVideoFrame> convert_core_frame(const PqelVideoFrame& frame,
                                                 CoreHostContext& context);

// Takes the waiting frame out of the mailbox, leaving it empty;
// "playback_core_frame_unavailable" when its lock is poisoned.
support::CommandResult<std::optional<CoreVideoFrame>> take_latest_frame(CoreHostContext& context);

// Lets the next picture pass the 24 ms gate and empties the mailbox when its
// picture is numbered up to `last_stale_sequence`. A seek does this before it
// asks the core, so that neither a waiting picture from before the seek nor
// one accepted just before keeps the landing picture out, and again at its
// admission's bookkeeping, which may run after the core has already delivered
// the landing picture: while paused that picture is the only one the page
// would get.
void drop_stale_frame(CoreHostContext& context, std::uint64_t last_stale_sequence);

// Clears the pacing anchor and drops a stale picture (an admitted seek); the
// picture lead's interval starts again.
void reset_frame_delivery(CoreHostContext& context, std::uint64_t last_stale_sequence);

// The bookkeeping of a frame request of the page (get_playback_core_video_frame_binary):
// the picture it took, if any, and the page's report of how long after its
// take the picture it drew last reached the canvas. The answer is the new
// picture lead (picture_lead.h) when it moved, for the caller to tell the
// core (pqel_note_visible_video_frontier); the frame callback's pacing uses
// it from then on.
std::optional<double> note_picture_taken(pqel_player* core, CoreHostContext& context,
                                         const CoreVideoFrame* taken,
                                         std::optional<double> delivered_seconds);

// {sequence, width, height, format, pts, linesize, planes}, each plane an
// array of its bytes.
const support::RecordTable<CoreVideoFrame>& record_table(support::RecordTag<CoreVideoFrame>);

// The "PQELVFR1" buffer of a frame: an 80-byte little-endian header, then
// the planes back to back. Each plane is released once copied.
std::vector<std::uint8_t> write_video_frame_binary(CoreVideoFrame frame);

}  // namespace zoz::coreqel
