/*
 * Carries the process from launch to exit. `run` creates the RuntimeState, generates the shell
 * configuration, settles whether this launch may go on beside a running instance, then builds the
 * shell and gives it hooks for setup, window events and page calls. Page calls pass through
 * `to_invocation` to the dispatcher, and the answers return through ForwardingResponder. The setup
 * hook fixes the data folder before the steps that sweep or migrate it and starts background work
 * last. Hooks, hand-over watcher and dispatcher share the state and the shell, so both stay
 * allocated until `_Exit` ends the process.
 */
#include "app/startup.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "ai_subtitles/runtime_capability.h"
#include "ai_subtitles/temp_area.h"
#include "app/app_context.h"
#include "app/command_table.h"
#include "app/legacy_migration.h"
#include "app/open_arguments.h"
#include "app/window_events.h"
#include "cloudqel/cloud_state.h"
#include "command/dispatcher.h"
#include "command/payload.h"
#include "library/library_scan.h"
#include "library/rename_intents.h"
#include "local/local_scan.h"
#include "music/rename_intents.h"
#include "platform/bridge_shell.h"
#include "platform/desktop_shell.h"
#include "platform/single_instance.h"
#include "support/app_data_dir.h"
#include "support/task_runtime.h"
#include "support/text.h"

namespace zoz::app {
namespace {

// 8 * 1024 * 1024 = 8388608 bytes, requested explicitly because a new thread otherwise gets the
// platform's default stack size.
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr std::int64_t kDayLimitSeconds = 86400;
// Seven times the day limit: 7 * 86400 = 604800.
constexpr std::int64_t kDiagnosticLimitSeconds = 604800;

using command::Bytes;
using command::CallingWebview;
using command::Invocation;

// A page call of the shell turned into an invocation of the dispatcher.
class ForwardingResponder final : public command::Responder {
 public:
  // Takes ownership of the page's responder, so an answer can still be sent after the PageCall it
  // came from is gone.
  explicit ForwardingResponder(std::unique_ptr<platform::PageResponder> target)
      : target_(std::move(target)) {}
  void resolve(std::string json_text) override { target_->resolve(std::move(json_text)); }
  void resolve_bytes(std::vector<std::uint8_t> bytes) override {
    target_->resolve_bytes(std::move(bytes));
  }
  void reject(std::string json_text) override { target_->reject(std::move(json_text)); }

 private:
  std::unique_ptr<platform::PageResponder> target_;
};

// Takes the call by value and empties it: label, body and responder are moved into the invocation,
// not copied.
Invocation to_invocation(platform::PageCall call) {
  Invocation invocation;
  invocation.command = std::move(call.command);
  // A text body goes through the JSON conversion. Anything else has to be the byte vector, since
  // std::get throws for another alternative.
  if (auto* text = std::get_if<std::string>(&call.body)) {
    invocation.payload = command::payload_from_json_text(*text);
  } else {
    invocation.payload = Bytes{std::move(std::get<std::vector<std::uint8_t>>(call.body))};
  }
  invocation.webview = CallingWebview{std::move(call.label), true};
  invocation.responder = std::make_unique<ForwardingResponder>(std::move(call.responder));
  return invocation;
}

// The slot through which the worker thread returns its outcome. `result` stays empty until
// generation has finished, which keeps "no outcome" apart from "finished with an error".
struct ContextJob {
  std::optional<support::Result<platform::ShellConfig, std::string>> result;
};

// Has the signature pthread_create asks for. The outcome goes into the caller's ContextJob, so the
// thread's own return value carries nothing.
void* generate_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  job->result.emplace(generate_application_context(embedded_front_end()));
  return nullptr;
}

// The application context, made on a thread of its own with an 8 MiB stack.
platform::ShellConfig generate_context_on_dedicated_thread() {
  // Lives in this stack frame although another thread writes it: the join below ends that thread
  // before the job is read or destroyed, so no lock is needed.
  ContextJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  int created = pthread_create(&thread, &attributes, generate_context, &job);
  // The attributes matter only while the thread is being created, so they are released before the
  // outcome is examined, on both paths.
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    std::fprintf(stderr, "启动失败: 无法创建应用上下文线程\n");
    std::_Exit(1);
  }
  // Linux limits a thread name to 15 characters plus the terminator; a longer one is refused and
  // the thread keeps its old name.
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  // No outcome and a reported error end the same way, with exit code 101. Past this point the
  // value can be moved out without another test.
  if (!job.result || !*job.result) {
    std::fprintf(stderr, "生成的应用上下文在创建过程中失败: %s\n",
                 job.result ? job.result->error().c_str() : "未知错误");
    std::_Exit(101);
  }
  return std::move(*job.result).value();
}

