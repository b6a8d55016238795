// One instance per application data folder: the first launch holds an
// exclusive flock on a lock file inside the data folder and listens on a
// Unix stream socket in its runtime folder, whose path it writes into the
// lock file. A later launch on the same data folder finds the lock taken,
// reads the path (so it reaches the running instance whatever its own
// runtime folder is), hands its working folder and arguments over the socket
// and ends; when nobody takes them it ends all the same, having written
// nothing. The message is framed (a length before every text), so an
// argument containing "|" arrives whole; a peer whose uid is not ours, on
// either side, is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zoz::platform {

struct HandOver {
  std::string working_folder;
  std::vector<std::string> arguments;  // the program path first
};

// "ZOZSI1", then a 32-bit little-endian count of texts, then each text as
// a 32-bit little-endian length and its bytes; the first text is the
// working folder.
std::string encode_hand_over(const HandOver& hand_over);
// Nothing for a message that is cut short, too large or malformed.
std::optional<HandOver> decode_hand_over(std::string_view message);

// $XDG_RUNTIME_DIR when it is an absolute folder we own, else a 0700
// folder of our own under the system's temporary folder. Nothing when no
// such folder can be made safe.
std::optional<std::filesystem::path> single_instance_folder();

// The lock file inside the data folder.
inline constexpr const char* kSingleInstanceLockFile = "single-instance.lock";

class SingleInstance {
 public:
  enum class Role {
    primary,      // this process owns the data folder: it runs and listens
    handed_over,  // the running instance took the arguments: exit with 0
    unreachable,  // another process owns the data folder and took nothing:
                  // exit without writing anything
    unguarded,    // the lock file cannot be opened or locked: run unguarded
  };

  // Tries to become the one instance on `data_folder` (created when
  // missing), listening in `single_instance_folder()`. A later launch
  // hands `mine` to the running one.
  static std::unique_ptr<SingleInstance> acquire(std::string_view identifier,
                                                 const std::filesystem::path& data_folder,
                                                 const HandOver& mine);
  // The same with a given runtime folder (nothing: no listener). A socket
  // path too long for a socket address is made in the private folder
  // under the system's temporary folder instead.
  static std::unique_ptr<SingleInstance> acquire_in(
      const std::optional<std::filesystem::path>& runtime_folder,
      const std::filesystem::path& data_folder, std::string_view identifier,
      const HandOver& mine);
  // The primary's socket: "<identifier>-si-<digest of the data folder>.sock",
  // so that instances of other data folders can share a runtime folder.
  const std::filesystem::path& socket_path() const { return socket_path_; }

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Role role() const { return role_; }

  // The primary accepts hand-overs from here on, read on a thread of its
  // own; each one from our own user reaches `callback` on the GLib main
  // context that is the calling thread's default. Messages from other
  // users, malformed ones and ones not whole within a few seconds are
  // dropped.
  void watch(std::function<void(HandOver)> callback);

 private:
  struct Listener;
  SingleInstance() = default;

  Role role_ = Role::unguarded;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
  std::unique_ptr<Listener> listener_;
};

}  // namespace zoz::platform
