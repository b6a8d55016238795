// A launch that finds its data folder held by an instance it cannot reach
// ends without writing anything; the desktop program says why in a
// message box as well as on standard error, since a launch from a file
// manager has no terminal. Run under Xvfb.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/app_context.h"
#include "common/temp_dir.h"
#include "platform/desktop_shell.h"
#include "x_windows.h"

// POSIX leaves it to the program to declare `environ`; `launch` walks it to build the child's
// environment.
extern char** environ;

namespace zoz {
namespace {

using namespace std::chrono_literals;

// Looked for as a substring of standard error, so the text around it may change without breaking
// the launch tests.
constexpr const char* kUnreachable = "正由另一个运行中的实例使用";

TEST(StartupMessageTest, AnErrorBoxWithoutAWindowShowsItsTextUntilClosed) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under xvfb-run";
  struct Seen {
    std::string title;
    std::string text;
    bool error = false;
  } seen;
  // The user: reads the box once it shows and presses its button.
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        // The timer is set up before the box is opened because it fires only while a main loop
        // turns, which here is while the box waits for its answer.
        auto* found = static_cast<Seen*>(data);
        GList* windows = gtk_window_list_toplevels();
        bool answered = false;
        for (GList* item = windows; item != nullptr && !answered; item = item->next) {
          // A box that exists but is not yet mapped is passed over; the next tick, 20 ms later,
          // looks again.
          if (!GTK_IS_MESSAGE_DIALOG(item->data) || !gtk_widget_get_mapped(GTK_WIDGET(item->data)))
            continue;
          gchar* text = nullptr;
          GtkMessageType type = GTK_MESSAGE_OTHER;
          // `g_object_get` hands out a copy of the string, which has to be freed here, and needs
          // the closing null to end its argument list.
          g_object_get(item->data, "text", &text, "message-type", &type, nullptr);
          found->text = text != nullptr ? text : "";
          g_free(text);
          found->error = type == GTK_MESSAGE_ERROR;
          found->title = gtk_window_get_title(GTK_WINDOW(item->data));
          // The answer comes after the reads, because a response can lead to the dialog being
          // destroyed.
          gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_OK);
          answered = true;
        }
        // Frees the list alone; the windows in it still belong to GTK.
        g_list_free(windows);
        return answered ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      &seen);
  EXPECT_TRUE(platform::show_error_without_window("标题", "无法启动：原因"));
  EXPECT_EQ(seen.title, "标题");
  EXPECT_EQ(seen.text, "无法启动：原因");
  EXPECT_TRUE(seen.error);
}

