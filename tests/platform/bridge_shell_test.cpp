// The browser bridge against hostile and slow clients, over real loopback
// sockets: calls that never finish, clients that give up, idle and
// half-sent connections, and ranged reads of a large file.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/process_probe.h"
#include "platform/asset_scope.h"
#include "platform/bridge_shell.h"
#include "platform/loopback_http.h"
#include "common/temp_dir.h"

namespace zoz::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Opens a blocking connection to the loopback address and returns its descriptor, which the caller
// closes, or -1 when the connection is refused.
int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// send may take only part of the data, so the rest is sent again until none is left. MSG_NOSIGNAL
// makes a connection closed by the other side return false here, where SIGPIPE would end the whole
// test program.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Receives into `pending` until `done` holds or the deadline passes.
template <class Done>
bool receive_until(int fd, std::string& pending, Clock::time_point deadline, Done done) {
  char buffer[65536];
  // `done` is asked before the first read, because an earlier read may already have left the whole
  // answer in `pending`; waiting for more bytes then would run into the deadline.
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the time left is worked out anew at
    // the top.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    // 0 means that the other side closed the connection before `done` held.
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// One parsed HTTP answer. `head` runs from the status line to the line break of the last header,
// without the blank line after it.
struct Answer {
  int status = 0;
  std::string head;  // lower-cased
  std::string body;
  std::string header(std::string_view name) const {
    // The leading line break ties the match to the start of a line, so "type" does not find
    // "content-type". The name must be given in lower case, and the value comes back in lower case
    // too, since the whole head was lowered.
    std::string key = "\r\n" + std::string(name) + ":";
    auto at = head.find(key);
    if (at == std::string::npos) return {};
    auto end = head.find("\r\n", at + key.size());
    std::string value = head.substr(at + key.size(), end - at - key.size());
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
  }
};

// One answer with a Content-Length body; the body is kept only when
// `keep_body` (large bodies are counted, their first and last bytes kept).
std::optional<Answer> read_answer(int fd, std::string& pending, Clock::time_point deadline,
                                  std::uint64_t* body_bytes = nullptr) {
  if (!receive_until(fd, pending, deadline,
                     [&] { return pending.find("\r\n\r\n") != std::string::npos; }))
    return std::nullopt;
  Answer answer;
  std::size_t end = pending.find("\r\n\r\n");
  // The + 2 keeps the last header's own line break, which header() needs to find the end of that
  // value.
  answer.head = pending.substr(0, end + 2);
  for (char& c : answer.head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The code starts at index 9, right after "http/1.1 ".
  answer.status = std::atoi(answer.head.c_str() + 9);
  // Whatever follows the blank line stays in `pending`: it is the body and perhaps the start of
  // the next answer on the same connection.
  pending.erase(0, end + 4);
  // Without a Content-Length the text is empty and the length becomes 0, so the body is taken as
  // empty.
  std::uint64_t length = std::strtoull(answer.header("content-length").c_str(), nullptr, 10);
  if (body_bytes == nullptr) {
    if (!receive_until(fd, pending, deadline, [&] { return pending.size() >= length; }))
      return std::nullopt;
    answer.body = pending.substr(0, length);
    pending.erase(0, length);
    return answer;
  }
  // Streamed: count it, keep its first 16 bytes.
  *body_bytes = 0;
  char buffer[65536];
  // `body_bytes` counts the bytes already dropped and `pending` holds those not yet counted. The
  // loop ends once both together cover the body, so an answer that arrived whole, such as a
  // 16-byte range, skips it.
  while (*body_bytes + pending.size() < length) {
    if (answer.body.size() < 16) answer.body += pending.substr(0, 16 - answer.body.size());
    *body_bytes += pending.size();
    pending.clear();
    if (Clock::now() > deadline) return std::nullopt;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    pending.assign(buffer, static_cast<std::size_t>(n));
  }
  // The part of `pending` that still belongs to this body. Bytes past it are left for the next
  // answer on the connection.
  std::size_t rest = static_cast<std::size_t>(length - *body_bytes);
  if (answer.body.size() < 16) answer.body += pending.substr(0, std::min<std::size_t>(16 - answer.body.size(), rest));
  *body_bytes += rest;
  pending.erase(0, rest);
  return answer;
}

using zoz::testing::status_kib;

// The bridge shell on a thread of its own, which becomes its main thread.
// "stall" calls are kept unanswered; "greet" answers at once.
class BridgeFixture : public ::testing::Test {
 protected:
  // Points the data folders into the temporary folder before the shell is made, starts the shell
  // on its thread, and returns once the announced address has given the port and the token.
  void SetUp() override {
    for (const char* name : {"APPDATA", "XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME"}) {
      std::filesystem::path folder = dir_.path() / name;
      std::filesystem::create_directories(folder);
      setenv(name, folder.c_str(), 1);
    }
    ShellConfig config;
    config.identifier = "com.zoziveded.desktop";
    WindowOptions main;
    main.label = "main";
    main.page = "index.html";
    config.windows.push_back(main);
    BridgeOptions options;
    std::promise<std::string> url;
    auto url_future = url.get_future();
    // A promise can be moved but not copied, so it is held through a shared pointer, which lets
    // the lambda be copied.
    options.announce = [url = std::make_shared<std::promise<std::string>>(std::move(url))](
                           const std::string& line) {
      // Other lines may be announced too; the prefix picks out the one with the address. A promise
      // takes one value, so this relies on that line coming once.
      if (line.starts_with(kBridgeUrlPrefix)) url->set_value(line.substr(kBridgeUrlPrefix.size()));
    };
    shell_ = make_bridge_shell(std::move(config), std::move(options));
    thread_ = std::thread([this] {
      ShellHooks hooks;
      hooks.setup = [] { return support::Result<void, std::string>(support::Ok{}); };
      hooks.page_call = [this](PageCall call) {
        if (call.command == "stall") {
          std::lock_guard lock(mutex_);
          // Keeping the responder keeps the call open: the client hears nothing until a test
          // resolves it. The notify wakes wait_for_stalled.
          stalled_.push_back(std::move(call.responder));
          changed_.notify_all();
        } else {
          call.responder->resolve("\"hello\"");
        }
      };
      shell_->run(std::move(hooks));
    });
    ASSERT_EQ(url_future.wait_for(20s), std::future_status::ready);
    std::string address = url_future.get();
    // The search starts at 7 to pass the colon of the scheme and find the one before the port;
    // atoi stops at the first character that is no digit.
    port_ = std::atoi(address.c_str() + address.find(':', 7) + 1);
    // Takes everything after "token=", so the token has to be the last thing in the address.
    token_ = address.substr(address.find("token=") + 6);
  }
  void TearDown() override {
    // The thread may never have started if the set-up failed early. Once started it must be
    // joined, since destroying a joinable thread ends the program.
    if (!thread_.joinable()) return;
    shell_->request_exit(0);
    thread_.join();
    std::lock_guard lock(mutex_);
    // Cleared after the join, when the shell's thread can add no more calls.
    stalled_.clear();
  }

  // Builds a whole POST with the token and a Content-Length that matches the body, so that several
  // can be sent back to back on one connection.
  std::string call_request(std::string_view command, std::string_view body = "{}") const {
    return "POST /ipc/" + std::string(command) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
           std::to_string(port_) + "\r\nX-Zoz-Token: " + token_ +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + std::string(body);
  }
  // Each header line in `extra` must bring its own line break; the one added at the end makes the
  // blank line that closes the head.
  std::string get_request(std::string_view target, std::string_view extra = "") const {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
           "\r\nX-Zoz-Token: " + token_ + "\r\n" + std::string(extra) + "\r\n";
  }
  // A greet on a new connection; its round trip, or nothing when it failed.
  std::optional<Clock::duration> timed_greet() {
    int fd = connect_to(port_);
    if (fd < 0) return std::nullopt;
    // Taken after the connection is made, so the time covers sending the call and reading its
    // answer, not connecting.
    auto start = Clock::now();
    std::string pending;
    bool sent = send_all(fd, call_request("greet"));
    auto answer = sent ? read_answer(fd, pending, start + 10s) : std::nullopt;
    auto took = Clock::now() - start;
    close(fd);
    if (!answer || answer->status != 200 || answer->body != "\"hello\"") return std::nullopt;
    return took;
  }
  // Waits up to 20 s until at least `count` calls have reached the page hook, and returns false if
  // they have not.
  bool wait_for_stalled(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return stalled_.size() >= count; });
  }

  testing::TempDir dir_;
  std::unique_ptr<Shell> shell_;
  std::thread thread_;
  int port_ = 0;
  std::string token_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // In order of arrival. The shell's thread adds to it and the test's thread resolves and clears
  // it, so `mutex_` guards each use.
  std::vector<std::unique_ptr<PageResponder>> stalled_;
};

