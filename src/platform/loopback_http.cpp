/*
 * Serves HTTP/1.x on the loopback address from one epoll thread that owns the connections. Bytes
 * go from read_from into a connection's buffer, parse cuts out one request and calls the handler
 * on that thread, and the answer comes back through the inbox to deliver and flush. Other threads
 * may answer too: they touch only the inbox lists or a Stream, each under its mutex, and then
 * signal the eventfd. Many steps can close a connection and destroy its Connection, so callers
 * look it up again before going on. Header lookup and byte-range parsing for handlers sit at the
 * end.
 */
#include "platform/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/embedded_assets.h"
#include "support/text.h"

namespace zoz::platform {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kStreamPull = 256 * 1024;
// Bytes read ahead of the request being answered (pipelined requests).
constexpr std::size_t kReadAheadWhileBusy = 64 * 1024;
// Both the longest epoll wait and the least time between two sweeps, so timeouts are noticed a
// little late rather than exactly on time.
constexpr int kTickMs = 500;

// Bytes the socket holds that its peer has not acknowledged yet.
int unsent_bytes(int fd) {
  int queued = 0;
  return ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : 0;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ASCII only and independent of the locale, which is what comparing header names needs.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether a comma-separated header value holds `token` (any case).
bool has_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    std::size_t comma = value.find(',');
    std::string_view part = trim_blanks(value.substr(0, comma));
    if (same_name(part, token)) return true;
    // With no comma left, the part just compared was the last one.
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// A query's pairs; '+' is a blank as forms write it. Pairs whose escapes
// are invalid are left out.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string part(query.substr(0, amp));
    // Done before the escapes are decoded, so a written %2B survives as a plus: "1+2%2B3" becomes
    // "1 2+3".
    for (char& c : part)
      if (c == '+') c = ' ';
    std::size_t equals = part.find('=');
    auto key = percent_decode(std::string_view(part).substr(0, equals));
    // A name without '=' counts as present with an empty value. "a=1&b&=x" gives (a, 1) and (b,
    // ""); the last pair is dropped for its empty name.
    auto value = equals == std::string::npos
                     ? std::optional<std::string>(std::string())
                     : percent_decode(std::string_view(part).substr(equals + 1));
    if (key && value && !key->empty()) pairs.emplace_back(std::move(*key), std::move(*value));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return pairs;
}

using Loop = LoopbackHttpServer::Loop;

// Decodes a chunked body starting at `at`: the offset just past it, 0 when
// it has not all arrived yet, nothing when it is malformed.
std::optional<std::size_t> read_chunked(std::string_view in, std::size_t at, std::string& body) {
  // The caller starts over from the first chunk whenever more bytes arrive, so anything decoded by
  // an earlier try is dropped. Example with at = 0: "4\r\nWiki\r\n0\r\n\r\n" puts "Wiki" in body
  // and returns 14.
  body.clear();
  for (;;) {
    std::size_t line_end = in.find("\r\n", at);
    // A size line still without its end after 1024 bytes counts as malformed, so the wait for it
    // is bounded.
    if (line_end == std::string_view::npos) return in.size() - at > 1024 ? std::nullopt
                                                                          : std::optional<std::size_t>(0);
    std::string_view size_text = in.substr(at, line_end - at);
    // Chunk extensions, from ';' on, are ignored.
    size_text = trim_blanks(size_text.substr(0, size_text.find(';')));
    // Fifteen hex digits are at most 60 bits, so neither the size nor size + 2 below can overflow
    // 64 bits.
    if (size_text.empty() || size_text.size() > 15) return std::nullopt;
    std::size_t size = 0;
    for (char c : size_text) {
      int digit = (c >= '0' && c <= '9')   ? c - '0'
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                           : -1;
      if (digit < 0) return std::nullopt;
      size = size * 16 + static_cast<std::size_t>(digit);
    }
    at = line_end + 2;
    if (size == 0) {
      // Trailers, if any, end with an empty line.
      for (;;) {
        std::size_t trailer_end = in.find("\r\n", at);
        if (trailer_end == std::string_view::npos) return 0;
        if (trailer_end == at) return at + 2;
        at = trailer_end + 2;
      }
    }
    // The chunk counts only once its data and the CRLF behind it are here. The subtraction cannot
    // wrap, since at is never past the end of the input.
    if (in.size() - at < size + 2) return 0;
    if (in.substr(at + size, 2) != "\r\n") return std::nullopt;
    body.append(in.substr(at, size));
    at += size + 2;
  }
}

// The body of a streamed answer: a queue between a producer on any thread and the loop, which
// drains it with take. The loop is held weakly, so a producer that keeps the stream does not keep
// the server's loop alive. The mutex guards the queue and both flags; wake and kill are called
// after it is released.
class Stream final : public HttpBodyStream {
 public:
  Stream(std::weak_ptr<Loop> loop, std::uint64_t connection, std::size_t limit)
      : loop_(std::move(loop)), connection_(connection), limit_(limit) {}

