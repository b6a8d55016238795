/*
 * Shows the application's pages in GTK windows, each holding one WebKit web view, and carries
 * calls and events between pages and program. A page's call arrives as a script message, a request
 * of the application's scheme or a POST over loopback HTTP; each path checks that the page is the
 * application's own, wraps the answer channel in a responder and ends in deliver_call. Events go
 * the other way as scripts run in the loaded pages. Windows belong to the main thread, so work
 * from elsewhere is handed over with run_on_main or post_to_main. run sets the order: hidden
 * windows, setup, page loads, main loop.
 */
#include "platform/desktop_shell.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/access_rules.h"
#include "platform/asset_reply.h"
#include "platform/asset_scope.h"
#include "platform/desktop_dialogs.h"
#include "platform/dropped_inputs.h"
#include "platform/file_range_stream.h"
#include "platform/http_page_calls.h"
#include "platform/known_folders.h"
#include "platform/loopback_http.h"
#include "platform/main_loop.h"
#include "platform/opener.h"
#include "platform/plugin_calls.h"
#include "support/base64.h"
#include "support/json.h"

namespace zoz::platform {
namespace {

using support::Json;

// The name is also written out in open_window, in the signal's detail and in the boot script's
// messageHandlers; all three must agree or the pages' messages reach no handler.
constexpr const char* kMessageHandler = "zoz";
// Arguments of a call through the scheme larger than this are refused.
constexpr std::size_t kMaxCallBody = 16 * 1024 * 1024;

// The pages' background (web/index.html), which the windows and their web
// views show before a page has drawn.
constexpr GdkRGBA kPageBackground{7 / 255.0, 19 / 255.0, 33 / 255.0, 1.0};
// The same colour as kPageBackground, in hexadecimal: 07, 13 and 21 are 7, 19 and 33. Change both
// together, or the window and its web view show different colours before the page draws.
constexpr const char* kPageBackgroundCss = "window { background-color: #071321; }";

// Adds the style to this one window's context, so dialogs and other windows keep the theme's
// background. The context keeps its own reference to the provider, which is why ours is dropped at
// the end.
void paint_page_background(GtkWidget* window) {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kPageBackgroundCss, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// Whether the machine has a GPU that the web view's OpenGL could use (a
// render node of the kernel's graphics layer).
bool has_gpu_render_node() {
  // With an error_code a missing /dev/dri gives an empty iteration and so the answer false, where
  // the other constructor would throw.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// Makes `folder` (and what is missing above it) exist, with the folder
// itself readable by its owner alone, also when it was there with wider
// permissions before.
void make_owner_only_folder(const char* folder) {
  // Null and empty both mean that no folder is configured; there is nothing to create then.
  if (folder == nullptr || *folder == '\0') return;
  const std::filesystem::path path(folder);
  std::error_code error;
  // A failure here is not reported on its own: the mkdir below then fails as well and prints the
  // reason.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
  // A new folder gets mode 0700 as it is created, so it is at no moment open to others. EEXIST is
  // no failure, since the chmod that follows narrows a folder that was already there.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "无法创建网页数据文件夹 %s: %s\n", folder, std::strerror(errno));
    return;
  }
  if (::chmod(path.c_str(), 0700) != 0) {
    std::fprintf(stderr, "无法设置网页数据文件夹的权限 %s: %s\n", folder, std::strerror(errno));
  }
}

// The web view keeps what the pages store (local storage, with the keys of
// the subtitle services among it, IndexedDB, service workers) in a folder of
// this program's name in the user's data folder, and its caches in one in
// the user's cache folder. Both, and the local storage folder inside, are
// made owner-only where the web view already looks for them, before any
// page loads.
void make_website_data_owner_only(WebKitWebContext* context) {
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
  // An ephemeral data manager keeps nothing on disk, so there are no folders to prepare.
  if (data == nullptr || webkit_website_data_manager_is_ephemeral(data)) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const char* local_storage = webkit_website_data_manager_get_local_storage_directory(data);
  const char* dom_cache = webkit_website_data_manager_get_dom_cache_directory(data);
  G_GNUC_END_IGNORE_DEPRECATIONS
  for (const char* inside : {local_storage, dom_cache}) {
    if (inside == nullptr || *inside == '\0') continue;
    std::filesystem::path folder(inside);
    // A path with a trailing slash has no last name, and its parent is the same folder without the
    // slash. With ".../prog/storage/" this step gives ".../prog/storage", so that the parent taken
    // next is ".../prog" and not the storage folder itself.
    if (!folder.has_filename()) folder = folder.parent_path();
    const std::filesystem::path root = folder.parent_path();
    if (!root.empty()) make_owner_only_folder(root.c_str());
  }
  // Done after the loop, when the folder above it already exists with owner-only permissions. A
  // null or empty path is ignored by the function itself.
  make_owner_only_folder(local_storage);
}

// Quotes text as a JSON string, which also serves as a JavaScript string literal. Labels, event
// names and paths pass through here before they are put into a script, so quotes or backslashes in
// them cannot end the literal early.
std::string js_string(std::string_view text) {
  return support::write_json(Json(std::string(text)));
}

void finish_with_bytes(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                       GBytes* body,
                       const std::vector<std::pair<std::string, std::string>>& headers);

// Answers one page call through the script message reply, on the main
// thread. A call dropped unanswered is rejected, so no page waits forever.
class DesktopResponder final : public PageResponder {
 public:
  // The signal handler that supplies both objects returns before most calls are answered, so the
  // responder holds its own references until settle's closure releases them.
  DesktopResponder(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~DesktopResponder() override {
    // A reply already given has cleared reply_, so this rejects only calls that nobody answered.
    if (reply_ != nullptr) settle(Outcome::reject, js_string("the call was dropped"), {});
  }

  void resolve(std::string json_text) override { settle(Outcome::text, std::move(json_text), {}); }
  void resolve_bytes(std::vector<std::uint8_t> bytes) override {
    settle(Outcome::bytes, {}, std::move(bytes));
  }
  void reject(std::string json_text) override { settle(Outcome::reject, std::move(json_text), {}); }

 private:
  enum class Outcome { text, bytes, reject };

  // Moves both references into a closure for the main thread and clears the members first, so that
  // the destructor finds nothing left to reject. Any thread may answer, but a responder settles
  // once: the references are spent after that.
  void settle(Outcome outcome, std::string text, std::vector<std::uint8_t> bytes) {
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    reply_ = nullptr;
    context_ = nullptr;
    post_to_main([reply, context, outcome, text = std::move(text), bytes = std::move(bytes)] {
      if (outcome == Outcome::reject) {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      } else {
        JSCValue* value = nullptr;
        if (outcome == Outcome::text) {
          // The JSON text crosses as one string and is not parsed here, so the page receives text
          // to parse rather than an object.
          value = jsc_value_new_string(context, text.c_str());
        } else {
          // A reply reaches the page as a JSON-like value only (typed arrays
          // and array buffers arrive empty): bytes travel as {"$bytes":
          // base64}, which the page's transport turns back into bytes.
          std::string encoded = support::base64_encode(
              std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
          value = jsc_value_new_object(context, nullptr, nullptr);
          JSCValue* member = jsc_value_new_string(context, encoded.c_str());
          jsc_value_object_set_property(value, "$bytes", member);
          // The property keeps the string alive by its own reference, so the local one can be
          // released.
          g_object_unref(member);
        }
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Answers one page call made as a request of the application's scheme
// (kCallPath), on the main thread: the answer is the response's body as it
// is, bytes included, with its outcome in the header X-Zoz-Outcome (as the
// browser bridge answers). A call dropped unanswered is rejected.
class SchemeResponder final : public PageResponder {
 public:
  // WebKit lets a scheme request be finished after its handler has returned, provided a reference
  // is held; this one is released in settle once the response has been handed over.
  explicit SchemeResponder(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~SchemeResponder() override {
    if (request_ != nullptr) reject(js_string("the call was dropped"));
  }

  void resolve(std::string json_text) override {
    settle(200, "resolve", "application/json",
           std::vector<std::uint8_t>(json_text.begin(), json_text.end()));
  }
  void resolve_bytes(std::vector<std::uint8_t> bytes) override {
    settle(200, "resolve-bytes", "application/octet-stream", std::move(bytes));
  }
  void reject(std::string json_text) override {
    // The status already sets a rejected call apart from an answered one, and the outcome header
    // says the same in words. The body is JSON in both cases.
    settle(422, "reject", "application/json",
           std::vector<std::uint8_t>(json_text.begin(), json_text.end()));
  }

 private:
  // Clears request_ before posting, so the destructor does not reject a call that has its answer.
  // `outcome` and `type` are kept as bare pointers, which holds because every caller passes string
  // literals.
  void settle(int status, const char* outcome, const char* type, std::vector<std::uint8_t> body) {
    WebKitURISchemeRequest* request = request_;
    request_ = nullptr;
    post_to_main([request, status, outcome, type, body = std::move(body)]() mutable {
      // The response reads the answer where it lies: no copy of the bytes.
      auto* owned = new std::vector<std::uint8_t>(std::move(body));
      // The bytes object takes over the heap vector: its free function deletes `owned` when the
      // last reader lets go, which may be well after this closure ends. The vector must not be
      // touched after this.
      GBytes* bytes = g_bytes_new_with_free_func(
          owned->data(), owned->size(),
          [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, owned);
      finish_with_bytes(request, status, type, bytes, {{"X-Zoz-Outcome", outcome}});
      g_bytes_unref(bytes);
      g_object_unref(request);
    });
  }

  WebKitURISchemeRequest* request_;
};

class GtkDesktopShell final : public DesktopShell {
 public:
  explicit GtkDesktopShell(ShellConfig config) : config_(std::move(config)) {}

  int run(ShellHooks hooks) override;

  // Queues the script for every window and returns Ok at once, also when no window exists. The
  // closure holds its own copy of the script because it runs later; windows that have not been
  // loaded are passed over by evaluate.
  ShellResult emit(std::string_view event, std::string payload_json) override {
    std::string script = delivery_script(event, payload_json);
    post_to_main([this, script] {
      for (auto& [label, window] : windows_) evaluate(*window, script);
    });
    return support::Ok{};
  }
  ShellResult emit_to(std::string_view label, std::string_view event,
                      std::string payload_json) override {
    std::string script = delivery_script(event, payload_json);
    // run_on_main gives back the closure's result, so the closure has run by then and may capture
    // the arguments by reference. Unlike emit, this reports an unknown label.
    return run_on_main([&]() -> ShellResult {
      Window* window = find(label);
      if (window == nullptr) return "no window labelled " + std::string(label);
      evaluate(*window, script);
      return support::Ok{};
    });
  }
  // May be called from any thread and before the loop runs. Quitting a loop that has not started
  // has no lasting effect, so the exit_requested_ flag is what run checks after setup. An open
  // page box is refused first, so that its page is not left waiting.
  void request_exit(int code) override {
    post_to_main([this, code] {
      exit_code_ = code;
      exit_requested_ = true;
      answer_page_box(nullptr, false);
      if (loop_ != nullptr) g_main_loop_quit(loop_);
    });
  }
  ShellResult create_window(const WindowOptions& options) override {
    return run_on_main([&]() -> ShellResult { return open_window(options, true); });
  }
  bool has_window(std::string_view label) override {
    return run_on_main([&] { return find(label) != nullptr; });
  }
  ShellResult set_min_size(std::string_view label, double width, double height) override {
    return on_window(label, [&](Window& window) {
      GdkGeometry hints{};
      // Sizes are cut to whole pixels: 640.9 becomes 640. These hints replace the ones set when
      // the window was opened.
      hints.min_width = static_cast<int>(width);
      hints.min_height = static_cast<int>(height);
      gtk_window_set_geometry_hints(GTK_WINDOW(window.widget), nullptr, &hints, GDK_HINT_MIN_SIZE);
    });
  }
  ShellResult unminimize(std::string_view label) override {
    return on_window(label,
                     [](Window& window) { gtk_window_deiconify(GTK_WINDOW(window.widget)); });
  }
  // show_all also shows the children, so the web view appears together with its window.
  ShellResult show(std::string_view label) override {
    return on_window(label, [](Window& window) { gtk_widget_show_all(window.widget); });
  }
  ShellResult hide(std::string_view label) override {
    return on_window(label, [](Window& window) { gtk_widget_hide(window.widget); });
  }
  ShellResult set_focus(std::string_view label) override {
    // Raising the window does not by itself put the keyboard in the page, so the web view is given
    // the focus as well.
    return on_window(label, [](Window& window) {
      gtk_window_present(GTK_WINDOW(window.widget));
      gtk_widget_grab_focus(GTK_WIDGET(window.view));
    });
  }
  std::optional<std::filesystem::path> resource_dir() override {
    auto exe = executable_path();
    if (!exe) return std::nullopt;
    // Resources are looked for beside the executable; when its path cannot be found there is no
    // answer.
    return exe->parent_path();
  }

  ShellResult minimize(std::string_view label) override {
    return on_window(label, [](Window& window) { gtk_window_iconify(GTK_WINDOW(window.widget)); });
  }
  ShellResult toggle_maximize(std::string_view label) override {
    return on_window(label, [](Window& window) {
      if (gtk_window_is_maximized(GTK_WINDOW(window.widget))) {
        gtk_window_unmaximize(GTK_WINDOW(window.widget));
      } else {
        gtk_window_maximize(GTK_WINDOW(window.widget));
      }
    });
  }
  support::Result<bool, std::string> is_maximized(std::string_view label) override {
    return run_on_main([&]() -> support::Result<bool, std::string> {
      Window* window = find(label);
      if (window == nullptr) return support::fail("no window labelled " + std::string(label));
      return static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(window->widget)));
    });
  }
  ShellResult set_fullscreen(std::string_view label, bool fullscreen) override {
    return on_window(label, [fullscreen](Window& window) {
      if (fullscreen) {
        gtk_window_fullscreen(GTK_WINDOW(window.widget));
      } else {
        gtk_window_unfullscreen(GTK_WINDOW(window.widget));
      }
      // Remembered here because is_fullscreen answers from this flag and does not ask GTK.
      window.fullscreen = fullscreen;
    });
  }
  support::Result<bool, std::string> is_fullscreen(std::string_view label) override {
    return run_on_main([&]() -> support::Result<bool, std::string> {
      Window* window = find(label);
      if (window == nullptr) return support::fail("no window labelled " + std::string(label));
      return window->fullscreen;
    });
  }
  ShellResult set_title(std::string_view label, std::string title) override {
    return on_window(label, [&](Window& window) {
      gtk_window_set_title(GTK_WINDOW(window.widget), title.c_str());
    });
  }
  // Goes through "delete-event" as a user's click on the close button does, so a page that takes
  // close requests may still keep its window. Use destroy to close without asking.
  ShellResult close(std::string_view label) override {
    return on_window(label, [](Window& window) { gtk_window_close(GTK_WINDOW(window.widget)); });
  }
  void set_takes_close_requests(std::string_view label, bool takes) override {
    (void)on_window(label, [takes](Window& window) { window.takes_close_requests = takes; });
  }
  ShellResult destroy(std::string_view label) override {
    return on_window(label, [](Window& window) {
      // Set before the widget goes, so that an alert or confirm the page raises meanwhile is
      // refused at once. The destroy signal leads to on_destroyed, which frees the Window, so
      // nothing may use it after the next line.
      window.closing = true;
      gtk_widget_destroy(window.widget);
    });
  }
  ShellResult start_dragging(std::string_view label) override {
    return on_window(label, [](Window& window) { begin_drag(window, std::nullopt); });
  }
  ShellResult start_resize_dragging(std::string_view label, std::string_view edge) override {
    std::optional<GdkWindowEdge> gdk_edge = edge_by_name(edge);
    // The edge is checked before the hop to the main thread, so a bad name is reported even when
    // the label is unknown too.
    if (!gdk_edge) return "unknown resize edge " + std::string(edge);
    return on_window(label, [&](Window& window) { begin_drag(window, gdk_edge); });
  }
  support::Result<Json, std::string> dialog(std::string_view label, std::string_view kind,
                                            const Json& options) override {
    return run_on_main([&]() -> support::Result<Json, std::string> {
      Window* window = find(label);
      // An unknown label does not fail here: the dialog then opens without a parent window.
      return run_gtk_dialog(window ? GTK_WINDOW(window->widget) : nullptr, kind, options);
    });
  }
  support::Result<Json, std::string> open_url(std::string_view url) override {
    ShellResult opened = open_with_system(url);
    if (!opened) return support::fail(opened.error());
    return Json(nullptr);
  }
  ShellResult reveal_item_in_dir(const std::vector<std::string>& paths) override {
    return reveal_in_file_manager(paths);
  }
  const ShellConfig& config() const override { return config_; }

  void call_javascript(std::string_view label, std::string body,
                       std::function<void(ScriptOutcome)> done) override;
  void snapshot_png(std::string_view label, std::filesystem::path path,
                    std::function<void(ShellResult)> done) override;
  // Replaces the earlier observer. The assignment is made on the calling thread while serve_asset
  // reads the observer on the main one, so set it there or before run.
  void observe_asset_requests(AssetRequestObserver observer) override {
    asset_observer_ = std::move(observer);
  }

 private:
  // The state of one window, held by unique_ptr in windows_ so that its address stays the same.
  // Signal handlers receive that address as their data pointer, which is why a Window must not be
  // copied or moved.
  struct Window {
    GtkDesktopShell* shell = nullptr;
    std::string label;
    std::string page;
    GtkWidget* widget = nullptr;
    WebKitWebView* view = nullptr;
    // Created by open_window with a reference of our own, which on_destroyed releases; the widget
    // and the view are left to GTK.
    WebKitUserContentManager* content = nullptr;
    bool fullscreen = false;
    // Set when the load starts, not when it finishes. evaluate drops scripts for windows where it
    // is false.
    bool loaded = false;
    // False lets a close go through at once. It is reset when a new page is committed, so each
    // page has to ask for itself.
    bool takes_close_requests = false;
    // True between our request for a drop's data and its arrival, which tells that delivery from
    // the ones the web view asked for.
    bool drop_pending = false;
    // Set once the window is on its way out: its page's boxes go unshown.
    bool closing = false;
    // The secret in the window's address for calls over loopback HTTP.
    std::string call_token;
  };

  // The message box open for a page's alert or confirm (one at a time):
  // the page waits for its answer.
  struct PageBox {
    // Holds a reference, which keeps the page's script waiting after the signal handler returns;
    // answer_page_box closes and releases it.
    WebKitScriptDialog* dialog = nullptr;
    GtkWidget* widget = nullptr;
    // Compared by address only, to find out whose box this is.
    const Window* window = nullptr;
    bool asks = false;
  };

  // Builds the call that hands an event to the page. The name is quoted but the payload goes in as
  // it is, so it must be JSON text and never empty: event "x" with payload "null" ends in
  // ("x",null). The leading test makes the script do nothing in a page that has not defined the
  // function yet.
  static std::string delivery_script(std::string_view event, std::string_view payload_json) {
    return "window.__ZOZ_DELIVER__&&window.__ZOZ_DELIVER__(" + js_string(event) + "," +
           std::string(payload_json) + ")";
  }
  static std::optional<GdkWindowEdge> edge_by_name(std::string_view edge);
  static void begin_drag(Window& window, std::optional<GdkWindowEdge> edge);

  Window* find(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  template <class F>
  ShellResult on_window(std::string_view label, F change) {
    // Runs `change` on the main thread with the window found there, so that lookup and use cannot
    // be split by the window's destruction. Ok says that the window existed and the change was
    // requested, not that the window manager has carried it out.
    return run_on_main([&]() -> ShellResult {
      Window* window = find(label);
      if (window == nullptr) return "no window labelled " + std::string(label);
      change(*window);
      return support::Ok{};
    });
  }
  void evaluate(Window& window, const std::string& script) {
    // Before load the view holds no page of ours, so a script is dropped here and not kept for
    // later.
    if (!window.loaded) return;
    webkit_web_view_evaluate_javascript(window.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  void prepare_context();
  ShellResult open_window(const WindowOptions& options, bool load_now);
  void load(Window& window);
  void on_page_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply);
  void on_scheme_call(WebKitURISchemeRequest* request, std::string_view encoded_command);
  void on_http_call(HttpRequest request, std::shared_ptr<HttpExchange> exchange);
  bool shows_own_page(const Window& window) const;
  void ask_page(Window& window, WebKitScriptDialog* dialog);
  void answer_page_box(GtkWidget* widget, bool confirmed);
  void answer_page_box_of(const Window& window);
  void deliver_call(PageCall call);
  void on_destroyed(Window& window);

  static void serve_app(WebKitURISchemeRequest* request, gpointer self);
  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer window);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer window);
  static void on_destroy_signal(GtkWidget*, gpointer window);
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer window);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer window);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer window);
  static gboolean on_configure(GtkWidget*, GdkEvent* event, gpointer window);
  static bool offers_files(GtkWidget* view, GdkDragContext* context);
  static gboolean on_drag_motion(GtkWidget* view, GdkDragContext* context, gint, gint, guint time,
                                 gpointer window);
  static void on_drag_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer window);
  static gboolean on_drag_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time,
                               gpointer window);
  static void on_drag_data_received(GtkWidget* view, GdkDragContext* context, gint, gint,
                                    GtkSelectionData* data, guint, guint time, gpointer window);

  ShellConfig config_;
  ShellHooks hooks_;
  bool gtk_ready_ = false;
  // Null until run creates it, so everything that quits the loop tests it first.
  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;
  // Says that exit_code_ was asked for, which a code of 0 alone could not show.
  bool exit_requested_ = false;
  WebKitWebContext* context_ = nullptr;
  std::vector<std::filesystem::path> asset_bases_;
  AssetRequestObserver asset_observer_;
  // Used on the main thread alone, hence no lock. The transparent comparison lets find look up a
  // string_view without building a string.
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::unique_ptr<PageBox> page_box_;
  // Calls whose answer is bytes come over loopback HTTP where it serves:
  // WebKit hands a scheme's answer to the page in 8 KiB pieces, each its
  // own message between processes, so a picture of 2 MB took hundreds of
  // them; an HTTP answer comes through its network process in far fewer.
  std::string call_origin_;  // "http://127.0.0.1:<port>", empty when not serving
  // Guards label_by_call_token_, which the main thread changes as windows come and go while the
  // call server's thread searches it.
  std::mutex call_tokens_mutex_;
  std::map<std::string, std::string> label_by_call_token_;
  // Last, so that it stops before what its thread reads goes away.
  std::unique_ptr<LoopbackHttpServer> call_server_;
};

// Answers a request of a scheme with `length` bytes of `body` and the
// headers (Content-Type set apart).
void finish_with_stream(WebKitURISchemeRequest* request, int status,
                        const std::string& content_type, GInputStream* body, gint64 length,
                        const std::vector<std::pair<std::string, std::string>>& headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // The response takes ownership of these headers when they are set on it, so they are not freed
  // here.
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers)
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Finishing passes the response on to WebKit, and the local reference is no longer needed. The
  // caller likewise keeps and releases its own reference to the stream.
  g_object_unref(response);
}

void finish_with_bytes(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                       GBytes* body,
                       const std::vector<std::pair<std::string, std::string>>& headers) {
  // The stream holds its own reference to the bytes, so the caller may release its reference as
  // soon as this returns.
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  std::vector<std::pair<std::string, std::string>> all = headers;
  // Page files and call answers sent this way are not to be cached, so a page always gets the
  // current ones. Files streamed by serve_asset carry just the headers of their reply.
  all.emplace_back("Cache-Control", "no-store");
  finish_with_stream(request, status, content_type, stream,
                     static_cast<gint64>(g_bytes_get_size(body)), all);
  g_object_unref(stream);
}

void finish_with(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                 std::string body,
                 const std::vector<std::pair<std::string, std::string>>& headers) {
  // g_bytes_new copies, so `body` may end with this function although the web view reads the
  // answer later.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  finish_with_bytes(request, status, content_type, bytes, headers);
  g_bytes_unref(bytes);
}

void GtkDesktopShell::serve_app(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkDesktopShell*>(self);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Calls share the scheme with the pages' own files and are told apart by this prefix. What
  // follows it is the command's name, still percent-encoded.
  if (path != nullptr && std::string_view(path).starts_with(kCallPath)) {
    shell->on_scheme_call(request, std::string_view(path).substr(kCallPath.size()));
    return;
  }
  ServedAsset served = serve_embedded_asset(shell->config_.assets, path ? path : "",
                                            shell->config_.content_security_policy);
  finish_with(request, served.status, served.content_type, std::move(served.body), served.headers);
}

// Answers a request for a local file: the path is decoded, answer_asset_request decides against
// the allowed folders and the Range header, and the file is streamed if that is granted. The
// observer learns of the outcome, refusals included, before the web view does.
void GtkDesktopShell::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkDesktopShell*>(self);
  const char* raw = webkit_uri_scheme_request_get_path(request);
  SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
  const char* range = asked != nullptr ? soup_message_headers_get_one(asked, "Range") : nullptr;
  std::optional<std::string> local = local_path_from_asset_request(raw ? raw : "");
  AssetReply reply;
  if (local) reply = answer_asset_request(*local, range ? range : "", shell->asset_bases_);
  std::string type = "text/plain; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  AssetRequestSeen seen{raw ? raw : "", range ? range : "", reply.status, {}};
  for (auto& [name, value] : reply.headers) {
    // Copied for the observer before the value is moved into the header list below. Content-Type
    // is taken out because finish_with_stream sets it separately.
    if (name == "Content-Range") seen.content_range = value;
    if (name == "Content-Type") {
      type = std::move(value);
    } else {
      headers.emplace_back(std::move(name), std::move(value));
    }
  }
  if (shell->asset_observer_) shell->asset_observer_(seen);
  if (reply.status == 403) {
    finish_with(request, 403, type, "forbidden", {});
  } else if (reply.status == 416) {
    // The headers go along with the refusal, since a 416 answer can state the file's size in
    // Content-Range; the 403 above carries none.
    finish_with(request, 416, type, "", headers);
  } else {
    // The part is read from the file as the web view takes it.
    GInputStream* stream = new_file_range_stream(reply.take_fd(), reply.first, reply.length);
    finish_with_stream(request, reply.status, type, stream, static_cast<gint64>(reply.length),
                       headers);
    g_object_unref(stream);
  }
}

void GtkDesktopShell::prepare_context() {
  context_ = webkit_web_context_get_default();
  // Has to come before the first web view is created, because that is when files may start to
  // appear in those folders.
  make_website_data_owner_only(context_);
  webkit_web_context_register_uri_scheme(context_, std::string(kAppScheme).c_str(), serve_app, this,
                                         nullptr);
  webkit_web_context_register_uri_scheme(context_, std::string(kAssetScheme).c_str(), serve_asset,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Registering the schemes as secure lets WebKit treat these pages as a secure context, which
  // some web features require, and load assets from them without mixed-content blocking.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security,
                                                        std::string(kAssetScheme).c_str());
  asset_bases_ = asset_scope_folders();
  call_server_ = std::make_unique<LoopbackHttpServer>(
      [this](HttpRequest request, std::shared_ptr<HttpExchange> exchange) {
        on_http_call(std::move(request), std::move(exchange));
      });
  // Port 0 lets the system choose a free one. If the server cannot start, the pointer is cleared,
  // and open_window then gives the pages the scheme's call path, which serves the same calls.
  if (std::optional<int> port = call_server_->start(0)) {
    call_origin_ = "http://127.0.0.1:" + std::to_string(*port);
  } else {
    call_server_.reset();
  }
}

ShellResult GtkDesktopShell::open_window(const WindowOptions& options, bool load_now) {
  if (!gtk_ready_) return std::string("无法连接到图形显示");
  // The map would keep the older entry, and the new Window would be freed while its widget's
  // signals still pointed at it; a second window of the same label is therefore refused before
  // anything is built.
  if (find(options.label) != nullptr) return "a window labelled " + options.label + " exists";
  auto window = std::make_unique<Window>();
  window->shell = this;
  window->label = options.label;
  window->page = options.page;
  window->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window->widget);
  gtk_window_set_title(gtk_window, options.title.c_str());
  gtk_window_set_default_size(gtk_window, static_cast<int>(options.width),
                              static_cast<int>(options.height));
  // Either minimum may be given alone; the missing one becomes 0, which sets no limit in that
  // direction.
  if (options.min_width || options.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(options.min_width.value_or(0));
    hints.min_height = static_cast<int>(options.min_height.value_or(0));
    gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(gtk_window, options.decorations);
  // The window is the page's background colour from its first frame, not
  // the theme's until the page has drawn.
  paint_page_background(window->widget);

  window->content = webkit_user_content_manager_new();
  std::string call_path(kCallPath);
  if (call_server_) {
    // Each window gets its own token, so the token in a call's address identifies the calling
    // window. It is put in the map before the page can load and call.
    window->call_token = random_token();
    std::lock_guard lock(call_tokens_mutex_);
    label_by_call_token_[window->call_token] = options.label;
    call_path = call_origin_ + "/ipc/" + window->call_token + "/";
  }
  std::string boot =
      "Object.defineProperty(window,'__ZOZ_SHELL__',{value:Object.freeze({kind:'desktop',label:" +
      js_string(options.label) + ",callPath:" + js_string(call_path) +
      ",post:function(m){return window.webkit.messageHandlers.zoz.postMessage(m);}})});";
  // Injected at document start, so it runs before the page's own scripts, and in the top frame
  // alone: a frame inside the page does not get the object.
  WebKitUserScript* script =
      webkit_user_script_new(boot.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(window->content, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so that no message can arrive while nobody
  // listens.
  g_signal_connect(window->content, "script-message-with-reply-received::zoz",
                   G_CALLBACK(on_message), window.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(window->content,
                                                                         kMessageHandler, nullptr);

  // A view's content manager is fixed when it is created, so the script and the message handler
  // are set up first and passed in here.
  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                              "user-content-manager", window->content, nullptr));
  webkit_web_view_set_background_color(window->view, &kPageBackground);
  WebKitSettings* settings = webkit_web_view_get_settings(window->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Without a GPU, accelerated compositing runs OpenGL in software (Mesa's
  // llvmpipe): every page loads the rasteriser and compiles its shaders
  // on the CPU, which costs start-up, memory and the picture's rate more
  // than drawing without it.
  if (!has_gpu_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // The pages' alert and confirm boxes are the desktop's own message boxes.
  g_signal_connect(window->view, "script-dialog", G_CALLBACK(on_script_dialog), window.get());
  // When the page's process ends, nobody is left to receive the answer to an open alert or
  // confirm; its box is closed as refused, which also frees the single place for other pages'
  // boxes.
  g_signal_connect(window->view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                     auto* owner = static_cast<Window*>(data);
                     owner->shell->answer_page_box_of(*owner);
                   }),
                   window.get());
  // A page that loads anew has not asked for close requests yet.
  g_signal_connect(window->view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent load, gpointer data) {
                     if (load == WEBKIT_LOAD_COMMITTED)
                       static_cast<Window*>(data)->takes_close_requests = false;
                   }),
                   window.get());
  // Files dropped from other applications go to the page as paths (the web
  // view itself would only hand it file names, or navigate to the file).
  g_signal_connect(window->view, "drag-motion", G_CALLBACK(on_drag_motion), window.get());
  g_signal_connect(window->view, "drag-leave", G_CALLBACK(on_drag_leave), window.get());
  g_signal_connect(window->view, "drag-drop", G_CALLBACK(on_drag_drop), window.get());
  g_signal_connect(window->view, "drag-data-received", G_CALLBACK(on_drag_data_received),
                   window.get());
  gtk_container_add(GTK_CONTAINER(window->widget), GTK_WIDGET(window->view));

  g_signal_connect(window->widget, "destroy", G_CALLBACK(on_destroy_signal), window.get());
  g_signal_connect(window->widget, "delete-event", G_CALLBACK(on_delete_event), window.get());
  g_signal_connect(window->widget, "focus-in-event", G_CALLBACK(on_focus_in), window.get());
  g_signal_connect(window->widget, "focus-out-event", G_CALLBACK(on_focus_out), window.get());
  g_signal_connect(window->widget, "configure-event", G_CALLBACK(on_configure), window.get());

  // The view is shown even when the window is to stay hidden; it becomes visible once the window
  // is.
  gtk_widget_show(GTK_WIDGET(window->view));
  if (options.visible) gtk_widget_show_all(window->widget);
  // Taken before the move into the map. The unique_ptr moves but the Window stays where it is, so
  // this reference and the signals' pointers remain valid.
  Window& placed = *window;
  windows_.emplace(options.label, std::move(window));
  // run passes false and loads the pages after setup; windows created later load at once.
  if (load_now) load(placed);
  return support::Ok{};
}

bool GtkDesktopShell::offers_files(GtkWidget* view, GdkDragContext* context) {
  // A drag that starts inside the page stays the web view's own.
  if (gtk_drag_get_source_widget(context) == view) return false;
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* target = gdk_drag_context_list_targets(context); target != nullptr;
       target = target->next) {
    // One matching type is enough: a file manager usually offers a drag in several forms, and
    // text/uri-list is the one that on_drag_drop requests.
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
  }
  return false;
}

gboolean GtkDesktopShell::on_drag_motion(GtkWidget* view, GdkDragContext* context, gint, gint,
                                         guint time, gpointer) {
  // FALSE passes the motion on to the web view, which handles drags that carry no files or that
  // began in the page. TRUE ends the signal here, with a copy as the action offered.
  if (!offers_files(view, context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void GtkDesktopShell::on_drag_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer) {
  // This signal has no return value to stop it with, so its emission is ended by name. The web
  // view saw none of the motion of such a drag and should not see its end.
  if (offers_files(view, context)) g_signal_stop_emission_by_name(view, "drag-leave");
}

gboolean GtkDesktopShell::on_drag_drop(GtkWidget* view, GdkDragContext* context, gint, gint,
                                       guint time, gpointer data) {
  if (!offers_files(view, context)) return FALSE;
  // Set before the data is asked for, since the delivery is recognised by this flag. TRUE claims
  // the drop, which on_drag_data_received must then finish.
  static_cast<Window*>(data)->drop_pending = true;
  gtk_drag_get_data(view, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void GtkDesktopShell::on_drag_data_received(GtkWidget* view, GdkDragContext* context, gint, gint,
                                            GtkSelectionData* selection, guint, guint time,
                                            gpointer data) {
  auto* window = static_cast<Window*>(data);
  // Without a request of ours the data belongs to the web view, so the signal goes on to it. The
  // flag is cleared at once, making each drop count once.
  if (!window->drop_pending) return;
  window->drop_pending = false;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = list; *uri != nullptr; ++uri) uris.emplace_back(*uri);
    g_strfreev(list);
  }
  std::vector<std::string> refused;
  std::vector<std::string> inputs = dropped_inputs(uris, &refused);
  // Success is reported if at least one input was accepted, even when others were refused. The
  // delete argument is FALSE: the files stay with the application they came from.
  gtk_drag_finish(context, inputs.empty() ? FALSE : TRUE, FALSE, time);
  // Refused and accepted inputs are separate events, so a mixed drop sends both, the refusals
  // first; a drop of refused files alone sends no drop event.
  if (!refused.empty())
    window->shell->evaluate(*window,
                            delivery_script(kRefusedInputsEvent, refused_inputs_payload(refused)));
  if (inputs.empty()) return;
  const support::OrderedJson payload = DroppedFiles{"drop", std::move(inputs)};
  window->shell->evaluate(*window, delivery_script(kDragDropEvent, support::write_json(payload)));
}

void GtkDesktopShell::load(Window& window) {
  // A window is loaded once; later calls do nothing, so a window that setup created and loaded is
  // not restarted when run loads them all.
  if (window.loaded) return;
  window.loaded = true;
  std::string uri = std::string(kAppScheme) + "://localhost/" + window.page;
  webkit_web_view_load_uri(window.view, uri.c_str());
}

gboolean GtkDesktopShell::on_message(WebKitUserContentManager*, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->shell->on_page_message(*window, value, reply);
  return TRUE;
}

void GtkDesktopShell::on_page_message(Window& window, JSCValue* value,
                                      WebKitScriptMessageReply* reply) {
  // Made first so that every way out of this function answers the page, by an explicit reject or
  // by the responder's destructor.
  auto responder = std::make_unique<DesktopResponder>(reply, jsc_value_get_context(value));
  // Only our own pages may call: a page of another origin never gets here
  // (navigation is refused), and this check keeps it so.
  const char* uri = webkit_web_view_get_uri(window.view);
  std::string own_origin = std::string(kAppScheme) + "://localhost/";
  if (uri == nullptr || std::strncmp(uri, own_origin.c_str(), own_origin.size()) != 0) {
    responder->reject(js_string("calls are accepted only from the application's pages"));
    return;
  }
  if (!jsc_value_is_string(value)) {
    responder->reject(js_string("malformed call"));
    return;
  }
  gchar* raw = jsc_value_to_string(value);
  std::string message(raw ? raw : "");
  g_free(raw);
  // A message is the command's name, a newline and the JSON arguments. For "ping", newline,
  // {"a":1} the newline is at 4, so the command is characters 0 to 3 and the body starts at 5.
  // Without a newline the whole message is the command and the arguments are an empty object.
  std::size_t newline = message.find('\n');
  PageCall call;
  call.command = message.substr(0, newline);
  call.body = newline == std::string::npos ? std::string("{}") : message.substr(newline + 1);
  call.label = window.label;
  call.responder = std::move(responder);
  deliver_call(std::move(call));
}

// All three call paths end here, on the main thread. Commands with the plugin prefix are handled
// by the shell's own code and the rest go to the application. With no hook installed the call ends
// unanswered, and its responder's destructor rejects it.
void GtkDesktopShell::deliver_call(PageCall call) {
  if (call.command.starts_with(kPluginPrefix)) {
    handle_plugin_call(*this, std::move(call));
  } else if (hooks_.page_call) {
    hooks_.page_call(std::move(call));
  }
}

// A call as a POST of the application's scheme to kCallPath + the command's
// name, its JSON arguments as the body: the way a page receives a byte
// answer as bytes (a script-message reply carries JSON-like values only).
void GtkDesktopShell::on_scheme_call(WebKitURISchemeRequest* request,
                                     std::string_view encoded_command) {
  auto responder = std::make_unique<SchemeResponder>(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  Window* window = nullptr;
  // The window is found by the view that made the request, so the page cannot claim another
  // window's label. A view that belongs to no window leaves the pointer null and is refused below.
  for (auto& [label, candidate] : windows_) {
    if (candidate->view == view) window = candidate.get();
  }
  // As for script messages: only the application's own pages may call.
  if (window == nullptr || !shows_own_page(*window)) {
    responder->reject(js_string("calls are accepted only from the application's pages"));
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || std::strcmp(method, "POST") != 0) {
    responder->reject(js_string("a call is a POST request"));
    return;
  }
  // Names are percent-encoded in the address: "a%2Fb" becomes "a/b". An invalid escape such as
  // "%zz" gives null, which is treated like an empty name and refused as malformed.
  gchar* command = g_uri_unescape_string(std::string(encoded_command).c_str(), nullptr);
  PageCall call;
  call.command = command != nullptr ? command : "";
  g_free(command);
  if (call.command.empty()) {
    responder->reject(js_string("malformed call"));
    return;
  }
  // The arguments are a small JSON text, already in memory: the stream is
  // read at once, with a bound.
  std::string body;
  if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
    char chunk[16384];
    for (;;) {
      gssize read = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
      if (read <= 0) break;
      body.append(chunk, static_cast<std::size_t>(read));
      // Checked after each piece, so the text held exceeds the limit of 16777216 bytes by at most
      // one piece of 16384. The test after the loop then refuses the call instead of passing on a
      // truncated body.
      if (body.size() > kMaxCallBody) break;
    }
    g_object_unref(stream);
  }
  if (body.size() > kMaxCallBody) {
    responder->reject(js_string("the call's arguments are too large"));
    return;
  }
  // A call without arguments gets an empty object, as script messages do, so handlers can always
  // parse the body.
  call.body = body.empty() ? std::string("{}") : std::move(body);
  call.label = window->label;
  call.responder = std::move(responder);
  deliver_call(std::move(call));
}

bool GtkDesktopShell::shows_own_page(const Window& window) const {
  const char* uri = webkit_web_view_get_uri(window.view);
  // The final slash belongs to the comparison: without it an address whose host merely begins with
  // "localhost" would match as well.
  std::string own_origin = std::string(kAppScheme) + "://localhost/";
  return uri != nullptr && std::strncmp(uri, own_origin.c_str(), own_origin.size()) == 0;
}

// A call as a POST over loopback HTTP to <call origin>/ipc/<the window's
// token>/<the command's name>, its JSON arguments as the body, on the
// server's thread. The token names the window; the page's origin is the
// application's scheme, so every answer says that origin may read it.
void GtkDesktopShell::on_http_call(HttpRequest request, std::shared_ptr<HttpExchange> exchange) {
  const std::string own_origin = std::string(kAppScheme) + "://localhost";
  // Sent with refusals as well as answers: without them the browser engine would hide the reply,
  // and the page would see a bare network error instead of the reason.
  std::vector<std::pair<std::string, std::string>> readable = {
      {"Access-Control-Allow-Origin", own_origin},
      {"Access-Control-Expose-Headers", "X-Zoz-Outcome"},
      {"Timing-Allow-Origin", own_origin}};
  auto refuse = [&](int status, std::string_view text) {
    HttpResponse response;
    response.status = status;
    response.set("Content-Type", "application/json");
    for (const auto& [name, value] : readable) response.set(name, value);
    response.body = js_string(text);
    exchange->respond(std::move(response));
  };
  constexpr std::string_view kPrefix = "/ipc/";
  std::string_view path = request.path;
  // The token lies between the prefix and the next slash. In "/ipc/abc/ping" the prefix is 5 long
  // and the slash is at 8, so the token is the 3 characters from 5 and the command starts at 9. A
  // path without that second slash is answered as no such call.
  std::size_t slash = path.starts_with(kPrefix) ? path.find('/', kPrefix.size()) : path.npos;
  if (request.method != "POST" || slash == path.npos) return refuse(404, "no such call");
  std::string_view token = path.substr(kPrefix.size(), slash - kPrefix.size());
  std::string label;
  {
    std::lock_guard lock(call_tokens_mutex_);
    // Goes through every token without stopping at a match and compares with same_secret, so the
    // time taken depends less on which token matched. The label is copied because the entry may be
    // erased once the lock is released.
    for (const auto& [known, owner] : label_by_call_token_) {
      if (same_secret(known, token)) label = owner;
    }
  }
  if (label.empty()) return refuse(403, "missing or wrong token");
  // A request without an Origin header is let through on its token alone; one that names another
  // origin is refused even with the right token.
  std::string origin = request.header("Origin");
  if (!origin.empty() && origin != own_origin)
    return refuse(403, "calls are accepted only from the application's pages");
  gchar* command = g_uri_unescape_string(std::string(path.substr(slash + 1)).c_str(), nullptr);
  std::string name = command != nullptr ? command : "";
  g_free(command);
  if (name.empty()) return refuse(400, "malformed call");
  // Shared so that the closure below can be copied whatever the call holds; the call is moved out
  // when it is delivered.
  auto call = std::make_shared<PageCall>(page_call_from_request(std::move(name), request));
  call->label = std::move(label);
  // Takes over the exchange and the headers, so `refuse` must not be used from here on; later
  // refusals go through the responder.
  call->responder = std::make_unique<HttpPageResponder>(std::move(exchange), std::move(readable));
  post_to_main([this, call] {
    // Looked up again because the window may have been destroyed, or may have moved to another
    // page, since its token was matched on the server's thread.
    Window* window = find(call->label);
    if (window == nullptr || !shows_own_page(*window)) {
      call->responder->reject(js_string("calls are accepted only from the application's pages"));
      return;
    }
    deliver_call(std::move(*call));
  });
}

gboolean GtkDesktopShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves the decision about responses to WebKit; only navigations and new windows are
  // decided here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A page cannot open a window of its own, neither by script nor by a link's target; windows
    // come from create_window.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  std::string own_origin = std::string(kAppScheme) + "://localhost/";
  // The application's pages and the empty page may be shown, and any other address is dropped
  // without notice. The call paths rely on this but still check the address themselves.
  bool own = uri != nullptr && (std::strncmp(uri, own_origin.c_str(), own_origin.size()) == 0 ||
                                std::strcmp(uri, "about:blank") == 0);
  if (own) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void GtkDesktopShell::on_destroy_signal(GtkWidget*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->shell->on_destroyed(*window);
}

void GtkDesktopShell::on_destroyed(Window& window) {
  // Copied because the Window is freed when this function returns, while the map lookup and the
  // hook need its label.
  std::string label = window.label;
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // Its page is answered while its view still stands.
  window.closing = true;
  answer_page_box_of(window);
  // Keeps the Window alive to the end of the function although its entry goes now. With the entry
  // gone, the hook below already finds the window absent, and a second destroy signal ends at the
  // lookup above.
  std::unique_ptr<Window> owned = std::move(it->second);
  windows_.erase(it);
  if (!owned->call_token.empty()) {
    std::lock_guard lock(call_tokens_mutex_);
    // From here on the token opens nothing; a call already posted to the main thread is refused
    // there, because its window is no longer found.
    label_by_call_token_.erase(owned->call_token);
  }
  g_object_unref(owned->content);
  if (hooks_.window_event) hooks_.window_event(label, WindowEvent::destroyed);
  // The program ends with its last window. The hook has run by then, so a window it opens in
  // response keeps the loop going.
  if (windows_.empty() && loop_ != nullptr) g_main_loop_quit(loop_);
}

gboolean GtkDesktopShell::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog,
                                           gpointer data) {
  // TRUE tells WebKit that the dialog is handled, so it shows none of its own. A dialog that
  // ask_page did not take a reference to is closed when this returns.
  auto* window = static_cast<Window*>(data);
  window->shell->ask_page(*window, dialog);
  return TRUE;
}

// A page's alert or confirm: a modal box of the desktop, transient for the
// page's window, answered when the user closes it while the loop goes on
// (the page's script waits; every other page and call is served). A box
// asked for while another is open, or by a window on its way out, would
// wait on nobody: it is answered at once, as refused. The pages ask for no
// prompt, which is refused too (it answers null); leaving a page asks
// nobody.
void GtkDesktopShell::ask_page(Window& window, WebKitScriptDialog* dialog) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    // Confirming lets the page be left; no box is shown for it.
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    return;
  }
  const bool asks = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT || page_box_ || window.closing || exit_requested_) {
    if (asks) webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    return;
  }
  const char* message = webkit_script_dialog_get_message(dialog);
  auto box = std::make_unique<PageBox>();
  // The reference keeps the dialog open after the signal returns, so the page's script goes on
  // waiting until answer_page_box closes it.
  box->dialog = webkit_script_dialog_ref(dialog);
  box->widget = new_page_message_box(GTK_WINDOW(window.widget), config_.product_name,
                                     message != nullptr ? message : "", asks);
  box->window = &window;
  box->asks = asks;
  GtkWidget* widget = box->widget;
  // Stored before the signals are connected and the box is shown, so that an answer finds it in
  // place.
  page_box_ = std::move(box);
  g_signal_connect(widget, "response",
                   G_CALLBACK(+[](GtkDialog* shown, gint response, gpointer self) {
                     static_cast<GtkDesktopShell*>(self)->answer_page_box(
                         GTK_WIDGET(shown), response == GTK_RESPONSE_OK);
                   }),
                   this);
  // The box can go without a response, for example together with its parent window; that counts as
  // a refusal, so the page still gets its answer.
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer self) {
                     static_cast<GtkDesktopShell*>(self)->answer_page_box(gone, false);
                   }),
                   this);
  gtk_widget_show(widget);
}