TEST_F(BridgeFixture, SeventyStuckCallsFromClientsThatGaveUpLeaveGreetAnswering) {
  int events = connect_to(port_);
  ASSERT_GE(events, 0);
  ASSERT_TRUE(send_all(events, get_request("/events?label=main")));
  std::string stream;
  // Waits for the stream's first line, so that the listener is registered before the event further
  // down is emitted.
  ASSERT_TRUE(receive_until(events, stream, Clock::now() + 10s,
                            [&] { return stream.find(": connected") != std::string::npos; }));

  std::vector<int> stuck;
  for (int i = 0; i < 70; ++i) {
    int fd = connect_to(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, call_request("stall")));
    stuck.push_back(fd);
  }
  // All 70 calls must have reached the hook before the greet is timed, or the test could measure a
  // bridge that is not yet loaded.
  ASSERT_TRUE(wait_for_stalled(70));
  // Stuck calls whose clients still wait do not hold the bridge either.
  auto while_waiting = timed_greet();
  ASSERT_TRUE(while_waiting);
  EXPECT_LT(*while_waiting, 100ms);
  for (int fd : stuck) close(fd);

  auto took = timed_greet();
  ASSERT_TRUE(took);
  EXPECT_LT(*took, 100ms);
  // The payload is JSON text, so "7" arrives in the event as the number 7, without quotes.
  ASSERT_TRUE(shell_->emit("zoz://probe", "7"));
  ASSERT_TRUE(receive_until(events, stream, Clock::now() + 10s, [&] {
    return stream.find(R"(data: {"event":"zoz://probe","payload":7})") != std::string::npos;
  }));

  // The answers that come after their clients left go nowhere.
  {
    std::lock_guard lock(mutex_);
    for (auto& responder : stalled_) responder->resolve("\"late\"");
    stalled_.clear();
  }
  EXPECT_TRUE(timed_greet());
  close(events);
}

