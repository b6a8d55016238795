// The desktop shell's own costs, measured in the real window (run it under
// a display, e.g. xvfb-run -a): process start to the first rendered view
// with where that time goes, the idle memory of the program and its web
// processes, and the page-to-native round trip of 1,000 greet calls.
//
// Without arguments it is the driver: RUNS times (default 5) it starts
// itself as a bare WebKitGTK window (the peer: one small page through a
// custom scheme) and as the program (the same wiring as the program's
// start-up, with the embedded front end), one after the other, and prints
// each run and the medians. The children read the start instant the
// driver took just before it spawned them (CLOCK_REALTIME, nanoseconds),
// so no figure depends on the kernel's whole-second boot time.
#include <glib.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/command_table.h"
#include "app/runtime_state.h"
#include "app/startup.h"
#include "app/window_events.h"
#include "cloudqel/cloud_state.h"
#include "command/dispatcher.h"
#include "command/payload.h"
#include "coreqel/playback_core.h"
#include "platform/desktop_shell.h"
#include "platform/main_loop.h"
#include "process_tree.h"
#include "support/clock.h"
#include "support/json.h"

// One executable plays both sides of the measurement, with main choosing the role from the first
// argument. A child opens a real window, polls the page until its first view is marked, lets it
// settle, walks /proc for memory and prints one JSON object on stdout. The driver starts such
// children in turn, reads that object through a pipe and gathers the figures by kind until it
// prints the medians. Both kinds write the same top-level keys, which lets one set of functions
// read either. Instants travel as epoch milliseconds, because they come from the driver, the child
// and the page and must subtract cleanly.
extern char** environ;

