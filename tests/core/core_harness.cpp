/*
 * Binds a core library's functions by name and turns the callbacks of one player instance into
 * records that tests can wait on and copy. CoreApi must outlive the Sessions that use it, because
 * they call through its function pointers. A Session registers its callbacks while it is
 * constructed, before a test can open anything. Callbacks append under one mutex and signal one
 * condition variable, which wait() and wait_terminal() sleep on, while wait_state() polls the core
 * instead. Once destroy() has returned, late callbacks are counted and no longer recorded.
 */
#include "core_harness.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace core_test {

std::string real_core_path() {
  return PQEL_TEST_REAL_CORE;
}
std::string fake_core_path() {
  return PQEL_TEST_FAKE_CORE;
}
std::string asan_core_path() {
  return PQEL_TEST_ASAN_CORE;
}

// Failure does not throw: it leaves a message in error, so callers must check ok() before using a
// function pointer.
CoreApi::CoreApi(const std::string& path) {
  // RTLD_NOW makes unresolved symbols fail here instead of at a later call. RTLD_LOCAL keeps this
  // library's symbols from resolving references in libraries loaded later, which matters as the
  // cores export the same names.
  module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    // dlerror() may return null, and a std::string must not be built from a null pointer.
    const char* e = dlerror();
    error = e ? e : "dlopen failed";
    return;
  }
// Binding stops at the first missing function, so error names that one and the global init below
// is skipped.
#define CORE_TEST_BIND(position, name)                        \
  if (error.empty()) {                                        \
    name = reinterpret_cast<name##_fn>(dlsym(module, #name)); \
    if (!name) error = std::string("missing ") + #name;       \
  }
  PQEL_FOR_EACH_FUNCTION(CORE_TEST_BIND)
#undef CORE_TEST_BIND
  if (error.empty()) pqel_global_init();
}

CoreApi::~CoreApi() {
  // An empty error means that the constructor reached the global init, so only then is the deinit
  // due. A library that loaded but lacked a function is still closed.
  if (module) {
    if (error.empty()) pqel_global_deinit();
    dlclose(module);
  }
}

void* CoreApi::symbol(const char* name) const {
  return module ? dlsym(module, name) : nullptr;
}

// Starts from the core's own defaults. Thread count, start position and flags are always
// overwritten, whereas a zero timeout or limit means that the default stays.
Session::Session(CoreApi& api, const Options& options) : api_(api), options_(options) {
  PqelConfig config;
  api_.pqel_config_default(&config);
  config.thread_count = options.thread_count;
  config.start_position = options.start_position;
  config.core_flags = options.core_flags;
  if (options.network_timeout_ms) config.network_timeout_ms = options.network_timeout_ms;
  if (options.limit_a) config.limit_a = options.limit_a;
  if (options.limit_b) config.limit_b = options.limit_b;
  config.user_agent = options.user_agent.c_str();
  player_ = api_.pqel_create(&config);
  // After a failed create no callbacks are registered and created() returns false.
  if (!player_) return;
  PqelCallbacks table{};
  table.on_state_changed = cb_state;
  table.on_video_frame = cb_frame;
  table.on_audio_block = cb_audio;
  table.slot3_noop = cb_noop;
  table.on_buffering = cb_buffering;
  table.on_preparation = cb_preparation;
  table.on_error = cb_error;
  table.on_subtitle = cb_subtitle;
  table.on_transfer = cb_transfer;
  // The callbacks find their Session through this raw pointer, so the object must stay at its
  // address; the deleted copy operations help to ensure that.
  table.user_data = this;
  api_.pqel_set_callbacks(player_, &table);
  PqelSeekTerminalRegistrationV1 reg{};
  reg.struct_size = sizeof reg;
  reg.abi_major = PQEL_ABI_MAJOR;
  reg.abi_minor = PQEL_ABI_MINOR;
  reg.on_terminal = cb_terminal;
  reg.user = this;
  api_.pqel_set_seek_landing_terminal_callback_v1(player_, &reg);
}

Session::~Session() {
  destroy();
}

// Does nothing on a second call, which lets the destructor follow an explicit destroy. The flag is
// set after pqel_destroy returns, so callbacks that arrive during teardown are still recorded
// normally and later ones count as violations.
void Session::destroy(bool abort_first) {
  if (!player_) return;
  if (abort_first) api_.pqel_request_abort(player_);
  api_.pqel_destroy(player_);
  player_ = nullptr;
  destroyed_ = true;
}

int32_t Session::open(const std::string& path) {
  return api_.pqel_open(player_, path.c_str());
}

int32_t Session::open_url(const std::string& url, const std::string& headers) {
  PqelOpenContext ctx{};
  ctx.lease_id = "qel-test-1";
  ctx.source_type = "originFile";
  ctx.identity = "test";
  ctx.access_mode = "directRead";
  ctx.lease_time_ms = 1;
  ctx.url = url.c_str();
  ctx.headers = headers.c_str();
  return api_.pqel_open_with_context(player_, &ctx);
}