TEST_F(BridgeFixture, IdleKeptAliveAndHalfSentConnectionsDoNotDelayOthers) {
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    int fd = connect_to(port_);
    ASSERT_GE(fd, 0);
    std::string pending;
    ASSERT_TRUE(send_all(fd, call_request("greet")));
    auto answer = read_answer(fd, pending, Clock::now() + 10s);
    ASSERT_TRUE(answer);
    // HTTP/1.1 keeps a connection open unless a header says otherwise, so no Connection header
    // means that this one stays usable.
    EXPECT_EQ(answer->header("connection"), "");
    idle.push_back(fd);
  }
  int half = connect_to(port_);
  std::string request = call_request("greet", R"({"name":"half"})");
  // The body has 15 bytes and the head far more, so the cut falls inside the head and the server
  // cannot yet know how long the request is.
  ASSERT_TRUE(send_all(half, request.substr(0, request.size() / 2)));
  int trickle = connect_to(port_);
  ASSERT_TRUE(send_all(trickle, "PO"));

  auto took = timed_greet();
  ASSERT_TRUE(took);
  EXPECT_LT(*took, 100ms);

  // A kept-alive connection serves far more than five calls.
  int fd = idle.front();
  // Shared by all 50 calls, so any bytes read past one answer would count towards the next.
  std::string pending;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(send_all(fd, call_request("greet")));
    auto answer = read_answer(fd, pending, Clock::now() + 10s);
    ASSERT_TRUE(answer) << "call " << i;
    EXPECT_EQ(answer->status, 200);
  }
  // The half-sent request completes when the rest arrives.
  ASSERT_TRUE(send_all(half, request.substr(request.size() / 2)));
  std::string half_pending;
  auto finished = read_answer(half, half_pending, Clock::now() + 10s);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->status, 200);
  for (int other : idle) close(other);
  close(half);
  close(trickle);
}

