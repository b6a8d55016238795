// A small HTTP/1.1 server for the browser bridge: one thread, non-blocking
// sockets, any number of kept-alive connections. A handler never holds the
// server: it gets the request and an exchange to answer later, from any
// thread. Each answer leaves in one write on a TCP_NODELAY socket; a
// client that goes away while its request is being worked on is noticed
// at once and its answer is discarded when it comes. Bodies that are long
// or open-ended go out through a stream with a bounded buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zoz::platform {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path, query and all
  std::string path;    // the target without its query or fragment, still escaped
  std::vector<std::pair<std::string, std::string>> query;  // decoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (any case); empty when there is none.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  std::optional<std::string> param(std::string_view name) const;
};

// A body that is produced while it is sent. Producers on other threads
// write into it; the server sends what is buffered as the client reads.
class HttpBodyStream {
 public:
  virtual ~HttpBodyStream() = default;
  // Buffers `data` without waiting. False once the client has gone or the
  // stream is closed, or when the buffer would grow beyond its limit (the
  // connection is then closed: a client that reads nothing is dropped).
  virtual bool write(std::string data) = 0;
  // Waits until there is room in the buffer, then buffers `data`. False
  // once the client has gone or the stream is closed.
  virtual bool write_when_room(std::string data) = 0;
  // The body is complete.
  virtual void finish() = 0;
  virtual bool gone() const = 0;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A body of bytes, sent after `body`: a byte answer handed over as it is,
  // so that whoever answers copies nothing (the server's thread does).
  std::vector<std::uint8_t> bytes;
  // With `streamed`, the body comes through the stream the exchange hands
  // out instead: `stream_length` bytes, or chunked until finished.
  bool streamed = false;
  std::optional<std::uint64_t> stream_length;

  void set(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
  }
};

// One request waiting for its answer. Thread-safe; answering twice, or
// after the client has gone, does nothing.
class HttpExchange {
 public:
  virtual ~HttpExchange() = default;
  virtual void respond(HttpResponse response) = 0;
  // Answers with a streamed body and gives the stream to write it into.
  virtual std::shared_ptr<HttpBodyStream> respond_streamed(HttpResponse response) = 0;
  // True once the client closed its connection.
  virtual bool gone() const = 0;
};

using HttpHandler =
    std::function<void(HttpRequest request, std::shared_ptr<HttpExchange> exchange)>;

struct HttpServerLimits {
  std::size_t max_head = 64 * 1024;
  std::size_t max_body = 256 * 1024 * 1024;
  // A request must arrive whole within this many milliseconds of its first
  // byte.
  int request_deadline_ms = 30'000;
  // An idle kept-alive connection is closed after this many milliseconds.
  int idle_timeout_ms = 120'000;
  // A connection whose answer has waited this many milliseconds for the
  // client to take any of it is closed, and its stream's producer let go.
  int send_stall_ms = 120'000;
  // Connections beyond this close the oldest idle one.
  std::size_t max_connections = 1024;
  // Bytes a stream may hold before its producer waits.
  std::size_t stream_buffer = 1024 * 1024;
};

class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(HttpHandler handler, HttpServerLimits limits = {});
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // Binds 127.0.0.1 (port 0: a free one) and starts serving on a thread of
  // its own. The bound port, or nothing.
  std::optional<int> start(int port);
  // Closes every connection and ends the thread. Exchanges still held
  // answer into nothing.
  void stop();

  struct Loop;  // the implementation's

 private:
  std::shared_ptr<Loop> loop_;
};

// The reason phrase of a status code.
std::string_view http_reason(int status);

// The byte range a Range header asks of a body of `size` bytes: first and
// last byte, both included. `satisfiable` is false for a range that lies
// beyond the body (answer 416); `whole` is true when the header is absent,
// or asks for something other than one byte range (answer the whole body).
struct ByteRange {
  bool whole = true;
  bool satisfiable = true;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};
ByteRange parse_byte_range(std::string_view header, std::uint64_t size);

}  // namespace zoz::platform
