// The scriptable fake playback core: the 42 functions of the interface and
// the test-control functions of pqel_fake.h on one shared state.
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "callback_hub.h"
#include "playback_clock.h"
#include "pqel/pqel.h"
#include "pqel/pqel_fake.h"
#include "seek_ledger.h"

namespace pqel_fake {
namespace {

using Steady = std::chrono::steady_clock;
using Task = std::function<void()>;

// Past this many lines log_call() drops the oldest one. The per-function counts are kept apart
// from the log and don't shrink with it.
constexpr size_t kLogCapacity = 100000;
// Longest time a waiting post() blocks its caller. After that it returns false, but the task stays
// in the queue and may still run.
constexpr auto kEmitWait = std::chrono::seconds(10);

// Without a precision argument to_chars writes the shortest text that reads back as the same
// double and ignores the locale: 0.1 gives "0.1" and 10.0 gives "10". It adds no terminator, so
// r.ptr marks the end.
std::string number(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Keeps a logged argument on one line, since pqel_fake_log_text() separates entries by newlines. A
// null pointer becomes "(null)", which tells it apart from an empty string.
std::string escaped(const char* text) {
  if (!text) return "(null)";
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '\r') {
      out += "\\r";
    } else if (*p == '\n') {
      out += "\\n";
    } else {
      out += *p;
    }
  }
  return out;
}

// Cuts the text to fit and always terminates it when there is room for a byte: capacity 4 turns
// "Tone" into "Ton". src must not be null, so callers put in a default first.
void copy_text(char* dst, size_t capacity, const char* src) {
  if (capacity == 0) return;
  std::strncpy(dst, src, capacity - 1);
  dst[capacity - 1] = '\0';
}

class Instance;

// What tests can ask about one instance. It sits at index ordinal - 1 and outlives the instance:
// pqel_destroy() only sets destroyed and drops live, and pqel_fake_reset() removes it.
struct Record {
  PqelConfig config{};
  std::string user_agent;
  bool opened = false;
  // Indexed by the field number of pqel_fake_open_text(). An empty optional means the host passed
  // null or the field was not part of the call.
  std::array<std::optional<std::string>, 6> open_fields;
  uint64_t lease_time_ms = 0;
  bool destroyed = false;
  std::shared_ptr<Instance> live;
  PqelFakeClockCalls calls{};
  std::optional<PqelSeekAdmissionV1> last_admission;
};

// State shared by all instances, guarded by mutex. Code that holds the mutex must not call
// log_call(), with_record() or find_live(), since each of them locks it again.
struct Global {
  std::mutex mutex;
  PqelFakeScript script{};
  bool script_set = false;
  // Raised by each reset. Ordinals start over at 1 then, so the epoch tells an instance from
  // before the reset from a newer one with the same ordinal.
  uint64_t epoch = 1;
  std::vector<Record> records;
  std::deque<std::string> log;
  std::map<std::string, int64_t> counts;
  // Owns instances independently of records. A reset clears records but not this map, so a handle
  // the host still holds stays valid until pqel_destroy().
  std::map<const Instance*, std::shared_ptr<Instance>> live;
};

// Allocated once and never deleted, so threads still running while the process exits don't meet a
// destroyed object.
Global& global() {
  static Global* g = new Global();
  return *g;
}

// The gate of stalled opens: each waits for a release after its own start.
struct StallGate {
  std::mutex mutex;
  std::condition_variable released;
  // Counts releases instead of using a flag, so nobody has to reset it before the next open
  // stalls.
  uint64_t releases = 0;
  int32_t stalled = 0;
};

StallGate& stall_gate() {
  static StallGate* gate = new StallGate();
  return *gate;
}

void stall_until_released() {
  StallGate& gate = stall_gate();
  std::unique_lock lock(gate.mutex);
  // Only a later release counts. An open that starts at releases == 3 waits until the number
  // changes, even if a release happened just before.
  const uint64_t start = gate.releases;
  ++gate.stalled;
  gate.released.wait(lock, [&] { return gate.releases != start; });
  --gate.stalled;
}

void release_stalled_opens() {
  StallGate& gate = stall_gate();
  {
    std::lock_guard lock(gate.mutex);
    // Raised under the lock so that a waiter can't check the old value and then miss the
    // notification. One release frees every open that is stalled at this moment.
    ++gate.releases;
  }
  gate.released.notify_all();
}

void fill_default_script(PqelFakeScript& s) {
  // Fields not set below stay zero, which for the scripted status fields tested against 0 means no
  // override.
  std::memset(&s, 0, sizeof s);
  s.default_limit_a = 16;
  s.default_limit_b = 2;
  s.open_abort_status = PQEL_STATUS_ABORTED;
  s.states_after_open_count = 2;
  // With state_step_ms at 10, PREPARING is due at once and READY 10 ms later.
  s.states_after_open[0] = PQEL_STATE_PREPARING;
  s.states_after_open[1] = PQEL_STATE_READY;
  s.state_after_failed_open = PQEL_STATE_ERROR;
  s.state_step_ms = 10;
  s.emit_state_callbacks = 1;
  s.auto_play = 1;
  s.clock_runs = 1;
  s.duration = 10.0;
  s.fps = 25.0;
  s.width = 320;
  s.height = 240;
  s.pixel_format = PQEL_PIXEL_YUV420P;
  s.audio_rate = 48000;
  s.audio_channels = 2;
  s.seek_mode = PQEL_FAKE_SEEK_AUTO;
  s.seek_error_code = PQEL_STATUS_NETWORK;
  s.supersede = 1;
  s.seek_delivers_frame = 1;
  // A negative value makes pqel_load_external_subtitle() number the tracks itself, starting at
  // 1000.
  s.external_track_id = -1;

  // These are copies of the script's values. Changing width or duration in a script afterwards
  // doesn't change media_info, and the host is told the media_info values.
  PqelMediaInfo& m = s.media_info;
  m.video_width = s.width;
  m.video_height = s.height;
  m.duration = s.duration;
  m.video_codec_id = 27;  // H.264 in FFmpeg's numbering
  m.video_selected_stream_index = 0;
  m.video_auto_select_reason = 1;
  // Widened before multiplying so the product is computed in 64 bits; here 320 * 240 = 76800.
  m.video_auto_select_area = static_cast<int64_t>(s.width) * s.height;
  m.audio_codec_id = 86018;  // AAC
  m.audio_sample_rate = s.audio_rate;
  m.audio_channels = s.audio_channels;
  m.audio_track_count = 1;
  m.audio_selected_index = 0;
  PqelAudioTrack& a = m.audio_tracks[0];
  copy_text(a.title, sizeof a.title, "Tone");
  copy_text(a.language, sizeof a.language, "und");
  copy_text(a.codec_name, sizeof a.codec_name, "aac");
  a.codec_id = 86018;
  a.channels = s.audio_channels;
  a.sample_rate = s.audio_rate;
  a.track_index = 0;
  a.stream_index = 1;
  a.is_default = 1;
  a.selected = 1;
  a.is_auto_select_candidate = 1;
  // Means no subtitle is selected, as select_subtitle() also stores it.
  m.subtitle_selected_index = -1;
  m.video_fps = s.fps;

  PqelCapabilityMatrix& c = s.capability;
  c.profile = 1;
  c.container_class = 1;
  c.timing_model = 1;
  c.seek_model = 1;
  c.audio_model = 1;
  c.video_model = 1;
  c.can_open = c.can_play = c.can_seek = c.can_resume = 1;
  c.can_switch_audio_track = c.can_switch_subtitle_track = c.can_change_rate = 1;
  c.can_background_resume = c.supports_remote_http = 1;

  PqelInteractionPolicy& p = s.policy;
  p.default_enable_subtitle = p.default_auto_select_subtitle = 1;
  p.persist_resume_history = 1;
  p.expose_chapter_navigation = p.expose_audio_track_management = 1;
  p.expose_subtitle_track_management = 1;

  s.render_contract.container_semantic = 1;
  s.render_contract.display_semantic = 1;
}

// The caller must hold g.mutex, and the reference is protected only as long as it does. The
// defaults are filled in on first use, unless a script was set before.
const PqelFakeScript& current_script_locked(Global& g) {
  if (!g.script_set) {
    fill_default_script(g.script);
    g.script_set = true;
  }
  return g.script;
}

// Generated planes of one picture in the layouts of pqel_fake_emit_test_frame.
struct Picture {
  std::array<std::vector<uint8_t>, 4> planes;
  std::array<int32_t, 4> linesize{};
};

// True for formats whose planes after the first have half the rows, rounded up.
// pqel_fake_emit_frame() sizes its copies by this, so the list has to match the cases in
// make_picture() that use ch rows.
bool is_half_chroma(int32_t format) {
  switch (format) {
    case 0:
    case 12:
    case 23:
    case 24:
    case 61:
    case 62:
    case 70:
    case 71:
    case 158:
    case 159:
    case 167:
    case 168:
    case 169:
    case 170:
      return true;
    default:
      return false;
  }
}

// Rounds a row up to a multiple of 32: 320 stays 320 and 321 becomes 352.
int32_t padded(int32_t bytes) {
  return (bytes + 31) / 32 * 32;
}

// Picks the plane layout from the format, then fills each plane with a pattern that depends only
// on seed, position and plane, so the same arguments give the same bytes. Formats without a case
// of their own get one plane of four bytes per pixel.
Picture make_picture(int32_t w, int32_t h, int32_t format, uint32_t seed) {
  Picture pic;
  // Rounded up so that an odd last column or row still has chroma: width 321 gives 161.
  const int32_t cw = (w + 1) / 2;
  const int32_t ch = (h + 1) / 2;
  // Row bytes and rows of each plane, and the width of one sample.
  struct Plane {
    int32_t row_bytes, rows;
  };
  std::vector<Plane> layout;
  int sample_bytes = 1;
  bool ten_bit_low = false;
  switch (format) {
    case 0:
    case 12:
      layout = {{w, h}, {cw, ch}, {cw, ch}};
      break;
    case 23:
    case 24:
      // Strictly wider than the picture, as the host requires for conversion.
      layout = {{w, h}, {2 * cw + 1, ch}};
      break;
    case 25:
    case 26:
    case 27:
    case 28:
      layout = {{4 * w, h}};
      break;
    case 61:
    case 62:
    case 70:
    case 71:
      layout = {{2 * w, h}, {2 * cw, ch}, {2 * cw, ch}};
      sample_bytes = 2;
      ten_bit_low = true;
      break;
    case 158:
    case 159:
    case 167:
    case 168:
    case 169:
    case 170:
      // Two interleaved samples of two bytes each per chroma position, hence 4 * cw.
      layout = {{2 * w, h}, {4 * cw, ch}};
      sample_bytes = 2;
      break;
    default:
      layout = {{4 * w, h}};
      break;
  }
  // Selects the byte order of the two-byte samples written below; the one-byte layouts ignore it.
  const bool big_endian =
      format == 61 || format == 70 || format == 159 || format == 168 || format == 170;
  for (size_t k = 0; k < layout.size(); ++k) {
    const int32_t stride = padded(layout[k].row_bytes);
    pic.linesize[k] = stride;
    auto& plane = pic.planes[k];
    // The loops below write only row_bytes of each row, so the padding keeps 0xEE. With 321 bytes
    // in a stride of 352, 31 bytes per row stay that way.
    plane.assign(static_cast<size_t>(stride) * layout[k].rows, 0xEE);
    for (int32_t y = 0; y < layout[k].rows; ++y) {
      uint8_t* row = plane.data() + static_cast<size_t>(y) * stride;
      if (sample_bytes == 1) {
        for (int32_t x = 0; x < layout[k].row_bytes; ++x) {
          // Wraps at 256. Seed 10 at x = 2, y = 1 in plane 1 gives 10 + 6 + 5 + 7 = 28.
          row[x] = static_cast<uint8_t>(seed + 3u * x + 5u * y + 7u * k);
        }
      } else {
        for (int32_t x = 0; x < layout[k].row_bytes / 2; ++x) {
          const uint16_t v8 = static_cast<uint8_t>(seed + 3u * x + 5u * y + 7u * k);
          // Two-byte formats differ in where the value sits. A v8 of 28 stays 28 in the low bits,
          // or becomes 28 << 6 = 1792 (0x0700), stored as 07 00 in big-endian order and 00 07
          // otherwise.
          const uint16_t v = ten_bit_low ? v8 : static_cast<uint16_t>(v8 << 6);
          row[2 * x] = static_cast<uint8_t>(big_endian ? v >> 8 : v & 0xff);
          row[2 * x + 1] = static_cast<uint8_t>(big_endian ? v & 0xff : v >> 8);
        }
      }
    }
  }
  return pic;
}

// One fake player with its own core thread. Host and test calls change state under mutex_ and
// queue work, and run() executes that work on the core thread, where nearly all callbacks happen.
// The hub, ledger and clock lock themselves. mutex_ must not be held while a callback runs,
// because the host may call back into the instance.
class Instance : public std::enable_shared_from_this<Instance> {
 public:
  // The script is copied here, so a later pqel_fake_set_script() affects only instances created
  // after it. Passing handle() to hub_ this early works because it only converts the address of
  // this.
  Instance(int32_t ordinal, uint64_t epoch, const PqelFakeScript& script)
      : ordinal_(ordinal), epoch_(epoch), hub_(handle()), script_(script) {}