TEST_F(BridgeFixture, PipelinedCallsAnswerInOrder) {
  int fd = connect_to(port_);
  // All three calls go out in one send and the first is held back, so the two greets behind it
  // could overtake it if the order were not kept.
  ASSERT_TRUE(send_all(fd, call_request("stall") + call_request("greet") + call_request("greet")));
  ASSERT_TRUE(wait_for_stalled(1));
  {
    std::lock_guard lock(mutex_);
    stalled_.front()->resolve("\"first\"");
  }
  std::string pending;
  // One read may bring several answers; `pending` carries the later ones over to the next round.
  for (const char* expected : {"\"first\"", "\"hello\"", "\"hello\""}) {
    auto answer = read_answer(fd, pending, Clock::now() + 10s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, expected);
  }
  close(fd);
}

TEST_F(BridgeFixture, LargeFileIsStreamedInRangesInBoundedMemory) {
  std::vector<std::filesystem::path> bases = asset_scope_folders();
  ASSERT_FALSE(bases.empty());
  std::filesystem::create_directories(bases.front());
  std::filesystem::path file = bases.front() / "big.mp4";
  constexpr std::uint64_t kSize = 1ull << 30;
  constexpr std::uint64_t kMiddle = 512ull << 20;
  constexpr std::uint64_t kSpan = 96ull << 20;
  {
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "head-of-the-file", 16, 0), 16);
    ASSERT_EQ(pwrite(fd, "middle-marker-01", 16, static_cast<off_t>(kMiddle)), 16);
    // Writing the last 16 bytes gives the file its full size of 1 GiB; all but the three markers
    // is a hole.
    ASSERT_EQ(pwrite(fd, "end-of-the-file!", 16, static_cast<off_t>(kSize - 16)), 16);
    close(fd);
  }
  std::string target = "/asset/";
  // Only the slashes are escaped, which is enough as long as the path has no other character that
  // needs it, such as a space or a percent sign.
  for (char c : file.string()) target += c == '/' ? std::string("%2F") : std::string(1, c);

  // Start measuring the peak from here.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  // The shell runs on a thread of this same process, so the process's resident size covers the
  // bridge's buffers as well as the test's own.
  std::uint64_t before = status_kib("VmRSS:");

  struct Case {
    std::string range;
    std::string content_range;
    std::uint64_t length;
    std::string starts;
  };
  // The middle case asks for bytes 536870912 to 637534207, which is 96 MiB. The suffix "-16"
  // starts at 1073741824 - 16 = 1073741808.
  const Case cases[] = {
      {"bytes=0-15", "bytes 0-15/1073741824", 16, "head-of-the-file"},
      {"bytes=" + std::to_string(kMiddle) + "-" + std::to_string(kMiddle + kSpan - 1),
       "bytes " + std::to_string(kMiddle) + "-" + std::to_string(kMiddle + kSpan - 1) +
           "/1073741824",
       kSpan, "middle-marker-01"},
      {"bytes=-16", "bytes 1073741808-1073741823/1073741824", 16, "end-of-the-file!"},
  };
  // The ranges are read one after another on a single connection, so an answer with a byte too
  // many or too few would spoil the next one.
  int fd = connect_to(port_);
  std::string pending;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    ASSERT_TRUE(send_all(fd, get_request(target, "Range: " + c.range + "\r\n")));
    std::uint64_t received = 0;
    // Passing `received` makes read_answer count the body and keep only its first 16 bytes, so
    // that the test does not hold 96 MiB itself.
    auto answer = read_answer(fd, pending, Clock::now() + 60s, &received);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 206);
    EXPECT_EQ(answer->header("content-range"), c.content_range);
    EXPECT_EQ(answer->header("content-type"), "video/mp4");
    EXPECT_EQ(received, c.length);
    EXPECT_EQ(answer->body, c.starts);
  }
  std::uint64_t peak = status_kib("VmHWM:");
  EXPECT_LT(peak - std::min(peak, before), 16u * 1024) << "peak " << peak << " KiB, before "
                                                        << before << " KiB";

  // The start lies past the end of the 1073741824 bytes, so nothing can be sent and Content-Range
  // carries the size alone.
  ASSERT_TRUE(send_all(fd, get_request(target, "Range: bytes=2000000000-\r\n")));
  auto beyond = read_answer(fd, pending, Clock::now() + 10s);
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->status, 416);
  EXPECT_EQ(beyond->header("content-range"), "bytes */1073741824");
  close(fd);

  // A client that leaves in the middle of a long answer costs nothing more.
  int leaving = connect_to(port_);
  // With no Range the answer is the whole 1 GiB, so the client is sure to leave while most of it
  // is still unsent.
  ASSERT_TRUE(send_all(leaving, get_request(target)));
  std::string some;
  ASSERT_TRUE(receive_until(leaving, some, Clock::now() + 10s, [&] { return some.size() > 100000; }));
  close(leaving);
  EXPECT_TRUE(timed_greet());
}

