// A loopback HTTP server for the core's network tests: serves the fixture
// folder under /media/ and the process's scratch folder under /scratch/ (byte
// ranges included), the fixture folder again under /slow/ at about 12 KB/s
// after the first 48 KB, and under /broken/ only the first 64 KB of each
// file before the connection drops (resuming gets 503), answers /missing
// with 404, holds /stall requests
// without answering until released, and records every request's headers.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace core_test {

class LoopbackServer {
 public:
  struct Request {
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
  };

  LoopbackServer(const std::filesystem::path& media, const std::filesystem::path& scratch);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string url(const std::string& path) const;
  std::vector<Request> requests();
  int stalled_requests() const { return stalled_.load(); }
  void release_stalls() { release_ = true; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<Request> requests_;
  std::atomic<bool> release_{false};
  std::atomic<int> stalled_{0};
};

}  // namespace core_test