// Answers the open box (the one of `widget`, or whichever is open when
// null) and closes it.
void GtkDesktopShell::answer_page_box(GtkWidget* widget, bool confirmed) {
  // The widget test ignores late signals from an earlier box, which must not answer the one open
  // now.
  if (!page_box_ || (widget != nullptr && page_box_->widget != widget)) return;
  // page_box_ is emptied before anything else because destroying the widget below emits "destroy"
  // and so calls this function again; the second call finds no box and returns.
  std::unique_ptr<PageBox> box = std::move(page_box_);
  // An alert has no answer to record: closing its dialog is enough to let the script go on.
  if (box->asks) webkit_script_dialog_confirm_set_confirmed(box->dialog, confirmed);
  webkit_script_dialog_close(box->dialog);
  webkit_script_dialog_unref(box->dialog);
  gtk_widget_destroy(box->widget);
}

void GtkDesktopShell::answer_page_box_of(const Window& window) {
  if (page_box_ && page_box_->window == &window) answer_page_box(nullptr, false);
}

gboolean GtkDesktopShell::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // The hook hears of each close request, whether or not the page takes it, and before either
  // outcome.
  if (window->shell->hooks_.window_event)
    window->shell->hooks_.window_event(window->label, WindowEvent::close_requested);
  // FALSE lets GTK go on to destroy the window. TRUE further down keeps it, and then it closes
  // only when destroy is called for it.
  if (!window->takes_close_requests) return FALSE;
  // The page decides: it destroys its window unless it keeps it open.
  window->shell->evaluate(*window, delivery_script(kCloseRequestedEvent, "null"));
  return TRUE;
}