  bool write(std::string data) override;
  bool write_when_room(std::string data) override;
  void finish() override;
  bool gone() const override {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // The loop's side.
  std::string take(std::size_t most, bool& finished) {
    std::lock_guard lock(mutex_);
    std::string out;
    while (!chunks_.empty() && out.size() < most) {
      std::string& front = chunks_.front();
      std::size_t part = std::min(front.size(), most - out.size());
      // A front chunk that fits whole is moved instead of copied. Otherwise pieces are joined up
      // to the limit: with most at 256 KiB, chunks of 100 and 200 KiB yield 256 KiB and leave 44
      // KiB in front.
      if (out.empty() && part == front.size()) {
        out = std::move(front);
      } else {
        out.append(front, 0, part);
        front.erase(0, part);
      }
      if (front.empty()) chunks_.pop_front();
      buffered_ -= part;
    }
    // True only when the producer has finished and the queue is empty, so flush cannot end the
    // body with data still waiting.
    finished = finished_ && chunks_.empty();
    room_.notify_all();
    return out;
  }
  void close() {
    std::lock_guard lock(mutex_);
    // Waiting producers wake up and get false from write_when_room. Closing twice does no harm.
    closed_ = true;
    chunks_.clear();
    buffered_ = 0;
    room_.notify_all();
  }

 private:
  void wake();
  void kill();

  std::weak_ptr<Loop> loop_;
  const std::uint64_t connection_;
  // The amount buffered at which write gives up and write_when_room waits. One large piece may
  // exceed it.
  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::deque<std::string> chunks_;
  std::size_t buffered_ = 0;
  bool finished_ = false;
  bool closed_ = false;
};

// What other threads hand the loop.
struct Posted {
  std::uint64_t connection = 0;
  HttpResponse response;
  // Null for an answer whose body is in the response itself.
  std::shared_ptr<Stream> stream;
};

// The handler's handle for answering one request. It names the connection by id instead of
// pointing at it, so it may outlive the connection and be used from any thread.
class Exchange final : public HttpExchange {
 public:
  Exchange(std::weak_ptr<Loop> loop, std::uint64_t connection,
           std::shared_ptr<std::atomic<bool>> gone, std::size_t stream_buffer)
      : loop_(std::move(loop)),
        connection_(connection),
        gone_(std::move(gone)),
        stream_buffer_(stream_buffer) {}
  void respond(HttpResponse response) override;
  std::shared_ptr<HttpBodyStream> respond_streamed(HttpResponse response) override;
  bool gone() const override { return gone_->load(); }

 private:
  std::weak_ptr<Loop> loop_;
  const std::uint64_t connection_;
  // Shared with the Connection and set when that closes, so gone() needs no access to the loop's
  // maps.
  std::shared_ptr<std::atomic<bool>> gone_;
  const std::size_t stream_buffer_;
  // The first respond or respond_streamed takes this; later calls have no effect on the
  // connection.
  std::atomic<bool> answered_{false};
};

// State of one client, touched by the loop's thread only. It moves from reading (busy false) to
// answering (busy true) and back, or to close_after, which closes it once out has been sent.
struct Connection {
  int fd = -1;
  // Never reused, unlike the descriptor, so an answer that arrives after the close cannot reach a
  // newer connection that got the same descriptor.
  std::uint64_t id = 0;
  std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
  // Bytes received but not yet taken by parse; may hold pipelined requests behind the one being
  // answered.
  std::string in;
  bool busy = false;  // a request is with its handler or being sent
  bool keep_alive = true;
  bool head = false;
  bool continue_sent = false;
  bool close_after = false;
  std::string out;
  // How much of out has been sent. The bytes before it stay in place until all are gone, which
  // avoids shifting the buffer after each partial send.
  std::size_t out_at = 0;
  std::shared_ptr<Stream> stream;
  bool chunked = false;
  // Body bytes still owed under the announced Content-Length; meaningful only with
  // stream_has_length.
  std::uint64_t stream_left = 0;
  bool stream_has_length = false;
  // When the first byte of the pending request came, or -1 when no request is pending.
  std::int64_t request_started = -1;
  std::int64_t last_active = 0;
  // Since when the client has taken nothing of what the socket holds for
  // it, and how much that was.
  std::int64_t send_blocked = -1;
  int blocked_queue = 0;
  // The event mask epoll currently has, kept to skip needless epoll_ctl calls.
  std::uint32_t interest = 0;
};

}  // namespace

// Everything the loop's thread works with. Other threads call only post, wake, kill and signal;
// stop sets the flag under the same mutex as the lists.
struct LoopbackHttpServer::Loop : std::enable_shared_from_this<Loop> {
  HttpHandler handler;
  HttpServerLimits limits;
  int epoll_fd = -1;
  int wake_fd = -1;
  int listen_fd = -1;
  std::thread thread;

