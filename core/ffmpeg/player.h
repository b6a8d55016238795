// One instance of the product's playback core: FFmpeg demuxing and decoding
// behind the interface of pqel.h.
//
// Threads: pqel_open probes on the caller's thread; after a successful open a
// read thread demuxes into one packet queue per decoder, a video thread and an
// audio thread decode and deliver pictures and PCM paced to the clock, and a
// control thread delivers state, error and seek-terminal callbacks queued by
// API calls, subtitle events, transfer reports, buffering and the end of the
// medium. Every callback runs with no lock of the instance held.
//
// Seeks, chapter jumps, track changes, restarts and stops become one "order"
// that the read thread carries out: it seeks the container and starts a new
// serial in both queues; the decoders drop what lies before the order's trim
// point and, for orders that land, deliver the first picture at once and end
// the landing (and, for admitted seeks, send the one terminal).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "av_util.h"
#include "callback_hub.h"
#include "frame_convert.h"
#include "packet_queue.h"
#include "playback_clock.h"
#include "pqel/pqel.h"
#include "seek_ledger.h"
#include "subtitles.h"

namespace pqel_core {

class Player {
 public:
  explicit Player(const PqelConfig& config);
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  pqel_player* handle() { return reinterpret_cast<pqel_player*>(this); }
  static Player* from(pqel_player* p) { return reinterpret_cast<Player*>(p); }

  void request_abort();
  // Joins every thread; no callback runs once it returns.
  void shutdown();

  int32_t open(const char* path, const char* headers);
  void play();
  void pause();
  void stop();
  uint32_t state();
  double current_time();
  float rate();
  double duration();

  PqelMediaInfo media_info();
  PqelCapabilityMatrix capability_matrix();
  PqelInteractionPolicy interaction_policy();
  PqelRenderContract render_contract();
  PqelDiagnosticsSnapshot diagnostics();

  void set_callbacks(const PqelCallbacks* table) { hub_.set_callbacks(table); }
  int32_t set_terminal_registration(const PqelSeekTerminalRegistrationV1* r) {
    return hub_.set_terminal_registration(r);
  }
  int32_t admit_seek(const PqelSeekRequestV1* request, PqelSeekAdmissionV1* admission);
  void set_rate(float rate);
  // See pqel_note_visible_video_frontier.
  void set_picture_lead(double seconds);
  int32_t select_audio_track(int32_t track_index);
  int32_t select_subtitle_track(int32_t track_index);
  int32_t seek_to_chapter(int32_t index);
  int32_t load_external_subtitle(const char* path, const char* title, const char* language,
                                 int32_t* out_track_id);
  int32_t select_external_subtitle(int32_t track_id);

  void update_audio_clock(double seconds) { clock_.external_update(seconds); }
  void set_external_clock(bool on) { clock_.set_external(on); }
  void set_audio_output_active(bool on) { clock_.set_output_active(on); }

  // Hooks of the format context (C callbacks reach them through opaque).
  bool aborted() const { return aborted_.load(); }
  void track_io(AVIOContext* pb);
  void untrack_io(AVIOContext* pb);

 private:
  enum class OrderKind { start, user_seek, chapter, refresh, restart, stop };
  struct Order {
    OrderKind kind = OrderKind::start;
    double target = 0;
    double tolerance = 0;
    int64_t seek_sequence = 0;  // admitted seeks only
    uint64_t generation = 0;
    double previous_position = 0;
    int audio_stream = -1;  // switch the audio decoder to this stream
    uint64_t picture_epoch = 0;  // see picture_epoch_
  };
  struct Landing {
    int serial = -1;
    OrderKind kind = OrderKind::start;
    bool active = false;  // a picture (or first audio) ends it
    bool landed = false;
    bool hold_clock = false;
    int64_t seek_sequence = 0;
    double target = 0;
    double tolerance = 0;

    // The order of this serial waits for its first picture (or audio).
    bool waits_for(int of_serial) const { return serial == of_serial && active && !landed; }
  };
  struct AudioTrackFact {
    int stream_index;
    PqelAudioTrack record;
  };
  struct SubtitleTrackFact {
    int stream_index;  // <= PQEL_EXTERNAL_STREAM_INDEX_BASE for loaded files
    PqelSubtitleTrack record;
  };

  // Opening.
  int32_t open_input(const std::string& url, const char* headers, std::string* why);
  int32_t prepare_streams(CodecPtr* video_decoder, CodecPtr* audio_decoder, std::string* why);
  void build_facts();
  int32_t fail_open(int32_t status, const std::string& why);

  // Threads.
  void read_loop();
  void video_loop(CodecPtr decoder);
  void audio_loop(CodecPtr decoder);
  void control_loop();

  // Read thread helpers.
  void execute_order(const Order& requested);
  bool read_ahead_full();
  void decode_subtitle_packet(const AVPacket& pkt);
  void publish_transfer_bytes();

  // Decoder helpers.
  bool wait_until_due(double pts, int serial, bool audio);
  void land(int serial, double pts);
  // A copy of the landing, taken under the lock.
  Landing current_landing();
  // Hands a converted picture of the given epoch to the host, unless the
  // host repositioned since (see picture_gate_).
  void deliver_frame(FrameConverter& conv, const AVFrame* frame, double pts, uint64_t epoch);
  double stream_seconds(int64_t ts, AVRational tb) const;