  // The handle is the object's own address, and from() converts it back without a check. It may
  // only be given a handle whose instance has not been destroyed.
  pqel_player* handle() { return reinterpret_cast<pqel_player*>(this); }
  static Instance* from(pqel_player* p) { return reinterpret_cast<Instance*>(p); }

  int32_t ordinal() const { return ordinal_; }
  uint64_t epoch() const { return epoch_; }
  pqel::CallbackHub& hub() { return hub_; }
  pqel::SeekLedger& ledger() { return ledger_; }
  pqel::PlaybackClock& clock() { return clock_; }

  // Kept out of the constructor so that pqel_create() can register the instance and set its start
  // position before the core thread runs.
  void start() {
    worker_ = std::thread([this] { run(); });
  }

  PqelFakeScript script() {
    std::lock_guard lock(mutex_);
    return script_;
  }
  void set_script(const PqelFakeScript& s) {
    std::lock_guard lock(mutex_);
    script_ = s;
  }
  PqelMediaInfo media_info() {
    std::lock_guard lock(mutex_);
    return script_.media_info;
  }
  // f runs with mutex_ held and sees the live script, so it can change it. It must not call
  // script(), post(), change_state() or other methods that lock mutex_ again.
  template <class F>
  auto with_script(F&& f) {
    std::lock_guard lock(mutex_);
    return f(script_);
  }