  // Guards the three lists below and stopping.
  std::mutex inbox_mutex;
  std::vector<Posted> inbox;
  std::vector<std::uint64_t> woken;
  std::vector<std::uint64_t> killed;
  bool stopping = false;

  // The loop thread's own.
  std::unordered_map<int, Connection> connections;
  std::unordered_map<std::uint64_t, int> by_id;
  std::uint64_t next_id = 1;
  // Ids of connections whose buffer may hold another request. flush fills it and run works it off.
  std::vector<std::uint64_t> to_parse;

  ~Loop() {
    // Runs once no thread or caller holds the Loop, so it also cleans up after a start that failed
    // halfway.
    if (epoll_fd >= 0) ::close(epoll_fd);
    if (wake_fd >= 0) ::close(wake_fd);
    if (listen_fd >= 0) ::close(listen_fd);
  }

  void signal() {
    // Adds one to the eventfd counter. Several signals before the loop wakes merge into one, which
    // is enough because drain_inbox takes all that is queued.
    std::uint64_t one = 1;
    ssize_t ignored = ::write(wake_fd, &one, sizeof one);
    (void)ignored;
  }
  void post(Posted posted) {
    {
      std::lock_guard lock(inbox_mutex);
      inbox.push_back(std::move(posted));
    }
    signal();
  }
  void wake(std::uint64_t id) {
    {
      std::lock_guard lock(inbox_mutex);
      woken.push_back(id);
    }
    signal();
  }
  void kill(std::uint64_t id) {
    {
      std::lock_guard lock(inbox_mutex);
      killed.push_back(id);
    }
    signal();
  }

  void run();
  void accept_all();
  void on_event(int fd, std::uint32_t events);
  void read_from(Connection& c);
  void parse(Connection& c);
  void refuse(Connection& c, int status);
  void deliver(Posted posted);
  void flush(Connection& c);
  void finish_response(Connection& c);
  void set_interest(Connection& c);
  void close_connection(int fd);
  void drain_inbox();
  void sweep();
};

namespace {

void Stream::wake() {
  if (auto loop = loop_.lock()) loop->wake(connection_);
}
void Stream::kill() {
  if (auto loop = loop_.lock()) loop->kill(connection_);
}

bool Stream::write(std::string data) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || finished_) return false;
    // A producer that does not wait loses the stream when the client falls behind. With a limit of
    // 100 and 80 buffered, a write of 30 closes it; a write of 150 into an empty buffer is still
    // accepted.
    if (buffered_ + data.size() > limit_ && buffered_ > 0) {
      closed_ = true;
      chunks_.clear();
      buffered_ = 0;
    } else {
      buffered_ += data.size();
      chunks_.push_back(std::move(data));
    }
  }
  // Asked outside the block above, because gone() locks the same non-recursive mutex. A closed
  // stream has the connection cut, since the body can no longer be completed.
  if (gone()) {
    kill();
    return false;
  }
  wake();
  return true;
}

bool Stream::write_when_room(std::string data) {
  {
    std::unique_lock lock(mutex_);
    // Waits until the buffer is below the limit, not until the piece fits: with a limit of 100 and
    // 90 buffered, a piece of 50 makes 140. Do not call it on the loop's thread, as the handler
    // is: the room it waits for is made by that same thread.
    room_.wait(lock, [&] { return closed_ || buffered_ < limit_; });
    if (closed_ || finished_) return false;
    buffered_ += data.size();
    chunks_.push_back(std::move(data));
  }
  wake();
  return true;
}

void Stream::finish() {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || finished_) return;
    // Chunks already queued are still sent; only then does take report the end.
    finished_ = true;
  }
  wake();
}

void Exchange::respond(HttpResponse response) {
  if (answered_.exchange(true)) return;
  response.streamed = false;
  // When the loop is gone the answer is dropped silently.
  if (auto loop = loop_.lock()) loop->post({connection_, std::move(response), nullptr});
}

std::shared_ptr<HttpBodyStream> Exchange::respond_streamed(HttpResponse response) {
  // Made before the checks so that the caller gets a usable object in each case. On a second
  // answer or a vanished loop it is already closed and its writes return false.
  auto stream = std::make_shared<Stream>(loop_, connection_, stream_buffer_);
  if (answered_.exchange(true)) {
    stream->close();
    return stream;
  }
  response.streamed = true;
  auto loop = loop_.lock();
  if (!loop) {
    stream->close();
    return stream;
  }
  // Posted before the caller can write, so the head is queued ahead of the first wake for this
  // body.
  loop->post({connection_, std::move(response), stream});
  return stream;
}

}  // namespace

