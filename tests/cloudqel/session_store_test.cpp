// Credential entries, the profile cache, the lock file and the start-up
// restore: everything the session keeps between runs.
#include <gtest/gtest.h>

#include <fstream>

#include "cloud_fixture.h"
#include "cloudqel/auth_lock.h"
#include "cloudqel/credentials.h"
#include "support/json_store.h"

namespace zoz::cloudqel {
namespace {

using platform::MemorySecretStore;

// Tests what the session keeps between runs, from the pieces up to the whole: cookie and token
// texts, credential entries in a secret store held in memory, the profile cache file and the lock
// file, and last a cloud state restored from them. The restore tests fill the store and the data
// folder first and call fixture.restore() afterwards, because the state is built from what is
// there at that moment. Store failures are scripted, so the fallbacks can be followed step by
// step.
const char* kCookie = "UID=1_A; CID=abc; SEID=s3; KID=k9";

// Names are matched with their case, so "uid" does not count as UID. Order, other cookies and
// blanks around names and values do not matter, but a name without "=" or with an empty value
// fails the whole text.
TEST(CookieCheckTest, NeedsAllFourSessionCookiesWithValues) {
  struct Case {
    const char* cookie;
    bool accepted;
  };
  for (const Case& c :
       {Case{kCookie, true}, Case{"KID=k; other=1;SEID=s ; CID = c ;UID= u", true},
        Case{"  UID=1;CID=2;SEID=3;KID=4;", true}, Case{"uid=1; CID=2; SEID=3; KID=4", false},
        Case{"UID=; CID=2; SEID=3; KID=4", false}, Case{"UID=1; CID=2; SEID=3", false},
        Case{"UID; CID=2; SEID=3; KID=4", false}, Case{"", false}}) {
    EXPECT_EQ(has_session_cookies(c.cookie), c.accepted) << c.cookie;
  }
}

// Two forms are read: an object, whose unknown keys are ignored, and an array of exactly three
// values in member order. The expiry must be a non-negative integer, not a text or a fraction. A
// repeated key is refused instead of letting the last one win, and so is text after the value.
TEST(TokenStateTest, ReadsTheStoredFormsAndRefusesOthers) {
  struct Case {
    const char* text;
    bool valid;
  };
  for (const Case& c : {
           Case{R"({"access_token":"a","refresh_token":"r","expires_at":5})", true},
           Case{R"({"expires_at":5,"refresh_token":"r","access_token":"a","extra":[1]})", true},
           Case{R"(  ["a","r",5]  )", true},
           Case{R"({})", false},
           Case{R"(12)", false},
           Case{R"({"access_token":"a","refresh_token":"r"})", false},
           Case{R"({"access_token":"a","refresh_token":"r","expires_at":-1})", false},
           Case{R"({"access_token":"a","refresh_token":"r","expires_at":1.5})", false},
           Case{R"({"access_token":"a","refresh_token":"r","expires_at":"5"})", false},
           Case{R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_at":5})",
                false},
           Case{R"({"access_token":"a","refresh_token":"r","expires_at":5} x)", false},
           Case{R"(["a","r"])", false},
       }) {
    EXPECT_EQ(parse_token_state(c.text).has_value(), c.valid) << c.text;
  }
  // The quote inside the access token checks that writing escapes it and that reading restores it.
  TokenState token{"a\"b", "r", 1700000000};
  EXPECT_EQ(serialize_token_state(token),
            R"({"access_token":"a\"b","refresh_token":"r","expires_at":1700000000})");
  EXPECT_EQ(parse_token_state(serialize_token_state(token)), token);
}

// An entry that was never written reads as absent, not as an error, and deleting it succeeds.
TEST(CredentialsTest, EntriesReadWriteAndDelete) {
  MemorySecretStore store;
  EXPECT_EQ(*read_credential(store, kTokenStateEntry), std::nullopt);
  EXPECT_TRUE(delete_credential(store, kTokenStateEntry));
  ASSERT_TRUE(write_credential(store, kAccountCookieEntry, kCookie));
  EXPECT_EQ(*read_credential(store, kAccountCookieEntry), kCookie);
  // An empty value can be written but reads back as absent, so callers need not tell the two
  // apart.
  ASSERT_TRUE(write_credential(store, kRefreshTokenEntry, ""));
  EXPECT_EQ(*read_credential(store, kRefreshTokenEntry), std::nullopt);
  EXPECT_EQ(credential_target_name(kTokenStateEntry),
            "com.zoziveded.desktop/qel-oauth-token-state");

  // Written directly to the store, since these bytes are not valid UTF-8 text. The store itself
  // does not fail, which is why the message carries error number 0.
  ASSERT_TRUE(store.write(kTokenStateEntry, "\xFF\xFE"));
  auto bad = read_credential(store, kTokenStateEntry);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "secure_storage_unavailable");
  EXPECT_EQ(bad.error().message, "Secret Service 读取失败（错误码 0）");