namespace {

using namespace zoz;
using support::Json;

// Carries the spawn instant from run_child to the child. The name is also used as a prefix there
// to drop an inherited value before the new one is added.
constexpr const char* kSpawnedEnv = "ZOZ_BENCH_SPAWNED_NS";
// Wait between the first view and the memory reading, so the figure is taken after the start-up
// work has had time to die down.
constexpr int kIdleSettleMs = 3000;

// Uses the wall clock and not a steady one, since the result is subtracted from instants taken in
// another process and from the page's performance.timeOrigin, which is also counted from the
// epoch.
double epoch_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Turns nanoseconds into milliseconds: 1700000000500000000 becomes 1700000000500. Without the
// variable, as when a child mode is started by hand, the result is 0.
double spawned_epoch_ms() {
  const char* spawned = std::getenv(kSpawnedEnv);
  return spawned ? std::strtod(spawned, nullptr) / 1e6 : 0;
}

// Proportional and resident memory of one process, in MiB.
struct Memory {
  // Pss divides each shared page among the processes that map it, so adding it up over a process
  // tree does not count a shared library twice. Rss counts such pages in full for each process, so
  // its sum runs higher.
  double pss = 0;
  double rss = 0;
};

// A line such as "Pss: 2048 kB" gives 2 MiB. The key is compared whole, so neighbours like
// Pss_Anon are not mistaken for the total. If the file cannot be read, as when the process has
// just ended, both values stay 0 and the process adds nothing.
Memory memory_of(const std::string& pid) {
  Memory memory;
  std::ifstream in("/proc/" + pid + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    double kib = 0;
    fields >> key >> kib;
    if (key == "Pss:") memory.pss = kib / 1024;
    if (key == "Rss:") memory.rss = kib / 1024;
  }
  return memory;
}

// The kernel cuts this name to 15 characters, so a long one shows up shortened in the output, for
// example WebKitWebProces. A process that has ended gives an empty name.
std::string process_name(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// This process and every process below it (the web view's web and network
// processes), by process name (several of one name are added up).
Json memory_tree() {
  // One snapshot of the parent links is taken before the walk. A process started later is missed,
  // and one that ends meanwhile reads as zero memory.
  std::map<std::string, std::vector<std::string>> children = bench::children_by_parent();
  Json processes = Json::object();
  double pss = 0;
  double rss = 0;
  // The walk starts at the calling process, which is the child under measurement and not the
  // driver, so neither the driver nor the other kind of window is counted.
  std::vector<std::string> pending{std::to_string(getpid())};
  bool self = true;
  while (!pending.empty()) {
    std::string pid = pending.back();
    pending.pop_back();
    Memory memory = memory_of(pid);
    // The root is given a fixed name in place of its kernel name, so the peer and the program
    // report their own process under the same key.
    std::string name = self ? std::string("program") : process_name(pid);
    self = false;
    double before = processes.contains(name) ? processes[name].get<double>() : 0.0;
    processes[name] = before + memory.pss;
    pss += memory.pss;
    rss += memory.rss;
    for (const std::string& child : children[pid]) pending.push_back(child);
  }
  return Json{{"pssMiB", pss}, {"rssMiB", rss}, {"pssByProcess", processes}};
}

// Takes the values by copy because it sorts them. The index is rounded to the nearest rank, with
// no interpolation: for 5 values and p 0.5 it is 2, the middle one; for 4 values it is 2, the
// upper of the two middle ones; for 1,000 values and p 0.99 it is 989.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

// What the page says of its own start, as epoch milliseconds: navigation
// start, the document's response end, the scripts' and style sheets'
// response ends, DOMContentLoaded, the first contentful paint, the marks
// (its script's first statement, if marked, and the first rendered view).
const char* const kPageTimeline =
    "const m = performance.getEntriesByName('zoz-first-view')[0];"
    "if (!m) return null;"
    "const o = performance.timeOrigin;"
    "const at = (t) => (t > 0 ? o + t : null);"
    "const nav = performance.getEntriesByType('navigation')[0];"
    "const res = performance.getEntriesByType('resource');"
    "const last = (kind) => Math.max(0, ...res.filter((r) => kind.test(r.name)).map((r) => "
    "r.responseEnd));"
    "const paint = performance.getEntriesByName('first-contentful-paint')[0];"
    "const fonts = res.filter((r) => /\\.(woff2?|ttf|otf)(\\?|$)/.test(r.name));"
    "return {navigation: o, document: nav ? at(nav.responseEnd) : null,"
    " scripts: at(last(/\\.m?js(\\?|$)/)), styles: at(last(/\\.css(\\?|$)/)),"
    " domContentLoaded: nav ? at(nav.domContentLoadedEventEnd) : null,"
    " firstPaint: paint ? at(paint.startTime) : null, firstView: o + m.startTime,"
    " fontFiles: fonts.length, fontsDone: fonts.length ? at(Math.max(...fonts.map((f) => "
    "f.responseEnd))) : null,"
    " resources: res.length};";

// Polls the page timeline every 2 ms until the first view is marked.
struct Poller {
  // Set by the owner to run kPageTimeline in its own web view and pass on the result as JSON text.
  // A failed script must be answered with "null", since polling goes on only when an answer comes.
  std::function<void(std::function<void(std::string)>)> run_script;
  std::function<void(Json)> done;
  // Anything but a JSON object, including the null the page returns before its mark exists,
  // schedules another try. The 2 ms run from the answer, not from the request, so two scripts are
  // not in flight at once. The callbacks hold this object's address, so the Poller must neither
  // move nor go away until done has been called.
  void start() {
    run_script([this](std::string text) {
      auto value = support::parse_json(text);
      if (value && value->is_object()) {
        done(*value);
        return;
      }
      g_timeout_add(
          2,
          [](gpointer self) {
            static_cast<Poller*>(self)->start();
            return G_SOURCE_REMOVE;
          },
          this);
    });
  }
};

// ---- the program ----

class Forward final : public command::Responder {
 public:
  // Wraps the page's responder so that settled runs ahead of whichever answer is given. The stamp
  // is thus taken before the answer is handed on, and the time spent delivering it to the page is
  // left out.
  Forward(std::unique_ptr<platform::PageResponder> to, std::function<void()> settled)
      : to_(std::move(to)), settled_(std::move(settled)) {}
  void resolve(std::string t) override {
    settled_();
    to_->resolve(std::move(t));
  }
  void resolve_bytes(std::vector<std::uint8_t> b) override {
    settled_();
    to_->resolve_bytes(std::move(b));
  }
  void reject(std::string t) override {
    settled_();
    to_->reject(std::move(t));
  }

 private:
  std::unique_ptr<platform::PageResponder> to_;
  std::function<void()> settled_;
};

// Times of one page call in epoch milliseconds. settled stays 0 until the call is answered, which
// the summary after the run relies on.
struct CallTimes {
  std::string command;
  double arrived = 0;
  double settled = 0;
};

// Runs the real program's window once and prints its figures. The hooks and timers hold references
// to this function's locals, so those must live until shell->run returns. The sequence is setup,
// polling, settling, memory, then the optional round trips, and the last step asks the shell to
// exit.
int run_program(bool round_trips_wanted) {
  const double spawned = spawned_epoch_ms();
  const double entered = epoch_ms();
  // As the program starts: the saved sign-in, the application context,
  // then the shell over the command table.
  auto* state = new app::RuntimeState();
  cloudqel::restore_saved_cloud_session(state->cloud);
  auto config = app::generate_application_context(app::embedded_front_end());
  if (!config) return 1;
  auto shell = platform::make_desktop_shell(std::move(*config));
  command::CommandDispatcher dispatcher(
      app::command_table(), {state->area_states(), shell.get(), &support::TaskRuntime::shared()});
  platform::DesktopShell* desktop = shell.get();
  const double shell_made = epoch_ms();
  double setup_began = 0;
  double setup_ended = 0;
  Json page;
  Json memory;
  std::mutex calls_mutex;
  std::vector<CallTimes> calls;
  std::vector<double> round_trips;
  std::vector<std::chrono::steady_clock::time_point> arrivals;

  platform::ShellHooks hooks;
  hooks.window_event = [state](const std::string& label, platform::WindowEvent event) {
    app::handle_window_event(state, label, event);
  };
  hooks.page_call = [&](platform::PageCall call) {
    const std::string& body = std::get<std::string>(call.body);
    // The arrival is stamped first, ahead of the lock and the dispatch. Matching "bench" in the
    // body keeps the warm-up calls, which send "warm", and the page's own calls out of the
    // samples.
    if (call.command == "greet" && body.find("\"bench\"") != std::string::npos)
      arrivals.push_back(std::chrono::steady_clock::now());
    std::size_t index = 0;
    {
      // The lock covers the growth of the list as well as the later writes to its entries. The
      // answer callback keeps an index and not a reference, because push_back may move the
      // entries.
      std::lock_guard lock(calls_mutex);
      index = calls.size();
      calls.push_back({call.command, epoch_ms(), 0});
    }
    command::Invocation invocation;
    invocation.command = call.command;
    invocation.payload = command::payload_from_json_text(body);
    invocation.webview = {call.label, true};
    invocation.responder = std::make_unique<Forward>(std::move(call.responder), [&, index] {
      std::lock_guard lock(calls_mutex);
      calls[index].settled = epoch_ms();
    });
    command::handle_invocation(dispatcher, std::move(invocation));
  };

  // Each call measured in the page as the transport makes it: post, then
  // parse the JSON answer. The gap between two arrivals natively is one
  // whole round trip, timed at microsecond precision (the page's own clock
  // is coarsened).
  const std::string loop =
      "const post = (m) => window.__ZOZ_SHELL__.post(m).then((a) => JSON.parse(a));"
      "for (let i = 0; i < 100; i++) await post('greet\\n{\"name\":\"warm\"}');"
      "for (let i = 0; i <= 1000; i++) await post('greet\\n{\"name\":\"bench\"}');"
      "return true;";
  Poller poller;
  poller.run_script = [desktop](std::function<void(std::string)> answer) {
    // A failed script becomes "null", which the poller treats as not ready yet and tries again.
    desktop->call_javascript("main", kPageTimeline,
                             [answer](platform::DesktopShell::ScriptOutcome outcome) {
                               answer(outcome.ok ? outcome.text : "null");
                             });
  };
  poller.done = [&](Json timeline) {
    page = std::move(timeline);
    // GLib's timer takes a plain function and one pointer, so the closure is put on the heap and
    // called through that pointer. It runs long after this callback has returned.
    g_timeout_add(
        kIdleSettleMs,
        [](gpointer data) {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>([&] {
          // Memory is read before the round trips, so that the burst of calls cannot raise the
          // idle figure.
          memory = memory_tree();
          if (!round_trips_wanted) {
            desktop->request_exit(0);
            return;
          }
          desktop->call_javascript("main", loop, [&](platform::DesktopShell::ScriptOutcome run) {
            if (!run.ok) std::fprintf(stderr, "round trips failed: %s\n", run.text.c_str());
            // Starts at 1 because a gap needs two arrivals: the 1,001 bench calls give 1,000 gaps.
            // With fewer than two arrivals the list stays empty and no roundTrip entry is written.
            for (std::size_t i = 1; i < arrivals.size(); ++i)
              round_trips.push_back(
                  std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
            desktop->request_exit(0);
          });
        }));
  };
  hooks.setup = [&]() -> support::Result<void, std::string> {
    setup_began = epoch_ms();
    auto done = app::setup_application(*desktop, *state, {"shell_bench"}, support::process_clock());
    setup_ended = epoch_ms();
    if (!done) return done;
    // Polling starts only once setup has succeeded. The two stamps around setup are taken either
    // way.
    poller.start();
    return support::Ok{};
  };
  int code = shell->run(std::move(hooks));
  // page becomes an object only in poller.done, so a window that closes before its first view ends
  // here without a JSON line, and the driver reports that run as failed.
  if (code != 0 || !page.is_object()) return 1;

  Json out = {{"kind", "program"},
              {"spawned", spawned},
              {"main", entered},
              {"shellMade", shell_made},
              {"setupBegan", setup_began},
              {"setupEnded", setup_ended},
              {"page", page},
              {"memory", memory}};
  // The page's calls before its first view: how many, and when the first
  // arrived and the last was answered.
  double first_view = page["firstView"].get<double>();
  double first_call = 0;
  double last_answer = 0;
  int early = 0;
  {
    std::lock_guard lock(calls_mutex);
    for (const CallTimes& call : calls) {
      // Counts by arrival, so an early call may be answered after the view. With the view at 1000
      // and calls 900 to 950, 980 to 1040 and 1100 to 1120, the result is 2 early calls, first at
      // 900, last answered at 1040. A call still open has settled 0 and does not change the
      // maximum.
      if (call.arrived > first_view) continue;
      ++early;
      if (first_call == 0 || call.arrived < first_call) first_call = call.arrived;
      last_answer = std::max(last_answer, call.settled);
    }
  }
  out["calls"] = {{"beforeFirstView", early}, {"first", first_call}, {"lastAnswered", last_answer}};
  if (!round_trips.empty()) {
    out["roundTrip"] = {{"count", round_trips.size()},
                        {"p50", percentile(round_trips, 0.5)},
                        {"p99", percentile(round_trips, 0.99)}};
  }
  std::printf("%s\n", support::write_json(out).c_str());
  // _Exit skips destructors and does not flush stdio, and stdout is a pipe under the driver, so
  // without this flush the JSON line could be lost.
  std::fflush(stdout);
  std::_Exit(0);
}

// ---- the peer: a bare WebKitGTK window ----

const char* const kPeerPage =
    "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
    "<script type=\"module\" src=\"peer.js\"></script></head>"
    "<body style=\"background:#071321;color:#fff;font:16px sans-serif\">"
    "<h1>媒体库</h1><p>最近播放 · 本地媒体 · 云盘</p></body></html>";
const char* const kPeerScript = "requestAnimationFrame(() => performance.mark('zoz-first-view'));";

void serve_peer(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Any path but /peer.js gets the page, index.html included.
  bool script = path != nullptr && std::strcmp(path, "/peer.js") == 0;
  const char* body = script ? kPeerScript : kPeerPage;
  // The stream reads the string in place without copying or freeing it, which works because both
  // bodies are constants. The length given below is in bytes, which matters as the page holds
  // multi-byte UTF-8 text.
  GInputStream* stream = g_memory_input_stream_new_from_data(body, -1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(body)),
                                   script ? "text/javascript" : "text/html");
  g_object_unref(stream);
}

// The baseline uses the same timeline script, settling time and memory walk as the program, so the
// two results differ by the window and page and not by the method.
int run_peer() {
  const double spawned = spawned_epoch_ms();
  const double entered = epoch_ms();
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "peer", serve_peer, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "peer");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 780);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  // Taken with the window shown but before the load is requested. There is no setup step here, so
  // the same instant is also reported as its beginning and end.
  const double shell_made = epoch_ms();
  webkit_web_view_load_uri(view, "peer://localhost/index.html");

  // Gathers what the C callbacks need behind one address. It lives on this function's stack, which
  // stays in place while the main loop runs.
  struct Peer {
    WebKitWebView* view;
    GMainLoop* loop;
    Json page;
    Json memory;
    Poller poller;
  } peer{view, g_main_loop_new(nullptr, FALSE), Json(), Json(), Poller()};
  peer.poller.run_script = [&peer](std::function<void(std::string)> answer) {
    auto* pending = new std::function<void(std::string)>(std::move(answer));
    // The timeline is wrapped in a function because it uses return, which is not allowed at the
    // top level of a script. The answer callback travels as a heap pointer and is owned again, and
    // freed, in the completion handler.
    webkit_web_view_evaluate_javascript(
        peer.view, (std::string("(() => {") + kPageTimeline + "})()").c_str(), -1, nullptr, nullptr,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(std::string)>> owned(
              static_cast<std::function<void(std::string)>*>(data));
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          // A script error gives a null value and so the text "null", which makes the poller try
          // again, for instance while the page is still loading.
          gchar* json =
              value && !jsc_value_is_undefined(value) ? jsc_value_to_json(value, 0) : nullptr;
          std::string text = json ? json : "null";
          g_free(json);
          if (value) g_object_unref(value);
          (*owned)(text);
        },
        pending);
  };
  peer.poller.done = [&peer](Json timeline) {
    peer.page = std::move(timeline);
    g_timeout_add(
        kIdleSettleMs,
        [](gpointer data) {
          auto* self = static_cast<Peer*>(data);
          self->memory = memory_tree();
          g_main_loop_quit(self->loop);
          return G_SOURCE_REMOVE;
        },
        &peer);
  };
  peer.poller.start();
  g_main_loop_run(peer.loop);
  Json out = {{"kind", "peer"},          {"spawned", spawned},       {"main", entered},
              {"shellMade", shell_made}, {"setupBegan", shell_made}, {"setupEnded", shell_made},
              {"page", peer.page},       {"memory", peer.memory}};
  std::printf("%s\n", support::write_json(out).c_str());
  std::fflush(stdout);
  std::_Exit(0);
}