  // Control thread helpers.
  void post(std::function<void()> task);
  void post_state(uint32_t state);
  void tick();
  void deliver_subtitles();
  void report_transfer();
  void check_buffering();
  void check_completion();
  void fail(int32_t code, const std::string& text);

  // Under mutex_.
  void set_state_locked(uint32_t state, std::vector<uint32_t>* changes);
  void update_clock_locked();
  void issue_order_locked(Order order);
  bool landing_pending_locked() const;
  static bool order_lands(OrderKind kind) {
    return kind != OrderKind::refresh && kind != OrderKind::stop;
  }
  const SubtitleTrackFact* find_subtitle_locked(int32_t track_index) const;
  void deliver_changes(const std::vector<uint32_t>& changes);

  // Configuration.
  int64_t read_ahead_bytes_;
  double read_ahead_seconds_;
  double start_position_;
  int threads_;
  int64_t network_timeout_us_;
  bool unpaced_;
  std::string user_agent_;

  pqel::CallbackHub hub_;
  pqel::SeekLedger ledger_;
  pqel::PlaybackClock clock_;
  std::atomic<bool> aborted_{false};

  // Media, fixed after a successful open.
  InputPtr fmt_;
  std::atomic<bool> network_{false};
  bool segmented_ = false;
  double start_offset_ = 0;
  double duration_ = 0;
  int video_index_ = -1;
  double frame_duration_ = 0.04;
  bool seekable_ = false;
  PqelMediaInfo base_info_{};
  PqelCapabilityMatrix capability_{};
  PqelRenderContract render_{};
  std::vector<AudioTrackFact> audio_tracks_;
  std::map<int, CodecPtr> subtitle_decoders_;  // by stream index, read thread only
  std::map<int, int> subtitle_track_of_stream_;
  SubtitleStore subtitles_;

  PacketQueue video_queue_;
  PacketQueue audio_queue_;

  std::thread read_thread_, video_thread_, audio_thread_, control_thread_;
  std::atomic<bool> read_running_{false}, video_running_{false}, audio_running_{false};
  std::atomic<bool> video_starved_{false}, audio_starved_{false};
  std::atomic<int> io_errors_{0};
  std::atomic<int64_t> transfer_bytes_{0};
  std::atomic<double> keyframe_interval_{2.0};
  // Wall seconds before their time pictures go to the host.
  std::atomic<double> picture_lead_{0.0};

  // Byte counts of the I/O contexts the demuxer opened.
  std::mutex io_mutex_;
  std::vector<AVIOContext*> open_io_;
  int64_t closed_io_bytes_ = 0;
  // Control thread only.
  int64_t last_transfer_total_ = 0;
  std::chrono::steady_clock::time_point last_transfer_time_{};

  // A picture's last check and its callback run under picture_gate_, and a
  // seek or chapter jump takes it around its order: once the host's call
  // returns, no picture of the earlier position reaches the host (pictures
  // carry no generation the host could filter on). Taken before mutex_; a
  // host that seeks from inside its picture callback already holds it.
  std::mutex picture_gate_;
  class PictureGate {
   public:
    explicit PictureGate(Player& player);
    ~PictureGate();
    PictureGate(const PictureGate&) = delete;
    PictureGate& operator=(const PictureGate&) = delete;

   private:
    Player& player_;
    bool held_;
    const Player* outer_ = nullptr;  // a gate of another player this thread holds
  };
  std::mutex mutex_;
  std::condition_variable wake_;  // decoders and the read thread
  std::condition_variable control_wake_;
  bool open_started_ = false;
  bool opened_ = false;
  bool threads_started_ = false;
  uint32_t state_ = PQEL_STATE_IDLE;
  bool play_intent_ = false;
  bool ready_ = false;
  bool buffering_ = false;
  bool eof_ = false;
  bool video_done_ = false;
  bool audio_done_ = false;
  double last_video_end_ = 0;
  double last_audio_end_ = 0;
  std::optional<Order> order_;
  Landing landing_;
  int serial_ = 0;
  int audio_index_ = -1;               // stream index the read thread feeds
  int32_t audio_selected_track_ = -1;  // trackIndex the host selected
  std::chrono::steady_clock::time_point audio_hold_until_{};
  float rate_ = 1.0f;
  int32_t subtitle_selected_ = -1;
  int32_t subtitle_origin_ = 0;
  int32_t subtitle_reason_ = 0;
  uint64_t subtitle_epoch_ = 1;
  // The epoch a picture's serial must carry to be shown: each seek and
  // chapter jump starts one; other orders keep it. flowing_epoch_ is the
  // one the decoders were last flushed to, which a failed seek falls back to.
  uint64_t picture_epoch_ = 0;
  uint64_t last_picture_epoch_ = 0;
  uint64_t flowing_epoch_ = 0;
  std::vector<SubtitleTrackFact> subtitle_tracks_;
  int embedded_subtitles_ = 0;
  int external_count_ = 0;

  std::mutex task_mutex_;  // guards tasks_ and control_stop_
  std::deque<std::function<void()>> tasks_;
  bool control_stop_ = false;
  std::chrono::steady_clock::time_point starving_since_{};
  bool starving_ = false;
};

}  // namespace pqel_core