gboolean GtkDesktopShell::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (window->shell->hooks_.window_event)
    window->shell->hooks_.window_event(window->label, WindowEvent::focused);
  return FALSE;
}

gboolean GtkDesktopShell::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (window->shell->hooks_.window_event)
    window->shell->hooks_.window_event(window->label, WindowEvent::unfocused);
  return FALSE;
}

gboolean GtkDesktopShell::on_configure(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // GTK sends this signal for a move as well as for a resize, so the hook and the page may receive
  // a size that has not changed.
  if (window->shell->hooks_.window_event)
    window->shell->hooks_.window_event(window->label, WindowEvent::resized);
  const GdkEventConfigure& configure = event->configure;
  window->shell->evaluate(
      *window,
      delivery_script(kResizedEvent, support::write_json(support::OrderedJson(
                                         WindowSize{configure.width, configure.height}))));
  return FALSE;
}

// The names must match exactly, capitals included; anything else gives no edge and
// start_resize_dragging reports it.
std::optional<GdkWindowEdge> GtkDesktopShell::edge_by_name(std::string_view edge) {
  if (edge == "North") return GDK_WINDOW_EDGE_NORTH;
  if (edge == "South") return GDK_WINDOW_EDGE_SOUTH;
  if (edge == "East") return GDK_WINDOW_EDGE_EAST;
  if (edge == "West") return GDK_WINDOW_EDGE_WEST;
  if (edge == "NorthEast") return GDK_WINDOW_EDGE_NORTH_EAST;
  if (edge == "NorthWest") return GDK_WINDOW_EDGE_NORTH_WEST;
  if (edge == "SouthEast") return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (edge == "SouthWest") return GDK_WINDOW_EDGE_SOUTH_WEST;
  return std::nullopt;
}