// ---- the driver ----

// Runs this program with `mode` in a throw-away home; its one JSON line.
Json run_child(const char* self, const char* mode) {
  char folder_template[] = "/tmp/zoz-shell-bench-XXXXXX";
  std::filesystem::path home = mkdtemp(folder_template);
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // Inherited values are dropped, not just followed by new ones, because a lookup in an
    // environment with duplicates commonly finds the first. The rest, such as the display
    // settings, passes through to the child.
    if (text.starts_with("XDG_DATA_HOME=") || text.starts_with("XDG_CACHE_HOME=") ||
        text.starts_with("XDG_RUNTIME_DIR=") || text.starts_with("APPDATA=") ||
        text.starts_with("HOME=") || text.starts_with(kSpawnedEnv))
      continue;
    env_text.emplace_back(text);
  }
  std::filesystem::create_directories(home / "runtime");
  // A runtime directory is expected to be open to its owner alone, and programs may refuse one
  // with wider permissions.
  std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
  env_text.push_back("HOME=" + home.string());
  env_text.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env_text.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env_text.push_back("XDG_RUNTIME_DIR=" + (home / "runtime").string());
  env_text.push_back("APPDATA=" + (home / "roaming").string());
  env_text.push_back("NO_AT_BRIDGE=1");
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return Json();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  std::string mode_text = mode;
  std::string self_text = self;
  char* argv[] = {self_text.data(), mode_text.data(), nullptr};
  auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // The instant is taken after the folders and the rest of the environment are ready, so that work
  // is not charged to the child's start.
  env_text.push_back(std::string(kSpawnedEnv) + "=" + std::to_string(now_ns));
  std::vector<char*> envp;
  // These pointers lead into the strings of env_text, so this must follow its last push_back:
  // growing the vector could move the strings and leave the pointers dangling.
  for (std::string& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The driver must give up its own write end before reading, or the loop below would not see the
  // end of the output. After a failed spawn the read then ends at once.
  close(pipe_ends[1]);
  std::string output;
  char chunk[4096];
  // Reads to the end before waiting for the child. The other way round, a child that filled the
  // pipe would block while the driver waited for it to exit.
  for (ssize_t n; (n = read(pipe_ends[0], chunk, sizeof chunk)) > 0;)
    output.append(chunk, static_cast<std::size_t>(n));
  close(pipe_ends[0]);
  int status = 0;
  if (spawned == 0) waitpid(pid, &status, 0);
  std::filesystem::remove_all(home);
  // The last line that is a JSON object.
  std::istringstream lines(output);
  Json result;
  for (std::string line; std::getline(lines, line);) {
    // Skips other text on stdout, such as log lines. If no line parses, the result stays a null
    // value, which drive takes as a failure.
    if (!line.starts_with("{")) continue;
    if (auto parsed = support::parse_json(line)) result = *parsed;
  }
  return result;
}

