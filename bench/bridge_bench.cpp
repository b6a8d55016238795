// The browser bridge's round trip on a kept-alive connection, against a
// minimal loopback HTTP server in the same run.
//
//   bridge_bench [ROUNDS [CALLS]]
//
// Starts the real zoziveded-bridge in a throw-away folder and times
// sequential `greet` calls as a page makes them (one POST per call, the
// connection kept alive, a new one only when the server closes it). The
// peer is a loopback server in this process that answers the same request
// with one buffered write on a TCP_NODELAY socket. Each round runs CALLS
// calls against the bridge, then CALLS against the peer, so both see the
// same machine load. Prints p50/p95/p99 of each, and how many connections
// each needed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// start_bridge copies these variables into the child's environment, leaving out the display ones
// and appending the throw-away folders.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Loops because send may take only part of the data on a stream socket. An interrupted or failed
// send ends the attempt with false, and some bytes may already be out, so the callers close the
// connection afterwards instead of reusing it.
bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL turns a write to a connection the other end has closed into an error return.
    // Without it SIGPIPE would end the whole benchmark, where Client::call can simply reconnect.
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // As browsers do.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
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

// Reads one response (headers and a Content-Length body). Sets `closes`
// when the server said it will close the connection.
bool read_response(int fd, std::string& pending, bool& closes, int& status) {
  // `pending` may already hold bytes from an earlier read, so it is searched before the first
  // recv. `end` becomes the offset of the blank line, which is also the length of the headers.
  std::size_t end = std::string::npos;
  char buffer[16384];
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
  std::string head = pending.substr(0, end);
  // Header names may come in any letter case, so a lowered copy is searched. The body in `pending`
  // stays untouched.
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // "http/1.1 " is nine characters, so atoi starts at the status code and stops at the space after
  // it: "http/1.1 200 ok" gives 200.
  status = std::atoi(head.c_str() + 9);
  std::size_t length = 0;
  if (auto at = head.find("content-length:"); at != std::string::npos)
    length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
  closes = head.find("connection: close") != std::string::npos;
  // A response takes the headers, four bytes of blank line and the body. With end = 120 and length
  // = 45 the loop reads until 169 bytes are there.
  while (pending.size() < end + 4 + length) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
  // Removes exactly one response, so that bytes after it stay at the front of `pending` for the
  // next call.
  pending.erase(0, end + 4 + length);
  return true;
}

// Holds one connection across calls: `fd` is -1 while there is none, and `pending` belongs to the
// connection now open. The request is built once, outside the timed part.
struct Client {
  Client(int to, std::string text) : port(to), request(std::move(text)) {}
  int port;
  std::string request;
  int fd = -1;
  std::string pending;
  int connections = 0;

  // One call; its round trip in milliseconds, nothing when it failed.
  std::optional<double> call() {
    // The second attempt is for a kept-alive connection that turns out to be closed when it is
    // used. Any failure, including a status other than 200, drops the connection, so the retry
    // starts on a fresh one.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd < 0) {
        fd = connect_to(port);
        if (fd < 0) return std::nullopt;
        ++connections;
        // Bytes left from the old connection would be taken for the start of the first response on
        // the new one.
        pending.clear();
      }
      // Started after connecting and again for each attempt, so neither the connection setup nor a
      // failed first attempt is part of the returned time.
      auto start = Clock::now();
      bool closes = false;
      int status = 0;
      if (send_all(fd, request) && read_response(fd, pending, closes, status) && status == 200) {
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // The server has announced the close, so the connection is given up now, after the time
        // was taken. The next call opens a new one and counts it.
        if (closes) {
          close(fd);
          fd = -1;
        }
        return ms;
      }
      close(fd);
      fd = -1;
    }
    return std::nullopt;
  }
};

