/*
 * Runs the folder lookup against a table of environment values, then fixes the folder and checks
 * that later environment changes no longer matter. The table has to come first: until the folder
 * is set, app_data_dir() follows the environment at each call.
 */
#include "support/app_data_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace zoz::support {
namespace {

void set_env(const char* name, const char* value) {
  // Null removes the variable, while "" leaves it set but empty. The cases need both, since an
  // empty value is passed over like a missing one.
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

struct EnvCase {
  const char* appdata;
  const char* data_home;
  const char* home;
  const char* expected;  // null: no folder resolves
};

// One test only: the folder cell is process-wide and is set at its end.
TEST(AppDataDir, ResolvesFromTheEnvironmentThenKeepsTheCell) {
  const EnvCase cases[] = {
      {"/roam", "/data", "/home/u", "/roam/com.zoziveded.desktop"},
      {nullptr, "/data", "/home/u", "/data/com.zoziveded.desktop"},
      {"", "", "/home/u", "/home/u/.local/share/com.zoziveded.desktop"},
      {"relative", nullptr, "/home/u", "/home/u/.local/share/com.zoziveded.desktop"},
      {nullptr, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    set_env("APPDATA", c.appdata);
    set_env("XDG_DATA_HOME", c.data_home);
    set_env("HOME", c.home);
    auto resolved = resolve_app_data_dir();
    if (c.expected) {
      ASSERT_TRUE(resolved);
      EXPECT_EQ(*resolved, std::filesystem::path(c.expected));
      EXPECT_EQ(app_data_dir(), std::filesystem::path(c.expected));
    } else {
      EXPECT_FALSE(resolved);
      // With nothing to resolve from, the folder is a bare name relative to the working directory.
      EXPECT_EQ(app_data_dir(), std::filesystem::path("com.zoziveded.desktop"));
    }
  }
  set_env("APPDATA", "/first");
  EXPECT_TRUE(set_app_data_dir("/first/com.zoziveded.desktop"));
  EXPECT_FALSE(set_app_data_dir("/second/com.zoziveded.desktop"));
  set_env("APPDATA", "/changed");
  EXPECT_EQ(app_data_dir(), std::filesystem::path("/first/com.zoziveded.desktop"));
}

}  // namespace
}  // namespace zoz::support