void LoopbackHttpServer::Loop::set_interest(Connection& c) {
  // The registration is level-triggered: asking for an event that stays ready but is not acted on
  // would make epoll_wait return at once, again and again. That is why reading pauses when the
  // read-ahead is full, and writing is asked for only with bytes left to send.
  std::uint32_t wanted = EPOLLRDHUP;
  // While a request is being answered, read only a little ahead: the
  // peer's hang-up is still seen through EPOLLRDHUP.
  if (!c.busy || c.in.size() < kReadAheadWhileBusy) wanted |= EPOLLIN;
  if (c.out_at < c.out.size()) wanted |= EPOLLOUT;
  if (wanted == c.interest) return;
  epoll_event event{};
  event.events = wanted;
  event.data.fd = c.fd;
  epoll_ctl(epoll_fd, EPOLL_CTL_MOD, c.fd, &event);
  c.interest = wanted;
}

void LoopbackHttpServer::Loop::close_connection(int fd) {
  auto it = connections.find(fd);
  if (it == connections.end()) return;
  Connection& c = it->second;
  // Handlers and producers on other threads learn of the end here, and a producer blocked in
  // write_when_room is released. After the erase below, references to this Connection are
  // dangling.
  c.gone->store(true);
  if (c.stream) c.stream->close();
  epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  by_id.erase(c.id);
  connections.erase(it);
}

void LoopbackHttpServer::Loop::accept_all() {
  for (;;) {
    // The listening socket does not block, so this repeats until the backlog is empty.
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN, or out of descriptors: the backlog waits
    }
    if (connections.size() >= limits.max_connections) {
      // Make room by closing the connection idle the longest.
      int oldest = -1;
      std::int64_t oldest_at = 0;
      for (const auto& [other_fd, other] : connections) {
        // A connection with a request in progress or partly received is not given up for a new
        // one.
        if (other.busy || !other.in.empty()) continue;
        if (oldest < 0 || other.last_active < oldest_at) {
          oldest = other_fd;
          oldest_at = other.last_active;
        }
      }
      // None is idle: the newcomer is closed and the next one is tried.
      if (oldest < 0) {
        ::close(fd);
        continue;
      }
      close_connection(oldest);
    }
    int one = 1;
    // Small writes such as event chunks go out at once instead of waiting to be merged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Connection c;
    c.fd = fd;
    c.id = next_id++;
    c.last_active = now_ms();
    c.interest = EPOLLIN | EPOLLRDHUP;
    epoll_event event{};
    event.events = c.interest;
    event.data.fd = fd;
    // Registered before it enters the maps, so a failure needs nothing but closing the descriptor.
    if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0) {
      ::close(fd);
      continue;
    }
    by_id[c.id] = fd;
    connections.emplace(fd, std::move(c));
  }
}