  // Runs a task on the core thread; with wait, returns when it ran.
  bool post(Task task, bool wait) {
    uint64_t ticket;
    {
      std::lock_guard lock(mutex_);
      // Once the thread is stopping nothing more is accepted, since no one would be sure to run
      // it.
      if (stopping_) return false;
      tasks_.push_back(std::move(task));
      // Tasks run in order, so completed_ >= ticket means this one is done. With four tasks posted
      // so far the next gets ticket 5. Timers get no ticket.
      ticket = ++posted_;
    }
    wake_.notify_all();
    if (!wait) return true;
    std::unique_lock lock(mutex_);
    // The core thread itself must not wait here, as it is the one that has to run the task; emit()
    // checks for that case.
    return done_.wait_for(lock, kEmitWait, [&] { return completed_ >= ticket; });
  }
  // Runs a task on the core thread after a delay.
  void post_after(std::chrono::milliseconds delay, Task task) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      // Sorted by due time; entries with the same time keep the order in which they were added.
      timers_.emplace(Steady::now() + delay, std::move(task));
    }
    wake_.notify_all();
  }
  // From the core thread itself (a callback emitting more) the task runs at
  // once instead of waiting for the thread to reach it.
  bool emit(Task task) {
    if (std::this_thread::get_id() == worker_.get_id()) {
      task();
      return true;
    }
    // In asynchronous mode true means only that the task was queued.
    return post(std::move(task), !emit_async_.load());
  }
  void set_emit_async(bool on) { emit_async_ = on; }
  bool drain(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Fixed at the start, so tasks posted during the wait don't prolong it. Timers that are not
    // yet due are not waited for either.
    const uint64_t target = posted_;
    return done_.wait_for(lock, timeout, [&] { return completed_ >= target; });
  }

  // run() looks at stopping_ only when no timer is due and no task is queued, so queued work still
  // runs before the thread ends, while later timers are dropped. It must be called from another
  // thread, because a thread can't join itself.
  void stop_thread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  uint32_t state() {
    std::lock_guard lock(mutex_);
    return state_;
  }
  // Sets the state and reports it on the core thread.
  void change_state(uint32_t s) {
    bool report;
    {
      std::lock_guard lock(mutex_);
      state_ = s;
      report = script_.emit_state_callbacks != 0;
      // Decides whether run() calls produce(), so frames and tone stop with any state other than
      // PLAYING.
      playing_ = s == PQEL_STATE_PLAYING;
    }
    // Done after the lock is released because script() takes it again. An open seek keeps the
    // clock still even in PLAYING; seek_closed() starts it later.
    clock_.set_running(s == PQEL_STATE_PLAYING && script().clock_runs != 0 && !ledger_.pending());
    // Queued instead of called, so the host gets state callbacks on the core thread in the order
    // they were posted, and the caller never runs one itself.
    if (report) post([this, s] { hub_.state(static_cast<int32_t>(s)); }, false);
    wake_.notify_all();
  }

  // Open: the caller's thread waits here for the scripted delay or an abort.
  int32_t open(const PqelFakeScript& s) {
    {
      std::lock_guard lock(mutex_);
      // opened_ is never cleared, so an instance can be opened once, even if that attempt failed.
      if (opened_) return PQEL_STATUS_STATE;
      opened_ = true;
      state_ = PQEL_STATE_PREPARING;
    }
    // Deaf to aborts, as a read stuck in the kernel is.
    if (s.open_stalls) pqel_fake::stall_until_released();
    {
      std::unique_lock lock(mutex_);
      const auto until = Steady::now() + std::chrono::milliseconds(s.open_delay_ms);
      // In this mode open_delay_ms is ignored and only abort() ends the wait. An abort that came
      // before the open also counts, because the condition is tested before sleeping.
      if (s.open_blocks_until_abort) {
        abort_cv_.wait(lock, [&] { return aborted_; });
      } else {
        abort_cv_.wait_until(lock, until, [&] { return aborted_; });
      }
      if (aborted_) {
        // Set directly, so an aborted open reports no state callback; the host learns of it from
        // the returned status. A scripted failure below goes through change_state() and does
        // report.
        state_ = s.state_after_failed_open;
        return s.open_abort_status;
      }
    }
    if (s.open_status != PQEL_STATUS_OK) {
      change_state(s.state_after_failed_open);
      return s.open_status;
    }
    // At most 8 states are used, whatever count the script gives.
    const int32_t n = std::clamp(s.states_after_open_count, 0, 8);
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t st = s.states_after_open[i];
      // State i is due i steps from now, so with a 10 ms step the times are 0, 10, 20 ms. The open
      // itself returns PQEL_STATUS_OK without waiting for them.
      post_after(std::chrono::milliseconds(s.state_step_ms) * i, [this, st] {
        uint32_t next = st;
        {
          std::lock_guard lock(mutex_);
          // Checked when the timer fires, so an abort or stop after the open suppresses the steps
          // that are left.
          if (aborted_ || stopped_) return;
          // A play() during preparation only records the intent. Here it takes effect: the host
          // then sees PLAYING in place of READY.
          if (st == PQEL_STATE_READY && play_intent_) next = PQEL_STATE_PLAYING;
        }
        change_state(next);
      });
    }
    return PQEL_STATUS_OK;
  }

  void play() {
    uint32_t s;
    {
      std::lock_guard lock(mutex_);
      // Remembered even when nothing can play yet, because the timers set up by open() look at it
      // later.
      play_intent_ = true;
      stopped_ = false;
      s = state_;
      if (!opened_) return;
    }
    // While preparing, the READY step will start playback; after an error there is nothing to
    // start.
    if (s == PQEL_STATE_PREPARING || s == PQEL_STATE_ERROR) return;
    // Playing again after the end or after a stop begins at zero. The clock and the next frame and
    // audio times must move together, or produce() would go on from the old position.
    if (s == PQEL_STATE_COMPLETED || s == PQEL_STATE_IDLE) {
      clock_.set_position(0);
      reset_production(0);
    }
    change_state(PQEL_STATE_PLAYING);
  }

  void pause() {
    uint32_t s;
    {
      std::lock_guard lock(mutex_);
      // Cleared in every state, so a pause during preparation keeps READY from turning into
      // PLAYING.
      play_intent_ = false;
      s = state_;
    }
    if (s == PQEL_STATE_PLAYING || s == PQEL_STATE_READY || s == PQEL_STATE_BUFFERING) {
      change_state(PQEL_STATE_PAUSED);
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      play_intent_ = false;
      // Suppresses state steps still pending from open() until play() clears it. It is not
      // stopping_, which ends the thread.
      stopped_ = true;
    }
    cancel_open_seeks();
    clock_.set_position(0);
    reset_production(0);
    // Comes last because cancel_open_seeks() can set the clock running again while playing_ is
    // still true; the change to IDLE stops it.
    change_state(PQEL_STATE_IDLE);
  }

  void abort() {
    {
      std::lock_guard lock(mutex_);
      aborted_ = true;
      play_intent_ = false;
      // Cleared before cancel_open_seeks(), whose seek_closed() would otherwise restart the clock.
      // state_ is left alone here; an open() that is waiting sets it when it wakes.
      playing_ = false;
    }
    abort_cv_.notify_all();
    clock_.set_running(false);
    cancel_open_seeks();
  }

  void cancel_open_seeks() {
    // The ledger gives the terminals up at once, but they are delivered on the core thread in
    // order of admission. Each task holds its own copy of its terminal.
    for (const auto& t : ledger_.finish_all(PQEL_SEEK_CANCELLED, PQEL_SEEK_ERROR_CANCELLED)) {
      post([this, t] { hub_.terminal(&t); }, false);
    }
    seek_closed();
  }

  void reset_production(double position) {
    std::lock_guard lock(mutex_);
    next_frame_pts_ = position;
    next_audio_pts_ = position;
    // Lets produce() notice that the positions were reset while it was emitting, even if they were
    // set to the same values.
    ++production_serial_;
  }

  // While a seek is open the clock stands and nothing is produced.
  void seek_opened() { clock_.set_running(false); }
  void seek_closed() {
    // Without supersede several seeks can be open, and the clock stays still until the last one
    // has ended.
    if (ledger_.pending()) return;
    bool playing;
    {
      std::lock_guard lock(mutex_);
      playing = playing_;
    }
    clock_.set_running(playing && script().clock_runs != 0);
    wake_.notify_all();
  }

  // Ends an open seek; a landed one moves the clock and may show a frame.
  bool finish_seek(int64_t sequence, int32_t state, int32_t error, bool on_core_thread) {
    std::optional<PqelSeekAdmissionV1> admission;
    for (const auto& a : ledger_.open_seeks()) {
      // Sequence 0 picks the oldest open seek, as the ledger lists them in order of admission.
      if (sequence == 0 || a.seek_sequence == sequence) {
        admission = a;
        break;
      }
    }
    if (!admission) return false;
    auto deliver = [this, a = *admission, state, error] {
      // The seek may have been cancelled or superseded between the lookup and this call. Then no
      // terminal is delivered, although finish_seek() still returns true.
      const auto t = ledger_.finish(a.seek_sequence, state, error);
      if (!t) return;
      if (state == PQEL_SEEK_LANDED) {
        // The frame of the new position goes out before the terminal.
        land_at(static_cast<double>(a.target_us) / 1e6);
      } else {
        // A failed or cancelled seek shows no frame; production goes on from wherever the clock
        // stands.
        reset_production(clock_.now());
      }
      // Done before the callback, so a host that asks for the time or diagnostics inside it finds
      // this seek closed.
      seek_closed();
      hub_.terminal(&*t);
    };
    if (on_core_thread) {
      deliver();
    } else {
      // Blocks until the host has received the terminal, or until the time limit of post() is
      // over.
      post(deliver, true);
    }
    return true;
  }

  void land_at(double target) {
    clock_.set_position(target);
    reset_production(target);
    const PqelFakeScript s = script();
    if (s.seek_delivers_frame && s.fps > 0) {
      // The seed is the frame number, as in produce(): 2.0 s at 25 fps gives 50, so a seek and
      // normal playback show the same picture for the same time.
      emit_picture(s.width, s.height, s.pixel_format, target, PQEL_COLOR_RANGE_LIMITED,
                   static_cast<uint32_t>(std::lround(target * s.fps)));
    }
  }

  void emit_picture(int32_t w, int32_t h, int32_t format, double pts, int32_t range,
                    uint32_t seed) {
    // Sizes outside 1 to 16384 emit nothing, and the caller isn't told.
    if (w < 1 || h < 1 || w > 16384 || h > 16384) return;
    Picture pic = make_picture(w, h, format, seed);
    PqelVideoFrame f{};
    for (int k = 0; k < 4; ++k) {
      // The planes belong to pic, so the pointers are valid only until the callback returns; a
      // host that needs the pixels longer has to copy them.
      f.data[k] = pic.planes[k].empty() ? nullptr : pic.planes[k].data();
      f.linesize[k] = pic.linesize[k];
    }
    f.width = w;
    f.height = h;
    f.format = format;
    f.pts = pts;
    f.color_range = range;
    hub_.video_frame(f);
  }

  void emit_tone_now(int32_t rate, int32_t channels, int32_t frames, double pts, uint64_t gen) {
    if (rate <= 0 || channels <= 0 || frames <= 0 || channels > 64) return;
    std::vector<int16_t> samples(static_cast<size_t>(frames) * channels);
    for (int32_t i = 0; i < frames; ++i) {
      // Uses the absolute media time rather than the offset in the block, so the sine runs on
      // without a jump from one block to the next.
      const double t = pts + static_cast<double>(i) / rate;
      const auto v =
          static_cast<int16_t>(std::lround(8192.0 * std::sin(2 * std::numbers::pi * 440.0 * t)));
      for (int32_t c = 0; c < channels; ++c) samples[static_cast<size_t>(i) * channels + c] = v;
    }
    PqelAudioBlock b{};
    b.data = reinterpret_cast<const uint8_t*>(samples.data());
    // Two bytes per sample: 960 frames in 2 channels make 3840 bytes.
    b.byte_length = static_cast<int32_t>(samples.size() * 2);
    b.sample_rate = rate;
    b.channels = channels;
    b.sample_format = PQEL_SAMPLE_S16;
    b.pts = pts;
    b.frame_count = static_cast<uint64_t>(frames);
    // UINT64_MAX stands for the generation of the last admitted seek. Another value is passed on
    // as it is, so tests can send blocks of an outdated generation.
    b.generation = gen == UINT64_MAX ? ledger_.generation() : gen;
    hub_.audio_block(b);
  }

  double current_time() { return clock_.now(); }

 private:
  // Auto-play: frames that are due and up to 0.3 s of tone ahead of the clock.
  void produce() {
    // Works on one copy of the script for the whole pass, so a script change takes effect at the
    // next pass.
    const PqelFakeScript s = script();
    if (!s.auto_play || ledger_.pending()) return;
    const double now = clock_.now();
    // Read once, so if a seek is admitted during this pass, its remaining blocks still carry the
    // older generation.
    const uint64_t generation = ledger_.generation();
    double frame_pts, audio_pts;
    uint64_t serial;
    {
      // Positions are copied out so that the callbacks below run without mutex_, and are written
      // back at the end if nobody reset them in between.
      std::lock_guard lock(mutex_);
      if (!playing_ || aborted_) return;
      frame_pts = next_frame_pts_;
      audio_pts = next_audio_pts_;
      serial = production_serial_;
    }
    const double end = s.media_info.duration > 0 ? s.media_info.duration : s.duration;
    int guard = 0;
    if (s.fps > 0) {
      // A frame counts as due up to 2 ms early. Late frames are not skipped but sent in a row, at
      // most 64 per pass, so that a large jump of the clock can't keep the thread from its queue.
      while (frame_pts <= now + 0.002 && frame_pts < end && guard++ < 64) {
        emit_picture(s.width, s.height, s.pixel_format, frame_pts, PQEL_COLOR_RANGE_LIMITED,
                     static_cast<uint32_t>(std::lround(frame_pts * s.fps)));
        frame_pts += 1.0 / s.fps;
      }
    }
    if (s.audio_rate > 0 && s.audio_channels > 0) {
      // Blocks of 20 ms: 48000 / 50 = 960 frames. The minimum of 1 keeps audio_pts moving for
      // rates below 50.
      const int32_t frames = std::max(1, s.audio_rate / 50);
      guard = 0;
      // The first pass after a start sends about 15 blocks of 20 ms to fill the 0.3 s; later
      // passes only top it up.
      while (audio_pts < now + 0.3 && audio_pts < end && guard++ < 64) {
        emit_tone_now(s.audio_rate, s.audio_channels, frames, audio_pts, generation);
        audio_pts += static_cast<double>(frames) / s.audio_rate;
      }
    }
    bool finished = false;
    {
      std::lock_guard lock(mutex_);
      // A seek, stop or jump set new positions during the pass. Writing back the old ones would
      // undo it.
      if (serial != production_serial_) return;
      next_frame_pts_ = frame_pts;
      next_audio_pts_ = audio_pts;
      // Compares the clock as read at the start of the pass and needs playing_ still set, so a
      // pause made by a callback isn't overridden by COMPLETED.
      finished = playing_ && now >= end;
    }
    if (finished) change_state(PQEL_STATE_COMPLETED);
  }

  // Main loop of the core thread. It takes due timers first, then queued tasks, then the stop
  // request, and only then produces frames and tone. mutex_ is released around each piece of work,
  // since tasks and callbacks lock it themselves.
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!timers_.empty() && timers_.begin()->first <= Steady::now()) {
        Task t = std::move(timers_.begin()->second);
        // Removed before unlocking, since another thread may insert an earlier timer and begin()
        // would then be a different entry.
        timers_.erase(timers_.begin());
        lock.unlock();
        t();
        lock.lock();
        continue;
      }
      if (!tasks_.empty()) {
        Task t = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        t();
        lock.lock();
        // Counted after the task returned, so post() and drain() wake only when its callbacks are
        // over.
        ++completed_;
        done_.notify_all();
        continue;
      }
      if (stopping_) break;
      if (playing_ && script_.auto_play) {
        lock.unlock();
        produce();
        lock.lock();
        // Runs the next pass after 4 ms at the latest. A notification sent while produce() ran
        // unlocked finds nobody waiting, and this limit bounds the delay that causes.
        wake_.wait_for(lock, std::chrono::milliseconds(4));
      } else if (!timers_.empty()) {
        // Sleeps until the earliest timer; a new task or an earlier timer wakes it through wake_,
        // and the loop then looks at everything again.
        wake_.wait_until(lock, timers_.begin()->first);
      } else {
        wake_.wait(lock);
      }
    }
  }

  const int32_t ordinal_;
  const uint64_t epoch_;
  pqel::CallbackHub hub_;
  pqel::SeekLedger ledger_;
  pqel::PlaybackClock clock_;

  // Guards the queues, the script and the state fields below. emit_async_ is atomic because emit()
  // reads it without this lock.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  // Separate from wake_, as only the host thread blocked in open() waits on it.
  std::condition_variable abort_cv_;
  PqelFakeScript script_;
  std::deque<Task> tasks_;
  std::multimap<Steady::time_point, Task> timers_;
  uint64_t posted_ = 0;
  uint64_t completed_ = 0;
  bool stopping_ = false;
  std::atomic<bool> emit_async_{false};
  std::thread worker_;

  uint32_t state_ = PQEL_STATE_IDLE;
  bool opened_ = false;
  bool aborted_ = false;
  bool stopped_ = false;
  bool play_intent_ = false;
  bool playing_ = false;
  double next_frame_pts_ = 0;
  double next_audio_pts_ = 0;
  uint64_t production_serial_ = 0;
};

