/*
 * Checks how launches that share a data folder find each other: the first takes the lock file
 * there and listens on a socket, and a later one sends its working folder and arguments to it.
 * acquire_in() tells the outcome as a role. Hand-overs reach the watch() callback while the
 * default main context runs, so the tests start the later launch on a second thread or in a child
 * process and turn the context with iterate_until() meanwhile. The tests that act as another user
 * need root and are skipped without it.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "common/temp_dir.h"

namespace zoz::platform {
namespace {

constexpr const char* kId = "com.zoziveded.test";

// Runs the default main context until `done` holds or the time is up.
template <class F>
void iterate_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // FALSE keeps an iteration from blocking when nothing is pending, so the deadline is still
  // looked at. Running out of time is no failure here; the callers check the state afterwards.
  while (!done() && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, FALSE),
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(HandOverFramingTest, TextsSurviveWholeAndInOrder) {
  // The texts hold what would upset a format with separators: pipe signs, an empty argument and
  // multi-byte characters.
  HandOver sent{
      "/home/u/视频",
      {"/usr/bin/zoziveded", "/media/a|b.mkv", "", "https://x/y?a=1|2", "--probe-ai-runtime"}};
  auto received = decode_hand_over(encode_hand_over(sent));
  ASSERT_TRUE(received);
  EXPECT_EQ(received->working_folder, sent.working_folder);
  EXPECT_EQ(received->arguments, sent.arguments);
}

TEST(HandOverFramingTest, MalformedMessagesAreRefused) {
  std::string good = encode_hand_over({"/", {"a", "bc"}});
  EXPECT_FALSE(decode_hand_over(good.substr(0, good.size() - 1))) << "cut short";
  EXPECT_FALSE(decode_hand_over(good + "x")) << "trailing bytes";
  EXPECT_FALSE(decode_hand_over("XXXSI1" + good.substr(6))) << "wrong magic";
  EXPECT_FALSE(decode_hand_over(std::string("ZOZSI1") + std::string(4, '\0'))) << "no texts";
  std::string huge = "ZOZSI1";
  // Read lowest byte first, this announces one text of 0x7fffffff bytes, about 2 GiB, with nothing
  // after it. The decoder has to hold the length against the bytes that are left.
  huge += std::string("\x01\x00\x00\x00", 4);
  huge += std::string("\xff\xff\xff\x7f", 4);
  EXPECT_FALSE(decode_hand_over(huge)) << "length beyond the message";
}

// Everything below `folder`, names and contents, for "wrote nothing" checks.
std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // Whatever is not a regular file is entered as "<dir>", so a new socket or an empty folder
    // also shows up as a difference.
    files[entry.path().lexically_relative(folder).string()] =
        entry.is_regular_file() ? std::string(std::istreambuf_iterator<char>(in), {}) : "<dir>";
  }
  return files;
}

std::filesystem::path make_folder(const std::filesystem::path& path) {
  std::filesystem::create_directories(path);
  // The mode from create_directories() depends on the umask; 0700 makes the folder private to the
  // user, as a runtime folder has to be.
  chmod(path.c_str(), 0700);
  return path;
}

// Launches on one data folder that see different runtime folders (or
// none) still find the running instance.
TEST(SingleInstanceTest, LaterLaunchesOnTheDataFolderHandTheirArgumentsToTheFirst) {
  testing::TempDir dir;
  const auto data = dir.path() / "data";
  auto first = SingleInstance::acquire_in(make_folder(dir.path() / "run-1"), data, kId,
                                          {"/", {"/usr/bin/zoziveded"}});
  ASSERT_EQ(first->role(), SingleInstance::Role::primary);
  EXPECT_EQ(first->socket_path().parent_path(), dir.path() / "run-1");
  EXPECT_TRUE(std::filesystem::exists(data / kSingleInstanceLockFile));
  std::vector<HandOver> received;
  // The callback runs inside iterate_until() on this thread, so the vector needs no lock.
  first->watch([&](HandOver hand_over) { received.push_back(std::move(hand_over)); });

  const std::optional<std::filesystem::path> runtimes[] = {dir.path() / "run-1",
                                                           make_folder(dir.path() / "run-2"),
                                                           std::nullopt};
  for (const auto& runtime : runtimes) {
    HandOver launch{"/tmp/work", {"/usr/bin/zoziveded", "/media/film one.mkv", "c|d.mp4"}};
    // The last argument differs in each round, so a message from an earlier round cannot pass for
    // this one.
    launch.arguments.push_back(runtime ? runtime->filename().string() : "none");
    std::optional<SingleInstance::Role> role;
    std::size_t before = received.size();
    // Runs on its own thread because the first instance takes the message only while this thread
    // turns the main context.
    std::thread second([&] { role = SingleInstance::acquire_in(runtime, data, kId, launch)->role(); });
    iterate_until([&] { return received.size() > before; });
    // The message can arrive before acquire_in() has returned, so the role may be read only after
    // the join.
    second.join();
    EXPECT_EQ(role, SingleInstance::Role::handed_over);
    ASSERT_EQ(received.size(), before + 1);
    EXPECT_EQ(received.back().arguments, launch.arguments);
    EXPECT_EQ(received.back().working_folder, "/tmp/work");
  }
  // The launch that was given run-2 must not have left a socket of the same name there.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "run-2" / first->socket_path().filename()));

  // Once the first is gone, the next launch owns the data folder.
  first.reset();
  EXPECT_EQ(SingleInstance::acquire_in(dir.path() / "run-2", data, kId, {"/", {"prog"}})->role(),
            SingleInstance::Role::primary);
}

// A runtime folder whose path leaves no room for the socket's name in a
// socket address: the socket goes to the short private folder, and a later
// launch still hands over.
TEST(SingleInstanceTest, ARuntimeFolderWithALongPathStillTakesHandOvers) {
  testing::TempDir dir;
  // A socket address holds 108 bytes on Linux, so a folder name of 100 leaves only a few for the
  // path before it and the socket's own name.
  const auto runtime = make_folder(dir.path() / std::string(100, 'r'));
  const auto data = dir.path() / "data";
  auto first = SingleInstance::acquire_in(runtime, data, kId, {"/", {"prog"}});
  ASSERT_EQ(first->role(), SingleInstance::Role::primary);
  // Strictly less, which leaves a byte for the closing NUL.
  EXPECT_LT(first->socket_path().native().size(), sizeof(sockaddr_un{}.sun_path));
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. The user id in the folder's name keeps the users of a shared
  // /tmp apart.
  const std::filesystem::path base = tmp != nullptr && *tmp ? tmp : "/tmp";
  EXPECT_EQ(first->socket_path().parent_path(), base / ("zoziveded-" + std::to_string(geteuid())));
  std::vector<std::string> received;
  first->watch([&](HandOver h) { received.push_back(h.arguments.back()); });
  std::optional<SingleInstance::Role> role;
  std::thread second([&] {
    role = SingleInstance::acquire_in(runtime, data, kId, {"/", {"prog", "late"}})->role();
  });
  iterate_until([&] { return !received.empty(); });
  second.join();
  EXPECT_EQ(role, SingleInstance::Role::handed_over);
  EXPECT_EQ(received, std::vector<std::string>{"late"});
  // Copied first, because the object is gone after reset(). Ending the instance has to remove the
  // socket file as well.
  const auto socket = first->socket_path();
  first.reset();
  EXPECT_FALSE(std::filesystem::exists(socket));
}

// Instances of two data folders may share a runtime folder: each has its
// own socket and its own hand-overs.
TEST(SingleInstanceTest, EachDataFolderHasItsOwnInstance) {
  testing::TempDir dir;
  const auto runtime = make_folder(dir.path() / "run");
  auto a = SingleInstance::acquire_in(runtime, dir.path() / "a", kId, {"/", {"prog"}});
  auto b = SingleInstance::acquire_in(runtime, dir.path() / "b", kId, {"/", {"prog"}});
  ASSERT_EQ(a->role(), SingleInstance::Role::primary);
  ASSERT_EQ(b->role(), SingleInstance::Role::primary);
  // The runtime folder and the id are the same for both, so the socket's path has to depend on the
  // data folder.
  EXPECT_NE(a->socket_path(), b->socket_path());
  std::vector<std::string> to_a, to_b;
  a->watch([&](HandOver h) { to_a.push_back(h.arguments.back()); });
  b->watch([&](HandOver h) { to_b.push_back(h.arguments.back()); });
  std::thread second([&] {
    SingleInstance::acquire_in(runtime, dir.path() / "b", kId, {"/", {"prog", "for-b"}});
  });
  iterate_until([&] { return !to_b.empty(); });
  second.join();
  EXPECT_EQ(to_b, std::vector<std::string>{"for-b"});
  // Both instances are watched on the same main context, so a message sent to the wrong socket
  // would show up here.
  EXPECT_TRUE(to_a.empty());
}

// A holder that takes no hand-over (no runtime folder, or a lock held by
// something else) makes a later launch end without writing anything.
TEST(SingleInstanceTest, ALaterLaunchThatReachesNobodyIsUnreachableAndWritesNothing) {
  testing::TempDir dir;
  const auto data = dir.path() / "data";
  auto first = SingleInstance::acquire_in(std::nullopt, data, kId, {"/", {"prog"}});
  ASSERT_EQ(first->role(), SingleInstance::Role::primary);
  std::ofstream(data / "local-sources.json") << "[]";
  make_folder(dir.path() / "run");
  // Taken after the run folder is made, so that a difference can only come from the launch.
  auto before = snapshot(dir.path());
  EXPECT_EQ(SingleInstance::acquire_in(dir.path() / "run", data, kId,
                                       {"/", {"prog", "a.mkv"}})
                ->role(),
            SingleInstance::Role::unreachable);
  EXPECT_EQ(snapshot(dir.path()), before);
  first.reset();

  int fd = open((data / kSingleInstanceLockFile).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // A plain flock() is enough to act as a holder. It belongs to this open file and ends with the
  // close() below.
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  // A socket path recorded by a holder that is gone.
  ASSERT_EQ(pwrite(fd, "/nonexistent/x.sock\n", 20, 0), 20);
  EXPECT_EQ(SingleInstance::acquire_in(dir.path() / "run", data, kId, {"/", {"prog"}})->role(),
            SingleInstance::Role::unreachable);
  close(fd);
  // The old path is still in the file, but with the lock free it must not keep a launch from
  // becoming primary.
  auto next = SingleInstance::acquire_in(dir.path() / "run", data, kId, {"/", {"prog"}});
  EXPECT_EQ(next->role(), SingleInstance::Role::primary);
}

TEST(SingleInstanceTest, ADataFolderThatCannotHoldTheLockLeavesTheLaunchUnguarded) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  // The data folder is a regular file here, so no lock file can be made in it. The launch gets a
  // role of its own for this and not primary.
  EXPECT_EQ(
      SingleInstance::acquire_in(dir.path(), dir.path() / "file", kId, {"/", {"prog"}})->role(),
      SingleInstance::Role::unguarded);
}

TEST(SingleInstanceTest, AHandOverFromAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testing::TempDir dir;
  // The other user has to get through this folder to the socket; otherwise connect() fails and the
  // child exits with 4.
  chmod(dir.path().c_str(), 0755);
  auto first = SingleInstance::acquire_in(dir.path(), dir.path() / "data", kId, {"/", {"prog"}});
  ASSERT_EQ(first->role(), SingleInstance::Role::primary);
  // Open the socket to everyone so that only the peer check stands in the way.
  ASSERT_EQ(chmod(first->socket_path().c_str(), 0666), 0);
  int received = 0;
  first->watch([&](HandOver) { ++received; });

  std::string message = encode_hand_over({"/", {"/usr/bin/zoziveded", "/evil"}});
  pid_t child = fork();
  if (child == 0) {
    // The group goes first, since after setuid() the process may no longer change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, first->socket_path().c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(4);
    (void)!send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    // Marks the end of the message while the child can still read an answer. Exit code 1 means
    // that an answer byte came, 0 that the connection ended without one.
    shutdown(fd, SHUT_WR);
    char answer = 0;
    _exit(read(fd, &answer, 1) == 1 ? 1 : 0);
  }
  int status = 0;
  // WNOHANG lets the main context run between the looks. A blocking waitpid() would keep the first
  // instance from dealing with the connection the child is waiting on.
  iterate_until([&] { return waitpid(child, &status, WNOHANG) == child; });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the foreign sender got no acceptance";
  // Runs the context a little longer, so that a message accepted late would still be counted.
  iterate_until([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(received, 0);
}

// The lock file names the socket; a listener there of another user gets
// nothing of ours.
TEST(SingleInstanceTest, ARecordedSocketOfAnotherUserIsNotHandedAnything) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testing::TempDir dir;
  chmod(dir.path().c_str(), 0755);
  const auto theirs = dir.path() / "theirs";
  make_folder(theirs);
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  const auto socket_file = theirs / "si.sock";
  // The child writes a byte here once it listens, so the launch below cannot come before the
  // socket exists.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_file.c_str(), sizeof address.sun_path - 1);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0) {
      _exit(4);
    }
    (void)!write(ready[1], "r", 1);
    int fd = accept(listener, nullptr, nullptr);
    char byte = 0;
    // Exit code 0 needs both: the launch did connect, and it closed the connection without sending
    // a byte.
    _exit(fd >= 0 && read(fd, &byte, 1) == 0 ? 0 : 1);
  }
  // With this copy of the write end closed, the read below returns 0 if the child dies early, and
  // does not wait for ever.
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);

  const auto data = make_folder(dir.path() / "data");
  int fd = open((data / kSingleInstanceLockFile).c_str(), O_RDWR | O_CREAT, 0600);
  // Holding the lock here makes the launch take the recorded path for that of a running instance.
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  std::string recorded = socket_file.string() + "\n";
  ASSERT_EQ(pwrite(fd, recorded.data(), recorded.size(), 0),
            static_cast<ssize_t>(recorded.size()));
  EXPECT_EQ(SingleInstance::acquire_in(std::nullopt, data, kId, {"/", {"prog", "/secret"}})->role(),
            SingleInstance::Role::unreachable);
  close(fd);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the foreign listener received bytes";
}

}  // namespace
}  // namespace zoz::platform
