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

// Sends the hand-over to a running instance; true once it confirmed.
bool hand_over_to(const std::filesystem::path& socket_path, const HandOver& mine) {
  bool fits = false;
  sockaddr_un address = socket_address(socket_path, fits);
  if (!fits) return false;
  std::string message = encode_hand_over(mine);
  // The running instance may still be binding its socket: retry briefly.
  for (int attempt = 0; attempt < 20; ++attempt) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      set_timeout(fd, SO_RCVTIMEO, 5000);
      set_timeout(fd, SO_SNDTIMEO, 5000);
      bool sent = write_all(fd, message);
      shutdown(fd, SHUT_WR);
      char answer = 0;
      bool confirmed = sent && recv(fd, &answer, 1, 0) == 1 && answer == kAccepted;
      close(fd);
      return confirmed;
    }
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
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
                                                        const HandOver& mine) {
  auto folder = single_instance_folder();
  if (!folder) return std::unique_ptr<SingleInstance>(new SingleInstance());
  return acquire_in(*folder, identifier, mine);
}

std::unique_ptr<SingleInstance> SingleInstance::acquire_in(const std::filesystem::path& folder,
                                                           std::string_view identifier,
                                                           const HandOver& mine) {
  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  std::filesystem::path lock_path = folder / (std::string(identifier) + "-sim.lock");
  instance->socket_path_ = folder / (std::string(identifier) + "-si.sock");

  int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return instance;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    instance->role_ =
        hand_over_to(instance->socket_path_, mine) ? Role::handed_over : Role::standalone;
    return instance;
  }
  instance->lock_fd_ = fd;

  // We hold the lock, so a socket file left behind is stale.
  unlink(instance->socket_path_.c_str());
  bool fits = false;
  sockaddr_un address = socket_address(instance->socket_path_, fits);
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener >= 0 && fits &&
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      chmod(instance->socket_path_.c_str(), 0600) == 0 && listen(listener, 16) == 0) {
    instance->listen_fd_ = listener;
    instance->role_ = Role::primary;
  } else if (listener >= 0) {
    close(listener);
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