// A missing key, a null from the page and a value that is no number all read as 0, which the stage
// table uses for "not known".
double field(const Json& object, const char* key) {
  return object.contains(key) && object[key].is_number() ? object[key].get<double>() : 0;
}

// The stages of one start, in milliseconds from the spawn.
std::vector<std::pair<std::string, double>> stages(const Json& run) {
  const double t0 = field(run, "spawned");
  const Json& page = run["page"];
  // Keeps an unknown instant at 0 instead of turning it into a huge negative offset. With a spawn
  // at 1000, an instant of 1350 gives 350.
  auto since = [&](double at) { return at > 0 ? at - t0 : 0; };
  std::vector<std::pair<std::string, double>> out = {
      {"main() entered", since(field(run, "main"))},
      {"shell built", since(field(run, "shellMade"))},
      {"setup step done", since(field(run, "setupEnded"))},
      {"navigation began (web process up)", since(field(page, "navigation"))},
      {"document loaded", since(field(page, "document"))},
      {"scripts and styles loaded", since(std::max(field(page, "scripts"), field(page, "styles")))},
      {"DOMContentLoaded (scripts run)", since(field(page, "domContentLoaded"))},
      {"first contentful paint", since(field(page, "firstPaint"))},
      {"first rendered view", since(field(page, "firstView"))},
  };
  // The peer reports no calls, so its list is shorter by these two stages.
  if (run.contains("calls") && field(run["calls"], "first") > 0) {
    out.push_back({"first data call arrived", since(field(run["calls"], "first"))});
    out.push_back({"last early call answered", since(field(run["calls"], "lastAnswered"))});
  }
  return out;
}