void LoopbackHttpServer::Loop::read_from(Connection& c) {
  char buffer[kReadChunk];
  // A turn reads a bounded amount; the rest waits for the next turn.
  for (std::size_t turn = 0; turn < 16 * kReadChunk; turn += kReadChunk) {
    // Leaves further bytes in the kernel while a request is being answered, which slows down a
    // client that pipelines too much.
    if (c.busy && c.in.size() >= kReadAheadWhileBusy) return;
    ssize_t got = recv(c.fd, buffer, sizeof buffer, 0);
    if (got > 0) {
      if (c.in.empty() && !c.busy) c.request_started = now_ms();
      c.in.append(buffer, static_cast<std::size_t>(got));
      // Used by sweep and accept_all to tell which connections are idle.
      c.last_active = now_ms();
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // The peer closed (or failed): whatever it asked is dropped.
    close_connection(c.fd);
    return;
  }
}

// Answers with a short text and closes. The rest of the input is dropped, since after a bad head
// or body it is unknown where the next request begins. flush may destroy the connection, so
// callers return right away.
void LoopbackHttpServer::Loop::refuse(Connection& c, int status) {
  c.keep_alive = false;
  c.in.clear();
  std::string text = std::string(http_reason(status));
  c.out += "HTTP/1.1 " + std::to_string(status) + " " + text +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
  c.close_after = true;
  flush(c);
}

void LoopbackHttpServer::Loop::parse(Connection& c) {
  // One request at a time: the next waits in the buffer until this answer is done, which keeps
  // pipelined answers in order.
  if (c.busy || c.close_after) return;
  std::size_t end = c.in.find("\r\n\r\n");
  if (end == std::string::npos) {
    // Without this check a head that does not end would fill the buffer without bound.
    if (c.in.size() > limits.max_head) refuse(c, 431);
    return;
  }
  if (end > limits.max_head) return refuse(c, 431);
  // A view into c.in, valid only while that is unchanged. The request gets copies, so the erase
  // further down does not touch it.
  std::string_view head(c.in.data(), end);
  std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  std::size_t first_space = line.find(' ');
  // "GET /a?b HTTP/1.1" has its spaces at 3 and 8, which makes the target the 4 characters from 4
  // on. A third space ends up in the version, which then fails the check below.
  std::size_t second_space =
      first_space == std::string_view::npos ? first_space : line.find(' ', first_space + 1);
  if (second_space == std::string_view::npos) return refuse(c, 400);
  HttpRequest request;
  request.method = std::string(line.substr(0, first_space));
  request.target = std::string(line.substr(first_space + 1, second_space - first_space - 1));
  std::string_view version = line.substr(second_space + 1);
  if (request.method.empty() || request.target.empty() || !version.starts_with("HTTP/1."))
    return refuse(c, 400);
  bool http10 = version == "HTTP/1.0";
  std::string_view rest = line_end == std::string_view::npos ? std::string_view()
                                                             : head.substr(line_end + 2);
  while (!rest.empty()) {
    std::size_t next = rest.find("\r\n");
    std::string_view header = rest.substr(0, next);
    std::size_t colon = header.find(':');
    // A line without a colon, or with an empty name, makes the whole request bad.
    if (colon == std::string_view::npos || colon == 0) return refuse(c, 400);
    request.headers.emplace_back(std::string(header.substr(0, colon)),
                                 std::string(trim_blanks(header.substr(colon + 1))));
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 2);
  }
  // Length of head and body together once all has arrived; 0 means more bytes are needed.
  std::size_t whole = 0;
  if (request.has_header("Transfer-Encoding")) {
    // Transfer-Encoding decides the framing when present, and Content-Length is then not looked
    // at. Only plain chunked can be decoded here.
    if (!same_name(request.header("Transfer-Encoding"), "chunked")) return refuse(c, 501);
    std::optional<std::size_t> done = read_chunked(c.in, end + 4, request.body);
    if (!done) return refuse(c, 400);
    if (request.body.size() > limits.max_body) return refuse(c, 413);
    whole = *done;
  } else {
    std::uint64_t length = 0;
    if (request.has_header("Content-Length")) {
      auto parsed = support::parse_digits_u64(request.header("Content-Length"));
      if (!parsed) return refuse(c, 400);
      length = *parsed;
    }
    // Checked before the length enters the sum below, where a huge value could wrap around.
    if (length > limits.max_body) return refuse(c, 413);
    // With the head ending at 50 and a length of 10, the request is 64 bytes: 50, the 4 of the
    // blank line, and the body.
    whole = c.in.size() >= end + 4 + length ? end + 4 + static_cast<std::size_t>(length) : 0;
    if (whole != 0) request.body = c.in.substr(end + 4, static_cast<std::size_t>(length));
  }
  if (whole == 0) {
    // Chunk framing cannot make a body much larger than its limit.
    if (c.in.size() > end + 4 + limits.max_body + limits.max_body / 8 + 4096)
      return refuse(c, 413);
    request.body.clear();
    // The client may be holding its body back until told to go on. The flag keeps this to once per
    // request, although parse runs again as bytes arrive.
    if (!c.continue_sent && has_token(request.header("Expect"), "100-continue")) {
      c.continue_sent = true;
      c.out += "HTTP/1.1 100 Continue\r\n\r\n";
      flush(c);
    }
    return;
  }
  c.in.erase(0, whole);
  // What is left belongs to the next request, and its clock starts here.
  c.request_started = c.in.empty() ? -1 : now_ms();
  c.continue_sent = false;

  std::string connection = request.header("Connection");
  // HTTP/1.0 closes unless asked to stay open; later 1.x versions stay open unless asked to close.
  c.keep_alive = http10 ? has_token(connection, "keep-alive") : !has_token(connection, "close");
  c.head = request.method == "HEAD";
  // In "/a?x=1#y" the path is "/a" and the query is the 3 characters between '?' and '#'. The path
  // keeps its percent escapes.
  std::size_t query_at = request.target.find_first_of("?#");
  request.path = request.target.substr(0, query_at);
  if (query_at != std::string::npos && request.target[query_at] == '?') {
    std::size_t fragment = request.target.find('#', query_at);
    request.query = parse_query(std::string_view(request.target)
                                    .substr(query_at + 1, fragment == std::string::npos
                                                              ? std::string::npos
                                                              : fragment - query_at - 1));
  }
  // Set before the handler runs, because an answer given at once is delivered a few lines below
  // and clears it again.
  c.busy = true;
  auto exchange = std::make_shared<Exchange>(weak_from_this(), c.id, c.gone, limits.stream_buffer);
  // Copied because delivering the answer can close the connection and destroy c.
  int fd = c.fd;
  // Runs on the loop's thread, so a handler that takes long holds up the other connections. It can
  // keep the exchange and answer later from another thread.
  handler(std::move(request), std::move(exchange));
  // A handler that answered at once: send it now, not a turn later.
  drain_inbox();
  if (auto it = connections.find(fd); it != connections.end()) set_interest(it->second);
}