// The peer: one thread per connection, reads a request, answers with one
// write.
class PeerServer {
 public:
  PeerServer() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in `address` is still zero, so the kernel picks a free one; getsockname below reads
    // back which.
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listen_fd_, 64);
    socklen_t length = sizeof address;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because accept_loop uses the listening descriptor at once.
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~PeerServer() {
    // On Linux the shutdown makes a blocked accept4 return with an error, which ends accept_loop
    // and lets the join finish. Closing the descriptor alone would not wake it.
    shutdown(listen_fd_, SHUT_RDWR);
    close(listen_fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  void accept_loop() {
    for (;;) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      // Detached, so nobody joins these threads. serve is static and gets just the descriptor,
      // which it owns and closes when the client goes away or a send fails.
      std::thread([fd] { serve(fd); }).detach();
    }
  }
  static void serve(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string pending;
    char buffer[16384];
    for (;;) {
      std::size_t end;
      while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          close(fd);
          return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
      }
      std::string head = pending.substr(0, end);
      std::size_t length = 0;
      // Both spellings are 15 characters long, so one offset reaches the number after either.
      // Without the header the length stays 0 and the request ends at the blank line.
      for (const char* name : {"Content-Length:", "content-length:"}) {
        if (auto at = head.find(name); at != std::string::npos)
          length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
      }
      while (pending.size() < end + 4 + length) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          close(fd);
          return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
      }
      std::string name = pending.substr(end + 4, length);
      // What follows this request stays buffered and is examined before the next recv.
      pending.erase(0, end + 4 + length);
      std::string body = "\"Hello, bench! You've been greeted from C++!\"";
      // Headers and body go into one string so that send_all can hand them over together. The body
      // is 45 bytes, quotes included.
      std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
          "X-Zoz-Outcome: resolve\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
      if (!send_all(fd, answer)) {
        close(fd);
        return;
      }
    }
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Plain data without a destructor: main has to stop the process, wait for it and remove `home`.
struct Bridge {
  pid_t pid = -1;
  int port = 0;
  std::string token;
  std::filesystem::path home;
};

// Starts the program with its own home folders and blocks until it has printed its URL line, so
// the port and token are known when this returns. Output that ends before that line counts as a
// failed start.
std::optional<Bridge> start_bridge(const std::filesystem::path& bin) {
  Bridge bridge;
  char pattern[] = "/tmp/bridge-bench-XXXXXX";
  // mkdtemp replaces the X characters in place, which is why the pattern is a writable array.
  if (mkdtemp(pattern) == nullptr) return std::nullopt;
  bridge.home = pattern;
  std::filesystem::create_directories(bridge.home / "runtime");
  // The XDG rules require a runtime directory that only its owner can access. chmod sets the mode
  // regardless of the umask that applied when the folder was created.
  chmod((bridge.home / "runtime").c_str(), 0700);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=")) continue;
    env_text.push_back(entry);
  }
  env_text.push_back("HOME=" + bridge.home.string());
  env_text.push_back("XDG_RUNTIME_DIR=" + (bridge.home / "runtime").string());
  env_text.push_back("XDG_DATA_HOME=" + (bridge.home / "data").string());
  env_text.push_back("XDG_CACHE_HOME=" + (bridge.home / "cache").string());
  env_text.push_back("APPDATA=" + (bridge.home / "roaming").string());
  std::vector<char*> env;
  // The pointers are taken only once env_text is complete, since a later push_back could move the
  // strings and leave them dangling.
  for (auto& entry : env_text) env.push_back(entry.data());
  env.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = bin.string();
  char* argv[] = {program.data(), nullptr};
  if (posix_spawn(&bridge.pid, program.c_str(), &actions, nullptr, argv, env.data()) != 0)
    return std::nullopt;
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copy of the write end, or the reads below would never see the end of
  // the output if the child exits early.
  close(out[1]);
  std::string text;
  char buffer[4096];
  const std::string prefix = "ZOZIVEDED_BRIDGE_URL=";
  for (;;) {
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(n));
    auto at = text.find(prefix);
    // A read can end anywhere, so the text is searched again from the start until both the prefix
    // and the newline after it have arrived.
    if (at == std::string::npos) continue;
    auto line_end = text.find('\n', at);
    if (line_end == std::string::npos) continue;
    std::string url = text.substr(at + prefix.size(), line_end - at - prefix.size());
    bridge.port = std::atoi(url.c_str() + url.find(':', 7) + 1);
    bridge.token = url.substr(url.find("token=") + 6);
    break;
  }
  // Keep draining its output so that it never blocks on a full pipe.
  std::thread([fd = out[0]] {
    char sink[4096];
    while (read(fd, sink, sizeof sink) > 0) {
    }
    close(fd);
  }).detach();
  return bridge;
}