// ---- Log and records -----------------------------------------------------

void log_call(const Instance* inst, const char* name, const std::string& args = {}) {
  // Takes g.mutex, so it can't be called with that lock held. A line reads like "1 pqel_set_rate
  // rate=2": ordinal, name, arguments.
  Global& g = global();
  std::lock_guard lock(g.mutex);
  int32_t ordinal = 0;
  // Calls without an instance are logged as 0, and those on an instance from before the last reset
  // as -1, because its ordinal may belong to a new one by now.
  if (inst) ordinal = inst->epoch() == g.epoch ? inst->ordinal() : -1;
  std::string line = std::to_string(ordinal) + " " + name;
  if (!args.empty()) line += " " + args;
  g.log.push_back(std::move(line));
  if (g.log.size() > kLogCapacity) g.log.pop_front();
  ++g.counts[name];
}

// Runs f on the instance's record while it is addressable.
template <class F>
void with_record(const Instance* inst, F&& f) {
  Global& g = global();
  std::lock_guard lock(g.mutex);
  // After a reset the ordinal could point to another instance's record, so f isn't run at all. It
  // runs under g.mutex and must stay short and free of calls that log.
  if (inst->epoch() != g.epoch) return;
  const auto i = static_cast<size_t>(inst->ordinal() - 1);
  if (i < g.records.size()) f(g.records[i]);
}

std::shared_ptr<Instance> find_live(int32_t ordinal) {
  Global& g = global();
  std::lock_guard lock(g.mutex);
  if (ordinal < 1 || static_cast<size_t>(ordinal) > g.records.size()) return nullptr;
  // Returns a shared pointer, so the instance stays in memory while a test function uses it, even
  // if the host destroys it meanwhile. It is null for destroyed instances.
  return g.records[static_cast<size_t>(ordinal - 1)].live;
}

Instance* inst(pqel_player* p) {
  return Instance::from(p);
}

}  // namespace
}  // namespace pqel_fake

using pqel_fake::escaped;
using pqel_fake::find_live;
using pqel_fake::global;
using pqel_fake::Instance;
using pqel_fake::log_call;
using pqel_fake::number;
using pqel_fake::with_record;

// ---- The 42 functions ------------------------------------------------------