  // The number scripted here comes back in the message, so the store's own error code is passed
  // through.
  store.fail(MemorySecretStore::Operation::write, "", 5);
  auto refused = write_credential(store, kTokenStateEntry, "x");
  EXPECT_EQ(refused.error().message, "Secret Service 保存失败（错误码 5）");
  EXPECT_TRUE(refused.error().retryable);
  store.fail(MemorySecretStore::Operation::remove, kAccountCookieEntry, 7);
  EXPECT_EQ(delete_credential(store, kAccountCookieEntry).error().message,
            "Secret Service 删除失败（错误码 7）");
}

// The refresh token has two sources: the one inside a usable token state comes first, and the
// separate entry is the fallback. The steps below change the token state and watch which of them
// is returned.
TEST(CredentialsTest, TokenAndRefreshTokenLoading) {
  MemorySecretStore store;
  EXPECT_EQ(*load_token_state(store), std::nullopt);
  EXPECT_EQ(*load_refresh_token(store), std::nullopt);

  // The blanks around the value must survive: it is handed back as stored, not trimmed.
  ASSERT_TRUE(store.write(kRefreshTokenEntry, " only-refresh "));
  EXPECT_EQ(*load_refresh_token(store), " only-refresh ");

  // A blank access token makes the whole state count as absent, so its refresh token "r" is passed
  // over and the separate entry is still returned.
  ASSERT_TRUE(
      store.write(kTokenStateEntry, R"({"access_token":"  ","refresh_token":"r","expires_at":1})"));
  EXPECT_EQ(*load_token_state(store), std::nullopt);
  EXPECT_EQ(*load_refresh_token(store), " only-refresh ");

  ASSERT_TRUE(
      store.write(kTokenStateEntry, R"({"access_token":"a","refresh_token":"r2","expires_at":1})"));
  EXPECT_EQ(load_token_state(store)->value().refresh_token, "r2");
  EXPECT_EQ(*load_refresh_token(store), "r2");

  // Text that cannot be read as a token state is an error, unlike a missing entry, so damaged data
  // is not mistaken for being signed out.
  ASSERT_TRUE(store.write(kTokenStateEntry, "{}"));
  auto invalid = load_token_state(store);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().code, "cloud_token_state_invalid");
  EXPECT_EQ(invalid.error().message, "Qel 本机登录状态无法读取，请稍后重试");
}

