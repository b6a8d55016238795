/*
 * Runs an HTTP server on its own thread and gives the core's tests predictable good and bad
 * network behaviour. Each request is first recorded under a lock and then passed on to the mounted
 * folders or the special routes. The stalling and slow routes poll a shared release flag, which is
 * never cleared once set, so a release also ends the throttling of later slow transfers. The
 * constructor binds the port before it starts the thread, so the address is known as soon as the
 * object exists.
 */
#include "loopback_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>

namespace core_test {

LoopbackServer::LoopbackServer(const std::filesystem::path& media,
                               const std::filesystem::path& scratch)
    : server_(std::make_unique<httplib::Server>()) {
  server_->set_mount_point("/media", media.string());
  server_->set_mount_point("/scratch", scratch.string());
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    Request r;
    r.path = req.path;
    for (const auto& [name, value] : req.headers) {
      // Header names are case-insensitive, so they are stored in lower case for lookup. If a name
      // repeats, the last value read replaces the earlier ones.
      std::string lower;
      for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers[lower] = value;
    }
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(r));
    // Unhandled lets normal routing go on; the handler only observes.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_->Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("not here", "text/plain");
  });
  server_->Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
    ++stalled_;
    // The limit frees the server's worker after 30 seconds even if no test releases it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!release_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    res.status = 503;
  });
  // The handlers run after the constructor has returned, so they capture a copy of the path rather
  // than the reference parameter.
  const std::filesystem::path slow_root = media;
  server_->Get("/slow/(.*)", [this, slow_root](const httplib::Request& req,
                                               httplib::Response& res) {
    // The content provider runs after this handler returns, so it shares ownership of the data.
    auto data = std::make_shared<std::string>();
    {
      std::ifstream in(slow_root / req.matches[1].str(), std::ios::binary);
      if (!in) {
        res.status = 404;
        return;
      }
      data->assign(std::istreambuf_iterator<char>(in), {});
    }
    res.set_content_provider(data->size(), "application/octet-stream",
                             [this, data](size_t offset, size_t length, httplib::DataSink& sink) {
                               constexpr size_t kFast = 48 * 1024;
                               constexpr size_t kChunk = 4096;
                               const size_t n = std::min(length, kChunk);
                               // The offset is the position in the file, so a range that starts
                               // beyond 48 KB is slow from its first chunk. Each 4096-byte chunk
                               // then waits about 300 ms.
                               if (offset >= kFast) {
                                 for (int i = 0; i < 30 && !release_; ++i) {
                                   std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                 }
                               }
                               return sink.write(data->data() + offset, n);
                             });
  });
  // Serves the first 64 KB of a fixture, then drops the connection; asking
  // again for the rest gets 503.
  server_->Get("/broken/(.*)", [slow_root](const httplib::Request& req, httplib::Response& res) {
    // An open range from byte 0 asks for the whole file and is served like a request without a
    // range.
    if (req.has_header("Range") && req.get_header_value("Range") != "bytes=0-") {
      res.status = 503;
      return;
    }
    auto data = std::make_shared<std::string>();
    {
      std::ifstream in(slow_root / req.matches[1].str(), std::ios::binary);
      if (!in) {
        res.status = 404;
        return;
      }
      data->assign(std::istreambuf_iterator<char>(in), {});
    }
    res.set_content_provider(
        data->size(), "application/octet-stream",
        [data](size_t offset, size_t length, httplib::DataSink& sink) {
          constexpr size_t kCut = 64 * 1024;
          // Returning false aborts the transfer although the full size was announced. A file of up
          // to 64 KB still arrives whole.
          if (offset >= kCut) return false;
          return sink.write(data->data() + offset, std::min({length, size_t{4096}, kCut - offset}));
        });
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind the loopback server");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits up to about a second for the server to start listening.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

LoopbackServer::~LoopbackServer() {
  // The flag must be set before the join, or a stalled handler could hold up the shutdown until
  // its time limit.
  release_ = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Returns a copy made under the lock, as server threads may still be adding requests.
std::vector<LoopbackServer::Request> LoopbackServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace core_test