TEST_F(BridgeFixture, AssetThatIsNoRegularFileIsRefusedAtOnce) {
  std::vector<std::filesystem::path> bases = asset_scope_folders();
  ASSERT_FALSE(bases.empty());
  std::filesystem::create_directories(bases.front());
  std::filesystem::path fifo = bases.front() / "f.mp4";
  // Opening a pipe for reading with no writer can block for good, so an answer within the 10 s
  // shows that the bridge did not wait on it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string target = "/asset/";
  for (char c : fifo.string()) target += c == '/' ? std::string("%2F") : std::string(1, c);
  int fd = connect_to(port_);
  std::string pending;
  ASSERT_TRUE(send_all(fd, get_request(target)));
  auto answer = read_answer(fd, pending, Clock::now() + 10s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 403);
  close(fd);
}

// The server alone, with a short send limit: an endless streamed answer
// whose client stops reading is closed and its producer let go, while a
// client that reads slowly keeps its answer coming and others are served.
TEST(LoopbackHttpServer, AClientThatStopsReadingIsDroppedAndItsProducerLetGo) {
  HttpServerLimits limits;
  // The slow client pauses 100 ms between reads, a third of this limit; the stalled one reads
  // nothing at all and must exceed it.
  limits.send_stall_ms = 300;
  limits.stream_buffer = 64 * 1024;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::thread> producers;
  int released = 0;
  LoopbackHttpServer server(
      [&](HttpRequest request, std::shared_ptr<HttpExchange> exchange) {
        if (request.path == "/quick") {
          HttpResponse quick;
          quick.body = "ok";
          exchange->respond(std::move(quick));
          return;
        }
        HttpResponse endless;
        endless.streamed = true;
        auto stream = exchange->respond_streamed(std::move(endless));
        // The handler and the test both use `producers` and `released`, so one mutex guards the
        // two.
        std::lock_guard lock(mutex);
        // Each endless answer is written from a thread of its own so that the handler can return
        // at once. The stream is captured by value, which keeps it alive for as long as the thread
        // writes.
        producers.emplace_back([stream, &mutex, &changed, &released] {
          const std::string piece(16 * 1024, 'x');
          // Waits for room before each piece and returns false once the answer can no longer be
          // sent, which is what ends the thread.
          while (stream->write_when_room(piece)) {
          }
          std::lock_guard done(mutex);
          ++released;
          changed.notify_all();
        });
      },
      limits);
  std::optional<int> port = server.start(0);
  ASSERT_TRUE(port);
  auto request = [&](std::string_view path) {
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  };
  auto connect_small = [&] {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    // A small receive buffer, set before connecting, fills after a few KiB, so the server's sends
    // stall soon once the client stops reading.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(*port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  };

  int stalled = connect_small();
  ASSERT_TRUE(send_all(stalled, request("/stalled")));
  int slow = connect_small();
  ASSERT_TRUE(send_all(slow, request("/slow")));

  // The slow reader takes a little every 100 ms, for longer than the limit.
  const auto reading_until = Clock::now() + 1200ms;
  std::uint64_t read_slowly = 0;
  char buffer[4096];
  while (Clock::now() < reading_until) {
    pollfd p{slow, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      ssize_t n = recv(slow, buffer, sizeof buffer, 0);
      // A 0 here would mean that the server closed the connection.
      ASSERT_GT(n, 0) << "the slow reader was dropped";
      read_slowly += static_cast<std::uint64_t>(n);
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GT(read_slowly, 0u);

  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return released >= 1; }))
        << "the producer of the stalled answer still waits";
    // Exactly one: the stalled client's producer has ended while the slow client's still runs.
    EXPECT_EQ(released, 1) << "the slow reader's producer was let go too";
  }
  int quick = connect_to(*port);
  ASSERT_TRUE(send_all(quick, request("/quick")));
  std::string pending;
  auto answer = read_answer(quick, pending, Clock::now() + 5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "ok");
  close(quick);

  close(stalled);
  close(slow);
  server.stop();
  std::unique_lock lock(mutex);
  // With both clients closed and the server stopped, the slow client's producer ends as well. The
  // quick answer started no producer, so two is the full count.
  ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return released == 2; }));
  lock.unlock();
  for (auto& t : producers) t.join();
}

