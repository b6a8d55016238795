// The QR-code login and the session commands against the cloud double,
// directly and through the dispatcher's table.
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "app/runtime_state.h"
#include "cloud_fixture.h"
#include "cloudqel/auth_lock.h"
#include "cloudqel/cloud_session.h"
#include "cloudqel/device_login.h"
#include "cloudqel/login_state.h"
#include "cloudqel/token_refresh.h"
#include "command/dispatcher.h"
#include "common/answer_recorder.h"
#include "platform/secret_store.h"
#include "support/json_store.h"

namespace zoz::cloudqel {
namespace {

using namespace std::chrono_literals;
using zoz::testing::kRefresh;

const std::string kDeviceCode = "/passport/open/authDeviceCode";
const std::string kStatus = "/qrcode/get/status/";
const std::string kExchange = "/passport/open/deviceCodeToToken";
const std::string kUserInfo = "/open-api/open/user/info";

class LoginTest : public ::testing::Test {
 protected:
  LoginTest() : state(fixture.restore()) {}

  CloudLoginState begin(bool force = false) {
    auto login = begin_qel_login(*state, force);
    EXPECT_TRUE(login) << login.error().code << " " << login.error().message;
    return login ? *login : CloudLoginState{};
  }
  CloudLoginState poll() {
    auto login = poll_qel_login(*state);
    EXPECT_TRUE(login) << login.error().code << " " << login.error().message;
    return login ? *login : CloudLoginState{};
  }
  std::filesystem::path data_dir() { return *fixture.environment().data_dir; }