int drive(const char* self) {
  const char* runs_text = std::getenv("RUNS");
  // Text that is not a number reads as 0 and is raised to 1, so there is at least one run.
  const int runs = runs_text ? std::max(1, std::atoi(runs_text)) : 5;
  std::map<std::string, std::vector<double>> totals;
  std::map<std::string, std::vector<double>> pss;
  std::map<std::string, std::map<std::string, std::vector<double>>> stage_values;
  std::map<std::string, std::vector<std::string>> stage_order;
  Json round_trip;
  for (int run = 1; run <= runs; ++run) {
    std::ifstream load_file("/proc/loadavg");
    std::string load;
    std::getline(load_file, load);
    // Keeps the three averages and the task counts but drops the last process id: in "0.52 0.58
    // 0.59 1/389 12345" the search from position 15 finds the space after 1/389.
    std::printf("run %d (load average %s)\n", run, load.substr(0, load.find(' ', 15)).c_str());
    for (const char* mode : {"--peer", "--program"}) {
      // The round trips run in the last program start alone, so their percentiles come from a
      // single process and are not medians over runs. If that start fails, no round-trip line is
      // printed.
      bool last = run == runs && std::strcmp(mode, "--program") == 0;
      Json result = run_child(self, last ? "--program-round-trips" : mode);
      if (!result.is_object()) {
        std::printf("  %s: failed\n", mode + 2);
        continue;
      }
      const std::string kind = result["kind"].get<std::string>();
      double total = field(result["page"], "firstView") - field(result, "spawned");
      double memory = field(result["memory"], "pssMiB");
      totals[kind].push_back(total);
      pss[kind].push_back(memory);
      std::printf("  %-7s start -> first rendered view %6.0f ms; idle PSS %5.0f MiB (RSS %5.0f)",
                  kind.c_str(), total, memory, field(result["memory"], "rssMiB"));
      std::printf("  %s\n", support::write_json(result["memory"]["pssByProcess"]).c_str());
      for (const auto& [name, at] : stages(result)) {
        // The map sorts stages by name, so the order in which they first appear is kept apart, to
        // print them in the sequence of the start.
        if (stage_values[kind][name].empty()) stage_order[kind].push_back(name);
        stage_values[kind][name].push_back(at);
      }
      if (result.contains("roundTrip")) round_trip = result["roundTrip"];
    }
  }
  for (const auto& [kind, values] : totals) {
    std::printf(
        "\n%s, medians of %zu runs: start -> first rendered view %.0f ms, idle PSS %.0f MiB\n",
        kind.c_str(), values.size(), percentile(values, 0.5), percentile(pss[kind], 0.5));
    for (const std::string& name : stage_order[kind]) {
      // Each stage has its own median, so neighbouring lines may come from different runs. A stage
      // whose median is 0 was mostly not reported and is left out.
      double at = percentile(stage_values[kind][name], 0.5);
      if (at > 0) std::printf("  %-38s at %6.0f ms\n", name.c_str(), at);
    }
  }
  if (round_trip.is_object()) {
    std::printf("\ngreet round trip over %d calls: p50 %.3f ms, p99 %.3f ms\n",
                round_trip["count"].get<int>(), round_trip["p50"].get<double>(),
                round_trip["p99"].get<double>());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--peer") == 0) return run_peer();
  if (argc > 1 && std::strcmp(argv[1], "--program") == 0) return run_program(false);
  if (argc > 1 && std::strcmp(argv[1], "--program-round-trips") == 0) return run_program(true);
  char self[4096];
  // The executable's full path is needed because posix_spawn does not search PATH, and argv[0] may
  // be a bare name. readlink adds no terminator, so one byte is kept free for it.
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 1;
  self[length] = '\0';
  return drive(self);
}
