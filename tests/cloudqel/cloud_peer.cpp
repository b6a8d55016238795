// A second process of the program for the cross-process tests: it restores
// the cloud session from the Secret Service and the application data folder
// ($APPDATA), waits for a line on its standard input, asks for an access
// token from several threads at once, waits for another line, asks once
// more, and prints one line per answer: "ok <SHA-256 of the token>" or
// "err <code>" (never a token).
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "cloudqel/cloud_state.h"
#include "cloudqel/token_refresh.h"
#include "support/hash.h"

namespace {

std::string describe(const zoz::support::CommandResult<std::string>& token) {
  return token ? "ok " + zoz::support::sha256_hex(*token) : "err " + token.error().code;
}

}  // namespace

int main() {
  const char* count = std::getenv("ZOZ_PEER_CALLS");
  int calls = count != nullptr ? std::atoi(count) : 1;
  zoz::cloudqel::CloudState state;
  zoz::cloudqel::restore_saved_cloud_session(state);
  std::cout << "ready" << std::endl;
  std::string line;
  if (!std::getline(std::cin, line)) return 2;

  std::vector<std::string> answers(static_cast<std::size_t>(calls));
  std::vector<std::thread> threads;
  for (int i = 0; i < calls; ++i) {
    threads.emplace_back([&, i] {
      answers[static_cast<std::size_t>(i)] =
          describe(zoz::cloudqel::ensure_cloud_access_token(state, false));
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& answer : answers) std::cout << answer << "\n";
  std::cout.flush();
  if (!std::getline(std::cin, line)) return 2;
  std::cout << "final " << describe(zoz::cloudqel::ensure_cloud_access_token(state, false))
            << std::endl;
  return 0;
}