// The folder does not exist at first: loading then gives nothing, and saving creates both levels.
// Avatars that are not set are written as null, so the file always has the same five members.
TEST(ProfileCacheTest, SavesAndLoadsTheProfileSilently) {
  testing::TempDir dir;
  auto folder = dir.path() / "not" / "yet";
  EXPECT_EQ(load_profile_cache(folder), std::nullopt);
  UserProfile profile{"123", "名字", "https://s", std::nullopt, "https://l"};
  ASSERT_TRUE(save_profile_cache(folder, profile));
  auto text = support::read_file_if_exists(profile_cache_path(folder));
  EXPECT_EQ(
      **text,
      R"({"userId":"123","userName":"名字","avatarSmallUrl":"https://s","avatarMediumUrl":null,"avatarLargeUrl":"https://l"})");
  EXPECT_EQ(load_profile_cache(folder), profile);

  struct Case {
    const char* content;
    bool loads;
  };
  // Missing avatars are fine and an array in member order is read too. A number for an id or an
  // avatar, a repeated key or plain text makes the load come back empty, without an error to
  // handle.
  for (const Case& c :
       {Case{R"({"userId":"1","userName":"n"})", true},
        Case{R"(["1","n",null,"https://m",null])", true},
        Case{R"({"userId":1,"userName":"n"})", false},
        Case{R"({"userId":"1","userName":"n","avatarSmallUrl":3})", false}, Case{"not json", false},
        Case{R"({"userId":"1","userId":"2","userName":"n"})", false}}) {
    ASSERT_TRUE(support::write_file_direct(profile_cache_path(folder), c.content));
    EXPECT_EQ(load_profile_cache(folder).has_value(), c.loads) << c.content;
  }
  remove_profile_cache(folder);
  // The second call finds no file and must pass quietly.
  remove_profile_cache(folder);
  EXPECT_FALSE(std::filesystem::exists(profile_cache_path(folder)));
}

// The second attempt comes from the same process and is still refused, so the lock cannot be taken
// twice by one program either.
TEST(AuthLockTest, OneHolderAtATimeAndTheFileIsLeftAlone) {
  testing::TempDir dir;
  auto folder = dir.path() / "fresh";
  auto first = acquire_auth_file_lock(folder);
  ASSERT_TRUE(first);
  // Written while the lock is held, so the last read can show that taking the lock again does not
  // empty or replace the file.
  ASSERT_TRUE(support::write_file_direct(folder / kAuthLockFile, "keep me"));
  auto second = acquire_auth_file_lock(folder);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, "cloud_auth_in_use");
  EXPECT_EQ(second.error().message,
            "另一个 Qel 测试包正在使用登录状态，请关闭另一个包后再试；播放器不会重复扫码登录");
  EXPECT_TRUE(second.error().retryable);
  first->release();
  // Each round's lock is given up when `again` goes out of scope; otherwise the second round would
  // be refused.
  for (int i = 0; i < 3; ++i) {
    auto again = acquire_auth_file_lock(folder);
    ASSERT_TRUE(again);
  }
  EXPECT_EQ(**support::read_file_if_exists(folder / kAuthLockFile), "keep me");

  // A plain file stands where a folder is needed, so the lock's folder cannot be created. That has
  // its own code, apart from the one for a lock that is in use.
  auto blocked = dir.path() / "file-in-the-way";
  ASSERT_TRUE(support::write_file_direct(blocked, "x"));
  auto no_folder = acquire_auth_file_lock(blocked / "sub");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().code, "cloud_auth_lock_unavailable");
  EXPECT_EQ(no_folder.error().message, "Qel 登录协调目录无法创建，请稍后重试");
}

using testing::SessionView;

// GoogleTest builds a new object for each test, so every test starts with its own fixture and
// nothing stored by another.
class RestoreTest : public ::testing::Test {
 protected:
  SessionView session(CloudState& state) { return testing::view(state); }
  // The result is dropped on purpose; a failed write would show up in the checks on the restored
  // state.
  void write(std::string_view entry, std::string_view value) {
    (void)fixture.store.write(entry, value);
  }

  testing::CloudFixture fixture;
};

// The empty request log shows that starting up reads only local data and does not contact the
// service.
TEST_F(RestoreTest, NothingStoredStartsSignedOut) {
  auto state = fixture.restore();
  SessionView s = session(*state);
  EXPECT_EQ(s.login_state, CloudLoginState{});
  EXPECT_FALSE(s.token || s.account_cookie || s.profile || s.pending_login);
  EXPECT_TRUE(fixture.cloud.requests().empty());
}

// The expiry is not judged at start-up: the token is kept as stored and the state is signed in.
// The cached profile is shown along with it.
TEST_F(RestoreTest, AnExpiredTokenStillStartsSignedIn) {
  TokenState token{"a", "r", 10};
  write(kTokenStateEntry, serialize_token_state(token));
  UserProfile profile{"7", "n", std::nullopt, std::nullopt, std::nullopt};
  ASSERT_TRUE(save_profile_cache(*fixture.environment().data_dir, profile));
  auto state = fixture.restore();
  SessionView s = session(*state);
  EXPECT_EQ(s.token, token);
  EXPECT_EQ(s.login_state.state, kSignedIn);
  EXPECT_EQ(s.login_state.profile, profile);
  EXPECT_EQ(s.login_state.message, "Qel 开放平台登录状态已保留");
}