// The folder sent along with a hand-over. A folder that cannot be determined (deleted meanwhile,
// for instance) or whose path is not valid UTF-8 becomes an empty string, so the launch goes on
// without it.
std::string current_working_folder() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::current_path(error);
  if (error) return {};
  std::string text = folder.string();
  return support::is_valid_utf8(text) ? text : std::string();
}

// One process per data folder. A later launch hands its arguments to the
// running instance and ends; when nobody takes them it ends too, having
// written nothing, and says why (the desktop program in a message box as
// well: launched from a file manager, it has no terminal). Without a data
// folder setup reports the failure.
std::unique_ptr<platform::SingleInstance> become_single_instance(
    ShellKind kind, const platform::ShellConfig& config,
    const std::vector<std::string>& arguments) {
  // A null return means there is no instance to guard or watch, and `run` tests for it.
  // `setup_application` resolves the folder again and turns the failure into its error.
  auto folder = support::resolve_app_data_dir();
  if (!folder) return nullptr;
  auto instance = platform::SingleInstance::acquire(
      config.identifier, *folder, platform::HandOver{current_working_folder(), arguments});
  using Role = platform::SingleInstance::Role;
  // Two roles end the process here; only `primary` and `unguarded` return to `run`, so the code
  // after the call never runs in a launch that gave way.
  switch (instance->role()) {
    case Role::primary:
      break;
    case Role::handed_over:
      std::_Exit(0);
    case Role::unreachable: {
      std::string message = "应用数据目录 " + folder->string() +
                            " 正由另一个运行中的实例使用，但启动参数无法交给它："
                            "本次启动未写入任何数据，已退出";
      std::fprintf(stderr, "%s\n", message.c_str());
      std::fflush(stderr);
      // A path may hold bytes that are not UTF-8, so the message is escaped for the dialog, while
      // standard error gets it as it is. Whether the dialog could be shown is ignored, as the
      // process exits with 1 either way.
      if (kind == ShellKind::desktop)
        (void)platform::show_error_without_window(config.product_name,
                                                  support::escape_invalid_utf8(message));
      std::_Exit(1);
    }
    case Role::unguarded:
      std::fprintf(stderr, "无法在应用数据目录 %s 中建立单实例锁，本实例不受保护地运行\n",
                   folder->c_str());
      break;
  }
  return instance;
}

}  // namespace

