// The access token against the cloud double: reuse, refresh under the two
// locks, take-over of a token another process stored, sign-out on a refused
// refresh token.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "cloud_fixture.h"
#include "cloudqel/auth_lock.h"
#include "cloudqel/token_refresh.h"
#include "cloudqel/user_profile.h"

namespace zoz::cloudqel {
namespace {

using namespace std::chrono_literals;
using platform::MemorySecretStore;
using zoz::testing::kRefresh;

class TokenRefreshTest : public ::testing::Test {
 protected:
  // Reads the token as another process would find it in the store, not as the state holds it in
  // memory; empty when there is no entry.
  std::optional<TokenState> stored() {
    auto text = fixture.entry(kTokenStateEntry);
    return text ? parse_token_state(*text) : std::nullopt;
  }
  testing::CloudFixture fixture;
};

TEST_F(TokenRefreshTest, ATokenIsDueTwoMinutesBeforeItExpires) {
  // The boundary is inclusive: with 121 seconds left the token is reused without a request, with
  // 120 left it is refreshed.
  auto kept = fixture.store_signed_in(121);
  auto state = fixture.restore();
  EXPECT_EQ(*ensure_cloud_access_token(*state, false), kept.access_token);
  EXPECT_EQ(fixture.cloud.count(kRefresh), 0u);

  fixture.store_signed_in(120);
  // A state takes its token from the store when it is restored, so the changed lifetime needs a
  // new state.
  auto due = fixture.restore();
  auto renewed = ensure_cloud_access_token(*due, false);
  ASSERT_TRUE(renewed) << renewed.error().message;
  EXPECT_EQ(fixture.cloud.count(kRefresh), 1u);
  // After a refresh three places must agree: the token in memory, the stored token state and the
  // separate refresh token entry. If one lagged behind, a later start or another process could use
  // a spent refresh token.
  EXPECT_EQ(testing::view(*due).token->access_token, *renewed);
  EXPECT_EQ(stored()->access_token, *renewed);
  EXPECT_EQ(*fixture.entry(kRefreshTokenEntry), stored()->refresh_token);
  EXPECT_EQ(stored()->expires_at, fixture.now() + 7200);
  // A successful refresh leaves the login state alone.
  EXPECT_EQ(testing::view(*due).login_state.message, "Qel 本机登录状态已保留，进入云端时按需校验");
  // Both locks are released afterwards.
  EXPECT_TRUE(acquire_auth_file_lock(*fixture.environment().data_dir));
  // A successful try_lock takes the mutex, so it has to be given back on the next line.
  EXPECT_TRUE(due->auth_mutex.try_lock());
  due->auth_mutex.unlock();
}

TEST_F(TokenRefreshTest, ForceRefreshDoesNotTakeBackTheRejectedToken) {
  // An hour is left, so without force this token would simply be reused. Memory and store hold the
  // same token, which means the stored one is the rejected one and cannot be taken over; a request
  // is the only way on.
  auto token = fixture.store_signed_in(3600);
  auto state = fixture.restore();
  auto renewed = ensure_cloud_access_token(*state, true);
  ASSERT_TRUE(renewed);
  EXPECT_NE(*renewed, token.access_token);
  EXPECT_EQ(fixture.cloud.count(kRefresh), 1u);
}

TEST_F(TokenRefreshTest, ForceRefreshTakesOverATokenAnotherProcessStored) {
  fixture.store_signed_in(3600);
  auto state = fixture.restore();
  // Written after the restore, so the store is now ahead of the memory of this state. That
  // difference is what lets even a forced call adopt the stored token instead of spending a
  // refresh.
  auto other = fixture.store_signed_in(3600);
  EXPECT_EQ(*ensure_cloud_access_token(*state, true), other.access_token);
  EXPECT_EQ(fixture.cloud.count(kRefresh), 0u);
  EXPECT_EQ(testing::view(*state).token, other);
}

TEST_F(TokenRefreshTest, SignedInThroughTheRefreshTokenAloneRefreshesOnFirstUse) {
  auto tokens = fixture.cloud.issue_tokens();
  // Only the refresh token is stored. There is no access token and no expiry to judge, so the
  // first call has to refresh even without force.
  ASSERT_TRUE(fixture.store.write(kRefreshTokenEntry, tokens.refresh_token));
  auto state = fixture.restore();
  auto access = ensure_cloud_access_token(*state, false);
  ASSERT_TRUE(access);
  auto refresh = fixture.cloud.requests_to(kRefresh);
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(refresh[0].param("refresh_token"), tokens.refresh_token);
  EXPECT_EQ(refresh[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(refresh[0].header("User-Agent"), kBrowserUserAgent);
}

TEST_F(TokenRefreshTest, NoRefreshTokenAnywhereFailsAtOnce) {
  auto state = fixture.restore();
  // Kept for comparison: not being signed in is reported to the caller but must not turn the login
  // state into an error.
  auto before = testing::view(*state).login_state;
  auto held = acquire_auth_file_lock(*fixture.environment().data_dir);
  ASSERT_TRUE(held);  // a lock taken by the call would be refused: it takes none
  auto access = ensure_cloud_access_token(*state, false);
  ASSERT_FALSE(access);
  EXPECT_EQ(access.error().code, "cloud_not_signed_in");
  EXPECT_EQ(access.error().message, "请先登录 Qel zu账号");
  EXPECT_FALSE(access.error().retryable);
  EXPECT_EQ(testing::view(*state).login_state, before);
  EXPECT_TRUE(fixture.cloud.requests().empty());
}

TEST_F(TokenRefreshTest, ARefusedRefreshTokenSignsTheSessionOut) {
  // The service can refuse in two ways, by the double's own answer to a refused token and by a
  // bare HTTP 401. Both must end in the same sign-out.
  for (bool by_status : {false, true}) {
    fixture.store_signed_in(-10);
    if (by_status) {
      fixture.cloud.push_fault(kRefresh,
                               {doubles::DoubleAnswer::json({{"message", "no"}}, 401), 0ms, 1});
    } else {
      fixture.cloud.refuse_refresh_tokens();
    }
    // The profile cache and the account cookie are laid down before the restore so that the state
    // loads them; the checks below then show which of them the sign-out removes.
    ASSERT_TRUE(save_profile_cache(*fixture.environment().data_dir, {"1", "n", {}, {}, {}}));
    ASSERT_TRUE(fixture.store.write(kAccountCookieEntry, "UID=1; CID=2; SEID=3; KID=4"));
    auto state = fixture.restore();
    auto access = ensure_cloud_access_token(*state, false);
    ASSERT_FALSE(access);
    EXPECT_EQ(access.error().code, "cloud_reauthorization_required");
    EXPECT_EQ(access.error().message, "Qel 登录授权已失效，请重新扫码授权");
    EXPECT_FALSE(access.error().retryable);
    auto s = testing::view(*state);
    EXPECT_EQ(s.login_state.state, kLoginError);
    EXPECT_EQ(s.login_state.error_code, "cloud_reauthorization_required");
    EXPECT_EQ(s.login_state.retry_after_ms, std::nullopt);
    // Token and profile go, from memory and from disk, while the account cookie stays in both: it
    // does not depend on the refused authorisation.
    EXPECT_FALSE(s.token || s.profile);
    EXPECT_TRUE(s.account_cookie);
    EXPECT_FALSE(fixture.entry(kTokenStateEntry) || fixture.entry(kRefreshTokenEntry));
    EXPECT_TRUE(fixture.entry(kAccountCookieEntry));
    EXPECT_FALSE(load_profile_cache(*fixture.environment().data_dir));
    // Clears the refusal and the request log, so that the second pass meets only its own fault.
    fixture.cloud.reset();
  }
}

TEST_F(TokenRefreshTest, ANetworkFailureSignsNobodyOut) {
  auto token = fixture.store_signed_in(-10);
  auto state = fixture.restore();
  // With the double stopped the refresh gets no answer at all, which says nothing about whether
  // the refresh token is still good.
  fixture.cloud.stop();
  auto access = ensure_cloud_access_token(*state, false);
  ASSERT_FALSE(access);
  EXPECT_EQ(access.error().code, "cloud_network_error");
  // The message has the same wording as a lost login, so callers must tell the cases apart by the
  // code.
  EXPECT_EQ(access.error().message, "Qel 登录状态已失效，请重新授权：网络请求失败");
  // The expired token is kept in memory and in the store, because its refresh token is what a
  // later call needs to recover.
  EXPECT_EQ(testing::view(*state).token, token);
  EXPECT_EQ(testing::view(*state).login_state.state, kSignedIn);
  EXPECT_TRUE(fixture.entry(kTokenStateEntry));
}

TEST_F(TokenRefreshTest, AnExpiredAuthorisationKeepsTheAccountOnDisplay) {
  for (bool with_profile : {false, true}) {
    auto state = fixture.restore();
    // The lock is a temporary that ends with this statement, so it is no longer held when
    // mark_authorization_expired runs.
    if (with_profile) (*lock_cloud_state(*state))->profile = UserProfile{"1", "n", {}, {}, {}};
    auto marked = mark_authorization_expired(*state, "m");
    ASSERT_TRUE(marked);
    // With a profile the state stays signed in and only carries the error code, without a retry
    // delay. Without one there is no account to show, so it becomes a login error with a delay of
    // 1500 ms.
    EXPECT_EQ(marked->state, with_profile ? kSignedIn : kLoginError);
    EXPECT_EQ(marked->retry_after_ms,
              with_profile ? std::nullopt : std::optional<std::uint64_t>(1500));
    EXPECT_EQ(marked->error_code, "cloud_reauthorization_required");
    EXPECT_EQ(marked->profile.has_value(), with_profile);
  }
}

TEST_F(TokenRefreshTest, SavingFailsBeforeTheTokenChanges) {
  auto token = fixture.store_signed_in(-10);
  auto state = fixture.restore();
  // The refresh itself succeeds at the service; it is saving the new token state that fails.
  fixture.store.fail(MemorySecretStore::Operation::write, kTokenStateEntry, 9);
  auto access = ensure_cloud_access_token(*state, false);
  ASSERT_FALSE(access);
  EXPECT_EQ(access.error().code, "secure_storage_unavailable");
  // The store is written before memory changes. In the other order a failed write would leave this
  // process with a token that no other process and no later start could find.
  EXPECT_EQ(testing::view(*state).token, token);
  EXPECT_EQ(*fixture.entry(kRefreshTokenEntry), token.refresh_token);
}

TEST_F(TokenRefreshTest, AnotherHolderOfTheLockFileRefusesTheRefreshAtOnce) {
  fixture.store_signed_in(-10);
  auto state = fixture.restore();
  // Stands in for another process and must stay in scope during the call, since the lock lasts as
  // long as this object.
  auto held = acquire_auth_file_lock(*fixture.environment().data_dir);
  ASSERT_TRUE(held);
  auto access = ensure_cloud_access_token(*state, false);
  ASSERT_FALSE(access);
  // The call fails instead of waiting for the holder, and a busy lock leaves the user signed in.
  EXPECT_EQ(access.error().code, "cloud_auth_in_use");
  EXPECT_EQ(testing::view(*state).login_state.state, kSignedIn);
}

TEST(TokenResponseTest, ReadsTheTokenAnswer) {
  // The fallback is the refresh token that was just spent; it is used when the answer brings no
  // new one. The lifetime is in seconds and is not looked at for the error cases.
  struct Case {
    const char* body;
    std::optional<std::string> fallback;
    // Empty: success.
    std::string error;
    std::string refresh;
    std::uint64_t lifetime;
  };
  // A lifetime that is missing, negative, fractional or followed by other text becomes 7200, while
  // the string "+3600" is read as 3600. The blank tokens differ: a refresh token of one space is
  // taken as it is and does not trigger the fallback, but a blank access token counts as missing.
  for (const Case& c : {
           Case{R"({"data":{"access_token":"a","refresh_token":"r","expires_in":60}})",
                {},
                "",
                "r",
                60},
           Case{R"({"data":{"access_token":"a"}})", "spent", "", "spent", 7200},
           Case{R"({"data":{"access_token":"a","refresh_token":" "}})", "spent", "", " ", 7200},
           Case{R"({"data":{"access_token":"a","expires_in":"+3600"}})", "f", "", "f", 3600},
           Case{R"({"data":{"access_token":"a","expires_in":"3600s"}})", "f", "", "f", 7200},
           Case{R"({"data":{"access_token":"a","expires_in":-5}})", "f", "", "f", 7200},
           Case{R"({"data":{"access_token":"a","expires_in":1.5}})", "f", "", "f", 7200},
           Case{R"({"data":{"access_token":"a"}})", {}, "missing_refresh_token", "", 0},
           Case{R"({"data":{"access_token":" "}})", "f", "missing_access_token", "", 0},
           Case{R"({"data":[]})", "f", "missing_data", "", 0},
       }) {
    // With the clock at 1000, the first case expires at 1060 and a case with the default lifetime
    // at 8200.
    auto token = parse_token_response(*support::parse_json(c.body), c.fallback, 1000);
    if (!c.error.empty()) {
      ASSERT_FALSE(token) << c.body;
      EXPECT_EQ(token.error().code, c.error);
      continue;
    }
    ASSERT_TRUE(token) << c.body;
    EXPECT_EQ(token->refresh_token, c.refresh);
    EXPECT_EQ(token->expires_at, 1000 + c.lifetime) << c.body;
  }
  auto huge = parse_token_response(
      *support::parse_json(R"({"data":{"access_token":"a","expires_in":18446744073709551615}})"),
      "f", 1000);
  // The sum is capped at the maximum. Plain unsigned addition would wrap round to 999, and the new
  // token would look long expired.
  EXPECT_EQ(huge->expires_at, UINT64_MAX);
}

TEST(UserProfileTest, ReadsTheAccountAndItsAvatars) {
  // Each avatar size is resolved on its own. The small one has no scheme and gets https; the
  // medium one is plain http and the large one has no host, so both give way to their user_face
  // members.
  auto profile = parse_user_profile(*support::parse_json(
      R"({"data":{"user_id":123,"user_name":"n","face":{"face_s":"//cdn/s","face_m":"http://cdn/m","face_l":"https://"},
          "user_face_m":"https://cdn/m2","user_face_l":"https://cdn/l2"}})"));
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->user_id, "123");
  EXPECT_EQ(profile->avatar_small_url, "https://cdn/s");
  EXPECT_EQ(profile->avatar_medium_url, "https://cdn/m2");
  EXPECT_EQ(profile->avatar_large_url, "https://cdn/l2");
  // Without a face object the flat members are used directly. A relative path is no usable
  // address, and the avatar is left empty without failing the profile.
  auto flat = parse_user_profile(*support::parse_json(
      R"({"data":{"user_id":"9","user_name":"n","user_face_s":"https://s","user_face_m":"/rel"}})"));
  EXPECT_EQ(flat->avatar_small_url, "https://s");
  EXPECT_EQ(flat->avatar_medium_url, std::nullopt);
  // A name of blanks counts as missing. Unlike an avatar, the name and the id are required.
  EXPECT_EQ(parse_user_profile(*support::parse_json(R"({"data":{"user_id":"9","user_name":"  "}})"))
                .error()
                .code,
            "missing_user_name");
  EXPECT_EQ(
      parse_user_profile(*support::parse_json(R"({"data":{"user_name":"n"}})")).error().message,
      "Qel 响应缺少 user_id");
  EXPECT_EQ(parse_user_profile(*support::parse_json(R"({"data":"x"})")).error().code,
            "missing_data");
}

TEST(UserProfileTest, ClearingTheCachesEmptiesEachOneAndSkipsAPoisonedOne) {
  CloudState state(CloudEnvironment{});
  (*state.listing_cache.lock())->emplace("k", CloudListingEntry{});
  (*state.search_cache.lock())->emplace(CloudSearchCacheKey{}, CloudSearchEntry{});
  (*state.playback_source_cache.lock())->try_emplace("k");
  (*state.thumbnail_cache.lock())->try_emplace("k");
  // The two history caches share one entry type, so one loop can fill them and a later one can
  // check them.
  for (auto* cache : {&state.history_cache, &state.history_report_cache}) {
    (*cache->lock())->emplace("k", CloudCacheEntry{});
  }
  // Clearing must go on past a cache that is poisoned, or the others would keep data of the old
  // account. The contents of this one are not checked afterwards.
  state.search_cache.poison();
  clear_cloud_caches(state);
  EXPECT_TRUE((*state.listing_cache.lock())->empty());
  EXPECT_TRUE((*state.playback_source_cache.lock())->empty());
  EXPECT_TRUE((*state.thumbnail_cache.lock())->empty());
  for (auto* cache : {&state.history_cache, &state.history_report_cache}) {
    EXPECT_TRUE((*cache->lock())->empty());
  }
}

// Three tasks of this process need a token at the same moment while a
// second process (its own state, the same store and folder) refreshes too:
// one refresh request reaches the service and everybody ends with its token.
TEST_F(TokenRefreshTest, ConcurrentCallersInTwoProcessesRefreshOnce) {
  fixture.store_signed_in(-10);
  auto first = fixture.restore();
  auto second = fixture.restore();
  // Keeps the winner's request open long enough for the other callers to arrive while it is still
  // running.
  fixture.cloud.set_delay(kRefresh, 400ms);

  // Sized before the threads start, so each thread writes only its own element and the vector
  // never reallocates under them; no lock is needed.
  std::vector<support::CommandResult<std::string>> results(4, std::string());
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    // The index is captured by value because the loop goes on changing it. The captures by
    // reference hold because the threads are joined before the function ends.
    threads.emplace_back([&, i] { results[i] = ensure_cloud_access_token(*first, false); });
  }
  threads.emplace_back([&] { results[3] = ensure_cloud_access_token(*second, false); });
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(fixture.cloud.count(kRefresh), 1u);
  std::set<std::string> tokens;
  // Which process gets the lock file first is left to timing, so each result may be the token or
  // the refusal, and nothing else.
  for (auto& result : results) {
    if (result) {
      tokens.insert(*result);
    } else {
      // The process that lost the race for the lock file is told so, and
      // its next call takes the stored token over without a request.
      EXPECT_EQ(result.error().code, "cloud_auth_in_use");
    }
  }
  // These calls settle the race: the process that lost still has the expired token in memory and
  // picks up the stored one here.
  auto retry_first = ensure_cloud_access_token(*first, false);
  auto retry_second = ensure_cloud_access_token(*second, false);
  ASSERT_TRUE(retry_first && retry_second);
  tokens.insert(*retry_first);
  tokens.insert(*retry_second);
  // The set holds the tokens of the first round and of both retries, so a size of one means no
  // caller was ever given a different token.
  EXPECT_EQ(tokens.size(), 1u);
  EXPECT_EQ(*tokens.begin(), stored()->access_token);
  EXPECT_EQ(testing::view(*first).token, stored());
  EXPECT_EQ(testing::view(*second).token, stored());
  // Counted again after the retries, to show that catching up did not cost a second refresh.
  EXPECT_EQ(fixture.cloud.count(kRefresh), 1u);
}

}  // namespace
}  // namespace zoz::cloudqel
