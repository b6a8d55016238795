// The download rate and last message kept from the core's transfer reports
// and Dolby Vision lane notes.
#include <gtest/gtest.h>

#include <vector>

#include "coreqel/host_context.h"

namespace zoz::coreqel {
namespace {

// Each test builds its own context, so no earlier rate or message leaks into the smoothing. The
// context's address is passed as the last argument of the callback, which is how rate() and
// message() can read back what a report stored.
struct ReportContext {
  CoreHostContext context{new_core_audio_state(), std::make_shared<support::Guarded<bool>>()};

  std::optional<double> rate() { return (*context.progress.lock())->download_speed_bps; }
  std::optional<std::string> message() { return **context.last_message.lock(); }
  void report(const char* message, std::vector<PqelTransferEntry> entries) {
    on_core_transfer_report(nullptr, message, entries.data(),
                            static_cast<std::int32_t>(entries.size()), &context);
  }
};

// Kind 1 is the one the tests expect to be counted; kind 2 is passed to have a byte count ignored.
// The entry keeps the key pointer itself, so string literals are used, which outlive the call.
PqelTransferEntry entry(const char* key, std::int64_t value, std::uint32_t kind = 1) {
  PqelTransferEntry e{};
  e.key = key;
  e.kind = kind;
  e.value = value;
  return e;
}

TEST(TransferReports, RateIsSmoothedOverReportsWithTheirIntervals) {
  ReportContext c;
  c.report("read 1", {entry("bytes_read", 500'000), entry("interval_us", 1'000'000)});
  EXPECT_DOUBLE_EQ(*c.rate(), 500'000);
  c.report("read 2", {entry("read_bytes", 1'000'000), entry("interval_us", 1'000'000)});
  // The new sample weighs 0.65 and the kept rate 0.35: 650,000 + 175,000 = 825,000 bytes per
  // second.
  EXPECT_DOUBLE_EQ(*c.rate(), 0.65 * 1'000'000 + 0.35 * 500'000);
  EXPECT_EQ(c.message(), "read 2");
}

TEST(TransferReports, ShortOrMissingIntervalsCountAsFiftyMilliseconds) {
  ReportContext first;
  first.report("first", {entry("fetched_bytes", 1000)});
  // Without an interval entry, 1000 bytes count over 0.05 s, which is 20,000 per second. A first
  // sample is kept unsmoothed.
  EXPECT_DOUBLE_EQ(*first.rate(), 20'000);

  ReportContext tiny;
  // The 10 ms interval is raised to 50 ms; dividing by the real one would give 100,000.
  tiny.report("tiny", {entry("bytes_read", 1000), entry("interval_us", 10'000)});
  EXPECT_DOUBLE_EQ(*tiny.rate(), 20'000);
}

TEST(TransferReports, ReportsWithoutACountableByteCountOnlyChangeTheMessage) {
  ReportContext c;
  c.report("zero", {entry("bytes_read", 0), entry("interval_us", 1'000'000)});
  EXPECT_FALSE(c.rate());
  c.report("other kind", {entry("bytes_read", 5000, 2)});
  EXPECT_FALSE(c.rate());
  EXPECT_EQ(c.message(), "other kind");

  // Entries after the 128th are not read.
  std::vector<PqelTransferEntry> many(128, entry("padding", 1));
  // This entry lands at index 128, the first one past the limit.
  many.push_back(entry("bytes_read", 4000));
  c.report("many", many);
  EXPECT_FALSE(c.rate());
  on_core_transfer_report(nullptr, nullptr, many.data(), 129, &c.context);
  EXPECT_EQ(c.message(), "many");
}

TEST(TransferReports, TheLastByteCountKeyWins) {
  ReportContext c;
  c.report("twice",
           {entry("bytes_read", 100), entry("read_bytes", 2000), entry("interval_us", 1'000'000)});
  // A sum of both counts would give 2100, the first key alone 100.
  EXPECT_DOUBLE_EQ(*c.rate(), 2000);
}

TEST(TransferReports, LaneNotesNameTheActionAndReason) {
  ReportContext c;
  // A value with all bits set reads as the signed number -1, and a null reason becomes "unknown".
  on_core_dolby_vision_lane_action(nullptr, static_cast<std::uint64_t>(-1), nullptr, &c.context);
  EXPECT_EQ(c.message(), "compressed_dolby_vision_lane_action: action=-1 reason=unknown");
  // Bit 32 is set here and does not show in the text, so the action is taken from the low 32 bits.
  on_core_dolby_vision_lane_action(nullptr, 0x1'0000'0002ull, "fallback", &c.context);
  EXPECT_EQ(c.message(), "compressed_dolby_vision_lane_action: action=2 reason=fallback");
}

}  // namespace
}  // namespace zoz::coreqel
