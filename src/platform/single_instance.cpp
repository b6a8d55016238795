#include "platform/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/hash.h"

namespace zoz::platform {
namespace {

constexpr std::string_view kMagic = "ZOZSI1";
constexpr std::size_t kMaxMessage = 4 * 1024 * 1024;
constexpr std::uint32_t kMaxTexts = 65536;
constexpr char kAccepted = 'K';

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

bool get_u32(std::string_view in, std::size_t& pos, std::uint32_t& value) {
  if (in.size() - pos < 4) return false;
  value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[pos + i])) << (8 * i);
  pos += 4;
  return true;
}

bool folder_is_ours(const std::filesystem::path& folder) {
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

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
  fits = text.size() < sizeof(address.sun_path);
  if (fits) std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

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
  set_timeout(fd, SO_RCVTIMEO, 5000);
  set_timeout(fd, SO_SNDTIMEO, 5000);
  bool sent = write_all(fd, encode_hand_over(mine));
  shutdown(fd, SHUT_WR);
  char answer = 0;
  bool confirmed = sent && recv(fd, &answer, 1, 0) == 1 && answer == kAccepted;
  close(fd);
  return confirmed ? Delivery::accepted : Delivery::refused;
}

// The socket path the holder of the lock file wrote into it, once whole
// (it ends with a line break).
std::optional<std::filesystem::path> recorded_socket_path(int lock_fd) {
  char buffer[4096];
  ssize_t got = pread(lock_fd, buffer, sizeof buffer, 0);
  if (got < 2 || buffer[got - 1] != '\n') return std::nullopt;
  std::filesystem::path path(std::string(buffer, static_cast<std::size_t>(got - 1)));
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

bool record_socket_path(int lock_fd, const std::filesystem::path& socket_path) {
  std::string text = socket_path.native() + "\n";
  return pwrite(lock_fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

}  // namespace

std::string encode_hand_over(const HandOver& hand_over) {
  std::string out(kMagic);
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
  if (!get_u32(message, pos, count) || count == 0 || count > kMaxTexts) return std::nullopt;
  HandOver hand_over;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t length = 0;
    if (!get_u32(message, pos, length) || message.size() - pos < length) return std::nullopt;
    std::string text(message.substr(pos, length));
    pos += length;
    if (i == 0) {
      hand_over.working_folder = std::move(text);
    } else {
      hand_over.arguments.push_back(std::move(text));
    }
  }
  if (pos != message.size()) return std::nullopt;
  return hand_over;
}

std::optional<std::filesystem::path> single_instance_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime) {
    std::filesystem::path folder(runtime);
    if (folder.is_absolute() && folder_is_ours(folder)) return folder;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path base = (tmp != nullptr && *tmp) ? tmp : "/tmp";
  std::filesystem::path folder = base / ("zoziveded-" + std::to_string(geteuid()));
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!folder_is_ours(folder)) return std::nullopt;
  return folder;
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
  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  std::error_code ignored;
  std::filesystem::create_directories(data_folder, ignored);
  std::filesystem::path lock_path = data_folder / kSingleInstanceLockFile;
  int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return instance;

  // The holder may still be starting (its socket not recorded yet) or be
  // ending (its lock about to go): look again for a short while.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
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
  instance->lock_fd_ = fd;
  instance->role_ = Role::primary;
  // What an earlier holder recorded is stale.
  if (ftruncate(fd, 0) != 0 || !runtime_folder) return instance;

  instance->socket_path_ =
      *runtime_folder / (std::string(identifier) + "-si-" +
                         support::sha256_hex(data_folder.native()).substr(0, 16) + ".sock");
  // Only the holder of this data folder's lock binds this name, so a socket
  // file left behind is stale.
  unlink(instance->socket_path_.c_str());
  bool fits = false;
  sockaddr_un address = socket_address(instance->socket_path_, fits);
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener >= 0 && fits &&
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      chmod(instance->socket_path_.c_str(), 0600) == 0 && listen(listener, 16) == 0 &&
      record_socket_path(fd, instance->socket_path_)) {
    instance->listen_fd_ = listener;
  } else if (listener >= 0) {
    close(listener);
    unlink(instance->socket_path_.c_str());
  }
  return instance;
}

SingleInstance::~SingleInstance() {
  if (watch_id_ != 0) g_source_remove(watch_id_);
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) close(lock_fd_);
}

void SingleInstance::watch(std::function<void(HandOver)> callback) {
  if (listen_fd_ < 0 || watch_id_ != 0) return;
  callback_ = std::move(callback);
  watch_id_ =
      g_unix_fd_add(listen_fd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(on_readable), this);
}

int SingleInstance::on_readable(int, unsigned, void* self) {
  static_cast<SingleInstance*>(self)->accept_one();
  return G_SOURCE_CONTINUE;
}

void SingleInstance::accept_one() {
  int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
    close(fd);
    return;
  }
  set_timeout(fd, SO_RCVTIMEO, 2000);
  set_timeout(fd, SO_SNDTIMEO, 2000);
  std::string message;
  char buffer[8192];
  while (message.size() <= kMaxMessage) {
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    message.append(buffer, static_cast<std::size_t>(got));
  }
  std::optional<HandOver> hand_over = decode_hand_over(message);
  if (hand_over) write_all(fd, std::string_view(&kAccepted, 1));
  close(fd);
  if (hand_over && callback_) callback_(std::move(*hand_over));
}

}  // namespace zoz::platform