// Works on the direct entries of the folder and decides for each one as a whole: a folder is
// judged by its own write time, not by that of the files in it. One failing entry does not stop
// the others.
SweepCounts sweep_ai_temp_area(const std::filesystem::path& folder,
                               std::chrono::system_clock::time_point now) {
  SweepCounts counts;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  // A missing or unreadable folder is nothing to sweep: the counts stay zero and the pruning below
  // is skipped.
  if (error) return counts;
  // `increment` with an error code is used because the plain `++` throws when reading the folder
  // fails.
  for (auto end = std::filesystem::directory_iterator(); it != end; it.increment(error)) {
    if (error) break;
    const std::filesystem::path path = it->path();
    std::error_code entry_error;
    // `is_directory` follows links, so the second test is needed to keep a link to a folder from
    // counting as a folder. Such a link gets the day limit.
    bool real_folder = it->is_directory(entry_error) && !it->is_symlink(entry_error);
    std::int64_t limit = real_folder && ai_subtitles::is_diagnostic_folder(path)
                             ? kDiagnosticLimitSeconds
                             : kDayLimitSeconds;
    // When the time cannot be read, as for a link whose target is gone, the age test is skipped
    // and the entry goes on to removal.
    auto written = it->last_write_time(entry_error);
    if (!entry_error) {
      // File times use a clock with an epoch of its own, so the value is converted to system time
      // before it is compared with `now`.
      auto written_at = std::filesystem::file_time_type::clock::to_sys(written);
      if (written_at > now) continue;
      auto age = std::chrono::duration_cast<std::chrono::seconds>(now - written_at).count();
      // The age is cut to whole seconds and the limit itself counts as old: at 86399 an ordinary
      // entry stays, at 86400 it goes. A diagnostic folder aged 90000 seconds stays, being below
      // 604800.
      if (age < limit) continue;
    }
    // Measured before the removal, because afterwards there is nothing left to measure.
    std::uint64_t size = ai_subtitles::directory_size(path);
    std::error_code removal;
    // Only a real folder is removed recursively. A link to a folder takes the other branch, where
    // `remove` deletes the link and leaves its target alone.
    if (it->is_directory(entry_error) && !it->is_symlink(entry_error)) {
      std::filesystem::remove_all(path, removal);
    } else {
      std::filesystem::remove(path, removal);
    }
    // An entry that could not be removed completely adds nothing to either count, even if part of
    // its contents is gone.
    if (removal) continue;
    counts.entries += 1;
    counts.bytes = ai_subtitles::saturating_add(counts.bytes, size);
  }
  // Pruning comes after the age sweep, so it only deals with what that left. Its result is added
  // to `bytes` alone; `entries` does not include what it removed.
  counts.bytes = ai_subtitles::saturating_add(
      counts.bytes,
      ai_subtitles::prune_ai_subtitle_temp_cache(folder, ai_subtitles::kAiTempCacheBound));
  return counts;
}

