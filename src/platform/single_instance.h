// One instance per user: the first launch holds an exclusive flock on a
// lock file and listens on a Unix stream socket beside it; a later launch
// finds the lock taken, hands its working folder and arguments over the
// socket and ends. The message is framed (a length before every text), so
// an argument containing "|" arrives whole; a sender whose peer uid is not
// ours is refused.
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

class SingleInstance {
 public:
  enum class Role {
    primary,      // this process runs the application and listens
    handed_over,  // another instance took the arguments: exit with 0
    standalone,   // the lock is held but nobody answered: run unguarded
  };

  // Tries to become the one instance of `identifier`. A later launch
  // hands `mine` to the running one.
  static std::unique_ptr<SingleInstance> acquire(std::string_view identifier, const HandOver& mine);
  // The same in a given folder (tests).
  static std::unique_ptr<SingleInstance> acquire_in(const std::filesystem::path& folder,
                                                    std::string_view identifier,
                                                    const HandOver& mine);
  const std::filesystem::path& socket_path() const { return socket_path_; }

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Role role() const { return role_; }

  // The primary accepts hand-overs on the thread-default GLib main
  // context from here on; each one from our own user reaches `callback`
  // there. Messages from other users or malformed ones are dropped.
  void watch(std::function<void(HandOver)> callback);

 private:
  SingleInstance() = default;
  static int on_readable(int fd, unsigned condition, void* self);
  void accept_one();

  Role role_ = Role::standalone;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  unsigned watch_id_ = 0;
  std::filesystem::path socket_path_;
  std::function<void(HandOver)> callback_;
};

}  // namespace zoz::platform
