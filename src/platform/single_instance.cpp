/*
 * Decides by an flock in the data folder which process is the one instance, and passes a later
 * launch's arguments to it over a Unix socket. acquire_in either takes the lock, binds a socket
 * and records its path in the lock file, or reads that path and sends an encoded HandOver there.
 * After watch, a Listener thread polls the socket and its peers, decodes each finished message and
 * passes it to a GLib main context. The destructor stops that thread before it closes the
 * descriptors, and gives up the lock last.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "support/hash.h"

namespace zoz::platform {
namespace {

constexpr std::string_view kMagic = "ZOZSI1";
// 4 MiB for the whole frame. read_from applies it while bytes arrive, so a peer cannot grow the
// buffer without end, and decode_hand_over applies it again.
constexpr std::size_t kMaxMessage = 4 * 1024 * 1024;
constexpr std::uint32_t kMaxTexts = 65536;
constexpr char kAccepted = 'K';
// Counted from the accept, not from the last byte received, so sending slowly does not extend it.
constexpr std::chrono::seconds kFrameDeadline{3};
constexpr std::size_t kMaxPeers = 256;

// Low byte first whatever the host's order: 300 (0x12C) becomes 2C 01 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Needs pos <= in.size(), or the unsigned subtraction wraps and the length check passes. pos moves
// on success only.
bool get_u32(std::string_view in, std::size_t& pos, std::uint32_t& value) {
  if (in.size() - pos < 4) return false;
  value = 0;
  // The step through unsigned char matters where char is signed: a byte of 0x80 or more would
  // otherwise extend its sign into the higher bytes.
  for (int i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[pos + i])) << (8 * i);
  pos += 4;
  return true;
}

// lstat judges a symbolic link as itself, so a link to a good folder is refused. No group or other
// bit may be set: 0700 passes, 0750 leaves 050 under the mask and fails.
bool folder_is_ours(const std::filesystem::path& folder) {
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

// send may take only part of the data, so the rest is offered again until nothing is left.
// MSG_NOSIGNAL turns a peer that has closed into an error return instead of a SIGPIPE that would
// end the process.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void set_timeout(int fd, int option, int millis) {
  timeval tv{millis / 1000, (millis % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

sockaddr_un socket_address(const std::filesystem::path& path, bool& fits) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // Strictly less, because the terminating zero is copied too. When it does not fit, sun_path
  // stays empty, so callers must look at `fits` before they use the address.
  fits = text.size() < sizeof(address.sun_path);
  if (fits) std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Only no_listener lets acquire_in try again; the other two settle the launch's role at once.
enum class Delivery { accepted, refused, no_listener };

// Sends the hand-over to the instance listening at `socket_path`.
Delivery hand_over_to(const std::filesystem::path& socket_path, const HandOver& mine) {
  bool fits = false;
  sockaddr_un address = socket_address(socket_path, fits);
  if (!fits) return Delivery::no_listener;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Delivery::no_listener;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return Delivery::no_listener;
  }
  // Our arguments go to an instance of our own user only.
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
    close(fd);
    return Delivery::refused;
  }
  // Each limit covers a single blocking call, not the whole exchange, so a stuck holder cannot
  // hang this launch for good.
  set_timeout(fd, SO_RCVTIMEO, 5000);
  set_timeout(fd, SO_SNDTIMEO, 5000);
  bool sent = write_all(fd, encode_hand_over(mine));
  // The frame carries no total length: the receiver decodes only once it sees the end of the
  // stream. Without this half-close it would wait until its deadline and drop the message, while
  // we wait for the answer.
  shutdown(fd, SHUT_WR);
  char answer = 0;
  // A receiver that refuses closes without answering, so recv returns 0 and the delivery counts as
  // refused.
  bool confirmed = sent && recv(fd, &answer, 1, 0) == 1 && answer == kAccepted;
  close(fd);
  return confirmed ? Delivery::accepted : Delivery::refused;
}

// The socket path the holder of the lock file wrote into it, once whole
// (it ends with a line break).
std::optional<std::filesystem::path> recorded_socket_path(int lock_fd) {
  char buffer[4096];
  ssize_t got = pread(lock_fd, buffer, sizeof buffer, 0);
  // Fewer than two bytes covers a failed read, an empty file and a lone line break. A path that
  // was cut short, by a partial write or by the buffer's size, lacks the final line break and is
  // not used.
  if (got < 2 || buffer[got - 1] != '\n') return std::nullopt;
  std::filesystem::path path(std::string(buffer, static_cast<std::size_t>(got - 1)));
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// Overwrites from offset 0 without shortening the file, so acquire_in must have emptied it first;
// the tail of a longer old path would otherwise remain.
bool record_socket_path(int lock_fd, const std::filesystem::path& socket_path) {
  std::string text = socket_path.native() + "\n";
  return pwrite(lock_fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

}  // namespace

std::string encode_hand_over(const HandOver& hand_over) {
  std::string out(kMagic);
  // The count includes the working folder, hence the + 1. Folder "/a" with the one argument "x"
  // gives a count of 2 and 6 + 4 + (4 + 2) + (4 + 1) = 21 bytes.
  put_u32(out, static_cast<std::uint32_t>(hand_over.arguments.size() + 1));
  put_u32(out, static_cast<std::uint32_t>(hand_over.working_folder.size()));
  out += hand_over.working_folder;
  for (const std::string& argument : hand_over.arguments) {
    put_u32(out, static_cast<std::uint32_t>(argument.size()));
    out += argument;
  }
  return out;
}

std::optional<HandOver> decode_hand_over(std::string_view message) {
  if (message.size() > kMaxMessage || !message.starts_with(kMagic)) return std::nullopt;
  std::size_t pos = kMagic.size();
  std::uint32_t count = 0;
  // A count of zero is malformed, since the working folder is always the first text.
  if (!get_u32(message, pos, count) || count == 0 || count > kMaxTexts) return std::nullopt;
  HandOver hand_over;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t length = 0;
    // Compares with the bytes that remain instead of adding length to pos. pos never passes the
    // end, so the subtraction cannot wrap.
    if (!get_u32(message, pos, length) || message.size() - pos < length) return std::nullopt;
    std::string text(message.substr(pos, length));
    pos += length;
    if (i == 0) {
      hand_over.working_folder = std::move(text);
    } else {
      hand_over.arguments.push_back(std::move(text));
    }
  }
  // Bytes left after the last text make the whole message malformed.
  if (pos != message.size()) return std::nullopt;
  return hand_over;
}

namespace {

// A 0700 folder of our own under the system's temporary folder.
std::optional<std::filesystem::path> private_temporary_folder() {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path base = (tmp != nullptr && *tmp) ? tmp : "/tmp";
  std::filesystem::path folder = base / ("zoziveded-" + std::to_string(geteuid()));
  // A folder that exists already is accepted here, but in a shared temporary folder another user
  // may have made it, so the check below decides whether it is used.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!folder_is_ours(folder)) return std::nullopt;
  return folder;
}

// The same limit as in socket_address, so a path that passes here also fits there.
bool fits_socket_address(const std::filesystem::path& path) {
  return path.native().size() < sizeof(sockaddr_un{}.sun_path);
}

}  // namespace

std::optional<std::filesystem::path> single_instance_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime) {
    std::filesystem::path folder(runtime);
    // A relative path, or a folder that others own or can enter, is passed over in favour of the
    // private temporary folder.
    if (folder.is_absolute() && folder_is_ours(folder)) return folder;
  }
  return private_temporary_folder();
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(std::string_view identifier,
                                                        const std::filesystem::path& data_folder,
                                                        const HandOver& mine) {
  return acquire_in(single_instance_folder(), data_folder, identifier, mine);
}

std::unique_ptr<SingleInstance> SingleInstance::acquire_in(
    const std::optional<std::filesystem::path>& runtime_folder,
    const std::filesystem::path& data_folder, std::string_view identifier,
    const HandOver& mine) {
  // The role starts as unguarded, which is what the early returns below report when the lock file
  // cannot be opened or locked.
  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  std::error_code ignored;
  std::filesystem::create_directories(data_folder, ignored);
  std::filesystem::path lock_path = data_folder / kSingleInstanceLockFile;
  // No O_TRUNC: the file may hold the running instance's socket path. O_CLOEXEC matters because an
  // flock belongs to the open file, so a child that inherited the descriptor would keep the lock
  // after we exit.
  int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return instance;

  // The holder may still be starting (its socket not recorded yet) or be
  // ending (its lock about to go): look again for a short while.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // Each pass tries the lock before the recorded socket, so if the holder ends while we wait, this
  // launch becomes the primary instead of giving up.
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      close(fd);
      return instance;
    }
    if (auto socket = recorded_socket_path(fd)) {
      Delivery delivery = hand_over_to(*socket, mine);
      if (delivery != Delivery::no_listener) {
        close(fd);
        instance->role_ =
            delivery == Delivery::accepted ? Role::handed_over : Role::unreachable;
        return instance;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      close(fd);
      instance->role_ = Role::unreachable;
      return instance;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // From here the instance owns the descriptor; the lock lasts until the destructor closes it.
  instance->lock_fd_ = fd;
  instance->role_ = Role::primary;
  // What an earlier holder recorded is stale.
  if (ftruncate(fd, 0) != 0 || !runtime_folder) return instance;

  const std::string socket_name = std::string(identifier) + "-si-" +
                                  support::sha256_hex(data_folder.native()).substr(0, 16) + ".sock";
  instance->socket_path_ = *runtime_folder / socket_name;
  // A socket address holds about a hundred bytes: beneath a runtime folder
  // with a long path the socket goes to the short private folder instead
  // (later launches read its path from the lock file).
  if (!fits_socket_address(instance->socket_path_)) {
    auto folder = private_temporary_folder();
    if (folder && fits_socket_address(*folder / socket_name)) {
      instance->socket_path_ = *folder / socket_name;
    }
  }
  // Only the holder of this data folder's lock binds this name, so a socket
  // file left behind is stale.
  unlink(instance->socket_path_.c_str());
  bool fits = false;
  sockaddr_un address = socket_address(instance->socket_path_, fits);
  // Non-blocking, because accept_all accepts until nothing is pending and would otherwise hang
  // there. The path is recorded last, after listen, so a launch that reads it can already connect.
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener >= 0 && fits &&
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      chmod(instance->socket_path_.c_str(), 0600) == 0 && listen(listener, SOMAXCONN) == 0 &&
      record_socket_path(fd, instance->socket_path_)) {
    instance->listen_fd_ = listener;
  } else if (listener >= 0) {
    // The lock and the primary role are kept when the socket cannot be set up; only hand-overs are
    // lost.
    close(listener);
    unlink(instance->socket_path_.c_str());
  }
  return instance;
}

// Reads hand-overs on a thread of its own, many peers at once, so that a
// peer that sends nothing, or a byte at a time, holds neither the main
// loop nor the next launch. Each message must arrive whole within
// kFrameDeadline of its connection and within the size cap.
struct SingleInstance::Listener {
  // Borrowed from the SingleInstance, which closes it after the thread has been joined.
  int listen_fd = -1;
  int stop_fd = -1;
  std::thread thread;
  GMainContext* context = nullptr;
  // Shared with the deliveries queued on the main context, which may run
  // after the instance has gone.
  struct Target {
    std::mutex mutex;
    std::function<void(HandOver)> callback;
  };
  std::shared_ptr<Target> target = std::make_shared<Target>();

  // Holds a bare descriptor that nothing closes by itself: whoever drops a Peer from the list must
  // close its fd.
  struct Peer {
    int fd;
    std::chrono::steady_clock::time_point deadline;
    std::string message;
  };

  void deliver(HandOver hand_over) {
    // The shared pointer keeps Target alive for as long as the work is queued; the destroy
    // function passed last frees the pair.
    auto* work = new std::pair<std::shared_ptr<Target>, HandOver>(target, std::move(hand_over));
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* item = static_cast<std::pair<std::shared_ptr<Target>, HandOver>*>(data);
          std::function<void(HandOver)> callback;
          {
            // The callback is copied under the lock and called outside it. Called under the lock,
            // a callback that destroys the SingleInstance would deadlock, because the destructor
            // takes this mutex.
            std::lock_guard lock(item->first->mutex);
            callback = item->first->callback;
          }
          if (callback) callback(std::move(item->second));
          return G_SOURCE_REMOVE;
        },
        work,
        [](gpointer data) {
          delete static_cast<std::pair<std::shared_ptr<Target>, HandOver>*>(data);
        });
  }

  // True when the peer is done with (answered or refused).
  bool read_from(Peer& peer) {
    char buffer[8192];
    for (;;) {
      ssize_t got = recv(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0 && errno == EINTR) continue;
      // Nothing more for now: the peer is kept, with what it has sent so far, for the next poll.
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      if (got > 0) {
        peer.message.append(buffer, static_cast<std::size_t>(got));
        if (peer.message.size() > kMaxMessage) return true;
        continue;
      }
      if (got < 0) return true;
      // The sender finished its message.
      std::optional<HandOver> hand_over = decode_hand_over(peer.message);
      // The sender is told before the callback runs, so it can exit without waiting for the main
      // loop. MSG_DONTWAIT keeps a peer that does not read from stalling this thread.
      if (hand_over) {
        (void)send(peer.fd, &kAccepted, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        deliver(std::move(*hand_over));
      }
      return true;
    }
  }

  void run() {
    std::vector<Peer> peers;
    for (;;) {
      auto now = std::chrono::steady_clock::now();
      // Expired peers go before the wait is worked out, so every remaining one has time left.
      std::erase_if(peers, [&](const Peer& peer) {
        if (peer.deadline > now) return false;
        close(peer.fd);
        return true;
      });
      // Slot 0 is the stop event, slot 1 the listening socket, and peer i sits in slot i + 2. The
      // loop after poll relies on this order.
      std::vector<pollfd> polled{{stop_fd, POLLIN, 0}, {listen_fd, POLLIN, 0}};
      int wait_ms = -1;
      for (const Peer& peer : peers) {
        polled.push_back({peer.fd, POLLIN, 0});
        // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and spin until the
        // deadline. The nearest deadline wins, and with no peers the wait has no limit.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(peer.deadline - now).count();
        if (wait_ms < 0 || left < wait_ms) wait_ms = static_cast<int>(left);
      }
      if (poll(polled.data(), polled.size(), wait_ms) < 0 && errno != EINTR) return;
      if (polled[0].revents != 0) break;
      // Peers first: their vector is rebuilt by the accepts below.
      std::vector<Peer> kept;
      for (std::size_t i = 0; i < peers.size(); ++i) {
        if (polled[i + 2].revents == 0 || !read_from(peers[i])) {
          kept.push_back(std::move(peers[i]));
        } else {
          close(peers[i].fd);
        }
      }
      peers = std::move(kept);
      if (polled[1].revents != 0) accept_all(peers);
    }
    for (const Peer& peer : peers) close(peer.fd);
  }

  void accept_all(std::vector<Peer>& peers) {
    for (;;) {
      int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // A process of another user is closed without an answer, which hand_over_to would see as
      // refused.
      ucred peer{};
      socklen_t length = sizeof peer;
      if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
        close(fd);
        continue;
      }
      // Many silent peers: the oldest makes room for the new one.
      if (peers.size() >= kMaxPeers) {
        // The front is the oldest, since new peers are appended and run keeps their order.
        close(peers.front().fd);
        peers.erase(peers.begin());
      }
      peers.push_back({fd, std::chrono::steady_clock::now() + kFrameDeadline, {}});
    }
  }
};

SingleInstance::~SingleInstance() {
  if (listener_) {
    {
      // Clearing the callback first means that deliveries still queued on the main context find
      // nothing to call once the instance is gone.
      std::lock_guard lock(listener_->target->mutex);
      listener_->target->callback = nullptr;
    }
    // An eventfd takes an 8-byte number; a non-zero one makes it readable and wakes the poll in
    // run.
    std::uint64_t one = 1;
    (void)!write(listener_->stop_fd, &one, sizeof one);
    listener_->thread.join();
    close(listener_->stop_fd);
    g_main_context_unref(listener_->context);
  }
  if (listen_fd_ >= 0) {
    // The socket file is removed while the lock is still held. Released first, the lock could go
    // to a new instance that binds the same name, and its socket would be deleted here.
    close(listen_fd_);
    unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) close(lock_fd_);
}

void SingleInstance::watch(std::function<void(HandOver)> callback) {
  // Without a listening socket, or when already watching, the call has no effect and the new
  // callback is dropped.
  if (listen_fd_ < 0 || listener_) return;
  auto listener = std::make_unique<Listener>();
  listener->stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (listener->stop_fd < 0) return;
  listener->listen_fd = listen_fd_;
  listener->context = g_main_context_ref_thread_default();
  listener->target->callback = std::move(callback);
  // The raw pointer stays valid when the unique_ptr moves into listener_, and the destructor joins
  // the thread before the Listener is freed.
  Listener* raw = listener.get();
  listener->thread = std::thread([raw] { raw->run(); });
  listener_ = std::move(listener);
}

}  // namespace zoz::platform