  testing::CloudFixture fixture;
  std::unique_ptr<CloudState> state;
};

TEST_F(LoginTest, AConfirmedQrCodeSignsTheAccountIn) {
  CloudLoginState started = begin();
  EXPECT_EQ(started.state, kAuthorizing);
  EXPECT_EQ(started.retry_after_ms, 1500u);
  EXPECT_EQ(started.message, "请使用 Qel 客户端扫码，授权云端文件与播放能力");
  ASSERT_TRUE(started.qr_code_url);
  EXPECT_EQ(started.qr_code_url->rfind("https://qrcode.qel.invalid/scan?uid=", 0), 0u);

  auto device = fixture.cloud.requests_to(kDeviceCode);
  ASSERT_EQ(device.size(), 1u);
  EXPECT_EQ(device[0].param("client_id"), doubles::CloudDouble::kAppId);
  EXPECT_EQ(device[0].param("code_challenge_method"), "sha256");
  EXPECT_EQ(device[0].param("code_challenge").size(), 43u);
  // The lock file is held for the whole login.
  EXPECT_EQ(acquire_auth_file_lock(data_dir()).error().code, "cloud_auth_in_use");

  EXPECT_EQ(begin(), started);
  EXPECT_EQ(fixture.cloud.count(kDeviceCode), 1u);

  CloudLoginState waiting = poll();
  EXPECT_EQ(waiting.state, kAuthorizing);
  EXPECT_EQ(waiting.message, "等待扫码确认");
  EXPECT_EQ(waiting.qr_code_url, started.qr_code_url);
  fixture.cloud.set_qr_status(1);
  EXPECT_EQ(poll().message, "等待扫码确认");
  auto status = fixture.cloud.requests_to(kStatus);
  ASSERT_EQ(status.size(), 2u);
  // The signature holds "+", "/" and "=": sent percent-encoded byte by byte.
  EXPECT_NE(status[0].query.find("&sign=s%2B"), std::string::npos) << status[0].query;
  EXPECT_NE(status[0].query.find("%2F"), std::string::npos);
  EXPECT_NE(status[0].query.find("%3D"), std::string::npos);

  fixture.cloud.set_qr_status(2);
  CloudLoginState signed_in = poll();
  EXPECT_EQ(signed_in.state, kSignedIn);
  EXPECT_EQ(signed_in.message, "Qel 云端账号已连接，文件管理与播放能力已授权");
  ASSERT_TRUE(signed_in.profile);
  EXPECT_EQ(signed_in.profile->user_id, "20240101");
  EXPECT_EQ(signed_in.profile->avatar_small_url, "https://img.qel.invalid/face_s.png");
  EXPECT_EQ(signed_in.qr_code_url, std::nullopt);
  EXPECT_EQ(signed_in.retry_after_ms, std::nullopt);

  // The double checked the PKCE verifier against the challenge before it answered.
  auto exchange = fixture.cloud.requests_to(kExchange);
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_EQ(exchange[0].param("code_verifier").size(), 64u);
  auto stored = parse_token_state(*fixture.entry(kTokenStateEntry));
  ASSERT_TRUE(stored);
  EXPECT_EQ(fixture.cloud.requests_to(kUserInfo).at(0).header("Authorization"),
            "Bearer " + stored->access_token);
  EXPECT_EQ(*fixture.entry(kRefreshTokenEntry), stored->refresh_token);
  EXPECT_EQ(load_profile_cache(data_dir()), signed_in.profile);
  auto s = testing::view(*state);
  EXPECT_FALSE(s.pending_login || s.holds_lock_file);
  EXPECT_TRUE(acquire_auth_file_lock(data_dir()));

  // Polling after the end returns the state unchanged; so does a begin.
  EXPECT_EQ(poll(), signed_in);
  EXPECT_EQ(begin(), signed_in);
}

TEST_F(LoginTest, ExpiredAndCancelledCodesEndTheLogin) {
  struct Case {
    std::function<void(doubles::CloudDouble&)> script;
    const char* message;
  };
  for (const Case& c : {
           Case{[](auto& cloud) { cloud.set_qr_status(-1); }, "二维码已失效，请重新获取"},
           Case{[](auto& cloud) { cloud.set_qr_status(-2); }, "已取消 Qel 登录，请重新扫码"},
           // A top-level state of false ends it even when the code reads as confirmed.
           Case{[](auto& cloud) {
                  cloud.set_qr_status(2);
                  cloud.push_fault(
                      kStatus,
                      {doubles::DoubleAnswer::json({{"state", "0"}, {"data", {{"status", 2}}}}),
                       0ms, 1});
                },
                "二维码已失效，请重新获取"},
       }) {
    begin(true);
    c.script(fixture.cloud);
    CloudLoginState ended = poll();
    EXPECT_EQ(ended.state, kLoginError);
    EXPECT_EQ(ended.message, c.message);
    EXPECT_EQ(ended.retry_after_ms, std::nullopt);
    EXPECT_EQ(ended.qr_code_url, std::nullopt);
    EXPECT_FALSE(testing::view(*state).pending_login);
    EXPECT_TRUE(acquire_auth_file_lock(data_dir()));
    EXPECT_EQ(poll(), ended);
  }
  EXPECT_EQ(fixture.cloud.count(kExchange), 0u);
}

TEST_F(LoginTest, AStatusAnswerWithoutDataIsStillWaiting) {
  begin();
  fixture.cloud.push_fault(kStatus, {doubles::DoubleAnswer::json({{"state", 1}}), 0ms, 1});
  EXPECT_EQ(poll().message, "等待扫码确认");
  EXPECT_TRUE(testing::view(*state).pending_login);
}

TEST_F(LoginTest, ASlowStatusAnswerKeepsWaiting) {
  begin();
  fixture.cloud.set_delay(kStatus, 1000ms);
  CloudLoginState waiting = poll();
  EXPECT_EQ(waiting.state, kAuthorizing);
  EXPECT_EQ(waiting.message, "二维码仍在等待扫码确认");
  EXPECT_EQ(waiting.retry_after_ms, 1500u);
  EXPECT_TRUE(testing::view(*state).pending_login);
}

TEST_F(LoginTest, AFailedExchangeLeavesTheLoginPendingForTheNextPoll) {
  begin();
  fixture.cloud.set_qr_status(2);
  fixture.cloud.push_fault(kUserInfo,
                           {doubles::DoubleAnswer::json({{"message", "busy"}}, 500), 0ms, 3});
  auto failed = poll_qel_login(*state);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "cloud_request_failed");
  EXPECT_TRUE(testing::view(*state).pending_login);
  EXPECT_EQ(testing::view(*state).login_state.state, kAuthorizing);
  // Nothing stays locked on behalf of the failed sign-in ...
  EXPECT_FALSE(testing::view(*state).holds_lock_file);
  EXPECT_TRUE(acquire_auth_file_lock(data_dir()));
  // ... and while another process holds the lock, the retry waits for it.
  {
    auto other = acquire_auth_file_lock(data_dir());
    ASSERT_TRUE(other);
    auto refused = poll_qel_login(*state);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "cloud_auth_in_use");
  }
  auto status_queries = fixture.cloud.count(kStatus);
  // The retry asks the status again under the lock; the double's device
  // codes are exchanged once, so this one now reads as expired.
  CloudLoginState ended = poll();
  EXPECT_EQ(fixture.cloud.count(kStatus), status_queries + 1);
  EXPECT_EQ(ended.message, "二维码已失效，请重新获取");
  EXPECT_FALSE(testing::view(*state).holds_lock_file);
}