// Seconds are rounded to whole microseconds, so 0.3 becomes 300000. The receipt starts zeroed and
// is copied to out even when the request is refused; out may be null.
int32_t Session::admit(double seconds, double tolerance, PqelSeekAdmissionV1* out) {
  PqelSeekRequestV1 r{};
  r.struct_size = sizeof r;
  r.abi_major = PQEL_ABI_MAJOR;
  r.abi_minor = PQEL_ABI_MINOR;
  r.target_us = std::llround(seconds * 1e6);
  r.tolerance_us = std::llround(tolerance * 1e6);
  PqelSeekAdmissionV1 a{};
  const int32_t status = api_.pqel_admit_seek_v1(player_, &r, &a);
  if (out) *out = a;
  return status;
}

// Also finds a terminal recorded before the call, unless clear() has removed it. The match is
// copied out under the lock, because a later callback may reallocate the vector. A timeout gives
// an empty result.
std::optional<PqelSeekTerminalV1> Session::wait_terminal(int64_t seq, milliseconds timeout) {
  std::optional<PqelSeekTerminalV1> found;
  wait(
      [&] {
        for (const auto& t : terminals_) {
          if (t.seek_sequence == seq) {
            found = t;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

bool Session::wait_state(uint32_t s, milliseconds timeout) {
  const auto until = Steady::now() + timeout;
  while (Steady::now() < until) {
    if (state() == s) return true;
    std::this_thread::sleep_for(milliseconds(5));
  }
  // One last read catches a change during the final sleep, and gives a zero timeout one check.
  return state() == s;
}

// The predicate is tested at once and again after wakeups, with the mutex held. It must use the
// *_locked views: the copying getters would lock the same non-recursive mutex.
bool Session::wait(const std::function<bool()>& pred, milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, pred);
}

// Needs no lock, since both members are atomic. A true result tells the callback to return without
// recording.
bool Session::count_violation() {
  if (destroyed_) {
    ++after_destroy_;
    return true;
  }
  return false;
}

void Session::cb_state(pqel_player*, int32_t state, void* user) {
  auto* s = static_cast<Session*>(user);
  if (s->count_violation()) return;
  std::lock_guard lock(s->mutex_);
  s->states_.push_back(state);
  s->cv_.notify_all();
}

// The record, pixels included, is built before the lock is taken, so copying a large picture does
// not hold up readers.
void Session::cb_frame(pqel_player* core, const PqelVideoFrame* f, void* user) {
  auto* s = static_cast<Session*>(user);
  if (s->count_violation() || !f) return;
  FrameRecord r;
  r.pts = f->pts;
  r.format = f->format;
  r.width = f->width;
  r.height = f->height;
  r.color_range = f->color_range;
  r.opaque_null = f->opaque == nullptr;
  r.clock = s->api_.pqel_get_current_time(core);
  r.thread = std::this_thread::get_id();
  r.at = Steady::now();
  if (s->options_.keep_pictures &&
      (f->format == PQEL_PIXEL_YUV420P || f->format == PQEL_PIXEL_YUVJ420P)) {
    for (int k = 0; k < 3; ++k) {
      // Chroma sizes round up so that odd pictures keep their last column and row: 5x3 luma goes
      // with 3x2 chroma, giving planes of 15, 6 and 6 bytes.
      const int w = k == 0 ? f->width : (f->width + 1) / 2;
      const int h = k == 0 ? f->height : (f->height + 1) / 2;
      r.planes[k].resize(static_cast<size_t>(w) * h);
      for (int y = 0; y < h; ++y) {
        // Rows are copied one by one because linesize may differ from the visible width; the
        // stored plane has no padding.
        std::memcpy(r.planes[k].data() + static_cast<size_t>(y) * w,
                    f->data[k] + static_cast<ptrdiff_t>(y) * f->linesize[k], w);
      }
    }
  }
  {
    std::lock_guard lock(s->mutex_);
    s->frames_.push_back(std::move(r));
    s->cv_.notify_all();
  }
  // The hook runs on the callback's thread after the lock is released, so it can call frames()
  // without deadlock and finds this frame already recorded.
  if (s->on_frame) s->on_frame(*s);
}

void Session::cb_audio(pqel_player*, const PqelAudioBlock* b, void* user) {
  auto* s = static_cast<Session*>(user);
  if (s->count_violation() || !b) return;
  AudioRecord r;
  r.pts = b->pts;
  r.rate = b->sample_rate;
  r.channels = b->channels;
  r.bytes = b->byte_length;
  r.sample_format = b->sample_format;
  r.generation = b->generation;
  r.frame_count = b->frame_count;
  r.at = Steady::now();
  const auto* samples = reinterpret_cast<const int16_t*>(b->data);
  const int n = b->byte_length / 2;
  // The peak covers all channels together. Taking the absolute value as int lets -32768 count as
  // 32768, which int16_t cannot hold.
  for (int i = 0; i < n; ++i) r.peak = std::max(r.peak, std::abs(static_cast<int>(samples[i])));
  if (s->options_.keep_samples) r.samples.assign(samples, samples + n);
  {
    std::lock_guard lock(s->mutex_);
    s->audio_.push_back(std::move(r));
    s->cv_.notify_all();
  }
  if (s->on_audio) s->on_audio(*s);
}

// Has no user pointer, so unlike the other callbacks it cannot count a late call.
void Session::cb_noop() {}

void Session::cb_buffering(pqel_player*, float, void* user) {
  static_cast<Session*>(user)->count_violation();
}

void Session::cb_preparation(pqel_player*, uint32_t stage, float fraction, void* user) {
  auto* s = static_cast<Session*>(user);
  if (s->count_violation()) return;
  std::lock_guard lock(s->mutex_);
  s->preparation_.emplace_back(stage, fraction);
  s->cv_.notify_all();
}

void Session::cb_error(pqel_player*, int32_t code, const char* text, void* user) {
  auto* s = static_cast<Session*>(user);
  if (s->count_violation()) return;
  std::lock_guard lock(s->mutex_);
  // A null text is stored as an empty string, so a test that demands a message fails on either.
  s->errors_.emplace_back(code, text ? text : "");
  s->cv_.notify_all();
}

void Session::cb_subtitle(pqel_player*, const PqelSubtitleEvent* e, void* user) {
  auto* s = static_cast<Session*>(user);
  if (s->count_violation() || !e) return;
  SubtitleRecord r;
  r.start = e->start_pts;
  r.end = e->end_pts;
  // Kept apart from text, which is empty both for a null pointer and for an empty string.
  r.text_null = e->text == nullptr;
  if (e->text) r.text = e->text;
  r.track = e->track_index;
  r.generation = e->seek_generation;
  r.bitmap_w = e->bitmap_width;
  r.bitmap_h = e->bitmap_height;
  r.bitmap_x = e->bitmap_x;
  r.bitmap_y = e->bitmap_y;
  r.video_w = e->video_width;
  r.video_h = e->video_height;
  // Four bytes per pixel with no gap between rows: a 10x2 bitmap takes 80 bytes.
  if (e->bitmap && e->bitmap_width > 0 && e->bitmap_height > 0) {
    r.rgba.assign(e->bitmap,
                  e->bitmap + static_cast<size_t>(e->bitmap_width) * e->bitmap_height * 4);
  }
  std::lock_guard lock(s->mutex_);
  s->subtitles_.push_back(std::move(r));
  s->cv_.notify_all();
}

void Session::cb_transfer(pqel_player*, const char* message, const PqelTransferEntry* entries,
                          int32_t count, void* user) {
  auto* s = static_cast<Session*>(user);
  if (s->count_violation()) return;
  TransferRecord r;
  r.message = message ? message : "";
  for (int32_t i = 0; entries && i < count; ++i) {
    // If a key occurs twice in one message, the last entry wins.
    r.values[entries[i].key] = entries[i].value;
    r.kinds[entries[i].key] = entries[i].kind;
  }
  std::lock_guard lock(s->mutex_);
  s->transfers_.push_back(std::move(r));
  s->cv_.notify_all();
}

void Session::cb_terminal(pqel_player*, const PqelSeekTerminalV1* t, void* user) {
  auto* s = static_cast<Session*>(user);
  if (s->count_violation()) return;
  // A null terminal is only counted: it enters no list and wakes no waiter.
  if (!t) {
    ++s->null_terminals_;
    return;
  }
  std::lock_guard lock(s->mutex_);
  s->terminals_.push_back(*t);
  s->cv_.notify_all();
}

// This and the getters below return copies, so a test can walk them while callbacks keep
// appending.
std::vector<FrameRecord> Session::frames() {
  std::lock_guard lock(mutex_);
  return frames_;
}
std::vector<AudioRecord> Session::audio() {
  std::lock_guard lock(mutex_);
  return audio_;
}
std::vector<PqelSeekTerminalV1> Session::terminals() {
  std::lock_guard lock(mutex_);
  return terminals_;
}
std::vector<int32_t> Session::states() {
  std::lock_guard lock(mutex_);
  return states_;
}
std::vector<std::pair<int32_t, std::string>> Session::errors() {
  std::lock_guard lock(mutex_);
  return errors_;
}
std::vector<SubtitleRecord> Session::subtitles() {
  std::lock_guard lock(mutex_);
  return subtitles_;
}
std::vector<TransferRecord> Session::transfers() {
  std::lock_guard lock(mutex_);
  return transfers_;
}
std::vector<std::pair<uint32_t, float>> Session::preparation() {
  std::lock_guard lock(mutex_);
  return preparation_;
}
// Counts without copying the records, which may hold whole pictures.
size_t Session::frame_count() {
  std::lock_guard lock(mutex_);
  return frames_.size();
}
size_t Session::audio_count() {
  std::lock_guard lock(mutex_);
  return audio_.size();
}
// Empties all record lists under one lock, so no reader sees some cleared and others not. The
// counters of late callbacks and null terminals keep their values.
void Session::clear() {
  std::lock_guard lock(mutex_);
  frames_.clear();
  audio_.clear();
  terminals_.clear();
  states_.clear();
  errors_.clear();
  subtitles_.clear();
  transfers_.clear();
  preparation_.clear();
}

}  // namespace core_test
