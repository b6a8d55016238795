// Every shell command the pages call ("plugin:..."), answered by the real
// desktop window: WebKitGTK under a virtual display with a window manager
// (tests/platform/run_with_window_manager.sh) inside a private D-Bus
// session. Each is posted through the page's message handler, as the
// page's transport posts it, and its effect is looked for where the system
// shows it: the GTK window's title, visibility and state, the window moved
// and sized by the window manager while the pointer is held, events in the
// pages, close requests taken by a page, the GTK dialogs answered as a
// user would, the desktop's handler of an address (a recorder installed
// as the handler here) and the file manager's D-Bus service (a double on
// the session bus). The list of commands is read from web/src
// (tests/web/shell-calls.mjs), so a call a page begins to make fails here
// until a step calls it too; the bridge answers the same list in
// tests/e2e/shell_commands.test.mjs.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_context.h"
#include "common/desktop_driver.h"
#include "common/temp_dir.h"
#include "platform/desktop_shell.h"
#include "platform/main_loop.h"
#include "support/json.h"
#include "test_pointer.h"
#include "main_thread.h"
#include "x_windows.h"

namespace zoz {
namespace {
using support::Json;
using namespace std::chrono_literals;
using testing::exists;
using testing::on_main;
using testing::titled;
using testing::toplevels;
using testing::until_main;

// The shell commands the pages call, as tests/web/shell-calls.mjs lists them.
std::vector<std::string> commands_the_pages_call() {
  // The listing script runs as a child process, so the folder it reads is passed on through the
  // environment it inherits; 1 overwrites any value set before.
  setenv("ZOZ_WEB_DIR", ZOZ_WEB_DIR, 1);
  const std::string command =
      std::string("'") + ZOZ_NODE_EXECUTABLE + "' '" + ZOZ_SHELL_CALLS_SCRIPT + "'";
  // If the program can't be started, the text stays empty and fails as unreadable JSON below, so a
  // broken listing shows up as a test failure and not as a page that calls nothing.
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    pclose(pipe);
  }
  std::vector<std::string> names;
  auto parsed = support::parse_json(text);
  if (!parsed || !parsed->is_array()) {
    ADD_FAILURE() << "the list of the pages' shell commands did not read: " << text;
    return names;
  }
  // Each entry is expected to be an object with a name; an entry without one throws here and is
  // not skipped.
  for (const Json& call : *parsed) names.push_back(call.at("name").get<std::string>());
  return names;
}

// Gives the state flags as GDK last heard them from the window manager. A window that isn't
// realised yet has no GdkWindow and reads as no flags at all, so a wait for a flag to be gone
// would hold for it at once.
GdkWindowState state_of(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

// A window's place and size in pixels, kept as plain numbers so that a reading taken on the main
// thread can be compared later on the test's own thread.
struct Frame {
  int x = 0, y = 0, width = 0, height = 0;
};

// With GTK's default gravity the position is that of the outer frame's corner, while the size
// leaves the window manager's frame out. The side windows measured here are created without
// decorations, so both describe the same rectangle.
Frame frame_of(GtkWindow* window) {
  Frame frame;
  gtk_window_get_position(window, &frame.x, &frame.y);
  gtk_window_get_size(window, &frame.width, &frame.height);
  return frame;
}

// Finds the first visible toplevel that passes the type check, or null while there is none. It
// tells dialogs apart by type only, so a caller that may still meet an earlier dialog of the same
// type has to check something more, such as the chooser's action. The cast is right only when `is`
// tests for the type named by Dialog.
template <class Dialog>
Dialog* shown_dialog(bool (*is)(gpointer)) {
  for (GtkWindow* window : toplevels()) {
    if (is(window) && gtk_widget_get_visible(GTK_WIDGET(window)))
      return reinterpret_cast<Dialog*>(window);
  }
  return nullptr;
}

// GTK's type checks are macros, and shown_dialog needs something it can take the address of, hence
// these small functions.
bool is_file_chooser(gpointer window) {
  return GTK_IS_FILE_CHOOSER_DIALOG(window);
}
bool is_message(gpointer window) {
  return GTK_IS_MESSAGE_DIALOG(window);
}

// The file manager's D-Bus service, as a file manager offers it, on a
// connection and a thread of its own: the items it was asked to show.
class FileManagerDouble {
 public:
  // Starts the service thread and waits until the bus has settled who owns the name. True means
  // that calls to the service now reach this double; false means there was no bus, the name was
  // not obtained, or no answer came within 20 seconds.
  bool start() {
    std::promise<bool> owned;
    auto ready = owned.get_future();
    // The promise is passed by reference, and serve answers it from inside its running loop. By
    // then loop_ and context_ have been set, so the wait on the future also orders those writes
    // before the destructor's reads.
    thread_ = std::thread([this, &owned] { serve(owned); });
    return ready.wait_for(20s) == std::future_status::ready && ready.get();
  }
  ~FileManagerDouble() {
    // The quit is handed to the service's own context, so it runs on the thread that runs the
    // loop; FALSE removes the source after one run. Without a bus connection context_ was never
    // set, and there is only the thread to join.
    if (context_ != nullptr)
      g_main_context_invoke(
          context_,
          [](gpointer loop) { return g_main_loop_quit(static_cast<GMainLoop*>(loop)), FALSE; },
          loop_);
    // The thread uses this object's members until serve returns, so they may not be destroyed
    // before it has ended.
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::vector<std::string>> shown() {
    // The list is written on the service thread and read on the test's, so the lock is held while
    // the copy is made.
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  // The body of the service thread: it connects, registers the object, asks for the name and then
  // serves calls until the destructor quits the loop. What it creates it also releases here, after
  // the loop, on the same thread.
  void serve(std::promise<bool>& owned) {
    GMainContext* context = g_main_context_new();
    // GDBus delivers method calls and name callbacks to the context that was the thread's default
    // when they were registered. Pushing this one first keeps them on this thread, so that the
    // double can answer even while the main thread is busy.
    g_main_context_push_thread_default(context);
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A private connection made from the address, not the process's shared session connection, so
    // the double is a separate peer on the bus. The message bus flag makes GDBus introduce itself
    // to the bus daemon, which is needed before a name can be owned.
    GDBusConnection* bus =
        address == nullptr
            ? nullptr
            : g_dbus_connection_new_for_address_sync(
                  address,
                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, nullptr);
    if (bus == nullptr) {
      // The waiting start() has to be answered on this path too, or it would sit out its full 20
      // seconds.
      owned.set_value(false);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
      return;
    }
    static const char* kInterface =
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' name='URIs' direction='in'/>"
        "<arg type='s' name='StartupId' direction='in'/></method>"
        "</interface></node>";
    // The description is parsed once from the constant text above; its single interface is the
    // interfaces[0] registered below, and the node is kept until the loop has ended.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable kTable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
          std::vector<std::string> uris;
          // The reply below goes out for whatever method is called, but only ShowItems is
          // recorded.
          if (std::string(method) == "ShowItems") {
            GVariantIter* list = nullptr;
            const gchar* startup = nullptr;
            // The format allocates the iterator, which has to be freed, while the & marks strings
            // that still belong to the parameters. The addresses are therefore copied into
            // std::string before the call is answered.
            g_variant_get(parameters, "(as&s)", &list, &startup);
            const gchar* uri = nullptr;
            while (g_variant_iter_next(list, "&s", &uri)) uris.emplace_back(uri);
            g_variant_iter_free(list);
            auto* double_ = static_cast<FileManagerDouble*>(self);
            // The call is recorded before the reply is sent, so a caller that has had its reply
            // can count on finding the items in shown().
            std::lock_guard lock(double_->mutex_);
            double_->shown_.push_back(uris);
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    // The object is registered before the name is requested, so nobody can find the name owned
    // while the path behind it is still unanswered.
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                      &kTable, this, nullptr, nullptr);
    // Lets the two name callbacks answer the promise once between them. The name can be acquired
    // and later lost, and a second set_value would throw, so whichever comes first clears the
    // pointer. It can live on this stack frame because the callbacks run from the loop below.
    struct Owning {
      std::promise<bool>* promise;
    } owning{&owned};
    // The request only goes out here; its callbacks wait for the loop to run, which leaves time to
    // set loop_ and context_ first.
    guint name = g_bus_own_name_on_connection(
        bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto* held = static_cast<Owning*>(data);
          if (held->promise) held->promise->set_value(true);
          held->promise = nullptr;
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto* held = static_cast<Owning*>(data);
          if (held->promise) held->promise->set_value(false);
          held->promise = nullptr;
        },
        &owning, nullptr);
    loop_ = g_main_loop_new(context, FALSE);
    context_ = context;
    // Blocks here for as long as the double lives; the lines after it run only once the destructor
    // has asked the loop to quit.
    g_main_loop_run(loop_);
    g_bus_unown_name(name);
    g_dbus_node_info_unref(node);
    g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  // Null until serve has a bus connection, which is how the destructor knows whether there is a
  // loop to stop. The reference belongs to serve, and the destructor only borrows it.
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  // Guards shown_ alone; the thread, context and loop pointers are ordered by start() and by the
  // join.
  std::mutex mutex_;
  // One entry for each ShowItems call, in the order of the calls, holding the addresses of that
  // call. Two files shown by one call therefore differ from two calls with one file each.
  std::vector<std::vector<std::string>> shown_;
};

// Installs a program as the desktop's handler of https addresses: it writes
// each address it is started with into `record`.
void install_address_recorder(const std::filesystem::path& home,
                              const std::filesystem::path& record) {
  const std::filesystem::path applications = home / "data" / "applications";
  std::filesystem::create_directories(applications);
  const std::filesystem::path program = home / "record-opened";
  // The temporary stream is closed at the end of the statement, so the script is complete before
  // it is made executable. It appends one line for each argument, so a second start would show as
  // a further line and not replace the first.
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record.string() << "'\n";
  chmod(program.c_str(), 0755);
  // The %u stands for a single address, and the MimeType line is what declares the program able to
  // open https.
  std::ofstream(applications / "zoz-test-opener.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << program.string()
      << " %u\nMimeType=x-scheme-handler/https;\n";
  // Being able to handle the scheme is not enough to be picked; this list makes the recorder the
  // default among the handlers.
  std::ofstream(applications / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=zoz-test-opener.desktop\n";
  // A mimeapps.list in the user's configuration folder ranks above the one in the data folder, so
  // the configuration folder is moved under the test's home, where no other choice of browser can
  // win.
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
}

// A file that doesn't exist yet reads as empty text, which lets the caller poll for a file that
// another process will create.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The user: calls from the pages and what the system shows of them.
class User {
 public:
  User(testing::PageDriver& driver, std::set<std::string>& called)
      : driver_(driver), called_(called) {}

  // Starts a call from the page of `label`; `finish` waits for its answer.
  // A page that its call takes away (`page_stays` false) may not tell even
  // that the call began.
  void start(const std::string& label, const std::string& id, const std::string& name,
             const Json& args, bool page_stays = true) {
    // Noted before the call is posted, so a call that is refused or whose page goes away still
    // counts as covered in the final comparison with the list.
    called_.insert(name);
    // The wire form is the prefixed command on the first line and its arguments as JSON after the
    // line break. Dumping the whole message as JSON once more below turns it into a valid
    // JavaScript string, quotes and line break included.
    const std::string message = "plugin:" + name + "\n" + args.dump();
    // The promise is kept in the page under the call's id and the script returns at once, so the
    // test can act while the call is pending. Both outcomes are turned into a value, so a refused
    // call is read by finish as an answer and doesn't fail its script.
    auto outcome = driver_.script(
        label, "window.__calls = window.__calls || {}; window.__calls[" + Json(id).dump() +
                   "] = window.__ZOZ_SHELL__.post(" + Json(message).dump() +
                   ").then((a) => ({ok: typeof a === 'string' ? JSON.parse(a) : a}),"
                   " (e) => { try { return {error: JSON.parse(e.message)}; }"
                   " catch { return {error: e.message}; } }); return true;");
    if (page_stays) {
      EXPECT_TRUE(outcome.ok) << name << ": " << outcome.text;
    }
  }
  Json finish(const std::string& label, const std::string& id) {
    // The script's own await does the waiting, so this returns only when the call has settled. If
    // the script itself fails, its text is returned in the same error form as a rejection.
    auto outcome = driver_.script(label, "return await window.__calls[" + Json(id).dump() + "];");
    auto parsed = support::parse_json(outcome.text);
    return outcome.ok && parsed ? *parsed : Json{{"error", outcome.text}};
  }
  // The answer of a call that settles by itself; a rejection fails the test.
  Json call(const std::string& label, const std::string& name, const Json& args = Json::object()) {
    Json answer = outcome(label, name, args);
    EXPECT_TRUE(answer.contains("ok")) << name << " " << args.dump() << ": " << answer.dump();
    // A command that answers with nothing gives null, which callers compare with Json(). After a
    // failure the result is null as well, but the expectation above has then already been
    // reported.
    return answer.value("ok", Json());
  }
  // {"ok": value} or {"error": rejection}.
  Json outcome(const std::string& label, const std::string& name, const Json& args) {
    // A fresh number for each call keeps a later call of the same command from reading the stored
    // answer of an earlier one.
    const std::string id = "c" + std::to_string(++count_);
    start(label, id, name, args);
    return finish(label, id);
  }
  // The JSON answer of a script in the page (null when it has none).
  Json script(const std::string& label, const std::string& body) {
    auto outcome = driver_.script(label, body);
    auto parsed = support::parse_json(outcome.text);
    return outcome.ok && parsed ? *parsed : Json();
  }
  // The test's events a page heard, as [name, payload] pairs (the shell's
  // own, such as sizes, left out).
  Json heard(const std::string& label) {
    auto outcome = driver_.script(
        label, "return window.__heard.filter(([name]) => !name.startsWith('zoz://resized'));");
    auto parsed = support::parse_json(outcome.text);
    return parsed ? *parsed : Json();
  }
  bool heard_event(const std::string& label, const std::string& event) {
    // Looks at the name alone, whatever the payload, and over everything heard since the recorder
    // was installed.
    for (const Json& pair : heard(label))
      if (pair[0] == event) return true;
    return false;
  }

 private:
  testing::PageDriver& driver_;
  std::set<std::string>& called_;
  int count_ = 0;
};

// Wraps the function through which events arrive: each one is noted and then passed on to the
// function found before, if there was one, so the page goes on working as it did. Events delivered
// before this script ran are not in the list.
constexpr const char* kRecordEvents =
    "window.__heard = []; const deliver = window.__ZOZ_DELIVER__;"
    "window.__ZOZ_DELIVER__ = (e, p) => { window.__heard.push([e, p]); if (deliver) deliver(e, p); "
    "};"
    "return true;";

// Options for an extra window without a frame, so that its moving and sizing have to come from the
// shell's commands. The label is what commands and drivers address; the title is how the tests
// find the GTK window.
platform::WindowOptions side_window(const std::string& label, const std::string& title) {
  platform::WindowOptions options;
  options.label = label;
  options.page = "assets/folder.svg";
  options.title = title;
  options.width = 480;
  options.height = 320;
  options.decorations = false;
  return options;
}

std::string describe(const Frame& frame) {
  return std::to_string(frame.width) + "x" + std::to_string(frame.height) + " at " +
         std::to_string(frame.x) + "," + std::to_string(frame.y);
}

// Holds the pointer on the window while `command` runs from its page and
// moves it until the window manager has moved or sized the window; empty
// when it did, else what the window did instead.
std::string drag_while_held(User& user, GtkWindow* window, const std::string& label,
                            const std::string& command, const Json& args,
                            const std::function<bool(const Frame&, const Frame&)>& changed) {
  // The press goes to the middle of the window, away from its edges: a window of 480x320 at 100,50
  // is pressed at 340,210.
  Frame before = on_main([window] { return frame_of(window); });
  const int x = before.x + before.width / 2;
  const int y = before.y + before.height / 2;
  // The listener has to be in place before the pointer goes down, or the press would be missed;
  // `once` removes it after the first press.
  user.script(label,
              "window.__pressed = false; document.addEventListener('mousedown',"
              " () => { window.__pressed = true; }, {once: true}); return true;");
  // The pointer object lives until the function returns, so the button stays down through the
  // command and all the moves below.
  testing::HeldPointer pointer(x, y);
  if (!pointer.held()) return "no pointer";
  // As the page does: the command follows the press it heard.
  for (int attempt = 0; attempt < 200 && user.script(label, "return window.__pressed;") != true;
       ++attempt)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(user.script(label, "return window.__pressed;"), true) << "the page heard the press";
  EXPECT_EQ(user.call(label, command, args), Json());
  Frame now = before;
  // The pointer goes 3 right and 2 down with each step, at most 180 and 120 in all. Small steps
  // with pauses give the window manager motion to follow. The callers ask for 20 and 12, which a
  // window keeping up with the pointer first reaches at step 7, with 21 and 14.
  for (int step = 1; step <= 60; ++step) {
    pointer.move_to(x + 3 * step, y + 2 * step);
    now = on_main([window] { return frame_of(window); });
    if (changed(before, now)) return "";
    std::this_thread::sleep_for(30ms);
  }
  return "from " + describe(before) + " to " + describe(now);
}

// Runs on the test's own thread while the main thread runs the application, so GTK is reached
// through on_main and until_main. The order matters: the side window is brought back to its normal
// state after each change, is dragged next, and is closed after the events, so everything later
// goes through the main page. A failed ASSERT leaves this function only.
void steps(User& user, platform::DesktopShell* desktop, GtkWindow* side,
           const std::filesystem::path& folder, const std::filesystem::path& home,
           const std::filesystem::path& opened, FileManagerDouble& file_manager) {
  const std::string player = "player-2";
  const Json target = {{"label", player}};
  EXPECT_EQ(user.call("main", "app|version"), app::kProductVersion);

  // Window control, from the window's own page (no label) and from the
  // main window naming it.
  user.call(player, "window|set_title", {{"value", "窗口 二"}});
  EXPECT_EQ(on_main([side] { return std::string(gtk_window_get_title(side)); }), "窗口 二");
  user.call("main", "window|hide", target);
  // Checked without waiting, so hiding has to be done by the time the call is answered. Mapping,
  // minimising and focus depend on the window manager and are waited for.
  EXPECT_FALSE(on_main([side] { return bool(gtk_widget_get_visible(GTK_WIDGET(side))); }));
  user.call("main", "window|show", target);
  until_main("shown again", [side] { return bool(gtk_widget_get_mapped(GTK_WIDGET(side))); });
  user.call(player, "window|minimize");
  until_main("minimised", [side] { return (state_of(side) & GDK_WINDOW_STATE_ICONIFIED) != 0; });
  user.call("main", "window|set_focus", target);
  until_main("restored and focused", [side] {
    return (state_of(side) & GDK_WINDOW_STATE_ICONIFIED) == 0 && gtk_window_is_active(side);
  });
  EXPECT_EQ(user.call(player, "window|is_maximized"), false);
  // Taken before maximising, to compare with once both maximised and full screen have been left.
  const Frame normal = on_main([side] { return frame_of(side); });
  user.call(player, "window|toggle_maximize");
  until_main("maximised", [side] { return (state_of(side) & GDK_WINDOW_STATE_MAXIMIZED) != 0; });
  EXPECT_EQ(user.call("main", "window|is_maximized", target), true);
  user.call(player, "window|toggle_maximize");
  until_main("maximised no more",
             [side] { return (state_of(side) & GDK_WINDOW_STATE_MAXIMIZED) == 0; });
  EXPECT_EQ(user.call(player, "window|is_maximized"), false);
  user.call(player, "window|set_fullscreen", {{"value", true}});
  until_main("full screen", [side] { return (state_of(side) & GDK_WINDOW_STATE_FULLSCREEN) != 0; });
  EXPECT_EQ(user.call(player, "window|is_fullscreen"), true);
  user.call("main", "window|set_fullscreen", {{"label", player}, {"value", false}});
  until_main("full screen no more",
             [side] { return (state_of(side) & GDK_WINDOW_STATE_FULLSCREEN) == 0; });
  EXPECT_EQ(user.call(player, "window|is_fullscreen"), false);
  // The state flag can change before the new size has arrived, so the size is waited for on its
  // own. The drags below measure from this frame and would be misled by a late change of size.
  until_main("the window's own size again", [side, normal] {
    const Frame now = frame_of(side);
    return now.width == normal.width && now.height == normal.height;
  });
  // A string is refused and not taken as true. outcome is used here because call would report the
  // rejection as a failure.
  EXPECT_EQ(user.outcome(player, "window|set_fullscreen", {{"value", "yes"}}),
            (Json{{"error", "window.set_fullscreen expects a boolean value"}}));

  // Moving and sizing by the window manager while the button is held, as
  // the frameless title bar and its edges start them (the button pressed
  // on the window, on top).
  user.call("main", "window|set_focus", target);
  until_main("on top and focused", [side] { return bool(gtk_window_is_active(side)); });
  // The unchanged width tells a move from a resize that happens to shift the corner.
  const auto moved = [](const Frame& before, const Frame& now) {
    return now.x >= before.x + 20 && now.y >= before.y + 12 && now.width == before.width;
  };
  EXPECT_EQ(drag_while_held(user, side, player, "window|start_dragging", Json::object(), moved), "")
      << "the window followed the pointer";
  // The left edge has to stay where it was: growth from the bottom right corner leaves the
  // position alone, while a move would change it.
  const auto grown = [](const Frame& before, const Frame& now) {
    return now.width >= before.width + 20 && now.height >= before.height + 12 && now.x == before.x;
  };
  EXPECT_EQ(drag_while_held(user, side, player, "window|start_resize_dragging",
                            {{"value", "SouthEast"}}, grown),
            "")
      << "the window grew from its bottom right corner";
  EXPECT_EQ(user.outcome(player, "window|start_resize_dragging", {{"value", "Nowhere"}}),
            (Json{{"error", "unknown resize edge Nowhere"}}));

  // Events: to one window's page, then to every page; the main page hears
  // only the second.
  user.call("main", "event|emit_to",
            {{"target", player}, {"event", "zoz-test:one"}, {"payload", {{"n", 1}}}});
  user.call("main", "event|emit",
            {{"event", "zoz-test:everyone"}, {"payload", Json::array({"多", "窗口"})}});
  // Compares the whole list, so it checks the order, the payloads and that neither event came
  // twice.
  const Json both = Json::array({Json::array({"zoz-test:one", {{"n", 1}}}),
                                 Json::array({"zoz-test:everyone", Json::array({"多", "窗口"})})});
  for (int attempt = 0; attempt < 200 && user.heard(player) != both; ++attempt)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(user.heard(player), both);
  // The event for everyone was sent second. Waiting until the main page has it gives the first one
  // its chance to arrive there too, so its absence below is not merely a delay.
  for (int attempt = 0; attempt < 200 && !user.heard_event("main", "zoz-test:everyone"); ++attempt)
    std::this_thread::sleep_for(50ms);
  Json main_heard = user.heard("main");
  EXPECT_TRUE(user.heard_event("main", "zoz-test:everyone")) << main_heard.dump();
  EXPECT_FALSE(user.heard_event("main", "zoz-test:one")) << main_heard.dump();

  // A page that listens to its close requests decides; one that stopped
  // listening is closed by the request; a page destroys its own window.
  user.call(player, "event|listen", {{"event", "zoz://close-requested"}});
  user.call("main", "window|close", target);
  for (int attempt = 0; attempt < 200 && !user.heard_event(player, "zoz://close-requested");
       ++attempt)
    std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(user.heard_event(player, "zoz://close-requested"));
  EXPECT_TRUE(on_main([side] { return exists(side) && gtk_widget_get_visible(GTK_WIDGET(side)); }))
      << "the request alone closes nothing";
  user.call(player, "event|unlisten", {{"event", "zoz://close-requested"}});
  user.call("main", "window|close", target);
  // The pointer may refer to a destroyed window by now, so it is only looked up among the existing
  // ones and not used.
  until_main("closed", [side] { return !exists(side); });
  ASSERT_TRUE(on_main([desktop] {
    return bool(desktop->create_window(side_window("player-3", "zoz 另一个窗口")));
  }));
  // The new window's page loads on its own time; a call posted before the shell's object exists
  // there would have nothing to post through.
  testing::PageDriver pages(*desktop);
  pages.until("player-3", "return typeof window.__ZOZ_SHELL__ === 'object';",
              [](const Json& ready) { return ready == true; });
  GtkWindow* third = on_main([] { return titled("zoz 另一个窗口"); });
  // The page goes with its window, before its call could be answered.
  user.start("player-3", "destroy", "window|destroy", Json::object(), false);
  until_main("destroyed", [third] { return !exists(third); });
  EXPECT_FALSE(on_main([desktop] { return desktop->has_window("player-3"); }));

  // The dialogs, answered as a user would.
  const Json open_options = {
      {"multiple", true},
      {"filters",
       Json::array({{{"name", "媒体文件"}, {"extensions", Json::array({"mkv", "mp4"})}}})},
      {"title", "选择媒体"},
      {"defaultPath", folder.string()}};
  // The call is answered only after the dialog is, so it is started here and finished after the
  // response; waiting for it at once would block the thread that has to answer the dialog.
  user.start("main", "open", "dialog|open", {{"options", open_options}});
  GtkFileChooserDialog* chooser = nullptr;
  until_main("the open dialog", [&] {
    return (chooser = shown_dialog<GtkFileChooserDialog>(is_file_chooser)) != nullptr;
  });
  if (chooser != nullptr) {
    Json seen = on_main([chooser] {
      GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
      Json filters = Json::array();
      GSList* list = gtk_file_chooser_list_filters(files);
      for (GSList* item = list; item != nullptr; item = item->next)
        filters.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(item->data)));
      // Only the list's own cells are freed; the filters in it still belong to the chooser.
      g_slist_free(list);
      return Json{{"title", gtk_window_get_title(GTK_WINDOW(chooser))},
                  {"open", gtk_file_chooser_get_action(files) == GTK_FILE_CHOOSER_ACTION_OPEN},
                  {"multiple", bool(gtk_file_chooser_get_select_multiple(files))},
                  {"filters", filters}};
    });
    EXPECT_EQ(seen, (Json{{"title", "选择媒体"},
                          {"open", true},
                          {"multiple", true},
                          {"filters", Json::array({"媒体文件"})}}));
    // The chooser fills its folder in the background, so selecting is repeated until both files
    // are there to be selected. The names come back as a list that the caller owns, strings
    // included, and is freed in each round.
    until_main("both files chosen", [&] {
      GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
      gtk_file_chooser_select_all(files);
      GSList* chosen = gtk_file_chooser_get_filenames(files);
      const guint count = g_slist_length(chosen);
      g_slist_free_full(chosen, g_free);
      return count == 2;
    });
    // The response function returns nothing, so the comma supplies a value for the lambda to hand
    // back.
    on_main([chooser] { return gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT), 0; });
  }
  Json picked = user.finish("main", "open");
  // The chooser gives no promised order for several files, so they are sorted before being
  // compared.
  if (picked.contains("ok") && picked["ok"].is_array())
    std::sort(picked["ok"].begin(), picked["ok"].end());
  EXPECT_EQ(
      picked,
      (Json{{"ok", Json::array({(folder / "a.mkv").string(), (folder / "b.mp4").string()})}}));

  user.start("main", "folder", "dialog|open", {{"options", {{"directory", true}}}});
  // The type alone could match the open dialog from before, so the wait also asks for the action
  // that selects folders. The save dialog below is told apart in the same way.
  until_main("the folder dialog", [&] {
    chooser = shown_dialog<GtkFileChooserDialog>(is_file_chooser);
    return chooser != nullptr && gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)) ==
                                     GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  });
  if (chooser != nullptr)
    on_main([chooser] { return gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL), 0; });
  // Cancelling is an answer of null and not a rejection, so a page can tell it from a failure.
  EXPECT_EQ(user.finish("main", "folder"), (Json{{"ok", nullptr}})) << "cancelled";

