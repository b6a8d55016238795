// Loads a playback core library the way the host does (dlopen, the 42
// functions bound in order) and drives one instance with callbacks that record
// everything the core delivers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pqel/pqel.h"

namespace core_test {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string real_core_path();
std::string fake_core_path();
std::string asan_core_path();

// One dlopen of a core library with all 42 functions bound. The constructor
// also runs pqel_global_init, the destructor pqel_global_deinit.
struct CoreApi {
#define CORE_TEST_MEMBER(position, name) name##_fn name = nullptr;
  PQEL_FOR_EACH_FUNCTION(CORE_TEST_MEMBER)
#undef CORE_TEST_MEMBER
  void* module = nullptr;
  std::string error;

  explicit CoreApi(const std::string& path);
  ~CoreApi();
  CoreApi(const CoreApi&) = delete;
  CoreApi& operator=(const CoreApi&) = delete;
  bool ok() const {
    return module != nullptr && error.empty();
  }
  void* symbol(const char* name) const;
};

struct FrameRecord {
  double pts = 0;
  int32_t format = -1, width = 0, height = 0, color_range = 0;
  bool opaque_null = true;
  double clock = 0;                // pqel_get_current_time read inside the callback
  std::vector<uint8_t> planes[3];  // tightly packed 4:2:0 planes when kept
  std::thread::id thread;
  Steady::time_point at;
};

struct AudioRecord {
  double pts = 0;
  int32_t rate = 0, channels = 0, bytes = 0, sample_format = 0;
  uint64_t generation = 0, frame_count = 0;
  int peak = 0;
  std::vector<int16_t> samples;  // when kept
  Steady::time_point at;
};

struct SubtitleRecord {
  double start = 0, end = 0;
  std::string text;
  bool text_null = false;
  int32_t track = 0;
  int64_t generation = 0;
  int32_t bitmap_w = 0, bitmap_h = 0, bitmap_x = 0, bitmap_y = 0, video_w = 0, video_h = 0;
  std::vector<uint8_t> rgba;
};

struct TransferRecord {
  std::string message;
  std::map<std::string, int64_t> values;
  std::map<std::string, uint32_t> kinds;
};

struct Options {
  double start_position = 0;
  uint32_t core_flags = 0;
  uint32_t network_timeout_ms = 0;
  std::string user_agent = "ZozCoreTest/1.0";
  int32_t limit_a = 0;
  int32_t limit_b = 0;
  bool keep_pictures = false;
  bool keep_samples = false;
  uint32_t thread_count = 2;
};

// One core instance. Callbacks record under a lock and wake waiters; after
// destroy() every callback is counted as a violation.
class Session {
 public:
  Session(CoreApi& api, const Options& options = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  pqel_player* handle() const { return player_; }
  CoreApi& api() { return api_; }
  bool created() const { return player_ != nullptr; }

  int32_t open(const std::string& path);
  int32_t open_url(const std::string& url, const std::string& headers);
  void play() { api_.pqel_play(player_); }
  void pause() { api_.pqel_pause(player_); }
  void stop() { api_.pqel_stop(player_); }
  uint32_t state() { return api_.pqel_get_state(player_); }
  double time() { return api_.pqel_get_current_time(player_); }
  PqelMediaInfo media_info() { return api_.pqel_get_media_info(player_); }

  // Admits a seek; the admission is recorded for terminal checks.
  int32_t admit(double seconds, double tolerance, PqelSeekAdmissionV1* out);
  std::optional<PqelSeekTerminalV1> wait_terminal(int64_t seek_sequence, milliseconds timeout);

  bool wait_state(uint32_t state, milliseconds timeout);
  // Waits until pred() holds, pred running under the record lock.
  bool wait(const std::function<bool()>& pred, milliseconds timeout);
  // Aborts first unless told not to, then destroys the instance.
  void destroy(bool abort_first = true);

  // Copies of what was recorded so far.
  std::vector<FrameRecord> frames();
  std::vector<AudioRecord> audio();
  std::vector<PqelSeekTerminalV1> terminals();
  std::vector<int32_t> states();
  std::vector<std::pair<int32_t, std::string>> errors();
  std::vector<SubtitleRecord> subtitles();
  std::vector<TransferRecord> transfers();
  std::vector<std::pair<uint32_t, float>> preparation();
  size_t frame_count();
  size_t audio_count();
  void clear();
  int after_destroy() const { return after_destroy_.load(); }
  int null_terminals() const { return null_terminals_.load(); }

  // Extra work done inside every video or audio callback (stress tests).
  std::function<void(Session&)> on_frame;
  std::function<void(Session&)> on_audio;

  // Unlocked views for predicates passed to wait().
  const std::vector<FrameRecord>& frames_locked() const { return frames_; }
  const std::vector<AudioRecord>& audio_locked() const { return audio_; }
  const std::vector<PqelSeekTerminalV1>& terminals_locked() const { return terminals_; }
  const std::vector<int32_t>& states_locked() const { return states_; }
  const std::vector<SubtitleRecord>& subtitles_locked() const { return subtitles_; }
  const std::vector<TransferRecord>& transfers_locked() const { return transfers_; }
  const std::vector<std::pair<int32_t, std::string>>& errors_locked() const { return errors_; }

 private:
  static void cb_state(pqel_player*, int32_t, void*);
  static void cb_frame(pqel_player*, const PqelVideoFrame*, void*);
  static void cb_audio(pqel_player*, const PqelAudioBlock*, void*);
  static void cb_noop();
  static void cb_buffering(pqel_player*, float, void*);
  static void cb_preparation(pqel_player*, uint32_t, float, void*);
  static void cb_error(pqel_player*, int32_t, const char*, void*);
  static void cb_subtitle(pqel_player*, const PqelSubtitleEvent*, void*);
  static void cb_transfer(pqel_player*, const char*, const PqelTransferEntry*, int32_t, void*);
  static void cb_terminal(pqel_player*, const PqelSeekTerminalV1*, void*);
  bool count_violation();

  CoreApi& api_;
  Options options_;
  pqel_player* player_ = nullptr;
  std::atomic<bool> destroyed_{false};
  std::atomic<int> after_destroy_{0};
  std::atomic<int> null_terminals_{0};

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<FrameRecord> frames_;
  std::vector<AudioRecord> audio_;
  std::vector<PqelSeekTerminalV1> terminals_;
  std::vector<int32_t> states_;
  std::vector<std::pair<int32_t, std::string>> errors_;
  std::vector<SubtitleRecord> subtitles_;
  std::vector<TransferRecord> transfers_;
  std::vector<std::pair<uint32_t, float>> preparation_;
};

}  // namespace core_test
