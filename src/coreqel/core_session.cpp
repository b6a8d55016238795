/*
 * Builds a player inside the loaded core and takes it apart again. Creation takes a place in a
 * locked process-wide count, fills the configuration from the core's defaults and then the host's
 * values, creates the player and connects its callbacks to a heap-allocated host context; a
 * failure along the way undoes the steps already taken. Teardown runs from the session's
 * destructor and may be started earlier through close_core_instance. The context has to outlive
 * the player, whose callbacks carry its address, and the library has to outlive the global release
 * as well.
 */
#include "coreqel/core_session.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace zoz::coreqel {
namespace {

// The release function and its library are set when the count leaves zero and cleared when it
// returns there, so they belong to the load that ran the initialisation, which need not be the
// load released last.
struct GlobalCoreState {
  std::uint64_t live = 0;
  pqel_global_deinit_fn deinit = nullptr;
  // Keeps the module that initialised the core loaded until its release ran.
  std::shared_ptr<const CoreLibrary> deinit_library;
};

// Lets a release or a query return at once when nothing was ever acquired, without constructing
// the guarded state just to find it empty.
std::atomic<bool> global_created{false};

support::Guarded<GlobalCoreState>& global_state() {
  static support::Guarded<GlobalCoreState> state;
  global_created.store(true);
  return state;
}

// Read when a configuration is written, so a change reaches players created afterwards.
std::atomic<bool> hardware_acceleration{true};

// Has to run before a new player is configured or created. Only the step from zero initialises:
// with two players the count goes from 0 to 1 with an initialisation, then from 1 to 2 without
// one.
void acquire_core_global(const std::shared_ptr<const CoreLibrary>& library) {
  auto held = global_state().lock();
  if (!held) return;
  auto& state = **held;
  if (state.live == 0) {
    library->pqel_global_init();
    state.deinit = library->pqel_global_deinit;
    state.deinit_library = library;
  }
  ++state.live;
}

// Gives back one acquire. With two players live, the first release sees 2 and only counts down to
// 1; the second sees 1 and runs the core's release. The library reference is declared outside the
// locked block, so this reference goes only after the release function has returned and the lock
// is free.
void release_core_global() {
  if (!global_created.load()) return;
  pqel_global_deinit_fn deinit = nullptr;
  std::shared_ptr<const CoreLibrary> deinit_library;
  {
    auto held = global_state().lock();
    if (!held) return;
    auto& state = **held;
    std::uint64_t before = state.live;
    if (state.live > 0) --state.live;
    if (before <= 1) {
      deinit = std::exchange(state.deinit, nullptr);
      deinit_library = std::move(state.deinit_library);
      state.deinit_library.reset();
      // The release runs under the lock so that a new first instance
      // initialises only after it.
      if (deinit != nullptr) deinit();
    }
  }
}

// A missing flag, or one whose lock is not obtained, counts as no native video.
bool read_flag(const NativeVideoFlag& flag) {
  if (!flag) return false;
  auto held = flag->lock();
  return held && **held;
}

std::int32_t clamp_limit(std::int32_t value, std::int32_t low, std::optional<std::int32_t> high) {
  value = std::max(value, low);
  if (high) value = std::min(value, *high);
  return value;
}

}  // namespace

// A session without a player or library skips the core calls. The context is dropped last because
// the callbacks given to the player carry its address until the player is destroyed.
CoreSession::~CoreSession() {
  if (handle != nullptr && library) {
    close_core_instance(*this);
    library->pqel_destroy(handle);
    release_core_global();
  }
  library.reset();
  context.reset();
}

bool check_core_global_state() {
  if (!global_created.load()) return false;
  auto held = global_state().lock();
  return held && (*held)->live > 0;
}

void pass_native_video_barrier(const NativeVideoFlag& flag) {
  if (flag) (void)flag->lock();
}

bool hardware_acceleration_enabled() {
  return hardware_acceleration.load();
}
void set_hardware_acceleration(bool enabled) {
  hardware_acceleration.store(enabled);
}