  const std::filesystem::path saved = home / "out.srt";
  user.start("main", "save", "dialog|save",
             {{"options", {{"title", "保存字幕"}, {"defaultPath", saved.string()}}}});
  until_main("the save dialog", [&] {
    chooser = shown_dialog<GtkFileChooserDialog>(is_file_chooser);
    return chooser != nullptr &&
           gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)) == GTK_FILE_CHOOSER_ACTION_SAVE;
  });
  if (chooser != nullptr) {
    // The default path reaches the dialog in two parts, and only its last part stands in the name
    // field; the answer below has the full path again. The name is a copy that has to be freed.
    EXPECT_EQ(on_main([chooser] {
                gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
                std::string text = name ? name : "";
                g_free(name);
                return text + " " + gtk_window_get_title(GTK_WINDOW(chooser));
              }),
              "out.srt 保存字幕");
    on_main([chooser] { return gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT), 0; });
  }
  EXPECT_EQ(user.finish("main", "save"), (Json{{"ok", saved.string()}}));

  // One button set, the response given to it and the answer the page should get. The two cases
  // cover both an accepting and a declining response.
  struct MessageCase {
    const char* buttons;
    GtkResponseType response;
    bool answer;
  };
  for (const MessageCase& c : {MessageCase{"yes_no", GTK_RESPONSE_YES, true},
                               MessageCase{"ok_cancel", GTK_RESPONSE_CANCEL, false}}) {
    SCOPED_TRACE(c.buttons);
    // The button set also serves as the call's id, which keeps the two answers apart in the page.
    user.start("main", c.buttons, "dialog|message",
               {{"options",
                 {{"message", "确定删除？"},
                  {"title", "提示"},
                  {"kind", "warning"},
                  {"buttons", c.buttons}}}});
    GtkMessageDialog* box = nullptr;
    until_main("the message box",
               [&] { return (box = shown_dialog<GtkMessageDialog>(is_message)) != nullptr; });
    if (box != nullptr) {
      EXPECT_EQ(on_main([box] {
                  gchar* text = nullptr;
                  GtkMessageType type = GTK_MESSAGE_OTHER;
                  // Both properties are read in one call, which gives a copy of the text; it is
                  // freed once it has been put into the string that is compared.
                  g_object_get(box, "text", &text, "message-type", &type, nullptr);
                  std::string seen = std::string(text ? text : "") + " " +
                                     gtk_window_get_title(GTK_WINDOW(box)) +
                                     (type == GTK_MESSAGE_WARNING ? " warning" : " other");
                  g_free(text);
                  return seen;
                }),
                "确定删除？ 提示 warning");
      on_main([box, c] { return gtk_dialog_response(GTK_DIALOG(box), c.response), 0; });
    }
    EXPECT_EQ(user.finish("main", c.buttons), (Json{{"ok", c.answer}}));
  }

  // The opener: the desktop's handler of the address, and the file
  // manager's service.
  const std::string address = "https://example.invalid/%E8%B7%AF%E5%BE%84?q=1";
  EXPECT_EQ(user.call("main", "opener|open_url", {{"url", address}}), Json());
  // The handler is a separate process that starts after the call has been answered, so its record
  // is polled for up to 20 seconds.
  for (int attempt = 0; attempt < 400 && read_text(opened).empty(); ++attempt)
    std::this_thread::sleep_for(50ms);
  // The escaped characters and the query have to arrive exactly as sent, and the single line shows
  // that the handler was started once.
  EXPECT_EQ(read_text(opened), address + "\n") << "the handler was started with the address";
  EXPECT_EQ(user.outcome("main", "opener|open_url", {{"url", "file:///etc/passwd"}}),
            (Json{{"error", "opener.open_url not allowed for this address"}}));
  const std::filesystem::path shown = folder / "a.mkv";
  EXPECT_EQ(
      user.call("main", "opener|reveal_item_in_dir", {{"paths", Json::array({shown.string()})}}),
      Json());
  gchar* uri = g_filename_to_uri(shown.c_str(), nullptr, nullptr);
  // No waiting here: the double records before it replies, and the comparison asks for exactly one
  // call with exactly this one address.
  EXPECT_EQ(file_manager.shown(), (std::vector<std::vector<std::string>>{{uri}}));
  g_free(uri);
}

