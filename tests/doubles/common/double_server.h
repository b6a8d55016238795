// The HTTP side every service double shares: a server on a free port of
// 127.0.0.1 with a thread of its own, and the parts of each request that
// every double records. For the doubles' own sources (it brings in the
// server library).
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

#include "doubles/common/double_script.h"

namespace zoz::doubles {

// "http://127.0.0.1:PORT".
std::string loopback_base(int port);

// Binds a free port of 127.0.0.1, listens on `thread` and returns the port
// once the server runs. Throws, naming `what` ("the TMDB double"), when no
// port can be bound.
int serve_on_loopback(httplib::Server& server, std::thread& thread, const std::string& what);
// Stops a server started with `serve_on_loopback` (nothing when it never
// ran).
void stop_serving(httplib::Server& server, std::thread& thread);

// Method, path, raw query, headers, body and arrival (against `started`).
void record_basics(const httplib::Request& in, std::chrono::steady_clock::time_point started,
                   RequestRecord& out);

}  // namespace zoz::doubles