extern "C" {

void pqel_global_init(void) {
  log_call(nullptr, "pqel_global_init");
}

void pqel_global_deinit(void) {
  log_call(nullptr, "pqel_global_deinit");
}

void pqel_config_default(PqelConfig* config) {
  log_call(nullptr, "pqel_config_default");
  if (!config) return;
  PqelFakeScript s;
  {
    // No instance exists at this point, so the limits come from the global script. The call is
    // logged and counted even for a null config.
    auto& g = global();
    std::lock_guard lock(g.mutex);
    s = pqel_fake::current_script_locked(g);
  }
  std::memset(config, 0, sizeof *config);
  config->limit_a = s.default_limit_a;
  config->limit_b = s.default_limit_b;
  config->network_timeout_ms = 15000;
}

pqel_player* pqel_create(const PqelConfig* config) {
  auto& g = global();
  std::shared_ptr<Instance> created;
  {
    std::lock_guard lock(g.mutex);
    const PqelFakeScript& s = pqel_fake::current_script_locked(g);
    if (!config || s.create_fails) {
      // Written by hand because log_call() would lock g.mutex a second time.
      g.log.push_back("0 pqel_create failed");
      ++g.counts["pqel_create"];
      return nullptr;
    }
    // Ordinals count from 1 and follow the order of creation since the last reset. Destroyed
    // instances keep theirs.
    const auto ordinal = static_cast<int32_t>(g.records.size() + 1);
    created = std::make_shared<Instance>(ordinal, g.epoch, s);
    pqel_fake::Record r;
    r.config = *config;
    r.user_agent = config->user_agent ? config->user_agent : "";
    // The text is kept in r.user_agent; the caller's pointer is dropped because it may not be
    // valid after this call.
    r.config.user_agent = nullptr;
    r.live = created;
    r.calls.rate = 1.0f;
    r.calls.volume = 1.0f;
    g.records.push_back(std::move(r));
    g.live[created.get()] = created;
  }
  // Negative, infinite and NaN start positions become 0.
  created->clock().set_position(
      std::isfinite(config->start_position) ? std::max(0.0, config->start_position) : 0.0);
  // Frames and audio start where the clock does. This has to happen before start(), so the core
  // thread begins with the right positions.
  created->reset_production(created->clock().now());
  created->start();
  log_call(created.get(), "pqel_create",
           "start_position=" + number(config->start_position) +
               " user_agent=" + escaped(config->user_agent));
  return created->handle();
}

void pqel_request_abort(pqel_player* player) {
  log_call(pqel_fake::inst(player), "pqel_request_abort");
  pqel_fake::inst(player)->abort();
}

void pqel_destroy(pqel_player* player) {
  Instance* i = pqel_fake::inst(player);
  log_call(i, "pqel_destroy");
  // The order matters: the cancelled terminals are queued first, then stop_thread() lets the core
  // thread deliver them, and only then close() shuts the hub. Closing earlier would lose them.
  i->cancel_open_seeks();
  i->stop_thread();
  i->hub().close();
  auto& g = global();
  // Declared outside the block so that the map's reference is released after g.mutex. i stays
  // valid until then, even once the record has let go of it.
  std::shared_ptr<Instance> keep;
  {
    std::lock_guard lock(g.mutex);
    auto it = g.live.find(i);
    if (it != g.live.end()) {
      keep = it->second;
      g.live.erase(it);
    }
    // After a reset the record is gone or belongs to another instance, so it must not be marked.
    if (i->epoch() == g.epoch) {
      auto& r = g.records[static_cast<size_t>(i->ordinal() - 1)];
      r.destroyed = true;
      r.live.reset();
    }
  }
}

int32_t pqel_open(pqel_player* player, const char* path) {
  Instance* i = pqel_fake::inst(player);
  log_call(i, "pqel_open", "path=" + escaped(path));
  // Returns before anything is stored, so a null path doesn't use up the instance's only open.
  if (!path) return PQEL_STATUS_INVALID_ARGUMENT;
  // Stored before open(), which may block, so a test can read the path while the open is still
  // waiting.
  with_record(i, [&](pqel_fake::Record& r) {
    r.opened = true;
    r.open_fields[PQEL_FAKE_OPEN_PATH] = path;
  });
  // Passes a copy of the script; changing the script during a blocked open has no effect on that
  // open.
  return i->open(i->script());
}

int32_t pqel_open_with_context(pqel_player* player, const PqelOpenContext* c) {
  Instance* i = pqel_fake::inst(player);
  if (!c) {
    log_call(i, "pqel_open_with_context", "context=(null)");
    return PQEL_STATUS_INVALID_ARGUMENT;
  }
  log_call(i, "pqel_open_with_context",
           "url=" + escaped(c->url) + " lease_id=" + escaped(c->lease_id) +
               " source_type=" + escaped(c->source_type) + " identity=" + escaped(c->identity) +
               " access_mode=" + escaped(c->access_mode) + " lease_time_ms=" +
               std::to_string(c->lease_time_ms) + " headers=" + escaped(c->headers));
  with_record(i, [&](pqel_fake::Record& r) {
    r.opened = true;
    // The position in this array is the field number that pqel_fake_open_text() takes, so the
    // order must not change.
    const char* fields[6] = {c->url,      c->lease_id,    c->source_type,
                             c->identity, c->access_mode, c->headers};
    for (int k = 0; k < 6; ++k) {
      // A null field leaves its optional empty, which pqel_fake_open_text() reports as -2.
      if (fields[k]) r.open_fields[k] = fields[k];
    }
    r.lease_time_ms = c->lease_time_ms;
  });
  return i->open(i->script());
}

void pqel_play(pqel_player* player) {
  log_call(pqel_fake::inst(player), "pqel_play");
  pqel_fake::inst(player)->play();
}

void pqel_pause(pqel_player* player) {
  log_call(pqel_fake::inst(player), "pqel_pause");
  pqel_fake::inst(player)->pause();
}

void pqel_stop(pqel_player* player) {
  log_call(pqel_fake::inst(player), "pqel_stop");
  pqel_fake::inst(player)->stop();
}

uint32_t pqel_get_state(pqel_player* player) {
  log_call(pqel_fake::inst(player), "pqel_get_state");
  return pqel_fake::inst(player)->state();
}

double pqel_get_current_time(pqel_player* player) {
  log_call(pqel_fake::inst(player), "pqel_get_current_time");
  return pqel_fake::inst(player)->current_time();
}

float pqel_get_rate(pqel_player* player) {
  log_call(pqel_fake::inst(player), "pqel_get_rate");
  return static_cast<float>(pqel_fake::inst(player)->clock().rate());
}

void pqel_note_video_output_presented(pqel_player* player) {
  Instance* i = pqel_fake::inst(player);
  log_call(i, "pqel_note_video_output_presented");
  with_record(i, [](pqel_fake::Record& r) { ++r.calls.presented_notes; });
}

void pqel_note_video_output_invalidated(pqel_player* player) {
  Instance* i = pqel_fake::inst(player);
  log_call(i, "pqel_note_video_output_invalidated");
  with_record(i, [](pqel_fake::Record& r) { ++r.calls.invalidated_notes; });
}

void pqel_note_color_semantic_consumer_resolved(pqel_player* player) {
  log_call(pqel_fake::inst(player), "pqel_note_color_semantic_consumer_resolved");
}

void pqel_note_color_semantic_consumer_unresolved(pqel_player* player) {
  log_call(pqel_fake::inst(player), "pqel_note_color_semantic_consumer_unresolved");
}

double pqel_get_duration(pqel_player* player) {
  log_call(pqel_fake::inst(player), "pqel_get_duration");
  return pqel_fake::inst(player)->media_info().duration;
}

PqelMediaInfo pqel_get_media_info(pqel_player* player) {
  log_call(pqel_fake::inst(player), "pqel_get_media_info");
  return pqel_fake::inst(player)->media_info();
}

PqelCapabilityMatrix pqel_get_playback_capability_matrix(pqel_player* player) {
  log_call(pqel_fake::inst(player), "pqel_get_playback_capability_matrix");
  return pqel_fake::inst(player)->script().capability;
}

PqelInteractionPolicy pqel_get_playback_interaction_policy(pqel_player* player) {
  log_call(pqel_fake::inst(player), "pqel_get_playback_interaction_policy");
  return pqel_fake::inst(player)->script().policy;
}

PqelRenderContract pqel_get_playback_render_contract(pqel_player* player) {
  log_call(pqel_fake::inst(player), "pqel_get_playback_render_contract");
  return pqel_fake::inst(player)->script().render_contract;
}

PqelDiagnosticsSnapshot pqel_get_core_diagnostics_snapshot(pqel_player* player) {
  Instance* i = pqel_fake::inst(player);
  log_call(i, "pqel_get_core_diagnostics_snapshot");
  PqelDiagnosticsSnapshot d = i->script().diagnostics;
  // The only live value here; the rest of the snapshot comes from the script.
  d.seek_request_pending = i->ledger().pending() ? 1 : 0;
  return d;
}

PqelDiscInfo pqel_get_disc_info(pqel_player* player) {
  log_call(pqel_fake::inst(player), "pqel_get_disc_info");
  // Copies only the disc info under the lock instead of the whole script.
  return pqel_fake::inst(player)->with_script([](const PqelFakeScript& s) { return s.disc_info; });
}

void pqel_set_callbacks(pqel_player* player, const PqelCallbacks* table) {
  Instance* i = pqel_fake::inst(player);
  std::string slots;
  if (table) {
    // Reads the table as 14 consecutive pointers, so its first 14 members must each have pointer
    // size. With slots 0 and 2 set, the log shows "nonnull=0,2".
    const void* const* raw = reinterpret_cast<const void* const*>(table);
    for (int k = 0; k < 14; ++k) {
      if (raw[k]) slots += (slots.empty() ? "" : ",") + std::to_string(k);
    }
  }
  log_call(i, "pqel_set_callbacks", table ? "nonnull=" + slots : std::string("table=(null)"));
  i->hub().set_callbacks(table);
}

// Admits a seek, moves the clock to its target and sets up the terminal that the script asks for.
// Depending on seek_mode the terminal comes later, before the return, twice, with wrong contents,
// or not until a test ends the seek.
int32_t pqel_admit_seek_v1(pqel_player* player, const PqelSeekRequestV1* request,
                           PqelSeekAdmissionV1* out) {
  Instance* i = pqel_fake::inst(player);
  log_call(i, "pqel_admit_seek_v1",
           request ? "size=" + std::to_string(request->struct_size) +
                         " target_us=" + std::to_string(request->target_us) +
                         " tolerance_us=" + std::to_string(request->tolerance_us)
                   : std::string("request=(null)"));
  // Up to the admission each refusal returns with the ledger, the clock and the output record
  // unchanged.
  if (!out) return PQEL_STATUS_INVALID_ARGUMENT;
  const int32_t check = pqel::SeekLedger::check_request(request);
  if (check != PQEL_STATUS_OK) return check;
  const PqelFakeScript s = i->script();
  if (s.seek_admit_status != 0) return s.seek_admit_status;
  std::vector<PqelSeekTerminalV1> superseded;
  PqelSeekAdmissionV1 a =
      i->ledger().admit(request->target_us, request->tolerance_us, s.supersede != 0, &superseded);
  // The clock shows the target from admission on, not only from landing: target_us 2500000 reads
  // as 2.5 s while the seek is open.
  i->clock().set_position(static_cast<double>(request->target_us) / 1e6);
  // Must follow admit(): with the seek already pending, a state change on another thread no longer
  // starts the clock.
  i->seek_opened();
  // Queued on the core thread, so the host may receive these terminals before this function has
  // returned.
  for (const auto& t : superseded) i->post([i, t] { i->hub().terminal(&t); }, false);
  // Taken before the faults below change the copy, so the seek can still be finished by its real
  // sequence.
  const int64_t seq = a.seek_sequence;

  // Faults change only the copy that goes to the host and into last_admission. The ledger keeps
  // the correct record, and terminals are built from that.
  switch (s.admission_fault) {
    case PQEL_FAKE_ADMISSION_BAD_SIZE:
      a.struct_size = 63;
      break;
    case PQEL_FAKE_ADMISSION_BAD_DISPOSITION:
      a.disposition = 3;
      break;
    case PQEL_FAKE_ADMISSION_ERROR_CODE:
      a.error_code = 5;
      break;
    case PQEL_FAKE_ADMISSION_ZERO_SEQUENCE:
      a.seek_sequence = 0;
      break;
    case PQEL_FAKE_ADMISSION_WRONG_TOLERANCE:
      a.tolerance_us += 1;
      break;
    case PQEL_FAKE_ADMISSION_ZERO_IDENTITY:
      a.transaction = 0;
      break;
    default:
      break;
  }
  with_record(i, [&](pqel_fake::Record& r) { r.last_admission = a; });
  const auto delay = std::chrono::milliseconds(s.seek_land_delay_ms);
  // Has to be called before the ledger finishes the seek, because it builds the terminal from the
  // open entry. If the seek is no longer open it gives an empty record.
  auto terminal_of = [i, seq](int32_t state, int32_t error) {
    for (const auto& adm : i->ledger().open_seeks()) {
      if (adm.seek_sequence == seq) return pqel::SeekLedger::make_terminal(adm, state, error);
    }
    return PqelSeekTerminalV1{};
  };
  // Modes without a case leave the seek open until a test finishes it, a newer seek supersedes it
  // or the host cancels it.
  switch (s.seek_mode) {
    case PQEL_FAKE_SEEK_AUTO:
      // Timers already run on the core thread, so finish_seek() delivers directly there. Posting
      // and waiting would block the thread on itself.
      i->post_after(delay, [i, seq] { i->finish_seek(seq, PQEL_SEEK_LANDED, 0, true); });
      break;
    case PQEL_FAKE_SEEK_BEFORE_RETURN: {
      // Runs on the calling thread, so the host gets the frame and the terminal before it has the
      // admission record.
      const auto t = i->ledger().finish(seq, PQEL_SEEK_LANDED, 0);
      if (t) {
        i->land_at(static_cast<double>(t->target_us) / 1e6);
        i->seek_closed();
        i->hub().terminal(&*t);
      }
      break;
    }
    case PQEL_FAKE_SEEK_DUPLICATE:
      i->post_after(delay, [i, seq] {
        // Doesn't use finish_seek() because the ledger hands a terminal out once; the same record
        // is sent twice from here.
        const auto t = i->ledger().finish(seq, PQEL_SEEK_LANDED, 0);
        if (!t) return;
        i->land_at(static_cast<double>(t->target_us) / 1e6);
        i->seek_closed();
        i->hub().terminal(&*t);
        i->hub().terminal(&*t);
      });
      break;
    case PQEL_FAKE_SEEK_WRONG_TARGET: {
      PqelSeekTerminalV1 t = terminal_of(PQEL_SEEK_LANDED, 0);
      t.target_us += 1;
      // The seek ends in the ledger right away and the clock may resume, while the altered
      // terminal follows after the delay. Its target is one microsecond off.
      i->ledger().finish(seq, PQEL_SEEK_LANDED, 0);
      i->seek_closed();
      i->post_after(delay, [i, t] { i->hub().terminal(&t); });
      break;
    }
    case PQEL_FAKE_SEEK_NULL:
      i->ledger().finish(seq, PQEL_SEEK_LANDED, 0);
      i->seek_closed();
      // The ledger entry is closed already, so after the null terminal no real one will follow for
      // this seek.
      i->post_after(delay, [i] { i->hub().terminal(nullptr); });
      break;
    case PQEL_FAKE_SEEK_INVALID: {
      PqelSeekTerminalV1 t = terminal_of(PQEL_SEEK_LANDED, 0);
      // A landed state with a nonzero error code, a combination make_terminal() never builds.
      t.error_code = 1;
      i->ledger().finish(seq, PQEL_SEEK_LANDED, 0);
      i->seek_closed();
      i->post_after(delay, [i, t] { i->hub().terminal(&t); });
      break;
    }
    case PQEL_FAKE_SEEK_FAIL:
      i->post_after(delay, [i, seq, e = s.seek_error_code] {
        i->finish_seek(seq, PQEL_SEEK_FAILED, e, true);
      });
      break;
    case PQEL_FAKE_SEEK_CANCEL:
      i->post_after(delay, [i, seq] {
        i->finish_seek(seq, PQEL_SEEK_CANCELLED, PQEL_SEEK_ERROR_CANCELLED, true);
      });
      break;
    default:
      break;
  }
  *out = a;
  return PQEL_STATUS_OK;
}

int32_t pqel_set_seek_landing_terminal_callback_v1(
    pqel_player* player, const PqelSeekTerminalRegistrationV1* registration) {
  Instance* i = pqel_fake::inst(player);
  log_call(i, "pqel_set_seek_landing_terminal_callback_v1",
           registration ? "size=" + std::to_string(registration->struct_size) +
                              " callback=" + (registration->on_terminal ? "set" : "null")
                        : std::string("registration=(null)"));
  const int32_t scripted = i->script().registration_status;
  // A scripted status is returned without touching the hub, so an earlier registration stays
  // active.
  if (scripted != 0) return scripted;
  return i->hub().set_terminal_registration(registration);
}

void pqel_set_frame_duration(pqel_player* player, double seconds) {
  Instance* i = pqel_fake::inst(player);
  log_call(i, "pqel_set_frame_duration", "seconds=" + number(seconds));
  // Only recorded for tests; the fake's frame timing comes from the script's fps.
  with_record(i, [&](pqel_fake::Record& r) { r.calls.frame_duration = seconds; });
}

void pqel_note_visible_video_frontier(pqel_player* player, double seconds) {
  log_call(pqel_fake::inst(player), "pqel_note_visible_video_frontier",
           "seconds=" + number(seconds));
}

void pqel_set_rate(pqel_player* player, float rate) {
  Instance* i = pqel_fake::inst(player);
  log_call(i, "pqel_set_rate", "rate=" + number(static_cast<double>(rate)));
  // Keeps the value as passed. The clock ignores rates that are zero, negative or not finite, so
  // after a rate of 0 the record shows 0 while pqel_get_rate() returns the previous rate.
  with_record(i, [&](pqel_fake::Record& r) { r.calls.rate = rate; });
  i->clock().set_rate(rate);
}

void pqel_set_volume(pqel_player* player, float volume) {
  Instance* i = pqel_fake::inst(player);
  log_call(i, "pqel_set_volume", "volume=" + number(static_cast<double>(volume)));
  // Only recorded; the generated samples are not scaled.
  with_record(i, [&](pqel_fake::Record& r) { r.calls.volume = volume; });
}

int32_t pqel_select_audio_track(pqel_player* player, int32_t index) {
  Instance* i = pqel_fake::inst(player);
  log_call(i, "pqel_select_audio_track", "index=" + std::to_string(index));
  return i->with_script([&](PqelFakeScript& s) {
    if (s.select_audio_status != 0) return s.select_audio_status;
    PqelMediaInfo& m = s.media_info;
    // The count comes from a script that tests may fill freely, so it is limited to the size of
    // the track array.
    const int32_t n = std::clamp(m.audio_track_count, 0, PQEL_MAX_AUDIO_TRACKS);
    int32_t found = -1;
    for (int32_t k = 0; k < n; ++k) {
      // index is compared with track_index, which need not be the position in the array. found
      // holds the position.
      if (m.audio_tracks[k].track_index == index) found = k;
    }
    // An unknown track leaves the current selection as it was.
    if (found < 0) return static_cast<int32_t>(PQEL_STATUS_INVALID_ARGUMENT);
    for (int32_t k = 0; k < n; ++k) m.audio_tracks[k].selected = k == found ? 1 : 0;
    m.audio_selected_index = index;
    // The media info follows the chosen track, while produce() goes on using the script's
    // audio_rate and audio_channels.
    m.audio_channels = m.audio_tracks[found].channels;
    m.audio_sample_rate = m.audio_tracks[found].sample_rate;
    return static_cast<int32_t>(PQEL_STATUS_OK);
  });
}

namespace {

// Shared by both subtitle selections and called with the instance's mutex_ held. Index -1 turns
// subtitles off: nothing is found, so each track loses its selected mark.
int32_t select_subtitle(PqelFakeScript& s, int32_t index, int32_t origin) {
  PqelMediaInfo& m = s.media_info;
  const int32_t n = std::clamp(m.subtitle_track_count, 0, PQEL_MAX_SUBTITLE_TRACKS);
  int32_t found = -1;
  for (int32_t k = 0; k < n; ++k) {
    if (m.subtitle_tracks[k].track_index == index) found = k;
  }
  if (index != -1 && found < 0) return PQEL_STATUS_INVALID_ARGUMENT;
  for (int32_t k = 0; k < n; ++k) m.subtitle_tracks[k].selected = k == found ? 1 : 0;
  m.subtitle_selected_index = index;
  // Records which call made the choice: 2 from pqel_select_subtitle_track(), 3 from
  // pqel_select_external_subtitle().
  m.subtitle_selection_origin = origin;
  return PQEL_STATUS_OK;
}

}  // namespace

int32_t pqel_select_subtitle_track(pqel_player* player, int32_t index) {
  Instance* i = pqel_fake::inst(player);
  log_call(i, "pqel_select_subtitle_track", "index=" + std::to_string(index));
  return i->with_script([&](PqelFakeScript& s) {
    if (s.select_subtitle_status != 0) return s.select_subtitle_status;
    return select_subtitle(s, index, 2);
  });
}

int32_t pqel_seek_to_chapter(pqel_player* player, int32_t index) {
  Instance* i = pqel_fake::inst(player);
  log_call(i, "pqel_seek_to_chapter", "index=" + std::to_string(index));
  // Stays negative when the lambda fails, and a chapter whose start time is negative also moves
  // nothing.
  double start = -1;
  const int32_t status = i->with_script([&](PqelFakeScript& s) {
    if (s.chapter_status != 0) return s.chapter_status;
    const int32_t n = std::clamp(s.media_info.chapter_count, 0, PQEL_MAX_CHAPTERS);
    if (index < 0 || index >= n) return static_cast<int32_t>(PQEL_STATUS_INVALID_ARGUMENT);
    start = s.media_info.chapters[index].start_time;
    return static_cast<int32_t>(PQEL_STATUS_OK);
  });
  if (status == PQEL_STATUS_OK && start >= 0) {
    // Jumps directly, with no ledger entry and so no terminal. It happens after with_script() has
    // returned because reset_production() locks mutex_ again.
    i->clock().set_position(start);
    i->reset_production(start);
  }
  return status;
}

int32_t pqel_load_external_subtitle(pqel_player* player, const char* path, const char* title,
                                    const char* language, int32_t* out_track_id) {
  Instance* i = pqel_fake::inst(player);
  log_call(i, "pqel_load_external_subtitle",
           "path=" + escaped(path) + " title=" + escaped(title) + " language=" + escaped(language));
  if (!path || !out_track_id) return PQEL_STATUS_INVALID_ARGUMENT;
  return i->with_script([&](PqelFakeScript& s) {
    if (s.external_load_status != 0) return s.external_load_status;
    PqelMediaInfo& m = s.media_info;
    int32_t external = 0;
    const int32_t n = std::clamp(m.subtitle_track_count, 0, PQEL_MAX_SUBTITLE_TRACKS);
    for (int32_t k = 0; k < n; ++k) {
      // External tracks have stream indices from PQEL_EXTERNAL_STREAM_INDEX_BASE downwards, which
      // is how they are told apart from the others.
      if (m.subtitle_tracks[k].stream_index <= PQEL_EXTERNAL_STREAM_INDEX_BASE) ++external;
    }
    // Without a scripted id the first external track becomes 1000 and the next 1001; their stream
    // indices are the base and the base minus 1.
    const int32_t id = s.external_track_id < 0 ? 1000 + external : s.external_track_id;
    if (n < PQEL_MAX_SUBTITLE_TRACKS) {
      PqelSubtitleTrack& t = m.subtitle_tracks[n];
      t = PqelSubtitleTrack{};
      pqel_fake::copy_text(t.title, sizeof t.title, title ? title : "");
      pqel_fake::copy_text(t.language, sizeof t.language, language ? language : "und");
      t.track_index = id;
      t.stream_index = PQEL_EXTERNAL_STREAM_INDEX_BASE - external;
      t.stable_track_id = id;
      m.subtitle_track_count = n + 1;
    }
    *out_track_id = id;
    return static_cast<int32_t>(PQEL_STATUS_OK);
  });
}

int32_t pqel_select_external_subtitle(pqel_player* player, int32_t track_id) {
  Instance* i = pqel_fake::inst(player);
  log_call(i, "pqel_select_external_subtitle", "id=" + std::to_string(track_id));
  return i->with_script([&](PqelFakeScript& s) {
    if (s.select_external_status != 0) return s.select_external_status;
    return select_subtitle(s, track_id, 3);
  });
}

void pqel_update_audio_clock(pqel_player* player, double seconds) {
  Instance* i = pqel_fake::inst(player);
  log_call(i, "pqel_update_audio_clock", "seconds=" + number(seconds));
  with_record(i, [&](pqel_fake::Record& r) {
    r.calls.last_audio_clock = seconds;
    // Counts each update the host sends, including those the clock ignores after a jump or because
    // they are not finite.
    ++r.calls.audio_clock_updates;
  });
  i->clock().external_update(seconds);
}

void pqel_set_external_clock(pqel_player* player, uint8_t on) {
  Instance* i = pqel_fake::inst(player);
  log_call(i, "pqel_set_external_clock", "on=" + std::to_string(on));
  // Stores the raw byte, while the clock takes any nonzero value as on.
  with_record(i, [&](pqel_fake::Record& r) { r.calls.external_clock = on; });
  i->clock().set_external(on != 0);
}

void pqel_set_audio_output_active(pqel_player* player, uint8_t on) {
  Instance* i = pqel_fake::inst(player);
  log_call(i, "pqel_set_audio_output_active", "on=" + std::to_string(on));
  with_record(i, [&](pqel_fake::Record& r) { r.calls.output_active = on; });
  i->clock().set_output_active(on != 0);
}

void pqel_note_first_audible_audio_output(pqel_player* player) {
  Instance* i = pqel_fake::inst(player);
  log_call(i, "pqel_note_first_audible_audio_output");
  with_record(i, [](pqel_fake::Record& r) { ++r.calls.first_audible_notes; });
}

void pqel_note_audio_clock_realign_observed(pqel_player* player, double seconds) {
  Instance* i = pqel_fake::inst(player);
  log_call(i, "pqel_note_audio_clock_realign_observed", "seconds=" + number(seconds));
  with_record(i, [&](pqel_fake::Record& r) { r.calls.last_realign = seconds; });
}

// ---- Test control ------------------------------------------------------------

int32_t pqel_fake_stalled_open_count(void) {
  // Lets a test wait until an open has really reached the gate before releasing it, since a
  // release that comes earlier has no effect on it.
  auto& gate = pqel_fake::stall_gate();
  std::lock_guard lock(gate.mutex);
  return gate.stalled;
}

void pqel_fake_release_stalled_opens(void) {
  pqel_fake::release_stalled_opens();
}

void pqel_fake_reset(void) {
  // Comes first so that threads stuck in a stalled open can leave it; their instances go on
  // existing after the reset.
  pqel_fake::release_stalled_opens();
  auto& g = global();
  std::lock_guard lock(g.mutex);
  // Together with clearing the records this makes the ordinals start at 1 again. Instances in
  // g.live are kept until the host destroys them, and the new epoch keeps them away from the new
  // records.
  ++g.epoch;
  g.records.clear();
  g.log.clear();
  g.counts.clear();
  pqel_fake::fill_default_script(g.script);
  g.script_set = true;
}

void pqel_fake_script_default(PqelFakeScript* script) {
  if (script) pqel_fake::fill_default_script(*script);
}

void pqel_fake_set_script(const PqelFakeScript* script) {
  if (!script) return;
  auto& g = global();
  std::lock_guard lock(g.mutex);
  // Existing instances keep the copy they were created with; pqel_fake_set_instance_script()
  // changes those.
  g.script = *script;
  g.script_set = true;
}

int32_t pqel_fake_get_instance_script(int32_t ordinal, PqelFakeScript* out) {
  auto i = find_live(ordinal);
  if (!i || !out) return -1;
  *out = i->script();
  return 0;
}

int32_t pqel_fake_set_instance_script(int32_t ordinal, const PqelFakeScript* script) {
  auto i = find_live(ordinal);
  if (!i || !script) return -1;
  // Replaces the media info too, so track selections and external subtitles made since creation
  // are overwritten.
  i->set_script(*script);
  return 0;
}

int32_t pqel_fake_instance_count(void) {
  auto& g = global();
  std::lock_guard lock(g.mutex);
  // Counts every instance created since the last reset, destroyed ones included.
  return static_cast<int32_t>(g.records.size());
}

int32_t pqel_fake_live_count(void) {
  auto& g = global();
  std::lock_guard lock(g.mutex);
  // Counts instances not yet destroyed, also those created before a reset, so it can exceed
  // pqel_fake_instance_count().
  return static_cast<int32_t>(g.live.size());
}

pqel_player* pqel_fake_handle(int32_t ordinal) {
  auto i = find_live(ordinal);
  return i ? i->handle() : nullptr;
}

int32_t pqel_fake_destroyed(int32_t ordinal) {
  auto& g = global();
  std::lock_guard lock(g.mutex);
  // Gives -1 for an ordinal not created since the last reset. Destroyed instances still have a
  // record and give 1.
  if (ordinal < 1 || static_cast<size_t>(ordinal) > g.records.size()) return -1;
  return g.records[static_cast<size_t>(ordinal - 1)].destroyed ? 1 : 0;
}

int64_t pqel_fake_call_count(const char* function_name) {
  if (!function_name) return 0;
  auto& g = global();
  std::lock_guard lock(g.mutex);
  auto it = g.counts.find(function_name);
  return it == g.counts.end() ? 0 : it->second;
}

int32_t pqel_fake_log_size(void) {
  auto& g = global();
  std::lock_guard lock(g.mutex);
  return static_cast<int32_t>(g.log.size());
}

namespace {

// Copies what fits, always terminated, and returns the full length so the caller can detect
// truncation: "abcdef" into 4 bytes gives "abc" and returns 6. A null buffer only asks for the
// length.
int64_t copy_out(const std::string& s, char* buf, int64_t capacity) {
  if (buf && capacity > 0) {
    const auto n = static_cast<size_t>(std::min<int64_t>(capacity - 1, std::ssize(s)));
    std::memcpy(buf, s.data(), n);
    buf[n] = '\0';
  }
  return static_cast<int64_t>(s.size());
}

}  // namespace

int32_t pqel_fake_log_entry(int32_t index, char* buf, int32_t capacity) {
  auto& g = global();
  std::lock_guard lock(g.mutex);
  // Index 0 is the oldest line still kept, so indices shift once the log is full.
  if (index < 0 || static_cast<size_t>(index) >= g.log.size()) return -1;
  return static_cast<int32_t>(copy_out(g.log[static_cast<size_t>(index)], buf, capacity));
}

int64_t pqel_fake_log_text(char* buf, int64_t capacity) {
  auto& g = global();
  std::lock_guard lock(g.mutex);
  std::string all;
  for (const auto& line : g.log) {
    if (!all.empty()) all += '\n';
    all += line;
  }
  return copy_out(all, buf, capacity);
}

int32_t pqel_fake_config(int32_t ordinal, PqelConfig* out, char* user_agent, int32_t capacity) {
  auto& g = global();
  std::lock_guard lock(g.mutex);
  if (ordinal < 1 || static_cast<size_t>(ordinal) > g.records.size()) return -1;
  const auto& r = g.records[static_cast<size_t>(ordinal - 1)];
  // Each output may be null. The user_agent pointer in the config is null by design of the record;
  // the text comes through the separate buffer.
  if (out) *out = r.config;
  if (user_agent) copy_out(r.user_agent, user_agent, capacity);
  return 0;
}

int32_t pqel_fake_open_text(int32_t ordinal, int32_t field, char* buf, int32_t capacity) {
  auto& g = global();
  std::lock_guard lock(g.mutex);
  if (ordinal < 1 || static_cast<size_t>(ordinal) > g.records.size()) return -1;
  if (field < 0 || field > PQEL_FAKE_OPEN_HEADERS) return -1;
  const auto& r = g.records[static_cast<size_t>(ordinal - 1)];
  // An instance never opened gives -1, while -2 below means it was opened and this field was not
  // supplied.
  if (!r.opened) return -1;
  const auto& v = r.open_fields[static_cast<size_t>(field)];
  if (!v) return -2;
  return static_cast<int32_t>(copy_out(*v, buf, capacity));
}

uint64_t pqel_fake_open_lease_time(int32_t ordinal) {
  auto& g = global();
  std::lock_guard lock(g.mutex);
  // Also 0 for an instance opened through pqel_open(), so 0 alone doesn't show that the ordinal is
  // unknown.
  if (ordinal < 1 || static_cast<size_t>(ordinal) > g.records.size()) return 0;
  return g.records[static_cast<size_t>(ordinal - 1)].lease_time_ms;
}

int32_t pqel_fake_clock_calls(int32_t ordinal, PqelFakeClockCalls* out) {
  auto& g = global();
  std::lock_guard lock(g.mutex);
  if (!out || ordinal < 1 || static_cast<size_t>(ordinal) > g.records.size()) return -1;
  *out = g.records[static_cast<size_t>(ordinal - 1)].calls;
  return 0;
}

int32_t pqel_fake_set_emit_async(int32_t ordinal, int32_t on) {
  auto i = find_live(ordinal);
  if (!i) return -1;
  i->set_emit_async(on != 0);
  return 0;
}

int32_t pqel_fake_drain(int32_t ordinal, int32_t timeout_ms) {
  auto i = find_live(ordinal);
  if (!i) return -1;
  // 0 means everything queued by now has run and 1 that time ran out. A negative timeout counts as
  // 0, which only checks.
  return i->drain(std::chrono::milliseconds(std::max(0, timeout_ms))) ? 0 : 1;
}

int32_t pqel_fake_emit_state(int32_t ordinal, uint32_t state) {
  auto i = find_live(ordinal);
  if (!i) return -1;
  // change_state queues the callback; the empty task after it lets emit wait
  // until it ran.
  i->change_state(state);
  return i->emit([] {}) ? 0 : -1;
}

int32_t pqel_fake_set_time(int32_t ordinal, double seconds) {
  auto i = find_live(ordinal);
  if (!i) return -1;
  i->clock().set_position(seconds);
  // Moves the next frame and audio times along with the clock; without this a jump back would stay
  // silent until the old position was reached.
  i->reset_production(seconds);
  return 0;
}

int32_t pqel_fake_emit_frame(int32_t ordinal, const PqelVideoFrame* frame) {
  auto i = find_live(ordinal);
  if (!i || !frame) return -1;
  // Copy the planes so that the callback may run after this returns.
  auto planes = std::make_shared<std::array<std::vector<uint8_t>, 4>>();
  PqelVideoFrame f = *frame;
  const int32_t h = std::max(0, frame->height);
  for (int k = 0; k < 4; ++k) {
    if (!frame->data[k]) continue;
    // A height of 241 gives 121 rows in the later planes of these formats.
    const int64_t rows = k > 0 && pqel_fake::is_half_chroma(frame->format) ? (h + 1) / 2 : h;
    const int64_t stride = std::abs(static_cast<int64_t>(frame->linesize[k]));
    const int64_t bytes = rows * stride;
    if (bytes <= 0 || bytes > (int64_t{1} << 28)) continue;
    auto& dst = (*planes)[static_cast<size_t>(k)];
    dst.resize(static_cast<size_t>(bytes));
    if (frame->linesize[k] >= 0) {
      std::memcpy(dst.data(), frame->data[k], dst.size());
      f.data[k] = dst.data();
    } else {
      // Negative strides walk upwards from data[k].
      const uint8_t* top = frame->data[k] + (rows - 1) * frame->linesize[k];
      std::memcpy(dst.data(), top, dst.size());
      // For stride -32 and 3 rows, the last row lies 64 bytes before data[k]. 96 bytes are copied
      // from there, and the new pointer is set 64 bytes into the copy.
      f.data[k] = dst.data() + (rows - 1) * stride;
    }
  }
  Instance* raw = i.get();
  // The planes are shared because the task may be copied, and copying the vectors themselves would
  // leave the pointers in f behind. raw needs no reference of its own, since pqel_destroy() joins
  // the core thread before letting go of the instance.
  return i->emit([raw, f, planes] { raw->hub().video_frame(f); }) ? 0 : -1;
}

int32_t pqel_fake_emit_test_frame(int32_t ordinal, int32_t width, int32_t height, int32_t format,
                                  double pts, int32_t color_range, uint32_t seed) {
  auto i = find_live(ordinal);
  if (!i) return -1;
  Instance* raw = i.get();
  return i->emit([=] { raw->emit_picture(width, height, format, pts, color_range, seed); }) ? 0
                                                                                            : -1;
}

int32_t pqel_fake_emit_audio(int32_t ordinal, const PqelAudioBlock* block) {
  auto i = find_live(ordinal);
  if (!i || !block) return -1;
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  PqelAudioBlock b = *block;
  if (block->data && block->byte_length > 0 && block->byte_length <= (1 << 28)) {
    bytes->assign(block->data, block->data + block->byte_length);
    // b points into the shared buffer that the task holds, so the block stays valid in
    // asynchronous mode after the caller has freed its own.
    b.data = bytes->data();
  }
  Instance* raw = i.get();
  return i->emit([raw, b, bytes] { raw->hub().audio_block(b); }) ? 0 : -1;
}

int32_t pqel_fake_emit_tone(int32_t ordinal, int32_t sample_rate, int32_t channels, int32_t frames,
                            double pts, uint64_t generation) {
  auto i = find_live(ordinal);
  if (!i) return -1;
  Instance* raw = i.get();
  return i->emit([=] { raw->emit_tone_now(sample_rate, channels, frames, pts, generation); }) ? 0
                                                                                              : -1;
}

int32_t pqel_fake_emit_buffering(int32_t ordinal, float fraction) {
  auto i = find_live(ordinal);
  if (!i) return -1;
  Instance* raw = i.get();
  return i->emit([raw, fraction] { raw->hub().buffering(fraction); }) ? 0 : -1;
}

int32_t pqel_fake_emit_preparation(int32_t ordinal, uint32_t stage, float fraction) {
  auto i = find_live(ordinal);
  if (!i) return -1;
  Instance* raw = i.get();
  return i->emit([raw, stage, fraction] { raw->hub().preparation(stage, fraction); }) ? 0 : -1;
}

int32_t pqel_fake_emit_error(int32_t ordinal, int32_t code, const char* text) {
  auto i = find_live(ordinal);
  if (!i) return -1;
  std::optional<std::string> copy;
  // The optional keeps a null text apart from an empty one, and the host gets exactly the kind
  // that was passed.
  if (text) copy = text;
  Instance* raw = i.get();
  return i->emit([raw, code, copy] { raw->hub().error(code, copy ? copy->c_str() : nullptr); })
             ? 0
             : -1;
}

int32_t pqel_fake_emit_subtitle(int32_t ordinal, const PqelSubtitleEvent* event) {
  auto i = find_live(ordinal);
  if (!i || !event) return -1;
  std::optional<std::string> text;
  if (event->text) text = event->text;
  auto bitmap = std::make_shared<std::vector<uint8_t>>();
  // Four bytes per pixel, computed in 64 bits: 100 by 20 gives 8000.
  const int64_t bytes = static_cast<int64_t>(event->bitmap_width) * event->bitmap_height * 4;
  if (event->bitmap && event->bitmap_width > 0 && event->bitmap_height > 0 &&
      bytes <= (int64_t{1} << 28)) {
    bitmap->assign(event->bitmap, event->bitmap + bytes);
  }
  PqelSubtitleEvent e = *event;
  Instance* raw = i.get();
  return i->emit([raw, e, text, bitmap]() mutable {
    // Set inside the task because the string is captured by value: its address is settled only in
    // the copy that actually runs.
    e.text = text ? text->c_str() : nullptr;
    if (!bitmap->empty()) e.bitmap = bitmap->data();
    raw->hub().subtitle(e);
  })
             ? 0
             : -1;
}

int32_t pqel_fake_emit_transfer(int32_t ordinal, const char* message,
                                const PqelTransferEntry* entries, int32_t count) {
  auto i = find_live(ordinal);
  if (!i) return -1;
  std::optional<std::string> msg;
  if (message) msg = message;
  auto keys = std::make_shared<std::vector<std::string>>();
  auto copied = std::make_shared<std::vector<PqelTransferEntry>>();
  const bool has_entries = entries != nullptr;
  if (entries && count > 0) {
    const int32_t n = std::min(count, 1 << 16);
    keys->reserve(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
      keys->push_back(entries[k].key ? entries[k].key : "");
      copied->push_back(entries[k]);
    }
    // A second pass after all keys are stored, because a growing vector moves its strings and
    // would leave earlier pointers dangling.
    for (int32_t k = 0; k < n; ++k) (*copied)[static_cast<size_t>(k)].key = (*keys)[k].c_str();
  }
  Instance* raw = i.get();
  return i->emit([raw, msg, keys, copied, count, has_entries] {
    raw->hub().transfer(msg ? msg->c_str() : nullptr,
                        has_entries ? (copied->empty() ? nullptr : copied->data()) : nullptr,
                        count);
  })
             ? 0
             : -1;
}

int32_t pqel_fake_emit_notify(int32_t ordinal, uint64_t value) {
  auto i = find_live(ordinal);
  if (!i) return -1;
  Instance* raw = i.get();
  return i->emit([raw, value] { raw->hub().notify(value); }) ? 0 : -1;
}

int32_t pqel_fake_emit_dv_lane(int32_t ordinal, uint64_t action, const char* reason) {
  auto i = find_live(ordinal);
  if (!i) return -1;
  std::optional<std::string> copy;
  if (reason) copy = reason;
  Instance* raw = i.get();
  return i->emit([raw, action, copy] {
    raw->hub().dv_lane_action(action, copy ? copy->c_str() : nullptr);
  })
             ? 0
             : -1;
}

int32_t pqel_fake_emit_terminal(int32_t ordinal, const PqelSeekTerminalV1* terminal) {
  auto i = find_live(ordinal);
  if (!i) return -1;
  std::optional<PqelSeekTerminalV1> copy;
  if (terminal) copy = *terminal;
  Instance* raw = i.get();
  // Goes straight to the hub and leaves the ledger alone, so a seek that this terminal names stays
  // open.
  return i->emit([raw, copy] { raw->hub().terminal(copy ? &*copy : nullptr); }) ? 0 : -1;
}

int32_t pqel_fake_open_seek_count(int32_t ordinal) {
  auto i = find_live(ordinal);
  if (!i) return -1;
  return static_cast<int32_t>(i->ledger().open_seeks().size());
}

int32_t pqel_fake_open_seek(int32_t ordinal, int32_t index, PqelSeekAdmissionV1* out) {
  auto i = find_live(ordinal);
  if (!i || !out) return -1;
  // A snapshot in order of admission, so index 0 is the oldest seek. The list may change between
  // two calls.
  const auto open = i->ledger().open_seeks();
  if (index < 0 || static_cast<size_t>(index) >= open.size()) return -1;
  *out = open[static_cast<size_t>(index)];
  return 0;
}

int32_t pqel_fake_last_admission(int32_t ordinal, PqelSeekAdmissionV1* out) {
  auto& g = global();
  std::lock_guard lock(g.mutex);
  if (!out || ordinal < 1 || static_cast<size_t>(ordinal) > g.records.size()) return -1;
  // Holds the admission as the host received it, with the scripted fault if there was one, and can
  // be read after the instance is destroyed.
  const auto& a = g.records[static_cast<size_t>(ordinal - 1)].last_admission;
  if (!a) return -1;
  *out = *a;
  return 0;
}

int32_t pqel_fake_finish_seek(int32_t ordinal, int64_t seek_sequence, int32_t state,
                              int32_t error_code) {
  auto i = find_live(ordinal);
  if (!i) return -1;
  // Sequence 0 ends the oldest open seek. The result is -1 when no open seek matches.
  return i->finish_seek(seek_sequence, state, error_code, false) ? 0 : -1;
}

}  // extern "C"
