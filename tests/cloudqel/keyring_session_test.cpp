// The cloud session against a real Secret Service (run inside
// tests/platform/run_in_keyring_session.sh) and the cloud double: a restart
// restores the session without any request, logout clears the entries, and
// two processes that need a new token at the same moment refresh it once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <thread>

#include "cloudqel/cloud_session.h"
#include "cloudqel/cloud_state.h"
#include "cloudqel/credentials.h"
#include "cloudqel/device_login.h"
#include "cloudqel/token_refresh.h"
#include "common/temp_dir.h"
#include "doubles/cloud/cloud_double.h"
#include "platform/secret_store.h"
#include "support/clock.h"
#include "support/hash.h"

extern char** environ;

namespace zoz::cloudqel {
namespace {

using namespace std::chrono_literals;

const std::string kRefresh = "/passport/open/refreshToken";

class KeyringSessionTest : public ::testing::Test {
 protected:
  KeyringSessionTest() {
    cloud.start();
    for (const auto& [name, value] : cloud.environment()) ::setenv(name.c_str(), value.c_str(), 1);
    ::setenv("APPDATA", dir.path().c_str(), 1);
    for (auto entry : {kTokenStateEntry, kRefreshTokenEntry, kAccountCookieEntry}) {
      (void)keyring.remove(entry);
    }
  }

  CloudEnvironment environment(support::Clock* clock = nullptr) {
    CloudEnvironment env;  // the services from the variables set above
    env.secrets = &keyring;
    env.clock = clock;
    env.data_dir = dir.path() / "com.zoziveded.desktop";
    return env;
  }

  std::unique_ptr<CloudState> restore(support::Clock* clock = nullptr) {
    auto state = std::make_unique<CloudState>(environment(clock));
    restore_saved_cloud_session(*state);
    return state;
  }

  testing::TempDir dir;
  platform::LibsecretStore keyring;
  doubles::CloudDouble cloud;
};

TEST_F(KeyringSessionTest, ARestartRestoresTheSessionWithoutAnyRequest) {
  support::VirtualClock clock(true);
  {
    auto first = restore(&clock);
    ASSERT_TRUE(begin_qel_login(*first, false));
    cloud.set_qr_status(2);
    auto signed_in = poll_qel_login(*first);
    ASSERT_TRUE(signed_in) << signed_in.error().message;
    ASSERT_EQ(signed_in->state, kSignedIn);
  }
  std::size_t before = cloud.requests().size();
  auto second = restore(&clock);
  auto session = get_qel_session(*second);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->state, kSignedIn);
  ASSERT_TRUE(session->profile);
  EXPECT_EQ(session->profile->user_name, "云端测试用户");
  auto restored = restore_qel_session(*second);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->state, kSignedIn);
  EXPECT_EQ(cloud.requests().size(), before);

  auto out = logout_qel(*second);
  ASSERT_TRUE(out);
  for (auto entry : {kTokenStateEntry, kRefreshTokenEntry, kAccountCookieEntry}) {
    auto read = keyring.read(entry);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, std::nullopt) << entry;
  }
  EXPECT_EQ(get_qel_session(*restore(&clock))->state, kSignedOut);
}

struct Peer {
  pid_t pid = -1;
  FILE* input = nullptr;
  FILE* output = nullptr;
};

Peer spawn_peer(int calls) {
  int to_child[2];
  int from_child[2];
  EXPECT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  ::setenv("ZOZ_PEER_CALLS", std::to_string(calls).c_str(), 1);
  std::string program = ZOZ_CLOUD_PEER;
  char* argv[] = {program.data(), nullptr};
  Peer peer;
  EXPECT_EQ(posix_spawn(&peer.pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  peer.input = ::fdopen(to_child[1], "w");
  peer.output = ::fdopen(from_child[0], "r");
  return peer;
}

std::string read_line(FILE* from) {
  char buffer[256];
  if (std::fgets(buffer, sizeof buffer, from) == nullptr) return {};
  std::string line(buffer);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

TEST_F(KeyringSessionTest, TwoProcessesNeedingANewTokenRefreshItOnce) {
  auto tokens = cloud.issue_tokens();
  TokenState expired{tokens.access_token, tokens.refresh_token, 1000};
  ASSERT_TRUE(write_credential(keyring, kTokenStateEntry, serialize_token_state(expired)));
  ASSERT_TRUE(write_credential(keyring, kRefreshTokenEntry, tokens.refresh_token));
  cloud.set_delay(kRefresh, 800ms);

  Peer peer = spawn_peer(3);
  ASSERT_EQ(read_line(peer.output), "ready");
  auto state = restore();

  std::vector<support::CommandResult<std::string>> here(3, std::string());
  std::vector<std::thread> threads;
  std::fputs("go\n", peer.input);
  std::fflush(peer.input);
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] { here[i] = ensure_cloud_access_token(*state, false); });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::string> peer_lines;
  for (int i = 0; i < 3; ++i) peer_lines.push_back(read_line(peer.output));
  std::fputs("again\n", peer.input);
  std::fflush(peer.input);
  peer_lines.push_back(read_line(peer.output));
  std::fclose(peer.input);
  std::fclose(peer.output);
  int status = 0;
  ::waitpid(peer.pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  EXPECT_EQ(cloud.count(kRefresh), 1u);
  auto stored = load_token_state(keyring);
  ASSERT_TRUE(stored && *stored);
  std::string stored_hash = support::sha256_hex((*stored)->access_token);
  EXPECT_NE((*stored)->access_token, tokens.access_token);

  for (auto& answer : here) {
    if (answer) {
      EXPECT_EQ(support::sha256_hex(*answer), stored_hash);
    } else {
      EXPECT_EQ(answer.error().code, "cloud_auth_in_use");
    }
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(peer_lines[i] == "ok " + stored_hash || peer_lines[i] == "err cloud_auth_in_use")
        << peer_lines[i];
  }
  // Both processes end with the new token, still after one refresh only.
  EXPECT_EQ(peer_lines[3], "final ok " + stored_hash);
  auto again = ensure_cloud_access_token(*state, false);
  ASSERT_TRUE(again) << again.error().code;
  EXPECT_EQ(support::sha256_hex(*again), stored_hash);
  EXPECT_EQ(cloud.count(kRefresh), 1u);
}

}  // namespace
}  // namespace zoz::cloudqel