// Without a Secret Service the confirmed sign-in cannot keep its tokens. It
// lets go of the lock, so a restore in this process is not told that
// another program holds it.
TEST_F(LoginTest, ASignInWithoutASecretServiceLetsGoOfTheLock) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS",
           ("unix:path=" + (fixture.dir.path() / "no-bus").string()).c_str(), 1);
  platform::LibsecretStore no_service;
  auto environment = fixture.environment();
  environment.secrets = &no_service;
  state = std::make_unique<CloudState>(environment);
  restore_saved_cloud_session(*state);
  begin();
  fixture.cloud.set_qr_status(2);
  auto failed = poll_qel_login(*state);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "secure_storage_unavailable");
  EXPECT_FALSE(testing::view(*state).holds_lock_file);

  auto restored = restore_qel_session(*state);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().code, "secure_storage_unavailable") << restored.error().message;
  EXPECT_TRUE(acquire_auth_file_lock(data_dir()));
}

TEST_F(LoginTest, ForcedBeginReplacesThePendingLoginButKeepsASignedInToken) {
  begin();
  fixture.cloud.set_qr_status(2);
  poll();
  auto token = testing::view(*state).token;
  CloudLoginState fresh = begin(true);
  EXPECT_EQ(fresh.state, kAuthorizing);
  EXPECT_EQ(fixture.cloud.count(kDeviceCode), 2u);
  EXPECT_EQ(testing::view(*state).token, token);
}

TEST_F(LoginTest, ARefreshDuringThisProcesssOwnLoginGoesAhead) {
  fixture.store_signed_in(-10);
  state = fixture.restore();
  begin(true);
  auto access = ensure_cloud_access_token(*state, false);
  ASSERT_TRUE(access) << access.error().code;
  EXPECT_EQ(fixture.cloud.count(kRefresh), 1u);
  // The login keeps its lock and its QR code.
  EXPECT_TRUE(testing::view(*state).holds_lock_file);
  EXPECT_EQ(testing::view(*state).login_state.state, kAuthorizing);
}

TEST_F(LoginTest, SendingFailuresAndTheMissingSetting) {
  auto not_started = poll_qel_login(*state);
  EXPECT_EQ(not_started.error().code, "login_not_started");
  EXPECT_EQ(not_started.error().message, "请先生成 Qel 登录二维码");
  EXPECT_FALSE(not_started.error().retryable);

  ::unsetenv("ZOZIVEDED_OPEN_APP_ID");
  auto no_app = begin_qel_login(*state, false);
  ::setenv("ZOZIVEDED_OPEN_APP_ID", "  ", 1);
  auto blank_app = begin_qel_login(*state, false);
  ::setenv("ZOZIVEDED_OPEN_APP_ID", doubles::CloudDouble::kAppId, 1);
  for (auto* failed : {&no_app, &blank_app}) {
    ASSERT_FALSE(*failed);
    EXPECT_EQ(failed->error().code, "cloud_open_app_id_missing");
    EXPECT_NE(failed->error().message.find("ZOZIVEDED_OPEN_APP_ID"), std::string::npos);
  }
  EXPECT_TRUE(acquire_auth_file_lock(data_dir()));
  EXPECT_EQ(fixture.cloud.count(kDeviceCode), 0u);

  fixture.cloud.push_fault(
      kDeviceCode, {doubles::DoubleAnswer::json({{"state", 1}, {"data", {{"uid", "u"}}}}), 0ms, 1});
  auto partial = begin_qel_login(*state, false);
  EXPECT_EQ(partial.error().code, "missing_time");
  EXPECT_TRUE(acquire_auth_file_lock(data_dir()));

  fixture.cloud.stop();
  auto unreachable = begin_qel_login(*state, true);
  EXPECT_EQ(unreachable.error().code, "cloud_network_error");
  EXPECT_EQ(unreachable.error().message, "Qel 登录接口暂时不可用：网络请求失败");
  EXPECT_EQ(testing::view(*state).login_state.message, "正在生成新的 Qel 授权二维码");
  EXPECT_TRUE(acquire_auth_file_lock(data_dir()));
}

TEST(PkceTest, VerifierAndChallengeHaveTheirLengthsAndAlphabet) {
  auto first = make_pkce_pair();
  auto second = make_pkce_pair();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->verifier.size(), 64u);
  EXPECT_EQ(first->challenge.size(), 43u);
  EXPECT_NE(first->verifier, second->verifier);
  EXPECT_EQ(first->verifier.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(percent_encode_query_value("a+b/c=d~._-雨"), "a%2Bb%2Fc%3Dd~._-%E9%9B%A8");
  EXPECT_EQ(percent_encode_query_value(""), "");
}