// An empty, malformed or multiple range, another unit, or an end before the start counts as no
// range, and the whole file is meant. A well-formed range that holds no byte, such as "100-" of
// 100 bytes or "-0", is unsatisfiable instead. An end past the file, up to the largest 64-bit
// number, is cut to 99 without overflowing.
TEST(ByteRange, ReadsOneRangeOfTheHeader) {
  struct Case {
    const char* header;
    std::uint64_t size;
    bool whole, satisfiable;
    std::uint64_t first, last;
  } cases[] = {
      {"", 100, true, true, 0, 0},
      {"bytes=0-15", 100, false, true, 0, 15},
      {"bytes=90-200", 100, false, true, 90, 99},
      {"bytes=10-", 100, false, true, 10, 99},
      {"bytes=-10", 100, false, true, 90, 99},
      {"bytes=-500", 100, false, true, 0, 99},
      {"bytes=100-", 100, false, false, 0, 0},
      {"bytes=-0", 100, false, false, 0, 0},
      {"bytes=5-3", 100, true, true, 0, 0},
      {"bytes=0-1,5-6", 100, true, true, 0, 0},
      {"items=0-1", 100, true, true, 0, 0},
      {"bytes=x-1", 100, true, true, 0, 0},
      {"bytes=0-18446744073709551615", 100, false, true, 0, 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    ByteRange range = parse_byte_range(c.header, c.size);
    EXPECT_EQ(range.whole, c.whole);
    EXPECT_EQ(range.satisfiable, c.satisfiable);
    // `first` and `last` are compared only where a range applies; the zeros in the other rows are
    // not checked.
    if (!range.whole && range.satisfiable) {
      EXPECT_EQ(range.first, c.first);
      EXPECT_EQ(range.last, c.last);
    }
  }
}

}  // namespace
}  // namespace zoz::platform