// A home whose data folder's single-instance lock is held (by this test)
// and records a socket nobody listens at.
class UnreachableInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data = home.path() / "roaming" / "com.zoziveded.desktop";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(home.path() / "runtime");
    // A runtime directory is expected to be private to its user, and `create_directories` leaves
    // the mode to the umask.
    chmod((home.path() / "runtime").c_str(), 0700);
    // An flock belongs to the open file description, so a launched program that inherited this
    // descriptor would share the lock instead of finding it taken; O_CLOEXEC prevents that.
    lock_fd = open((data / "single-instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock_fd, 0);
    ASSERT_EQ(flock(lock_fd, LOCK_EX | LOCK_NB), 0);
    std::string recorded = (home.path() / "runtime" / "gone.sock").string() + "\n";
    ASSERT_EQ(write(lock_fd, recorded.data(), recorded.size()),
              static_cast<ssize_t>(recorded.size()));
  }
  void TearDown() override {
    // Closing the descriptor drops the lock; it is still -1 when `SetUp` could not open the file.
    if (lock_fd >= 0) close(lock_fd);
  }

  // Starts the desktop program on that home; its standard error goes to a
  // file of the home.
  pid_t launch(bool with_display) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string variable = *entry;
      for (const char* name : {"HOME=", "APPDATA=", "XDG_RUNTIME_DIR=", "XDG_DATA_HOME=",
                               "XDG_CACHE_HOME=", "XDG_CONFIG_HOME=", "DISPLAY=",
                               "WAYLAND_DISPLAY="}) {
        // The names include the equals sign, so "HOME=" does not match "HOMEPAGE=x". A cleared
        // string matches none of the remaining names and is left out below, which keeps old values
        // from standing beside the new ones.
        if (variable.starts_with(name)) variable.clear();
      }
      if (!variable.empty()) variables.push_back(variable);
    }
    variables.push_back("HOME=" + home.path().string());
    variables.push_back("APPDATA=" + (home.path() / "roaming").string());
    variables.push_back("XDG_RUNTIME_DIR=" + (home.path() / "runtime").string());
    variables.push_back("XDG_DATA_HOME=" + (home.path() / "data").string());
    variables.push_back("XDG_CACHE_HOME=" + (home.path() / "cache").string());
    // Keeps GTK from looking for an accessibility bus, which a bare virtual display does not have.
    variables.push_back("NO_AT_BRIDGE=1");
    // DISPLAY was stripped above and returns only here. WAYLAND_DISPLAY stays out in both cases,
    // so the program cannot open its box on a compositor the test does not watch.
    if (with_display && std::getenv("DISPLAY") != nullptr)
      variables.push_back(std::string("DISPLAY=") + std::getenv("DISPLAY"));
    std::vector<char*> envp;
    // The pointers lead into the strings of `variables`, so that vector must not change between
    // here and the spawn.
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = ZOZ_DESKTOP_BIN;
    std::string argument = "/media/film.mkv";
    char* argv[] = {program.data(), argument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string err = (home.path() / "stderr.txt").string();
    // The child opens the file as its own standard error; truncating makes `standard_error` show
    // this launch alone.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // An ASSERT cannot be used in a function that returns a value, so a failed spawn gives -1 and
    // the caller's ASSERT_GT stops the test.
    EXPECT_EQ(spawned, 0);
    return spawned == 0 ? pid : -1;
  }

  // The exit code once it has ended, or -1 while it still runs.
  static int ended(pid_t pid, bool wait) {
    int status = 0;
    // With WNOHANG, `waitpid` gives 0 for a running child, which becomes -1 here. A child can be
    // collected once, so a pid whose code has been returned must not be asked about again.
    pid_t got = waitpid(pid, &status, wait ? 0 : WNOHANG);
    if (got != pid) return -1;
    // A death by signal is told apart as the shell does it: SIGKILL, number 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string standard_error() {
    std::ifstream in(home.path() / "stderr.txt");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Nothing but the lock in the data folder.
  std::vector<std::string> data_entries() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data))
      names.push_back(entry.path().lexically_relative(data).string());
    return names;
  }

  testing::TempDir home;
  std::filesystem::path data;
  int lock_fd = -1;
};

TEST_F(UnreachableInstanceTest, TheDesktopLaunchShowsWhyAndEndsOnceTheUserClosesIt) {
  pid_t pid = launch(true);
  ASSERT_GT(pid, 0);
  // The box stays until the user closes it; the launch waits for that.
  bool closed = false;
  int code = -1;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  // Ends when a box was asked to close, when the program ended without one, or after 60 seconds.
  // `code` keeps an exit code collected on the way.
  while (!closed && (code = ended(pid, false)) < 0 && std::chrono::steady_clock::now() < deadline) {
    closed = testing::close_shown_window_titled(app::kProductName);
    if (!closed) std::this_thread::sleep_for(20ms);
  }
  // Without this, the blocking wait below would hang on a program that never showed its box.
  if (!closed && code < 0) kill(pid, SIGKILL);
  // Skipped when the loop has already collected the exit code.
  if (code < 0) code = ended(pid, true);
  EXPECT_TRUE(closed) << "no message box titled " << app::kProductName
                      << " was shown; the launch ended with " << code << ": " << standard_error();
  EXPECT_EQ(code, 1);
  EXPECT_NE(standard_error().find(kUnreachable), std::string::npos) << standard_error();
  EXPECT_EQ(data_entries(), std::vector<std::string>{"single-instance.lock"});
}

TEST_F(UnreachableInstanceTest, WithoutADisplayTheLaunchSaysWhyOnStandardErrorAndEnds) {
  pid_t pid = launch(false);
  ASSERT_GT(pid, 0);
  // Blocks without a deadline: with no display there is no box to wait for, so the program has to
  // end by itself.
  EXPECT_EQ(ended(pid, true), 1);
  EXPECT_NE(standard_error().find(kUnreachable), std::string::npos) << standard_error();
  EXPECT_EQ(data_entries(), std::vector<std::string>{"single-instance.lock"});
}

}  // namespace
}  // namespace zoz