void LoopbackHttpServer::Loop::deliver(Posted posted) {
  auto id = by_id.find(posted.connection);
  // The client left before the answer was ready. Closing the stream tells its producer to stop.
  if (id == by_id.end()) {
    if (posted.stream) posted.stream->close();
    return;
  }
  Connection& c = connections.at(id->second);
  HttpResponse& response = posted.response;
  std::string& out = c.out;
  out += "HTTP/1.1 " + std::to_string(response.status) + " " +
         std::string(http_reason(response.status)) + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  if (!response.streamed) {
    // Both parts are sent, body first and then bytes. A HEAD request gets the same length but no
    // content.
    out +=
        "Content-Length: " + std::to_string(response.body.size() + response.bytes.size()) + "\r\n";
  } else if (response.stream_length) {
    out += "Content-Length: " + std::to_string(*response.stream_length) + "\r\n";
  } else if (!c.head) {
    // With no length known in advance, the chunk framing marks where the body ends.
    out += "Transfer-Encoding: chunked\r\n";
  }
  if (!c.keep_alive) out += "Connection: close\r\n";
  out += "\r\n";
  if (!response.streamed) {
    if (!c.head) {
      out.reserve(out.size() + response.body.size() + response.bytes.size());
      out += response.body;
      out.append(reinterpret_cast<const char*>(response.bytes.data()), response.bytes.size());
    }
    // Comes before flush, which closes the connection or queues the next request only when busy is
    // false.
    finish_response(c);
  } else if (c.head || (response.stream_length && *response.stream_length == 0)) {
    // No body is to be sent, so the producer is turned away at once.
    posted.stream->close();
    finish_response(c);
  } else {
    c.stream = std::move(posted.stream);
    c.chunked = !response.stream_length;
    c.stream_has_length = response.stream_length.has_value();
    c.stream_left = response.stream_length.value_or(0);
  }
  flush(c);
}

void LoopbackHttpServer::Loop::finish_response(Connection& c) {
  c.busy = false;
  c.stream.reset();
  c.last_active = now_ms();
  if (!c.keep_alive) c.close_after = true;
}

// Sends what is in out, then refills it from the stream, until the socket is full, the producer
// has nothing ready or the answer is complete. It may close the connection, so c must not be used
// afterwards without a new lookup.
void LoopbackHttpServer::Loop::flush(Connection& c) {
  int fd = c.fd;
  for (;;) {
    while (c.out_at < c.out.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE would end the
      // process by default.
      ssize_t sent = send(fd, c.out.data() + c.out_at, c.out.size() - c.out_at,
                          MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        c.out_at += static_cast<std::size_t>(sent);
        c.send_blocked = -1;
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Only the first blocked attempt sets the clock and the queue size; later ones must not
        // restart it, or sweep could not see a stall.
        if (c.send_blocked < 0) {
          c.send_blocked = now_ms();
          c.blocked_queue = unsent_bytes(fd);
        }
        set_interest(c);
        return;
      }
      close_connection(fd);
      return;
    }
    c.out.clear();
    c.out_at = 0;
    if (!c.stream) break;
    bool finished = false;
    std::size_t most = kStreamPull;
    // No more than the announced length is sent, even if the producer writes more: extra bytes
    // would be read as the start of the next answer.
    if (c.stream_has_length) most = static_cast<std::size_t>(std::min<std::uint64_t>(most, c.stream_left));
    std::string piece = c.stream->take(most, finished);
    if (!piece.empty()) {
      c.last_active = now_ms();
      if (c.chunked) {
        char size[24];
        // The size goes out in hex: a piece of 26 bytes is preceded by "1a".
        int n = std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        c.out.assign(size, static_cast<std::size_t>(n));
        c.out += piece;
        c.out += "\r\n";
      } else {
        c.stream_left -= piece.size();
        c.out = std::move(piece);
      }
      if (c.stream_has_length && c.stream_left == 0) {
        // The announced length is reached, with or without the producer's finish. The last piece
        // still waits in out and goes out on the next round, which then ends as the stream is
        // reset.
        c.stream->close();
        finish_response(c);
      }
      continue;
    }
    if (!finished) break;  // the producer wakes us with more
    if (c.chunked) {
      // The zero chunk that ends the body; it is sent on the next round of the loop.
      c.out = "0\r\n\r\n";
    } else if (c.stream_left > 0) {
      c.keep_alive = false;  // the body ended short: only a close says so
    }
    finish_response(c);
  }
  // Reached only with out fully sent, so closing here cuts nothing off.
  if (c.close_after && !c.busy) {
    close_connection(fd);
    return;
  }
  set_interest(c);
  // A request sent behind the one just answered.
  if (!c.busy && !c.in.empty()) to_parse.push_back(c.id);
}

