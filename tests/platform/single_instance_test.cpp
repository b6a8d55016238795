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
#include <cstring>
#include <thread>

#include "common/temp_dir.h"

namespace zoz::platform {
namespace {

constexpr const char* kId = "com.zoziveded.test";

// Runs the default main context until `done` holds or the time is up.
template <class F>
void iterate_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, FALSE),
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(HandOverFramingTest, TextsSurviveWholeAndInOrder) {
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
  huge += std::string("\x01\x00\x00\x00", 4);
  huge += std::string("\xff\xff\xff\x7f", 4);
  EXPECT_FALSE(decode_hand_over(huge)) << "length beyond the message";
}

TEST(SingleInstanceTest, SecondLaunchHandsItsArgumentsToTheFirst) {
  testing::TempDir dir;
  auto first = SingleInstance::acquire_in(dir.path(), kId, {"/", {"/usr/bin/zoziveded"}});
  ASSERT_EQ(first->role(), SingleInstance::Role::primary);
  std::vector<HandOver> received;
  first->watch([&](HandOver hand_over) { received.push_back(std::move(hand_over)); });

  HandOver second_launch{"/tmp/work", {"/usr/bin/zoziveded", "/media/film one.mkv", "c|d.mp4"}};
  std::optional<SingleInstance::Role> second_role;
  std::thread second(
      [&] { second_role = SingleInstance::acquire_in(dir.path(), kId, second_launch)->role(); });
  iterate_until([&] { return !received.empty(); });
  second.join();
  EXPECT_EQ(second_role, SingleInstance::Role::handed_over);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].arguments, second_launch.arguments);
  EXPECT_EQ(received[0].working_folder, "/tmp/work");
}

TEST(SingleInstanceTest, ALockWithoutAListenerLeavesTheLaunchStandalone) {
  testing::TempDir dir;
  int fd = open((dir.path() / (std::string(kId) + "-sim.lock")).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  auto launch = SingleInstance::acquire_in(dir.path(), kId, {"/", {"prog"}});
  EXPECT_EQ(launch->role(), SingleInstance::Role::standalone);
  close(fd);
  // Once the holder is gone the next launch becomes the instance.
  EXPECT_EQ(SingleInstance::acquire_in(dir.path(), kId, {"/", {"prog"}})->role(),
            SingleInstance::Role::primary);
}

TEST(SingleInstanceTest, AHandOverFromAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testing::TempDir dir;
  chmod(dir.path().c_str(), 0755);
  auto first = SingleInstance::acquire_in(dir.path(), kId, {"/", {"prog"}});
  ASSERT_EQ(first->role(), SingleInstance::Role::primary);
  // Open the socket to everyone so that only the peer check stands in the way.
  ASSERT_EQ(chmod(first->socket_path().c_str(), 0666), 0);
  int received = 0;
  first->watch([&](HandOver) { ++received; });

  std::string message = encode_hand_over({"/", {"/usr/bin/zoziveded", "/evil"}});
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, first->socket_path().c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(4);
    (void)!send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    char answer = 0;
    _exit(read(fd, &answer, 1) == 1 ? 1 : 0);
  }
  int status = 0;
  iterate_until([&] { return waitpid(child, &status, WNOHANG) == child; });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the foreign sender got no acceptance";
  iterate_until([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(received, 0);
}

}  // namespace
}  // namespace zoz::platform