class SessionCommandTest : public LoginTest {};

TEST_F(SessionCommandTest, RestoreReusesAFreshTokenWithAProfileWithoutAnyRequest) {
  fixture.store_signed_in(3600);
  ASSERT_TRUE(save_profile_cache(data_dir(), {"1", "n", {}, {}, {}}));
  state = fixture.restore();
  auto before = testing::view(*state).login_state;
  auto restored = restore_qel_session(*state);
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, before);
  EXPECT_TRUE(fixture.cloud.requests().empty());
}

TEST_F(SessionCommandTest, RestoreWithNothingToRestoreChangesNothing) {
  auto restored = restore_qel_session(*state);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->state, kSignedOut);
  EXPECT_TRUE(fixture.cloud.requests().empty());
}

TEST_F(SessionCommandTest, RestoreRenewsAnExpiredTokenAndLoadsTheProfile) {
  fixture.store_signed_in(-100);
  state = fixture.restore();
  auto restored = restore_qel_session(*state);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(restored->state, kSignedIn);
  EXPECT_EQ(restored->message, "Qel 开放平台登录状态已保留");
  EXPECT_EQ(fixture.cloud.count(kRefresh), 1u);
  EXPECT_EQ(fixture.cloud.count(kUserInfo), 1u);
  EXPECT_TRUE(load_profile_cache(data_dir()));
  EXPECT_EQ(testing::view(*state).token, parse_token_state(*fixture.entry(kTokenStateEntry)));
}

TEST_F(SessionCommandTest, RestoreUsesATokenAnotherProcessStored) {
  fixture.store_signed_in(-100);
  ASSERT_TRUE(save_profile_cache(data_dir(), {"1", "n", {}, {}, {}}));
  state = fixture.restore();
  auto other = fixture.store_signed_in(3600);
  (*state->listing_cache.lock())->emplace("root", CloudListingEntry{});
  auto restored = restore_qel_session(*state);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->state, kSignedIn);
  EXPECT_EQ(testing::view(*state).token, other);
  EXPECT_TRUE((*state->listing_cache.lock())->empty());
  EXPECT_TRUE(fixture.cloud.requests().empty());
}

TEST_F(SessionCommandTest, RestoreWithARefusedRefreshTokenAnswersTheSignedOutState) {
  fixture.store_signed_in(-100);
  fixture.cloud.refuse_refresh_tokens();
  state = fixture.restore();
  auto restored = restore_qel_session(*state);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->state, kLoginError);
  EXPECT_EQ(restored->error_code, "cloud_reauthorization_required");
  EXPECT_EQ(restored->message, "Qel 登录授权已失效，请重新扫码授权");
  EXPECT_FALSE(fixture.entry(kTokenStateEntry));
}

TEST_F(SessionCommandTest, RestoreWithAnExpiredAccessTokenAtTheServiceMarksIt) {
  fixture.store_signed_in(3600);
  fixture.cloud.expire_access_tokens();
  state = fixture.restore();
  auto restored = restore_qel_session(*state);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->state, kLoginError);
  EXPECT_EQ(restored->retry_after_ms, 1500u);
  EXPECT_EQ(restored->message, "Qel 开放平台授权需重新授权，云端文件与播放能力暂不可用");
  EXPECT_FALSE(testing::view(*state).token);
  EXPECT_TRUE(fixture.entry(kTokenStateEntry));
}

TEST_F(SessionCommandTest, LogoutClearsTheEntriesAndTheProfileCache) {
  fixture.store_signed_in(3600);
  ASSERT_TRUE(fixture.store.write(kAccountCookieEntry, "UID=1; CID=2; SEID=3; KID=4"));
  ASSERT_TRUE(save_profile_cache(data_dir(), {"1", "n", {}, {}, {}}));
  state = fixture.restore();
  auto out = logout_qel(*state);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, login_state_signed_out("已退出 Qel 账号"));
  EXPECT_TRUE(fixture.store.entries().empty());
  EXPECT_FALSE(std::filesystem::exists(profile_cache_path(data_dir())));
  auto s = testing::view(*state);
  EXPECT_FALSE(s.token || s.profile || s.account_cookie);
  EXPECT_TRUE(logout_qel(*state));
  EXPECT_TRUE(fixture.cloud.requests().empty());
}

