// Bad input never crashes or hangs the product's core: files that cannot be
// opened give the error state and a non-zero status; damaged files that open
// play to an end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core_harness.h"
#include "media_fixtures.h"

namespace core_test {
namespace {

using namespace std::chrono_literals;

// The status field also picks the half of the test that runs: non-zero expects a refused open, 0
// expects playback to an end. The file is built by a callback, so nothing is written to disk until
// the test itself calls make.
struct BadCase {
  const char* name;
  std::function<fs::path()> make;
  int32_t status;  // expected open status; 0: opens and must reach an end
};

// Writes the leading part of a fixture to the scratch directory under a new name and leaves the
// fixture itself alone. The length rounds down, so 1001 bytes at 0.5 keep 500. The fraction must
// lie between 0 and 1, since a larger one would pad the file with zeros.
fs::path truncated(const char* fixture_name, double fraction, const char* out) {
  std::vector<uint8_t> bytes = read_file(fixture(fixture_name));
  bytes.resize(static_cast<size_t>(bytes.size() * fraction));
  const fs::path p = scratch_dir() / out;
  write_file(p, bytes);
  return p;
}

std::vector<BadCase> cases() {
  return {
      {"ZeroByteFile",
       [] {
         const fs::path p = scratch_dir() / "empty.mp4";
         write_file(p, {});
         return p;
       },
       PQEL_STATUS_OPEN_FAILED},
      {"TextFile",
       [] {
         const fs::path p = scratch_dir() / "notes.mkv";
         std::string text;
         for (int i = 0; i < 200; ++i)
           text += "this is not a medium, line " + std::to_string(i) + "\n";
         write_text(p, text);
         return p;
       },
       PQEL_STATUS_OPEN_FAILED},
      {"MissingFile", [] { return scratch_dir() / "does-not-exist.mp4"; }, PQEL_STATUS_OPEN_FAILED},
      {"Directory", [] { return scratch_dir(); }, PQEL_STATUS_OPEN_FAILED},
      {"TruncatedBeforeTheIndex", [] { return truncated("nomoov.mp4", 0.5, "nomoov-cut.mp4"); },
       PQEL_STATUS_OPEN_FAILED},
      {"TruncatedAfterTheIndex", [] { return truncated("av.mp4", 0.55, "faststart-cut.mp4"); }, 0},
      {"CorruptMiddle",
       [] {
         std::vector<uint8_t> bytes = read_file(fixture("av.mp4"));
         // The damaged range starts at three tenths of the file and covers a twentieth of it: for
         // 1000 bytes, offsets 300 to 349 become 0xFF. The size stays the same.
         const size_t from = bytes.size() * 3 / 10;
         std::fill(bytes.begin() + static_cast<ptrdiff_t>(from),
                   bytes.begin() + static_cast<ptrdiff_t>(from + bytes.size() / 20), 0xFF);
         const fs::path p = scratch_dir() / "corrupt.mp4";
         write_file(p, bytes);
         return p;
       },
       0},
      {"CorruptMatroska",
       [] {
         std::vector<uint8_t> bytes = read_file(fixture("multi.mkv"));
         // Damage is spread thinly from the first quarter to the end: in a 10000-byte file it hits
         // 2500, 3497 and so on up to 9479, eight bytes in all. XOR with a non-zero value
         // guarantees that a touched byte really changes.
         for (size_t i = bytes.size() / 4; i < bytes.size(); i += 997) bytes[i] ^= 0x5A;
         const fs::path p = scratch_dir() / "corrupt.mkv";
         write_file(p, bytes);
         return p;
       },
       0},
  };
}

// One loaded library serves all the cases of the suite, while each case creates its own Session on
// it.
class CoreBadInput : public ::testing::TestWithParam<BadCase> {
 protected:
  static void SetUpTestSuite() { api_ = new CoreApi(real_core_path()); }
  static void TearDownTestSuite() {
    delete api_;
    api_ = nullptr;
  }
  static CoreApi* api_;
};
CoreApi* CoreBadInput::api_ = nullptr;

TEST_P(CoreBadInput, GivesTheErrorStateOrPlaysToAnEnd) {
  ASSERT_TRUE(api_->ok()) << api_->error;
  const BadCase c = GetParam();
  const fs::path path = c.make();
  Options o;
  o.core_flags = PQEL_CORE_FLAG_UNPACED;
  Session s(*api_, o);
  const auto start = Steady::now();
  const int32_t status = s.open(path.string());
  // The time limit holds for refused and accepted files alike, so it is checked before the two
  // paths part.
  EXPECT_LT(Steady::now() - start, 5s);
  if (c.status != 0) {
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(s.state(), static_cast<uint32_t>(PQEL_STATE_ERROR));
    // The line above asks the core for its state; this one waits for the recorded callback. The
    // predicate runs with the record lock held, so it must use states_locked(), as states() would
    // lock the same mutex again.
    ASSERT_TRUE(
        s.wait([&] { return !s.states_locked().empty() && s.states_locked().back() == 7; }, 1s));
    const auto errors = s.errors();
    // Exactly one report is required, and the assertion also guards the errors[0] reads below.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, status);
    EXPECT_FALSE(errors[0].second.empty());
    PqelSeekAdmissionV1 a;
    EXPECT_NE(s.admit(1, 0, &a), 0);
    s.play();
    EXPECT_EQ(s.state(), static_cast<uint32_t>(PQEL_STATE_ERROR));
    return;
  }
  ASSERT_EQ(status, 0);
  s.play();
  // Damaged data may end in either final state, so both count; what matters is that one is reached
  // within 10 seconds.
  EXPECT_TRUE(s.wait(
      [&] {
        const auto& st = s.states_locked();
        return !st.empty() && (st.back() == PQEL_STATE_COMPLETED || st.back() == PQEL_STATE_ERROR);
      },
      10s))
      << "state " << s.state();
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Files, CoreBadInput, ::testing::ValuesIn(cases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(CoreBadArguments, AreRefusedWithoutHarm) {
  CoreApi api(real_core_path());
  ASSERT_TRUE(api.ok()) << api.error;
  {
    // Calls without a path are refused and do not use up the instance's open.
    Session s(api);
    EXPECT_EQ(s.open(""), PQEL_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(api.pqel_open(s.handle(), nullptr), PQEL_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(api.pqel_open_with_context(s.handle(), nullptr), PQEL_STATUS_INVALID_ARGUMENT);
    PqelOpenContext no_url{};
    EXPECT_EQ(api.pqel_open_with_context(s.handle(), &no_url), PQEL_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(s.state(), static_cast<uint32_t>(PQEL_STATE_IDLE));
    // A successful open here proves that the four refused calls above left the instance usable.
    EXPECT_EQ(s.open(fixture("short.mp4").string()), 0);
  }
  {
    Session s(api);
    ASSERT_EQ(s.open(fixture("av.mp4").string()), 0);
    EXPECT_EQ(s.open(fixture("av.mp4").string()), PQEL_STATUS_STATE) << "one open per instance";
    // Three requests follow, each differing in one value from {24, 1, 1, 1000, 0}: 23 for 24, then
    // 2 for 1, then -5 for 1000.
    PqelSeekRequestV1 bad{23, 1, 1, 1000, 0};
    PqelSeekAdmissionV1 a{};
    EXPECT_NE(api.pqel_admit_seek_v1(s.handle(), &bad, &a), 0);
    bad = {24, 2, 1, 1000, 0};
    EXPECT_NE(api.pqel_admit_seek_v1(s.handle(), &bad, &a), 0);
    bad = {24, 1, 1, -5, 0};
    EXPECT_NE(api.pqel_admit_seek_v1(s.handle(), &bad, &a), 0);
    EXPECT_EQ(a.struct_size, 0u) << "a refused request leaves the receipt alone";
    int32_t id = -1;
    EXPECT_NE(api.pqel_load_external_subtitle(s.handle(), nullptr, "t", "und", &id), 0);
    EXPECT_EQ(id, -1);
    // Neither NaN nor a negative rate may replace the rate, which still reads 1 afterwards.
    api.pqel_set_rate(s.handle(), std::nanf(""));
    api.pqel_set_rate(s.handle(), -1.0f);
    EXPECT_EQ(api.pqel_get_rate(s.handle()), 1.0f);
  }
  EXPECT_EQ(api.pqel_create(nullptr), nullptr);
}

}  // namespace
}  // namespace core_test
