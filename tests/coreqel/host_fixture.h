// What the playback host's tests share: the fake core copied into a fresh
// folder as the core library, with its control functions reached through the
// test's own load of that file; the command fixture, calling from
// "player-1", with the manual audio backend.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/command_fixture.h"
#include "common/temp_dir.h"
#include "manual_audio_backend.h"
#include "pqel/pqel_fake.h"

namespace zoz::testing {

#define ZOZ_FAKE_CONTROL_FUNCTIONS(X) \
  X(pqel_fake_reset)                  \
  X(pqel_fake_stalled_open_count)     \
  X(pqel_fake_release_stalled_opens)  \
  X(pqel_fake_script_default)         \
  X(pqel_fake_set_script)             \
  X(pqel_fake_get_instance_script)    \
  X(pqel_fake_set_instance_script)    \
  X(pqel_fake_instance_count)         \
  X(pqel_fake_live_count)             \
  X(pqel_fake_handle)                 \
  X(pqel_fake_destroyed)              \
  X(pqel_fake_call_count)             \
  X(pqel_fake_log_size)               \
  X(pqel_fake_log_entry)              \
  X(pqel_fake_log_text)               \
  X(pqel_fake_config)                 \
  X(pqel_fake_open_text)              \
  X(pqel_fake_open_lease_time)        \
  X(pqel_fake_clock_calls)            \
  X(pqel_fake_set_emit_async)         \
  X(pqel_fake_drain)                  \
  X(pqel_fake_emit_state)             \
  X(pqel_fake_set_time)               \
  X(pqel_fake_emit_frame)             \
  X(pqel_fake_emit_test_frame)        \
  X(pqel_fake_emit_audio)             \
  X(pqel_fake_emit_tone)              \
  X(pqel_fake_emit_buffering)         \
  X(pqel_fake_emit_preparation)       \
  X(pqel_fake_emit_error)             \
  X(pqel_fake_emit_subtitle)          \
  X(pqel_fake_emit_transfer)          \
  X(pqel_fake_emit_notify)            \
  X(pqel_fake_emit_dv_lane)           \
  X(pqel_fake_emit_terminal)          \
  X(pqel_fake_open_seek_count)        \
  X(pqel_fake_open_seek)              \
  X(pqel_fake_last_admission)         \
  X(pqel_fake_finish_seek)

// The fake core as the host's core library for one test.
class FakeCore {
 public:
  // `script` edits the default script before it is installed.
  explicit FakeCore(const std::function<void(PqelFakeScript&)>& script = {});
  ~FakeCore();
  FakeCore(const FakeCore&) = delete;
  FakeCore& operator=(const FakeCore&) = delete;

#define ZOZ_FAKE_MEMBER(name) decltype(&::name) name = nullptr;
  ZOZ_FAKE_CONTROL_FUNCTIONS(ZOZ_FAKE_MEMBER)
#undef ZOZ_FAKE_MEMBER

  PqelFakeScript script();
  void set_script(const std::function<void(PqelFakeScript&)>& edit);
  // Edits the script of a live instance.
  void edit_instance(int ordinal, const std::function<void(PqelFakeScript&)>& edit);
  std::string log();
  std::int64_t calls(const char* function) {
    return pqel_fake_call_count(function);
  }
  PqelFakeClockCalls clock_calls(int ordinal);
  std::string open_text(int ordinal, int field);
  PqelConfig config(int ordinal, std::string* user_agent = nullptr);

  // The folder the host searches for the core.
  const std::filesystem::path& folder() const {
    return dir_.path();
  }
  const std::filesystem::path& library_path() const {
    return library_;
  }

 private:
  TempDir dir_;
  std::filesystem::path library_;
  void* module_ = nullptr;
};

// The command fixture as the player window "player-1" calls it, on the
// shared runtime (sessions may close in the background after a test), with
// the manual audio backend installed.
class Host : public CommandFixture {
 public:
  Host();
  ~Host();

  std::shared_ptr<ManualAudioBackend> audio() { return audio_; }

 private:
  std::shared_ptr<ManualAudioBackend> audio_;
};

// The open argument of the local film most tests play.
inline constexpr const char* kOpen = R"({"path":"/media/film.mp4"})";

// A script whose media does not start playing on its own.
inline void quiet(PqelFakeScript& s) {
  s.auto_play = 0;
}

// Waits until `done` holds, polling; false after `limit`.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(5));

// The path of a built library given by CMake.
std::filesystem::path fake_core_library();
std::filesystem::path real_core_library();

}  // namespace zoz::testing
