// Core instances: one player inside the playback core, created from a bound
// library with its host context, counted process-wide so that the core's
// global initialisation runs with the first live instance and its release
// with the last, and torn down in a fixed order (abort, destroy, global
// count, library) when the last reference goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cloudqel/video_quality.h"
#include "coreqel/core_library.h"
#include "coreqel/host_context.h"
#include "support/guarded.h"

namespace zoz::coreqel {

using cloudqel::CloudVideoQuality;

// The cloud part of an open.
struct CloudOpenContext {
  std::string identity;
  std::string lease_id;
  std::string headers;
  std::optional<CloudVideoQuality> active_quality;
  std::string source_type;
  std::uint64_t lease_time_ms = 0;
  bool large_buffer = false;
};

// What an open handed to the core, kept for timed thumbnails.
struct CoreOpenRequest {
  std::string path;
  std::optional<CloudOpenContext> context;
  bool has_source_kind = false;
};

// Source kinds of the configuration's limit pair.
enum class CoreSourceKind : std::int32_t {
  network = 0,
  cloud_music = 1,
  transcoded_stream = 2,
  network_thumbnail = 3,
};

using NativeVideoFlag = std::shared_ptr<support::Guarded<bool>>;

struct CoreSession {
  std::filesystem::path library_path;
  std::shared_ptr<const CoreLibrary> library;
  std::unique_ptr<CoreHostContext> context;
  pqel_player* handle = nullptr;
  support::Guarded<std::optional<std::string>> media_path;
  support::Guarded<std::optional<CoreOpenRequest>> open_request;
  support::Guarded<std::optional<CloudVideoQuality>> active_quality;

  CoreSession() = default;
  CoreSession(const CoreSession&) = delete;
  CoreSession& operator=(const CoreSession&) = delete;
  // The teardown: close, destroy, release the global count, drop the library.
  ~CoreSession();
};

using CoreSessionRef = std::shared_ptr<CoreSession>;

inline constexpr const char* kCoreUserAgent =
    "Mozilla/5.0 (Macintosh; Apple Silicon Mac OS X) AppleWebKit/605.1.15 QelKestrin/0.1";

// Loads the library (a fresh dlopen) and creates one instance from it.
CommandResult<CoreSessionRef> load_player_core(const NativeVideoFlag& native_video,
                                               std::optional<CoreSourceKind> source_kind,
                                               double start_position);

CommandResult<CoreSessionRef> create_core_instance(std::shared_ptr<const CoreLibrary> library,
                                                   std::filesystem::path library_path,
                                                   const NativeVideoFlag& native_video,
                                                   std::optional<CoreSourceKind> source_kind,
                                                   double start_position);

// The first, idempotent part of the teardown: marks the context closed,
// wakes seek waiters, resets the audio output, invalidates the video output
// and asks the core to abort.
void close_core_instance(CoreSession& session);

// Whether any instance is live in the process.
bool check_core_global_state();

// Takes and at once releases the window's native-video flag lock, so that a
// user of the native surface holding it finishes first.
void pass_native_video_barrier(const NativeVideoFlag& flag);

// The process-wide hardware-acceleration setting (on at start).
bool hardware_acceleration_enabled();
void set_hardware_acceleration(bool enabled);

// Writes the host's fields into a configuration record filled by the core.
void write_core_config(PqelConfig& config, bool native_video,
                       std::optional<CoreSourceKind> source_kind, double start_position);

}  // namespace zoz::coreqel