void LoopbackHttpServer::Loop::drain_inbox() {
  for (;;) {
    std::vector<Posted> posted;
    std::vector<std::uint64_t> wake_ids, kill_ids;
    {
      std::lock_guard lock(inbox_mutex);
      posted.swap(inbox);
      wake_ids.swap(woken);
      kill_ids.swap(killed);
    }
    if (posted.empty() && wake_ids.empty() && kill_ids.empty()) return;
    for (auto& item : posted) deliver(std::move(item));
    for (std::uint64_t id : kill_ids) {
      if (auto it = by_id.find(id); it != by_id.end()) close_connection(it->second);
    }
    for (std::uint64_t id : wake_ids) {
      auto it = by_id.find(id);
      if (it == by_id.end()) continue;
      Connection& c = connections.at(it->second);
      // With bytes still unsent the socket is full, and EPOLLOUT will call flush, which then takes
      // the new data as well.
      if (c.stream && c.out_at >= c.out.size()) flush(c);
    }
  }
}

void LoopbackHttpServer::Loop::sweep() {
  std::int64_t now = now_ms();
  // Collected first, since closing erases from the map being walked.
  std::vector<int> expired;
  for (auto& [fd, c] : connections) {
    // A client that stopped reading an answer: nothing else would end it.
    // One that reads slowly empties the socket's queue a little at a time.
    if (c.send_blocked >= 0) {
      // Any shrinking counts as progress: a queue going from 900 to 700 bytes restarts the clock.
      // If it then stays at 700 for longer than send_stall_ms, the connection is closed.
      if (int queued = unsent_bytes(fd); queued < c.blocked_queue) {
        c.blocked_queue = queued;
        c.send_blocked = now;
      } else if (now - c.send_blocked > limits.send_stall_ms) {
        expired.push_back(fd);
        continue;
      }
    }
    // A handler may take as long as it needs; only a stalled client, above, ends a request being
    // answered.
    if (c.busy) continue;
    // Counted from request_started, which later bytes of the same request do not move, so sending
    // slowly does not buy more time.
    if (c.request_started >= 0 && now - c.request_started > limits.request_deadline_ms) {
      expired.push_back(fd);
    } else if (c.in.empty() && c.out.empty() && now - c.last_active > limits.idle_timeout_ms) {
      expired.push_back(fd);
    }
  }
  for (int fd : expired) close_connection(fd);
}

void LoopbackHttpServer::Loop::on_event(int fd, std::uint32_t events) {
  auto it = connections.find(fd);
  // An earlier event of the same batch may have closed it.
  if (it == connections.end()) return;
  Connection& c = it->second;
  if (events & (EPOLLERR | EPOLLHUP)) return close_connection(fd);
  if (events & (EPOLLIN | EPOLLRDHUP)) {
    read_from(c);
    it = connections.find(fd);
    if (it == connections.end()) return;
    // Reading was paused, so recv did not get to the end of the input. The hang-up would be
    // reported again at each wait, so the connection is closed now.
    if ((events & EPOLLRDHUP) && !(c.interest & EPOLLIN)) return close_connection(fd);
  }
  Connection& live = it->second;
  if (events & EPOLLOUT) {
    flush(live);
    // Looked up again after each step that may have closed the connection.
    it = connections.find(fd);
    if (it == connections.end()) return;
  }
  if (!it->second.busy) parse(it->second);
  it = connections.find(fd);
  if (it != connections.end()) set_interest(it->second);
}

void LoopbackHttpServer::Loop::run() {
  std::int64_t last_sweep = now_ms();
  epoll_event events[64];
  for (;;) {
    int count = epoll_wait(epoll_fd, events, 64, kTickMs);
    {
      std::lock_guard lock(inbox_mutex);
      if (stopping) break;
    }
    // A wait interrupted by a signal gives -1, and the batch is simply empty.
    for (int i = 0; i < count; ++i) {
      int fd = events[i].data.fd;
      if (fd == wake_fd) {
        std::uint64_t value = 0;
        // Resets the counter; unread, the eventfd would stay ready and keep the loop spinning.
        ssize_t ignored = ::read(wake_fd, &value, sizeof value);
        (void)ignored;
      } else if (fd == listen_fd) {
        accept_all();
      } else {
        on_event(fd, events[i].events);
      }
    }
    drain_inbox();
    // Pipelined requests are parsed from this list rather than inside flush. Calling parse there
    // would nest one level deeper for each request answered at once, since parse itself leads back
    // to flush.
    while (!to_parse.empty()) {
      std::vector<std::uint64_t> ids;
      ids.swap(to_parse);
      for (std::uint64_t id : ids) {
        auto it = by_id.find(id);
        if (it == by_id.end()) continue;
        int fd = it->second;
        parse(connections.at(fd));
        if (auto again = connections.find(fd); again != connections.end())
          set_interest(again->second);
      }
      drain_inbox();
    }
    if (std::int64_t now = now_ms(); now - last_sweep >= kTickMs) {
      last_sweep = now;
      sweep();
    }
  }
  // On the way out the connections are closed, which marks their exchanges gone and releases
  // producers waiting for room.
  std::vector<int> open;
  for (const auto& [fd, c] : connections) open.push_back(fd);
  for (int fd : open) close_connection(fd);
}

