/*
 * Checks the in-memory secret store, the switch that puts it in place of the process-wide one, and
 * LibsecretStore when its service cannot be reached. A failed call gives an error, while reading a
 * missing entry succeeds and gives no value.
 */
#include "platform/secret_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace zoz::platform {
namespace {

TEST(MemorySecretStoreTest, KeepsEntriesAndFailsWhereTold) {
  MemorySecretStore store;
  EXPECT_EQ(*store.read("a"), std::nullopt);
  ASSERT_TRUE(store.write("a", "1"));
  ASSERT_TRUE(store.write("a", "2"));
  EXPECT_EQ(*store.read("a"), "2");
  EXPECT_TRUE(store.remove("missing"));
  // A planted failure covers one operation on one name: b can still be read, and a keeps its value
  // 2 behind the failure.
  store.fail(MemorySecretStore::Operation::read, "a", 42);
  auto failed = store.read("a");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, 42u);
  EXPECT_TRUE(store.read("b"));
  store.clear_failures();
  EXPECT_EQ(*store.read("a"), "2");
  ASSERT_TRUE(store.remove("a"));
  EXPECT_TRUE(store.entries().empty());
}

TEST(MemorySecretStoreTest, TheProcessStoreCanBeReplacedForTests) {
  MemorySecretStore store;
  set_secret_store(&store);
  ASSERT_TRUE(secret_store().write("entry", "value"));
  EXPECT_EQ(store.entries().at("entry"), "value");
  // The store lives on this test's stack, so it has to be taken out again before the test returns.
  set_secret_store(nullptr);
  EXPECT_NE(&secret_store(), static_cast<SecretStore*>(&store));
}

// Without a reachable Secret Service every call fails at once; nothing is
// kept anywhere else.
TEST(LibsecretStoreTest, AnUnreachableServiceFailsEveryCallQuickly) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zoz-test-bus", 1);
  ::unsetenv("DISPLAY");
  LibsecretStore store;
  auto started = std::chrono::steady_clock::now();
  auto written = store.write("zoz-test-entry", "secret-value-never-kept");
  auto read = store.read("zoz-test-entry");
  auto removed = store.remove("zoz-test-entry");
  EXPECT_FALSE(written);
  EXPECT_FALSE(read);
  EXPECT_FALSE(removed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  if (!written) {
    // The error text must not quote the value that was to be stored.
    EXPECT_EQ(written.error().detail.find("secret-value-never-kept"), std::string::npos);
  }
}

}  // namespace
}  // namespace zoz::platform
