/*
 * Spawns a program, then watches the cancel flag, the child's state and its two output pipes in
 * one loop on the calling thread. The parent drops its own write ends right after spawning, so
 * that the pipes can reach their end. Once the child has ended, its group is killed, the child is
 * reaped and the pipes are drained until a deadline, in that order. Descriptors sit in owning
 * wrappers, so early returns close them as well.
 */
#include "platform/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace zoz::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Sole owner of a descriptor, with -1 for none. It can be moved but not copied, so that no
// descriptor is closed twice.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // Without this test a self-move would close the descriptor and lose it.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Only the read end is made non-blocking, because read_available reads until nothing is left; the
// write end stays blocking for the child. O_CLOEXEC keeps both ends out of programs that other
// threads start meanwhile.
bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  return ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK) == 0;
}

// The inherited environment with the command's variables put over it, as
// "NAME=value" texts in a stable order.
std::vector<std::string> child_environment(const ProcessCommand& command) {
  // `order` keeps each name where it first appeared while `values` holds its final text. Inherited
  // A=1, B=2 with B=3, C=4 from the command give A=1, B=3, C=4. If the inherited list repeats a
  // name, its first value stays.
  std::map<std::string, std::string> values;
  std::vector<std::string> order;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    std::string name(text.substr(0, equals));
    if (values.emplace(name, std::string(text.substr(equals + 1))).second) order.push_back(name);
  }
  for (const auto& [name, value] : command.environment) {
    if (values.insert_or_assign(name, value).second) order.push_back(name);
  }
  std::vector<std::string> out;
  out.reserve(order.size());
  for (const std::string& name : order) out.push_back(name + "=" + values[name]);
  return out;
}

// One pipe's read end and the bytes kept from it. `failed` tells a read error from an ordinary
// end, since the descriptor is closed after both.
struct Capture {
  Fd fd;
  std::string bytes;
  bool failed = false;
};

// Reads what the pipe holds now. False once it reached its end (or failed).
bool read_available(Capture& capture, std::size_t limit, bool& truncated) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(capture.fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      // Reading goes on past the limit so that the child does not stall on a full pipe. With a
      // limit of 10 and 8 bytes held, a read of 5 keeps 2, drops 3 and sets `truncated`.
      std::size_t room = capture.bytes.size() < limit ? limit - capture.bytes.size() : 0;
      std::size_t kept = static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room;
      capture.bytes.append(buffer, kept);
      if (kept < static_cast<std::size_t>(n)) truncated = true;
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    capture.failed = true;
    return false;
  }
}

// Waits up to `timeout` for data on the open pipes and reads it; closes a
// pipe at its end. With no pipe open it just waits.
void pump(Capture* captures[2], std::chrono::milliseconds timeout, std::size_t limit,
          bool& truncated) {
  // Open pipes are packed to the front and `owners` leads back to their captures: with only
  // standard error open, it takes slot 0.
  pollfd fds[2];
  Capture* owners[2];
  nfds_t count = 0;
  for (int i = 0; i < 2; ++i) {
    if (!captures[i]->fd) continue;
    fds[count] = {captures[i]->fd.get(), POLLIN, 0};
    owners[count] = captures[i];
    ++count;
  }
  int ready = ::poll(count ? fds : nullptr, count, static_cast<int>(timeout.count()));
  // A timeout and an interrupted wait look alike here; the caller's loop simply comes round again.
  if (ready <= 0) return;
  for (nfds_t i = 0; i < count; ++i) {
    // Any event leads to a read, a bare hang-up included, because it is the read returning 0 that
    // closes the pipe.
    if (fds[i].revents == 0) continue;
    if (!read_available(*owners[i], limit, truncated)) owners[i]->fd.reset();
  }
}

// A negative id addresses a whole process group. This relies on the child having been spawned as
// the leader of its own group, so that its pid is also the group's id.
void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
}

void reap(pid_t pid, int* status) {
  int ignored = 0;
  while (::waitpid(pid, status ? status : &ignored, 0) < 0 && errno == EINTR) {
  }
}

