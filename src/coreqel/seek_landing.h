// Seeks that are confirmed, not assumed: the core admits a seek at once with
// a receipt naming its identity and later reports its end (the terminal)
// through the terminal callback. The host files terminals by identity, so
// that terminals of other seeks, late ones and repeated ones never confuse a
// waiting seek.
#pragma once

#include <cstdint>
#include <string_view>

#include "coreqel/session_slot.h"

namespace zoz::coreqel {

// round(1e6 x max(position, 0)), half away from zero, saturating.
std::int64_t seek_target_us(double position);

bool validate_seek_admission(std::int64_t target_us, std::int64_t tolerance_us,
                             const PqelSeekAdmissionV1& admission);

bool is_network_media_location(std::string_view location);

// The matching terminal, or the failure that ended the wait.
CommandResult<PqelSeekTerminalV1> wait_seek_terminal(CoreHostContext& context,
                                                     const PqelSeekAdmissionV1& admission,
                                                     std::uint32_t seconds);

// The blocking body of a seek with the call's generation.
CommandResult<PlaybackCoreStatus> seek_core_session(SessionSlot& slot, double position,
                                                    std::uint64_t generation);

}  // namespace zoz::coreqel
