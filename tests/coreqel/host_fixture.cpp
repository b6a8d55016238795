/*
 * Gives a test its own copy of the fake core library, the means to script and inspect it, and a
 * command host whose audio the test drives. A FakeCore copies and loads the library, binds its
 * control functions, installs a script and then points the host at the folder, so it has to exist
 * before the host opens any media. A test that uses both declares the FakeCore first, so that it
 * is destroyed last, after the Host has cleared its sessions.
 */
#include "host_fixture.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "coreqel/audio_device.h"
#include "coreqel/core_library.h"
#include "support/task_runtime.h"

namespace zoz::testing {

std::filesystem::path fake_core_library() {
  return ZOZ_FAKE_CORE_LIBRARY;
}
std::filesystem::path real_core_library() {
  return ZOZ_REAL_CORE_LIBRARY;
}

FakeCore::FakeCore(const std::function<void(PqelFakeScript&)>& script) {
  library_ = dir_.path() / std::string(coreqel::kCoreLibraryFileName);
  std::filesystem::copy_file(fake_core_library(), library_);
  // The host later opens this same path and gets the same loaded module, which is why functions
  // bound here see and steer the instances the host creates.
  module_ = dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module_ == nullptr) throw std::runtime_error(std::string("fake core: ") + dlerror());
// Inside the macro, `name` is the member, `::name` lends its declared type, and `#name` is the
// symbol looked up; a missing symbol throws at once.
#define ZOZ_FAKE_BIND(name)                                          \
  name = reinterpret_cast<decltype(&::name)>(dlsym(module_, #name)); \
  if (name == nullptr) throw std::runtime_error("fake core lacks " #name);
  ZOZ_FAKE_CONTROL_FUNCTIONS(ZOZ_FAKE_BIND)
#undef ZOZ_FAKE_BIND
  pqel_fake_reset();
  set_script(script);
  coreqel::set_core_library_base_folder(dir_.path());
}

FakeCore::~FakeCore() {
  coreqel::set_core_library_base_folder(std::nullopt);
  // Instances still held by finishing background work go first; the module
  // must not be closed under a running core thread.
  eventually([&] { return pqel_fake_live_count() == 0; }, std::chrono::seconds(10));
  if (pqel_fake_live_count() == 0) dlclose(module_);
}

PqelFakeScript FakeCore::script() {
  PqelFakeScript script{};
  pqel_fake_script_default(&script);
  return script;
}

void FakeCore::set_script(const std::function<void(PqelFakeScript&)>& edit) {
  // Starts from the defaults, not from the script now installed, so edits of earlier calls don't
  // add up.
  PqelFakeScript script = this->script();
  if (edit) edit(script);
  pqel_fake_set_script(&script);
}

void FakeCore::edit_instance(int ordinal, const std::function<void(PqelFakeScript&)>& edit) {
  PqelFakeScript script{};
  // A failed ASSERT returns from this function, so an unknown ordinal leaves without running
  // `edit`.
  ASSERT_EQ(pqel_fake_get_instance_script(ordinal, &script), 0);
  edit(script);
  ASSERT_EQ(pqel_fake_set_instance_script(ordinal, &script), 0);
}

std::string FakeCore::log() {
  // The first call asks for the length, the second fills the buffer. For 40 characters the buffer
  // is 41 bytes, and the resize drops the spare one again.
  std::int64_t size = pqel_fake_log_text(nullptr, 0);
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  pqel_fake_log_text(text.data(), static_cast<std::int64_t>(text.size()));
  text.resize(static_cast<std::size_t>(size));
  return text;
}

PqelFakeClockCalls FakeCore::clock_calls(int ordinal) {
  PqelFakeClockCalls calls{};
  EXPECT_EQ(pqel_fake_clock_calls(ordinal, &calls), 0);
  return calls;
}

std::string FakeCore::open_text(int ordinal, int field) {
  std::int32_t size = pqel_fake_open_text(ordinal, field, nullptr, 0);
  // A negative result becomes text such as "<-1>", so a failed comparison shows the code.
  if (size < 0) return "<" + std::to_string(size) + ">";
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  pqel_fake_open_text(ordinal, field, text.data(), static_cast<std::int32_t>(text.size()));
  text.resize(static_cast<std::size_t>(size));
  return text;
}

PqelConfig FakeCore::config(int ordinal, std::string* user_agent) {
  PqelConfig config{};
  char agent[512] = {};
  EXPECT_EQ(pqel_fake_config(ordinal, &config, agent, sizeof agent), 0);
  if (user_agent) *user_agent = agent;
  return config;
}

Host::Host()
    : CommandFixture(Options{.window = "player-1", .shared_runtime = true}),
      audio_(std::make_shared<ManualAudioBackend>()) {
  coreqel::set_audio_backend(audio_);
}

Host::~Host() {
  // Sessions go before the audio backend they may have opened streams on.
  if (auto slots = state().playback_core_registry->slots.lock()) (*slots)->clear();
  coreqel::set_audio_backend(nullptr);
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // The condition is tested before the deadline, so even a zero limit gives it one check.
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace zoz::testing