void GtkDesktopShell::begin_drag(Window& window, std::optional<GdkWindowEdge> edge) {
  GdkDisplay* display = gtk_widget_get_display(window.widget);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  // Without a pointer device there is nothing to drag with, and the request is passed over in
  // silence.
  if (pointer == nullptr) return;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  if (edge) {
    // Passes the pointer's position in root coordinates and button 1, the primary one, as if that
    // button had just been pressed. The request comes from a page and not from a GTK event, so
    // there is no event time to pass on.
    gtk_window_begin_resize_drag(GTK_WINDOW(window.widget), *edge, 1, x, y, GDK_CURRENT_TIME);
  } else {
    gtk_window_begin_move_drag(GTK_WINDOW(window.widget), 1, x, y, GDK_CURRENT_TIME);
  }
}

int GtkDesktopShell::run(ShellHooks hooks) {
  // Stored before anything else, because windows and calls read the hooks as soon as they exist.
  hooks_ = std::move(hooks);
  // Has to precede setup and every call that hops threads, since those depend on knowing which
  // thread is the main one.
  mark_main_thread();
  gtk_ready_ = gtk_init_check(nullptr, nullptr);
  loop_ = g_main_loop_new(nullptr, FALSE);
  if (gtk_ready_) {
    prepare_context();
    for (const WindowOptions& options : config_.windows) {
      WindowOptions hidden = options;
      // The configured windows are created hidden and unloaded, whatever their options say. Setup
      // can then find them by label, change them and decide when they appear.
      hidden.visible = false;
      if (ShellResult opened = open_window(hidden, false); !opened) {
        std::fprintf(stderr, "窗口创建失败: %s\n", opened.error().c_str());
        return 1;
      }
    }
  }
  // Runs even when no display was found, so a start that only needs setup and then asks to exit
  // can still end with its own code; the missing display is reported after that.
  if (hooks_.setup) {
    if (auto done = hooks_.setup(); !done) {
      std::fprintf(stderr, "启动失败: %s\n", done.error().c_str());
      return 1;
    }
  }
  // An exit asked for during setup (the probe switch) ends here, before a
  // page is loaded.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  if (exit_requested_) return exit_code_;
  if (!gtk_ready_) {
    std::fprintf(stderr, "启动失败: 无法连接到图形显示（DISPLAY 未设置或不可用）\n");
    return 1;
  }
  for (auto& [label, window] : windows_) load(*window);
  // With no windows there would be no destroy signal to quit the loop, so it is not started.
  if (windows_.empty()) return exit_code_;
  g_main_loop_run(loop_);
  // Stopped before returning, so that the server's thread takes no further calls for a main loop
  // that no longer runs.
  if (call_server_) call_server_->stop();
  return exit_code_;
}