// The order of the steps matters: the probe returns before any folder is touched, the data folder
// is set before the sweep asks for it, and half-done renames are settled before background work
// starts.
support::Result<void, std::string> setup_application(platform::AppHandle& app, RuntimeState& state,
                                                     const std::vector<std::string>& arguments,
                                                     support::Clock& clock, SetupStreams streams,
                                                     BackgroundStart background) {
  // The probe switch: one line, then exit 0 whatever it says.
  for (const std::string& argument : arguments) {
    if (argument != kProbeSwitch) continue;
    auto capability = ai_subtitles::probe_ai_runtime(app);
    auto json = ai_subtitles::serialize_ai_runtime_capability(capability);
    // Should the serialization fail, a fixed object stands in, so the line after the prefix still
    // holds JSON.
    std::string text = json ? *json : std::string("{\"available\":false}");
    std::fprintf(streams.out, "%s%s\n", kProbeLinePrefix, text.c_str());
    std::fflush(streams.out);
    // Returning Ok after asking for the exit skips all later steps, so a probe neither sweeps,
    // migrates nor shows the window.
    app.request_exit(0);
    return support::Ok{};
  }

  auto folder = support::resolve_app_data_dir();
  if (!folder) return support::fail("无法解析应用数据目录: " + folder.error());
  std::fprintf(streams.err, "应用数据目录: %s\n", folder->c_str());
  // Must come before the sweep, whose path is built from `support::app_data_dir()`.
  support::set_app_data_dir(*folder);

  // Renames a killed program left half done are finished (or found never
  // begun) before any scan or page reads the libraries.
  for (const auto& settle :
       {&library::settle_library_rename_intents, &music::settle_music_rename_intents}) {
    for (const std::string& line : settle()) std::fprintf(streams.err, "%s\n", line.c_str());
  }
  std::fflush(streams.err);

  SweepCounts swept =
      sweep_ai_temp_area(support::app_data_dir() / "cache" / "ai-subtitles", clock.wall_now());
  // Both counts are tested because pruning can free bytes while the age sweep removed no entry.
  if (swept.entries > 0 || swept.bytes > 0) {
    // A diagnostic: standard error, so that standard output keeps only what
    // the program promises there (the bridge's address line, the probe).
    std::fprintf(streams.err, "AI 字幕临时缓存启动清理完成: 删除 %llu 项，共 %llu 字节\n",
                 static_cast<unsigned long long>(swept.entries),
                 static_cast<unsigned long long>(swept.bytes));
    std::fflush(streams.err);
  }

  // Data left in the legacy folder; the migration reports its own outcome
  // and never stops start-up.
  (void)migrate_legacy_data(*folder, streams.out, streams.err);

  if (app.has_window(kMainWindowLabel)) {
    (void)app.show(kMainWindowLabel);
    (void)app.set_focus(kMainWindowLabel);
  }

  // The first argument is the program's own name and is left out: {"app", "a.mkv"} records only
  // "a.mkv".
  if (arguments.size() > 1)
    record_open_arguments(app, state.pending_open_arguments,
                          std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  if (background != nullptr) background(app, state);
  return support::Ok{};
}

// Jobs and scans an earlier run left interrupted are settled before the queue worker starts, so
// the worker does not run beside that settling.
void start_background_tasks(platform::AppHandle& app, RuntimeState& state) {
  library::settle_interrupted_library_jobs();
  local::settle_interrupted_local_scans();
  library::start_library_scan_queue_worker(state.library_jobs, state.cloud, app);
}

void run(ShellKind kind, int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  // Lives until the process ends: tasks may hold it while the process exits.
  auto* state = new RuntimeState();
  // The saved cloud sign-in, read from the Secret Service and the profile
  // cache before any window exists; no network request.
  cloudqel::restore_saved_cloud_session(state->cloud);

  platform::ShellConfig config = generate_context_on_dedicated_thread();

  // Done before the shell is built, so a launch that hands over or gives up ends without having
  // created one. The configuration is only lent here and is moved into the shell afterwards.
  auto instance = become_single_instance(kind, config, arguments);

  std::unique_ptr<platform::Shell> shell;
  if (kind == ShellKind::desktop) {
    shell = platform::make_desktop_shell(std::move(config));
  } else {
    platform::BridgeOptions options;
    // An unset or empty variable leaves the default port of BridgeOptions in place.
    if (const char* port = std::getenv("ZOZIVEDED_BRIDGE_PORT"); port != nullptr && *port)
      options.port = static_cast<std::uint16_t>(std::strtoul(port, nullptr, 10));
    shell = platform::make_bridge_shell(std::move(config), std::move(options));
  }
  // Ownership is given up on purpose: the watcher, the hooks and the dispatcher keep this plain
  // pointer, and no destructor may run under them.
  platform::Shell* app = shell.release();
  auto* dispatcher = new command::CommandDispatcher(
      command_table(),
      command::CommandEnv{state->area_states(), app, &support::TaskRuntime::shared()});

  // Later launches' arguments go to the same pending store that setup fills from this launch's own
  // arguments.
  if (instance) {
    instance->watch([app, state](platform::HandOver hand_over) {
      emit_open_arguments(*app, &state->pending_open_arguments, hand_over.arguments,
                          hand_over.working_folder);
    });
  }

  platform::ShellHooks hooks;
  // The arguments are captured by copy; the empty streams argument selects standard output and
  // standard error.
  hooks.setup = [app, state, arguments] {
    return setup_application(*app, *state, arguments, support::process_clock(), {},
                             &start_background_tasks);
  };
  hooks.window_event = [state](const std::string& label, platform::WindowEvent event) {
    handle_window_event(state, label, event);
  };
  hooks.page_call = [dispatcher](platform::PageCall call) {
    command::handle_invocation(*dispatcher, to_invocation(std::move(call)));
  };
  int code = app->run(std::move(hooks));
  // `_Exit` runs no destructors and need not flush streams, so the instance is released and both
  // outputs are flushed by hand first.
  instance.reset();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace zoz::app