// This process's own login already keeps other processes out: its restore
// and logout go ahead under that lock.
TEST_F(SessionCommandTest, RestoreAndLogoutDuringThisProcesssOwnLoginGoAhead) {
  CloudLoginState authorizing = begin();
  auto restore = restore_qel_session(*state);
  ASSERT_TRUE(restore) << restore.error().code;
  EXPECT_EQ(*restore, authorizing);
  EXPECT_TRUE(testing::view(*state).pending_login);
  EXPECT_EQ(acquire_auth_file_lock(data_dir()).error().code, "cloud_auth_in_use");

  auto out = logout_qel(*state);
  ASSERT_TRUE(out) << out.error().code;
  EXPECT_EQ(*out, login_state_signed_out("已退出 Qel 账号"));
  EXPECT_FALSE(testing::view(*state).pending_login || testing::view(*state).holds_lock_file);
  EXPECT_TRUE(acquire_auth_file_lock(data_dir()));
}

TEST_F(SessionCommandTest, LogoutKeepsWhatItDeletedBeforeAFailure) {
  fixture.store_signed_in(3600);
  state = fixture.restore();
  fixture.store.fail(platform::MemorySecretStore::Operation::remove, kTokenStateEntry, 4);
  auto out = logout_qel(*state);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, "secure_storage_unavailable");
  EXPECT_FALSE(fixture.entry(kRefreshTokenEntry));
  EXPECT_TRUE(fixture.entry(kTokenStateEntry));
  EXPECT_EQ(testing::view(*state).login_state.state, kSignedIn);
}

// The five rows of the table, called as a page calls them.
// The application state's cloud member takes the process's environment:
// the double's addresses, the in-memory store, the virtual clock.
class ProcessEnvironment {
 public:
  explicit ProcessEnvironment(testing::CloudFixture& fixture) {
    for (const auto& [name, value] : fixture.cloud.environment())
      ::setenv(name.c_str(), value.c_str(), 1);
    ::setenv("APPDATA", fixture.dir.path().c_str(), 1);
    platform::set_secret_store(&fixture.store);
    support::set_process_clock(&fixture.clock);
  }
  ~ProcessEnvironment() {
    platform::set_secret_store(nullptr);
    support::set_process_clock(nullptr);
  }
};

TEST(SessionTableTest, TheCommandsAnswerTheLoginStateWithAllSixKeys) {
  testing::CloudFixture fixture;
  ProcessEnvironment process(fixture);
  app::RuntimeState runtime;
  restore_saved_cloud_session(runtime.cloud);
  command::CommandDispatcher dispatcher(
      app::command_table(),
      command::CommandEnv{runtime.area_states(), nullptr, &support::TaskRuntime::shared()});
  auto session = testing::call(dispatcher, "get_qel_session", "{}");
  ASSERT_EQ(session.kind, testing::Answer::Kind::resolved);
  EXPECT_EQ(
      session.text,
      R"({"state":"signedOut","profile":null,"qrCodeUrl":null,"message":null,"errorCode":null,"retryAfterMs":null})");

  auto begun = testing::call(dispatcher, "begin_qel_login", R"({"forceRefresh":null})");
  ASSERT_EQ(begun.kind, testing::Answer::Kind::resolved) << begun.text;
  EXPECT_EQ(begun.json()["state"], "authorizing");
  EXPECT_EQ(begun.json()["retryAfterMs"], 1500);
  auto bad = testing::call(dispatcher, "begin_qel_login", R"({"forceRefresh":"yes"})");
  EXPECT_EQ(bad.kind, testing::Answer::Kind::rejected);
  EXPECT_NE(bad.text.find("invalid args `forceRefresh` for command `begin_qel_login`"),
            std::string::npos);

  fixture.cloud.set_qr_status(2);
  auto polled = testing::call(dispatcher, "poll_qel_login", "{}");
  ASSERT_EQ(polled.kind, testing::Answer::Kind::resolved) << polled.text;
  EXPECT_EQ(polled.json()["profile"]["userName"], "云端测试用户");
  EXPECT_EQ(testing::call(dispatcher, "get_qel_session", "{}").text, polled.text);
  EXPECT_EQ(testing::call(dispatcher, "restore_qel_session", "{}").text, polled.text);

  auto out = testing::call(dispatcher, "logout_qel", "{}");
  EXPECT_EQ(out.json()["message"], "已退出 Qel 账号");
  auto again = testing::call(dispatcher, "poll_qel_login", "{}");
  EXPECT_EQ(again.kind, testing::Answer::Kind::rejected);
  EXPECT_EQ(again.json()["code"], "login_not_started");
}

}  // namespace
}  // namespace zoz::cloudqel
