// Diagnostics the core reports: how many bytes it fetched (a smoothed
// download rate and the report's text) and Dolby Vision lane notes.
#include <algorithm>
#include <cstring>
#include <optional>

#include "coreqel/host_context.h"
#include "support/text.h"

namespace zoz::coreqel {
namespace {

// Entries past this number are ignored, whatever count the core gives.
constexpr std::int32_t kMaxTransferEntries = 128;

// Accepts three spellings of the key; if a report has several, the last one read counts.
bool is_byte_count_key(const char* key) {
  return std::strcmp(key, "bytes_read") == 0 || std::strcmp(key, "read_bytes") == 0 ||
         std::strcmp(key, "fetched_bytes") == 0;
}

}  // namespace

// The text is stored even when the report has no byte count; a report without text is ignored
// altogether.
void on_core_transfer_report(pqel_player*, const char* message, const PqelTransferEntry* entries,
                             std::int32_t count, void* user) {
  auto* context = static_cast<CoreHostContext*>(user);
  if (message == nullptr || context == nullptr) return;
  set_last_message(*context, support::to_valid_utf8(message));

  std::optional<std::int64_t> bytes;
  std::optional<std::int64_t> interval_us;
  if (entries != nullptr && count > 0) {
    for (std::int32_t i = 0; i < std::min(count, kMaxTransferEntries); ++i) {
      const PqelTransferEntry& entry = entries[i];
      if (entry.key == nullptr || entry.kind != PQEL_TRANSFER_KIND_INTEGER) continue;
      if (is_byte_count_key(entry.key)) {
        bytes = std::max<std::int64_t>(entry.value, 0);
      } else if (std::strcmp(entry.key, "interval_us") == 0) {
        interval_us = std::max<std::int64_t>(entry.value, 0);
      }
    }
  }
  // Returning here leaves the rate and the time of the last counted report as they were.
  if (!bytes || *bytes <= 0) return;

  auto progress = context->progress.lock();
  if (!progress) return;
  CoreProgress& p = **progress;
  auto now = std::chrono::steady_clock::now();
  double seconds = 0;
  // The report's own interval is preferred, then the time since the last counted report. The first
  // report may have neither and gets the floor below.
  if (interval_us && *interval_us > 0) {
    seconds = static_cast<double>(*interval_us) / 1'000'000.0;
  } else if (p.previous_transfer_report) {
    seconds = std::chrono::duration<double>(now - *p.previous_transfer_report).count();
  }
  // The floor limits spikes: 1,000,000 bytes in 10 ms count as 20,000,000 bytes per second, not
  // 100,000,000.
  double dt = std::max(seconds, 0.05);
  double rate = static_cast<double>(*bytes) / dt;
  // New rates weigh 65%: 2,000,000 after 1,000,000 gives 1,650,000. The first is taken as it is.
  if (p.download_speed_bps) rate = 0.65 * rate + 0.35 * *p.download_speed_bps;
  p.download_speed_bps = rate;
  p.previous_transfer_report = now;
}

void on_core_dolby_vision_lane_action(pqel_player*, std::uint64_t action, const char* reason,
                                      void* user) {
  auto* context = static_cast<CoreHostContext*>(user);
  if (context == nullptr) return;
  std::string explanation = reason ? support::to_valid_utf8(reason) : std::string("unknown");
  // Keeps the low 32 bits and reads them as signed, so 0xFFFFFFFF is reported as -1.
  auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(action & 0xFFFF'FFFFu));
  set_last_message(*context, "compressed_dolby_vision_lane_action: action=" + std::to_string(low) +
                                 " reason=" + explanation);
}

}  // namespace zoz::coreqel
