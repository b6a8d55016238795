// Both core libraries export the 42 functions of the interface by their exact
// names, and the product's core exports nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core_harness.h"
#include "media_fixtures.h"

// Declared by hand, with C linkage so that the name matches the one compiled from C.
extern "C" int core_abi_c_function_count(void);

namespace core_test {
namespace {

// Expands the interface's own list and turns each entry into text, keeping the list's order, which
// the checks on the first and last name rely on.
std::vector<std::string> interface_names() {
  std::vector<std::string> names;
#define CORE_TEST_NAME(position, name) names.push_back(#name);
  PQEL_FOR_EACH_FUNCTION(CORE_TEST_NAME)
#undef CORE_TEST_NAME
  return names;
}

// Each line of nm has three fields, so "0000000000001139 T pqel_create" yields pqel_create.
// Undefined symbols carry no address and would shift the fields, which is why they are filtered
// out. Only code (T) and weak (W) symbols are kept; exported data does not count.
std::set<std::string> exported(const std::string& library) {
  std::string out;
  EXPECT_EQ(run("nm -D --defined-only " + core_test::quoted(fs::path(library)), &out), 0);
  std::set<std::string> names;
  std::istringstream lines(out);
  std::string address, kind, name;
  while (lines >> address >> kind >> name) {
    if (kind == "T" || kind == "W") names.insert(name);
  }
  return names;
}

TEST(CoreAbi, InterfaceListsFortyTwoFunctionsInBothLanguages) {
  EXPECT_EQ(interface_names().size(), static_cast<size_t>(PQEL_FUNCTION_COUNT));
  // The C side expands each list entry to +1, so its sum is the number of entries a C compiler
  // sees.
  EXPECT_EQ(core_abi_c_function_count(), PQEL_FUNCTION_COUNT);
  const auto names = interface_names();
  EXPECT_EQ(names.front(), "pqel_global_init");
  EXPECT_EQ(names.back(), "pqel_note_audio_clock_realign_observed");
  // A set drops duplicates, so equal sizes mean that no name is listed twice.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

TEST(CoreAbi, ProductCoreExportsExactlyTheInterface) {
  const auto names = interface_names();
  // Comparing whole sets fails on a missing name as well as on an extra one.
  EXPECT_EQ(exported(real_core_path()), std::set<std::string>(names.begin(), names.end()));
  EXPECT_EQ(std::filesystem::path(real_core_path()).filename(), "dodUvurirIziDaro.so");
}

TEST(CoreAbi, FakeCoreExportsTheInterfaceAndItsControlFunctions) {
  const auto names = interface_names();
  const auto fake = exported(fake_core_path());
  for (const auto& n : names) EXPECT_TRUE(fake.count(n)) << n;
  for (const auto& n : fake) {
    // Extra names pass only when they begin with pqel_fake_; rfind with position 0 tests just the
    // start.
    EXPECT_TRUE(std::find(names.begin(), names.end(), n) != names.end() ||
                n.rfind("pqel_fake_", 0) == 0)
        << n;
  }
}

// The parameter is the path of the library to load, so both cores go through the same checks.
class CoreAbiRecords : public ::testing::TestWithParam<std::string> {};

TEST_P(CoreAbiRecords, BindsAndAnswersBeforeAnyOpen) {
  CoreApi api(GetParam());
  ASSERT_TRUE(api.ok()) << api.error;
  PqelConfig config;
  // Filled with a marker byte first, so that any byte pqel_config_default leaves alone is found by
  // the count below. This holds as long as no default value contains 0xAB itself.
  std::memset(&config, 0xAB, sizeof config);
  api.pqel_config_default(&config);
  EXPECT_EQ(config.hardware_acceleration, 0);
  EXPECT_EQ(config.native_video, 0);
  EXPECT_EQ(config.user_agent, nullptr);
  EXPECT_EQ(config.start_position, 0.0);
  EXPECT_GT(config.limit_a, 0);
  EXPECT_GT(config.limit_b, 0);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&config);
  EXPECT_EQ(std::count(bytes, bytes + sizeof config, 0xAB), 0) << "a byte was left unfilled";

  std::string ua = "Mozilla/5.0 (test) QelKestrin/0.1";
  config.user_agent = ua.c_str();
  pqel_player* p = api.pqel_create(&config);
  ASSERT_NE(p, nullptr);
  // The new text has the same length and overwrites the same buffer, so a pointer kept by the core
  // would now see only x's.
  ua.assign(ua.size(), 'x');  // the core must have copied it

  const PqelDiscInfo disc = api.pqel_get_disc_info(p);
  EXPECT_EQ(disc.disc_type, 0);
  EXPECT_EQ(disc.title_count, 0);
  EXPECT_EQ(api.pqel_get_core_diagnostics_snapshot(p).seek_request_pending, 0);
  PqelSeekTerminalRegistrationV1 bad{};
  bad.struct_size = 23;
  // The two registrations differ only in struct_size, so the refusal of the first can come only
  // from its size of 23.
  bad.abi_major = 1;
  bad.abi_minor = 1;
  EXPECT_NE(api.pqel_set_seek_landing_terminal_callback_v1(p, &bad), 0);
  PqelSeekTerminalRegistrationV1 good = bad;
  good.struct_size = sizeof good;
  EXPECT_EQ(api.pqel_set_seek_landing_terminal_callback_v1(p, &good), 0);
  // Null callbacks must be accepted too, and an abort without any open must leave the player fit
  // to be destroyed.
  api.pqel_set_callbacks(p, nullptr);
  api.pqel_request_abort(p);
  api.pqel_destroy(p);
}

INSTANTIATE_TEST_SUITE_P(Libraries, CoreAbiRecords,
                         ::testing::Values(real_core_path(), fake_core_path()), [](const auto& p) {
                           // Test names may hold only letters, digits and underscores, so the path
                           // itself cannot serve as one.
                           return p.param == real_core_path() ? std::string("Product")
                                                              : std::string("Fake");
                         });

}  // namespace
}  // namespace core_test