// The blank access token leaves no token, but the separate refresh token is enough to count as
// signed in. The message differs from the one for a kept token, since the login is still to be
// checked when the cloud is opened.
TEST_F(RestoreTest, TheRefreshTokenAloneSignsInWithoutAToken) {
  write(kTokenStateEntry, R"({"access_token":" ","refresh_token":"r","expires_at":99})");
  write(kRefreshTokenEntry, "r");
  // KID is missing, so the stored text fails the cookie check and is not loaded.
  write(kAccountCookieEntry, "UID=1; CID=2; SEID=3");
  auto state = fixture.restore();
  SessionView s = session(*state);
  EXPECT_FALSE(s.token);
  EXPECT_FALSE(s.account_cookie);
  EXPECT_EQ(s.login_state.state, kSignedIn);
  EXPECT_EQ(s.login_state.profile, std::nullopt);
  EXPECT_EQ(s.login_state.message, "Qel 本机登录状态已保留，进入云端时按需校验");
}

// A valid cookie alone does not sign in. The profile is loaded into the session but withheld from
// the login state, which would otherwise show a user while signed out.
TEST_F(RestoreTest, SignedOutKeepsTheCachedProfileOutOfTheLoginState) {
  UserProfile profile{"7", "n", std::nullopt, std::nullopt, std::nullopt};
  ASSERT_TRUE(save_profile_cache(*fixture.environment().data_dir, profile));
  write(kAccountCookieEntry, kCookie);
  auto state = fixture.restore();
  SessionView s = session(*state);
  EXPECT_EQ(s.login_state.state, kSignedOut);
  EXPECT_EQ(s.login_state.profile, std::nullopt);
  EXPECT_EQ(s.profile, profile);
  EXPECT_EQ(s.account_cookie, kCookie);
}

// The stored token would sign in if it could be read. The failed read is treated like an empty
// store, so start-up goes on.
TEST_F(RestoreTest, AnUnreachableStoreStartsSignedOutWithoutError) {
  write(kTokenStateEntry, serialize_token_state({"a", "r", 99}));
  fixture.store.fail(MemorySecretStore::Operation::read, "", 2);
  auto state = fixture.restore();
  EXPECT_EQ(session(*state).login_state.state, kSignedOut);
}

// Walks through the order of sources: a valid stored cookie first, then the copy in memory, then
// nothing. A stored cookie that is used also replaces the copy in memory.
TEST_F(RestoreTest, TheStoredCookieWinsOverTheOneInMemory) {
  auto state = fixture.restore();
  (*lock_cloud_state(*state))->account_cookie = "UID=m; CID=m; SEID=m; KID=m";
  write(kAccountCookieEntry, kCookie);
  EXPECT_EQ(*load_account_cookie(*state), kCookie);
  EXPECT_EQ(session(*state).account_cookie, kCookie);

  // This fails the cookie check, so the copy left in memory by the load above is returned.
  write(kAccountCookieEntry, "broken");
  EXPECT_EQ(*load_account_cookie(*state), kCookie);
  // A failed read falls back to memory in the same way and is not reported.
  fixture.store.fail(MemorySecretStore::Operation::read, kAccountCookieEntry, 3);
  EXPECT_EQ(*load_account_cookie(*state), kCookie);
  (*lock_cloud_state(*state))->account_cookie.reset();
  // With the store still failing and the memory emptied, the result is an absent cookie, not an
  // error.
  EXPECT_EQ(*load_account_cookie(*state), std::nullopt);
}

// A poisoned session gives an error the caller may retry instead of access to its data.
// load_account_cookie passes that error on, although it swallows failures of the store.
TEST_F(RestoreTest, APoisonedSessionIsUnavailable) {
  auto state = fixture.restore();
  state->session.poison();
  auto locked = lock_cloud_state(*state);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().code, "cloud_state_unavailable");
  EXPECT_EQ(locked.error().message, "Qel 服务状态暂时不可用");
  EXPECT_TRUE(locked.error().retryable);
  EXPECT_EQ(load_account_cookie(*state).error().code, "cloud_state_unavailable");
}

}  // namespace
}  // namespace zoz::cloudqel