// Carries the callback through WebKit's untyped data pointer, because a C callback cannot be a
// lambda with captures.
struct JavascriptCall {
  std::function<void(DesktopShell::ScriptOutcome)> done;
};

void GtkDesktopShell::call_javascript(std::string_view label, std::string body,
                                      std::function<void(ScriptOutcome)> done) {
  post_to_main(
      [this, label = std::string(label), body = std::move(body), done = std::move(done)]() mutable {
        // An unknown label is reported through `done`, like every other outcome, so the caller
        // hears back on the main thread in each case.
        Window* window = find(label);
        if (window == nullptr) {
          done({false, "no window labelled " + label});
          return;
        }
        // Owned by the pending operation until its completion callback wraps it in a unique_ptr,
        // which frees it on success and on failure alike.
        auto* call = new JavascriptCall{std::move(done)};
        // `body` is the body of an asynchronous function, so it may use await, and what it returns
        // becomes the result.
        webkit_web_view_call_async_javascript_function(
            window->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
              std::unique_ptr<JavascriptCall> owned(static_cast<JavascriptCall*>(data));
              GError* error = nullptr;
              JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                  WEBKIT_WEB_VIEW(source), result, &error);
              if (value == nullptr) {
                std::string message = error ? error->message : "script failed";
                g_clear_error(&error);
                owned->done({false, message});
                return;
              }
              // An undefined result, such as that of a body without a return, has no JSON form and
              // is reported as "null". So is any value for which the conversion gives nothing.
              gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
              std::string text = json ? json : "null";
              g_free(json);
              g_object_unref(value);
              owned->done({true, text});
            },
            call);
      });
}

