/*
 * Runs an HTTP server on its own thread and copies what arrives into plain records. The port is
 * bound before the thread starts, so it is known to the caller at once.
 */
#include "doubles/common/double_server.h"

#include <stdexcept>

namespace zoz::doubles {

std::string loopback_base(int port) {
  return "http://127.0.0.1:" + std::to_string(port);
}

int serve_on_loopback(httplib::Server& server, std::thread& thread, const std::string& what) {
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error(what + " cannot bind 127.0.0.1");
  // The thread holds the server by reference, so the server must outlive it until stop_serving
  // joins.
  thread = std::thread([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return port;
}

void stop_serving(httplib::Server& server, std::thread& thread) {
  // A thread never started or already joined is not joinable, so a repeated stop does nothing.
  if (!thread.joinable()) return;
  server.stop();
  thread.join();
}

void record_basics(const httplib::Request& in, std::chrono::steady_clock::time_point started,
                   RequestRecord& out) {
  out.method = in.method;
  out.route = in.path;
  const std::size_t question = in.target.find('?');
  // A target of "/a?x=1" gives "x=1"; without "?" the query stays empty.
  if (question != std::string::npos) out.query = in.target.substr(question + 1);
  for (const auto& [name, value] : in.headers) out.headers.emplace_back(name, value);
  out.body = in.body;
  out.arrived = std::chrono::steady_clock::now();
  out.arrived_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(out.arrived - started).count();
}

}  // namespace zoz::doubles