std::string HttpRequest::header(std::string_view name) const {
  // The first match wins. A missing header and an empty one look alike here; has_header tells them
  // apart.
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return value;
  return {};
}

bool HttpRequest::has_header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return true;
  return false;
}

std::optional<std::string> HttpRequest::param(std::string_view name) const {
  for (const auto& [key, value] : query)
    if (key == name) return value;
  return std::nullopt;
}

LoopbackHttpServer::LoopbackHttpServer(HttpHandler handler, HttpServerLimits limits)
    : loop_(std::make_shared<Loop>()) {
  loop_->handler = std::move(handler);
  loop_->limits = limits;
}

LoopbackHttpServer::~LoopbackHttpServer() { stop(); }

// Returns the port in use, or nothing on failure; descriptors opened by then stay in the Loop
// until its destructor closes them. Port 0 lets the system choose a free one.
std::optional<int> LoopbackHttpServer::start(int port) {
  Loop& loop = *loop_;
  loop.listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (loop.listen_fd < 0) return std::nullopt;
  int one = 1;
  // Lets the port be bound again while connections of an earlier run are still in TIME_WAIT.
  setsockopt(loop.listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(loop.listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(loop.listen_fd, SOMAXCONN) != 0)
    return std::nullopt;
  socklen_t length = sizeof address;
  // Reads back the address, as this is where a port chosen by the system becomes known.
  if (getsockname(loop.listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::nullopt;
  loop.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  loop.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (loop.epoll_fd < 0 || loop.wake_fd < 0) return std::nullopt;
  for (int fd : {loop.listen_fd, loop.wake_fd}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (epoll_ctl(loop.epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0) return std::nullopt;
  }
  // Started last, because run uses the descriptors without a lock. The thread holds its own
  // reference, so the Loop lives at least as long as run.
  loop.thread = std::thread([keep = loop_] { keep->run(); });
  return ntohs(address.sin_port);
}

// Does nothing if the thread was not started or has been joined already. It must not be called
// from a handler, as the loop's thread would then wait for itself.
void LoopbackHttpServer::stop() {
  if (!loop_->thread.joinable()) return;
  {
    std::lock_guard lock(loop_->inbox_mutex);
    // Set before the signal, so the loop finds it when it wakes.
    loop_->stopping = true;
  }
  loop_->signal();
  loop_->thread.join();
}

// Also the body text of the answers made by refuse.
std::string_view http_reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 206: return "Partial Content";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Content";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default: return "Unknown";
  }
}

// For a size of 1000: "bytes=0-499" gives 0 to 499, "bytes=900-" gives 900 to 999, and
// "bytes=1000-" is not satisfiable. A header that cannot be read leaves the range at its defaults,
// as if none had been sent.
ByteRange parse_byte_range(std::string_view header, std::uint64_t size) {
  ByteRange range;
  header = trim_blanks(header);
  if (!header.starts_with("bytes=")) return range;
  std::string_view spec = trim_blanks(header.substr(6));
  if (spec.find(',') != std::string_view::npos) return range;  // several: the whole body
  std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return range;
  std::string_view from = trim_blanks(spec.substr(0, dash));
  std::string_view to = trim_blanks(spec.substr(dash + 1));
  if (from.empty()) {
    auto suffix = support::parse_digits_u64(to);
    if (!suffix) return range;
    range.whole = false;
    // Zero bytes from the end, or any suffix of an empty body, has no valid first and last;
    // returning here also keeps size - 1 from wrapping.
    if (*suffix == 0 || size == 0) {
      range.satisfiable = false;
      return range;
    }
    // The last N bytes: 200 of 1000 start at 800, while 5000 of 1000 start at 0.
    range.first = *suffix >= size ? 0 : size - *suffix;
    range.last = size - 1;
    return range;
  }
  auto first = support::parse_digits_u64(from);
  if (!first) return range;
  std::optional<std::uint64_t> last;
  if (!to.empty()) {
    last = support::parse_digits_u64(to);
    // A range that runs backwards, such as "5-2", is ignored rather than reported as
    // unsatisfiable.
    if (!last || *last < *first) return range;
  }
  range.whole = false;
  // Also covers a size of 0, so size - 1 below cannot wrap.
  if (*first >= size) {
    range.satisfiable = false;
    return range;
  }
  range.first = *first;
  // An end past the body is cut to its last byte: "900-5000" of 1000 ends at 999.
  range.last = last ? std::min(*last, size - 1) : size - 1;
  return range;
}

}  // namespace zoz::platform
