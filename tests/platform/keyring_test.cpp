// The Secret Service store against a real GNOME keyring (run inside
// run_in_keyring_session.sh).
#include <gtest/gtest.h>

#include "platform/secret_store.h"

namespace zoz::platform {
namespace {

TEST(KeyringTest, StoresReadsReplacesAndRemovesEntries) {
  LibsecretStore store;
  // Clears what an earlier run may have left. It also works on a new keyring, since removing a
  // missing entry succeeds.
  ASSERT_TRUE(store.remove("zoz-keyring-entry"));
  auto absent = store.read("zoz-keyring-entry");
  // The outer result tells whether the call worked, the inner optional whether the entry exists.
  ASSERT_TRUE(absent) << absent.error().detail;
  EXPECT_EQ(*absent, std::nullopt);

  auto written = store.write("zoz-keyring-entry", "第一 value");
  ASSERT_TRUE(written) << written.error().detail;
  EXPECT_EQ(*store.read("zoz-keyring-entry"), "第一 value");
  ASSERT_TRUE(store.write("zoz-keyring-entry", "second"));
  EXPECT_EQ(*store.read("zoz-keyring-entry"), "second");
  // An empty value is an entry of its own and must not read back as missing.
  ASSERT_TRUE(store.write("zoz-other-entry", ""));
  EXPECT_EQ(*store.read("zoz-other-entry"), "");
  EXPECT_EQ(*store.read("zoz-keyring-entry"), "second");

  ASSERT_TRUE(store.remove("zoz-keyring-entry"));
  EXPECT_EQ(*store.read("zoz-keyring-entry"), std::nullopt);
  EXPECT_TRUE(store.remove("zoz-keyring-entry"));
  EXPECT_TRUE(store.read("zoz-other-entry")->has_value());
}

}  // namespace
}  // namespace zoz::platform