TEST(DesktopShellCommands, EveryShellCommandThePagesCallIsAnswered) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run inside dbus-run-session";
  const std::vector<std::string> listed = commands_the_pages_call();
  // Guards the comparison at the end: a listing that read well but found next to nothing would
  // otherwise leave little for the steps to miss.
  ASSERT_GE(listed.size(), 20u);

  testing::TempDir home;
  // The folders, the address handler and the file manager's name are all set up before the
  // application is built, so that it starts with them in place.
  testing::use_home_folders(home.path());
  const std::filesystem::path opened = home.path() / "opened.txt";
  install_address_recorder(home.path(), opened);
  const std::filesystem::path folder = home.path() / "media";
  std::filesystem::create_directories(folder);
  // Exactly the two files that the open dialog is expected to list and select.
  for (const char* name : {"a.mkv", "b.mp4"}) std::ofstream(folder / name) << "x";
  FileManagerDouble file_manager;
  ASSERT_TRUE(file_manager.start()) << "the file manager double owns its name on the session bus";

  testing::DesktopApp app;
  ASSERT_TRUE(app.shell);
  platform::DesktopShell* desktop = app.shell.get();
  testing::PageDriver driver(*desktop);
  // Filled by the thread through User and read here only after the join, so it needs no lock.
  std::set<std::string> called;
  User user(driver, called);
  // Declared outside the setup hook, because the hook has to return while the thread goes on, and
  // the join comes after run().
  std::thread thread;

  platform::ShellHooks hooks = app.hooks();
  hooks.setup = [&]() -> support::Result<void, std::string> {
    (void)desktop->show("main");
    // An error returned from here ends the setup before the thread is started, which is why the
    // join below first asks whether there is one.
    if (auto made = desktop->create_window(side_window("player-2", "zoz 命令窗口")); !made)
      return made.error();
    // The steps wait for things that only the running main loop can bring about, so they can't run
    // inside the hook; they get a thread of their own and the hook returns.
    thread = std::thread([&] {
      // The main page is ready only when its shell is drawn and the startup splash is gone; the
      // object for posting calls alone may be there earlier.
      driver.until("main",
                   "return typeof window.__ZOZ_SHELL__ === 'object' && !!document.querySelector("
                   "'.app-shell') && !document.getElementById('startup-splash');",
                   [](const Json& ready) { return ready == true; });
      driver.until("player-2", "return typeof window.__ZOZ_SHELL__ === 'object';",
                   [](const Json& ready) { return ready == true; });
      // Recording starts before any step sends an event, so both pages have a complete list of the
      // test's events.
      for (const char* label : {"main", "player-2"}) driver.script(label, kRecordEvents);
      GtkWindow* side = nullptr;
      until_main("the window manager manages the side window", [&] {
        side = titled("zoz 命令窗口");
        return testing::window_manager_running() && side != nullptr &&
               gtk_widget_get_mapped(GTK_WIDGET(side));
      });
      if (side != nullptr) {
        steps(user, desktop, side, folder, home.path(), opened, file_manager);
      }
      // Reached whether the steps ran to the end, stopped at an ASSERT or were left out for want
      // of a window. Without this request run() would not return and the test would hang.
      platform::post_to_main([desktop] { desktop->request_exit(0); });
    });
    return support::Ok{};
  };
  EXPECT_EQ(app.shell->run(std::move(hooks)), 0);
  // The thread may still be finishing after the exit request, and it uses the objects declared
  // above, so it is joined before `called` is compared.
  if (thread.joinable()) thread.join();

  // The two lists are compared both ways: a command in the pages without a step fails here, and a
  // step whose command no page calls any more fails below, so neither side can drift from the
  // other.
  std::vector<std::string> missing;
  for (const std::string& name : listed)
    if (!called.contains(name)) missing.push_back(name);
  EXPECT_EQ(missing, std::vector<std::string>())
      << "shell commands the pages call that no step calls";
  std::vector<std::string> extra;
  for (const std::string& name : called)
    if (std::find(listed.begin(), listed.end(), name) == listed.end()) extra.push_back(name);
  EXPECT_EQ(extra, std::vector<std::string>()) << "steps for commands no page calls";
}

}  // namespace
}  // namespace zoz