// An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

support::Result<ProcessOutput, ProcessFailure> run_process(const ProcessCommand& command,
                                                           const std::atomic<bool>& cancel,
                                                           const ProcessRunOptions& options) {
  Capture out_capture, err_capture;
  Fd out_write, err_write;
  if (!make_pipe(out_capture.fd, out_write) || !make_pipe(err_capture.fd, err_write)) {
    return support::fail(ProcessFailure::not_started);
  }
  Fd null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_input) return support::fail(ProcessFailure::not_started);

  std::string program = command.program.string();
  std::vector<std::string> argument_texts;
  argument_texts.reserve(command.arguments.size() + 1);
  argument_texts.push_back(program);
  argument_texts.insert(argument_texts.end(), command.arguments.begin(), command.arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings, so the text vector must be complete before they are taken
  // and must stay unchanged until the spawn.
  for (std::string& text : argument_texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment_texts = child_environment(command);
  std::vector<char*> envp;
  for (std::string& text : environment_texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0)
    return support::fail(ProcessFailure::not_started);
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return support::fail(ProcessFailure::not_started);
  }
  // A child would otherwise inherit this thread's blocked signals and the signals this process
  // ignores. It starts with none blocked and all at their defaults.
  sigset_t no_signals, all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  // File actions run in the order they are added: the three standard descriptors are put in place
  // first, then everything from 3 up is closed. If any step fails, nothing is spawned and the
  // cleanup below still runs.
  bool prepared =
      posix_spawn_file_actions_adddup2(&actions, null_input.get(), STDIN_FILENO) == 0 &&
      posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO) == 0 &&
      posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO) == 0 &&
      posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0 &&
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                POSIX_SPAWN_SETSIGDEF) == 0 &&
      posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
      posix_spawnattr_setsigmask(&attributes, &no_signals) == 0 &&
      posix_spawnattr_setsigdefault(&attributes, &all_signals) == 0;
  pid_t pid = -1;
  int spawned =
      prepared ? posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data())
               : -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // While this process held a write end, its pipe would never report an end, and the drain below
  // would use up its whole grace period.
  out_write.reset();
  err_write.reset();
  null_input.reset();
  if (spawned != 0) return support::fail(ProcessFailure::not_started);

  ProcessOutput output;
  Capture* captures[2] = {&out_capture, &err_capture};
  for (;;) {
    if (cancel.load()) {
      kill_group(pid);
      reap(pid, nullptr);
      return support::fail(ProcessFailure::cancelled);
    }
    // Look without reaping: the ended child keeps its id (and its group's)
    // until the group's leftovers are killed below.
    siginfo_t info{};
    int waited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (waited < 0 && errno == EINTR) continue;
    if (waited < 0) {
      kill_group(pid);
      reap(pid, nullptr);
      return support::fail(ProcessFailure::wait_failed);
    }
    // With WNOHANG the call also succeeds while the child is still running. si_pid then stays 0,
    // which is why `info` is cleared on each round.
    if (info.si_pid == pid) break;
    pump(captures, options.poll_interval, options.max_captured_bytes, output.truncated);
  }

  // Killing the helpers also closes the write ends they hold, so the drain can usually finish
  // early.
  kill_group(pid);
  int status = 0;
  reap(pid, &status);
  // Fixed once, so a process that keeps writing cannot extend it. Running out of time is no
  // failure: what was captured so far is returned.
  Clock::time_point deadline = Clock::now() + options.drain_grace;
  while (out_capture.fd || err_capture.fd) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pump(captures, left, options.max_captured_bytes, output.truncated);
  }
  if (out_capture.failed || err_capture.failed)
    return support::fail(ProcessFailure::collect_failed);
  output.exit_code = exit_code_of(status);
  output.standard_output = std::move(out_capture.bytes);
  output.standard_error = std::move(err_capture.bytes);
  return output;
}

}  // namespace zoz::platform