// Holds the target path and the callback until the picture is ready, in the same way as
// JavascriptCall.
struct SnapshotCall {
  std::filesystem::path path;
  std::function<void(ShellResult)> done;
};

void GtkDesktopShell::snapshot_png(std::string_view label, std::filesystem::path path,
                                   std::function<void(ShellResult)> done) {
  post_to_main(
      [this, label = std::string(label), path = std::move(path), done = std::move(done)]() mutable {
        Window* window = find(label);
        if (window == nullptr) {
          done("no window labelled " + label);
          return;
        }
        auto* call = new SnapshotCall{std::move(path), std::move(done)};
        // Takes the part of the page that is visible in the view, not its full length.
        webkit_web_view_get_snapshot(
            window->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
              std::unique_ptr<SnapshotCall> owned(static_cast<SnapshotCall*>(data));
              GError* error = nullptr;
              cairo_surface_t* surface =
                  webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
              if (surface == nullptr) {
                std::string message = error ? error->message : "snapshot failed";
                g_clear_error(&error);
                owned->done(message);
                return;
              }
              // The status is kept so that the surface can be destroyed before the result is
              // reported, on both outcomes.
              cairo_status_t status = cairo_surface_write_to_png(surface, owned->path.c_str());
              cairo_surface_destroy(surface);
              if (status != CAIRO_STATUS_SUCCESS) {
                owned->done(std::string("png write failed: ") + cairo_status_to_string(status));
              } else {
                owned->done(support::Ok{});
              }
            },
            call);
      });
}

}  // namespace

// Only stores the configuration. GTK is initialised and the windows are created in run, so until
// then create_window has no display to use and fails.
std::unique_ptr<DesktopShell> make_desktop_shell(ShellConfig config) {
  return std::make_unique<GtkDesktopShell>(std::move(config));
}

}  // namespace zoz::platform
