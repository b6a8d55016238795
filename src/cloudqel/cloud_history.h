// The play position the service keeps for each file: reported by the
// player, read back when a file opens again. The web API (with the account
// cookie) comes first; the open API serves videos only. Reports of one file
// closer than 15 s apart are dropped, and answers are kept 300 s.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/command_error.h"
#include "support/json.h"
#include "support/record.h"

namespace zoz::cloudqel {

struct CloudState;
struct CloudServices;

inline constexpr std::chrono::seconds kHistoryReportGap{15};
inline constexpr std::chrono::seconds kHistoryCacheLifetime{300};

// Written as {pickCode, fileName, thumb, time, addTime}. Its table reads
// only what the history cache kept, forgivingly (playback_history_from_cache).
struct CloudPlaybackHistory {
  std::string pick_code;
  std::optional<std::string> file_name;
  std::optional<std::string> thumb;
  std::uint64_t time = 0;
  std::optional<std::uint64_t> add_time;

  friend bool operator==(const CloudPlaybackHistory&, const CloudPlaybackHistory&) = default;
};

const support::RecordTable<CloudPlaybackHistory>& record_table(
    support::RecordTag<CloudPlaybackHistory>);

// The answer as the history cache keeps it: null for "no history", else
// the record's members under their JSON names.
support::Json playback_history_cache_value(const std::optional<CloudPlaybackHistory>& history);
// The kept value read back: none for anything but an object; a member that
// is missing or of another type reads as its default (an empty pick code,
// time 0, no name, thumb or time added).
std::optional<CloudPlaybackHistory> playback_history_from_cache(const support::Json& value);

// "音乐" (trimmed) is music; any other kind a video.
bool is_music_kind(std::string_view kind);

// The history of the answer's `data` object, or none when there is no such
// object. `requested` stands in for a missing or blank `pick_code`.
std::optional<CloudPlaybackHistory> parse_playback_history(const CloudServices& services,
                                                           const support::Json& answer,
                                                           std::string_view requested);

// A non-negative JSON integer, or a text of an optional "+" and decimal
// digits within 64 bits; anything else none.
std::optional<std::uint64_t> parse_history_number(const support::Json& value);

// True, and the instant kept, unless this pick code was let through less
// than 15 s ago.
bool should_report_history(CloudState& state, const std::string& pick_code);

// Sends the position; answers nothing (also for a dropped report, or for
// music the web API refused).
support::CommandResult<void> report_qel_playback_history(CloudState& state,
                                                         const std::string& pick_code,
                                                         const std::string& kind,
                                                         std::uint64_t time,
                                                         std::optional<bool> watch_end);

// The kept position, or none.
support::CommandResult<std::optional<CloudPlaybackHistory>> get_qel_playback_history(
    CloudState& state, const std::string& pick_code, const std::string& kind);

}  // namespace zoz::cloudqel