// The port goes into both Host and Origin, so each server needs a request built for its own port.
// Content-Length is computed from the body, here 16.
std::string greet_request(int port, const std::string& token) {
  std::string body = "{\"name\":\"bench\"}";
  return "POST /ipc/greet HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nOrigin: http://127.0.0.1:" + std::to_string(port) + "\r\nX-Zoz-Token: " + token +
         "\r\nX-Zoz-Label: main\r\nContent-Type: application/json\r\nAccept: */*\r\n"
         "Connection: keep-alive\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Nearest rank on a sorted copy, 0 for no values. With 2000 values p = 0.99 gives 1979.01 + 0.5,
// cut to index 1979.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

std::string load_average() {
  FILE* file = std::fopen("/proc/loadavg", "r");
  char text[128] = {};
  if (file != nullptr) {
    if (std::fgets(text, sizeof text, file) == nullptr) text[0] = 0;
    std::fclose(file);
  }
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  int calls = argc > 2 ? std::atoi(argv[2]) : 200;
  std::filesystem::path bin = ZOZ_BRIDGE_BIN;
  // The environment variable overrides the path compiled in under the same name; an empty value is
  // ignored.
  if (const char* given = std::getenv("ZOZ_BRIDGE_BIN"); given != nullptr && *given) bin = given;

  std::printf("load average before: %s\n", load_average().c_str());
  auto bridge = start_bridge(bin);
  if (!bridge) {
    std::fprintf(stderr, "the bridge did not start\n");
    return 1;
  }
  PeerServer peer;
  Client product{bridge->port, greet_request(bridge->port, bridge->token)};
  // The peer gets the token too, though serve never looks at it, so that both requests differ only
  // in the port.
  Client other{peer.port(), greet_request(peer.port(), bridge->token)};
  // Warm up both.
  for (int i = 0; i < 20; ++i) {
    (void)product.call();
    (void)other.call();
  }
  // Only the counters are reset; the warmed-up connections stay open. A server that never closes
  // its connection therefore shows 0 in the table.
  product.connections = other.connections = 0;
  std::vector<double> bridge_ms, peer_ms;
  int failed = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < calls; ++i) {
      // Failed calls are only counted, so they don't enter the percentiles, and the printed number
      // of calls covers the successful ones.
      if (auto ms = product.call()) bridge_ms.push_back(*ms); else ++failed;
    }
    for (int i = 0; i < calls; ++i) {
      if (auto ms = other.call()) peer_ms.push_back(*ms); else ++failed;
    }
  }
  std::printf("load average after: %s\n", load_average().c_str());
  std::printf("%-8s %7s %9s %9s %9s %12s\n", "server", "calls", "p50 ms", "p95 ms", "p99 ms",
              "connections");
  std::printf("%-8s %7zu %9.3f %9.3f %9.3f %12d\n", "bridge", bridge_ms.size(),
              percentile(bridge_ms, 0.5), percentile(bridge_ms, 0.95), percentile(bridge_ms, 0.99),
              product.connections);
  std::printf("%-8s %7zu %9.3f %9.3f %9.3f %12d\n", "peer", peer_ms.size(),
              percentile(peer_ms, 0.5), percentile(peer_ms, 0.95), percentile(peer_ms, 0.99),
              other.connections);
  if (failed > 0) std::printf("failed calls: %d\n", failed);

  kill(bridge->pid, SIGTERM);
  int status = 0;
  // The folder is removed only after the process has ended, so that it can't write there during
  // the removal. The error_code form keeps a failed removal from throwing or changing the exit
  // status.
  waitpid(bridge->pid, &status, 0);
  std::error_code ignored;
  std::filesystem::remove_all(bridge->home, ignored);
  return failed > 0 ? 1 : 0;
}