// The record must already hold the core's defaults, because the limits are adjusted from the
// values found there. For a transcoded stream a limit_a of 50 becomes 30 and one of 5 becomes 20;
// without a source kind both limits stay untouched.
void write_core_config(PqelConfig& config, bool native_video,
                       std::optional<CoreSourceKind> source_kind, double start_position) {
  config.hardware_acceleration = (hardware_acceleration_enabled() && native_video) ? 1 : 0;
  config.flag_01 = 1;
  // The standard library may report 0 processors when it cannot tell, and that 0 is passed on. The
  // cap keeps the count within a signed 32-bit integer.
  auto processors = static_cast<std::uint64_t>(std::thread::hardware_concurrency());
  config.thread_count = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(processors, std::numeric_limits<std::int32_t>::max()));
  config.value_10 = 0;
  if (source_kind) {
    switch (*source_kind) {
      case CoreSourceKind::network:
        config.limit_a = clamp_limit(config.limit_a, 64, std::nullopt);
        config.limit_b = clamp_limit(config.limit_b, 10, std::nullopt);
        break;
      case CoreSourceKind::cloud_music:
        config.limit_a = clamp_limit(config.limit_a, 64, std::nullopt);
        config.limit_b = clamp_limit(config.limit_b, 12, std::nullopt);
        break;
      case CoreSourceKind::transcoded_stream:
        config.limit_a = clamp_limit(config.limit_a, 20, 30);
        config.limit_b = clamp_limit(config.limit_b, 3, 6);
        break;
      case CoreSourceKind::network_thumbnail:
        config.limit_a = clamp_limit(config.limit_a, 8, 16);
        config.limit_b = clamp_limit(config.limit_b, 1, 2);
        break;
    }
  }
  // NaN and the infinities become 0, and so does a negative start such as -3.
  config.start_position = std::isfinite(start_position) ? std::max(start_position, 0.0) : 0.0;
  config.flag_4c = 1;
  config.user_agent = kCoreUserAgent;
  config.native_video = native_video ? 1 : 0;
}

CommandResult<CoreSessionRef> load_player_core(const NativeVideoFlag& native_video,
                                               std::optional<CoreSourceKind> source_kind,
                                               double start_position) {
  auto bound = bind_core_library(core_library_base_folder());
  if (!bound) return support::fail(std::move(bound).error());
  return create_core_instance(std::move(bound->library), std::move(bound->path), native_video,
                              source_kind, start_position);
}

CommandResult<CoreSessionRef> create_core_instance(std::shared_ptr<const CoreLibrary> library,
                                                   std::filesystem::path library_path,
                                                   const NativeVideoFlag& native_video,
                                                   std::optional<CoreSourceKind> source_kind,
                                                   double start_position) {
  acquire_core_global(library);

  PqelConfig config{};
  library->pqel_config_default(&config);
  write_core_config(config, read_flag(native_video), source_kind, start_position);

  pqel_player* handle = library->pqel_create(&config);
  if (handle == nullptr) {
    // No player exists to destroy here, but the count taken above has to be given back.
    release_core_global();
    return support::new_flagged_command_error("playback_core_create_failed",
                                              "ZoziveDed Core 创建播放器实例失败", true);
  }

  auto audio = new_core_audio_state();
  auto context = std::make_unique<CoreHostContext>(audio, native_video);
  // The clock functions go into the context before the callbacks are installed, so that a callback
  // finds them from the start.
  if (auto held = context->current_time.lock()) **held = library->pqel_get_current_time;
  if (auto held = context->current_rate.lock()) **held = library->pqel_get_rate;
  if (auto held = audio->link.lock()) {
    **held = CoreAudioClockLink{library->pqel_update_audio_clock, library->pqel_set_external_clock,
                                library->pqel_set_audio_output_active,
                                library->pqel_note_first_audible_audio_output,
                                library->pqel_note_audio_clock_realign_observed};
  }

  PqelCallbacks table = host_callback_table(context.get());
  library->pqel_set_callbacks(handle, &table);

  PqelSeekTerminalRegistrationV1 registration{};
  registration.struct_size = sizeof(PqelSeekTerminalRegistrationV1);
  registration.abi_major = PQEL_ABI_MAJOR;
  registration.abi_minor = PQEL_ABI_MINOR;
  registration.on_terminal = &on_seek_landing_terminal;
  registration.user = context.get();
  std::int32_t status = library->pqel_set_seek_landing_terminal_callback_v1(handle, &registration);
  if (status != 0) {
    // An empty table replaces the callbacks before the player is destroyed, since the context they
    // point to is freed when this function returns.
    PqelCallbacks none{};
    library->pqel_set_callbacks(handle, &none);
    library->pqel_destroy(handle);
    release_core_global();
    return support::new_flagged_command_error(
        "playback_seek_terminal_registration_failed",
        "ZoziveDed Core seek 终态回调注册失败，错误码 " + std::to_string(status), false);
  }

  auto session = std::make_shared<CoreSession>();
  session->library_path = std::move(library_path);
  session->library = std::move(library);
  session->context = std::move(context);
  session->handle = handle;
  return session;
}

// The exchange lets one call through; a later one, such as the destructor's after an explicit
// close, returns without touching the core. The first call needs the context, player and library
// all present, so it must come before pqel_destroy.
void close_core_instance(CoreSession& session) {
  CoreHostContext& context = *session.context;
  if (context.closed.exchange(true)) return;
  wake_seek_waiters(context);
  context.audio->accepted_generation.store(0, std::memory_order_relaxed);
  reset_core_audio_output(*context.audio);
  pass_native_video_barrier(context.native_video);
  pass_native_video_barrier(context.native_video);
  session.library->pqel_note_video_output_invalidated(session.handle);
  session.library->pqel_request_abort(session.handle);
}

}  // namespace zoz::coreqel
