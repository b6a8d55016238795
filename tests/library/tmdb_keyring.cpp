// The TMDB credential in a real Secret Service: run inside a private D-Bus
// session with a GNOME keyring of its own (run_in_keyring_session.sh).
#include <gtest/gtest.h>

#include <filesystem>

#include "doubles/tmdb/tmdb_double.h"
#include "library/tmdb_settings.h"
#include "library_fixture.h"
#include "platform/secret_store.h"

namespace zoz::library {
namespace {
namespace fs = std::filesystem;

TEST(TmdbKeyring, ATestedKeyLivesInTheSecretServiceAndNotInTheFile) {
  testing::LibraryFixture f;
  doubles::tmdb::TmdbDouble tmdb;
  tmdb.start();
  TmdbServices services;
  services.api_base = tmdb.api_base();
  services.image_base = tmdb.image_base();
  forget_cached_tmdb_credential();

  auto status = test_tmdb_api_key(services, tmdb.v4_token());
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_TRUE(status->verified);
  EXPECT_EQ(testing::read_file(tmdb_settings_path()),
            "{\n  \"apiKey\": \"\",\n  \"verified\": true,\n  \"authMode\": \"v4\"\n}");
  platform::LibsecretStore keyring;
  auto stored = keyring.read(kTmdbSecretEntry);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, tmdb.v4_token());
  forget_cached_tmdb_credential();
  EXPECT_EQ(load_tmdb_settings()->api_key, tmdb.v4_token()) << "read back from the keyring";

  // A key left in the clear by an older file moves into the keyring.
  testing::write_file(tmdb_settings_path(),
                      "{\"apiKey\":\"" + tmdb.v3_key() + "\",\"verified\":true,\"authMode\":\"v3\"}");
  forget_cached_tmdb_credential();
  EXPECT_EQ(load_tmdb_settings()->api_key, tmdb.v3_key());
  EXPECT_EQ(testing::read_file(tmdb_settings_path()).find(tmdb.v3_key()), std::string::npos);
  EXPECT_EQ(*keyring.read(kTmdbSecretEntry), tmdb.v3_key());
  ASSERT_TRUE(keyring.remove(kTmdbSecretEntry));
}

}  // namespace
}  // namespace zoz::library
