/*
 * Plays one medium: a read thread demuxes into two packet queues, a video and an audio thread
 * decode from them and pace their output against a shared clock, and a control thread runs posted
 * host callbacks and periodic checks. Seeks, chapter jumps, track changes, restart and stop go
 * through one pending order, which the read thread turns into a new serial and a flush of the
 * queues. Output at the new position lands that serial and lets the clock go on. Shared state is
 * guarded by mutex_; state changes are collected under it and posted after it is released.
 */
#include "player.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>

#include <sys/stat.h>

#include "audio_convert.h"
#include "frame_convert.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace pqel_core {
namespace {

// The thread's held picture gate, so that a host seeking from inside its
// picture callback does not wait for itself.
thread_local const Player* t_picture_gate = nullptr;

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How far ahead of the clock audio is handed over (media seconds): enough to
// keep the host's output fed, little enough that a chapter jump is not heard
// long after it happened.
constexpr double kAudioLead = 0.4;
// Pictures go out this close before they are due.
constexpr double kVideoEarly = 0.005;
// Late pictures and audio are dropped to catch up with the clock.
constexpr double kLateVideo = 0.1;
// Within this many seconds of the end a seek decodes every picture.
constexpr double kDecodeAllBeforeEnd = 2.0;
// Applies while the host does not drive the clock: audio_loop drops converted audio that ends
// further behind than this. With the clock at 10.0 s, audio ending at 9.7 s is dropped and audio
// ending at 9.8 s still goes out.
constexpr double kLateAudio = 0.25;
constexpr double kSubtitleLookahead = 1.0;
// A decoder has to stay starved this long before check_buffering changes the state, so a short gap
// between two network reads does not flash a buffering state at the host.
constexpr auto kStarvationGrace = 150ms;
// Counted over both queues together. It bounds the read-ahead when packets are so small that
// neither the byte limit nor the duration limit is reached soon.
constexpr int kMaxQueuedPackets = 20000;
// Counts failures in a row: a packet that is read sets the count back to zero, and the third
// failure in a row ends the reading.
constexpr int kMaxReadErrors = 3;
constexpr int kMaxBlockBytes = 1 << 20;
constexpr auto kChapterAudioHold = 450ms;
// Counts failed receives after the decoder was told of the end. Without a limit, a decoder that
// keeps failing instead of reporting its end would hold run_decode_loop in a busy loop.
constexpr int kMaxDrainErrors = 64;

// FFmpeg polls this during blocking I/O and gives the call up when it returns nonzero. That is
// what lets shutdown() join a read thread that sits in a slow network read. The opaque pointer is
// the Player set in open_input.
int interrupt_callback(void* opaque) {
  return static_cast<Player*>(opaque)->aborted() ? 1 : 0;
}

// Why a local file cannot be a medium, or nothing. Only a regular file with
// something in it qualifies: opening a FIFO waits for a writer without end,
// a device never ends, and an empty file holds nothing to play. A path that
// cannot be queried is left to FFmpeg's own error.
std::optional<std::string> refuse_local_file(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_size == 0) return "empty file";
  return std::nullopt;
}

// The local path of an address FFmpeg would open with its file protocol.
std::optional<std::string> local_file_of(const char* url);

// Takes the place of FFmpeg's own opener, so it also sees the parts that a demuxer opens by
// itself, such as playlist segments. Contexts opened here are recorded with the player for the
// transfer count, and io_close_hook takes them off again.
int io_open_hook(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                 AVDictionary** options) {
  auto* player = static_cast<Player*>(s->opaque);
  // Parts a local playlist names go through the same test as the medium.
  if (auto local = local_file_of(url); local && refuse_local_file(local->c_str())) {
    return AVERROR(EINVAL);
  }
  // Stands in when the caller passes no dictionary. Freeing it below touches this one alone: a
  // dictionary that came in through options stays the caller's, and freeing an empty one does
  // nothing.
  AVDictionary* local = nullptr;
  AVDictionary** opts = options ? options : &local;
  // avio_open2 takes the protocol whitelist only through the options.
  if (s->protocol_whitelist) av_dict_set(opts, "protocol_whitelist", s->protocol_whitelist, 0);
  const int ret = avio_open2(pb, url, flags, &s->interrupt_callback, opts);
  av_dict_free(&local);
  if (ret >= 0 && player) player->track_io(*pb);
  return ret;
}

int io_close_hook(AVFormatContext* s, AVIOContext* pb) {
  auto* player = static_cast<Player*>(s->opaque);
  // Has to come before avio_close, which frees the context: untrack_io still reads its byte count.
  if (player && pb) player->untrack_io(pb);
  return avio_close(pb);
}

// "scheme://" at the start of a path makes it an address.
std::optional<std::string> url_scheme(const char* path) {
  const char* p = path;
  if (!std::isalpha(static_cast<unsigned char>(*p))) return std::nullopt;
  while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '+' || *p == '-' || *p == '.') ++p;
  if (std::strncmp(p, "://", 3) != 0) return std::nullopt;
  std::string scheme(path, p);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

// The header block as FFmpeg's http "headers" option takes it: one
// "Name: value" per line, each ending in CR LF, no empty lines.
std::string normalized_headers(const char* block) {
  // The input may mix line endings: "A: 1\nB: 2\r\n\r\n" becomes "A: 1\r\nB: 2\r\n". A last line
  // without a line feed is still taken, and a null block gives an empty text, for which open_input
  // sets no headers option.
  std::string out;
  if (!block) return out;
  const char* p = block;
  while (*p) {
    const char* end = std::strchr(p, '\n');
    std::string line = end ? std::string(p, end) : std::string(p);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // An empty line ends the header section of an HTTP request, so one passed on here would cut
    // off the headers after it.
    if (!line.empty()) out += line + "\r\n";
    if (!end) break;
    p = end + 1;
  }
  return out;
}

std::optional<std::string> local_file_of(const char* url) {
  if (std::strncmp(url, "file:", 5) == 0) return std::string(url + 5);
  if (url_scheme(url)) return std::nullopt;
  return std::string(url);
}

std::string describe_error(int err, bool network) {
  // Tested ahead of the switch because the text for EIO there speaks of the network, which would
  // mislead for a local file.
  if (!network && err == AVERROR(EIO)) return "read error";
  switch (err) {
    case AVERROR_HTTP_BAD_REQUEST:
      return "HTTP 400 Bad Request";
    case AVERROR_HTTP_UNAUTHORIZED:
      return "HTTP 401 Unauthorized";
    case AVERROR_HTTP_FORBIDDEN:
      return "HTTP 403 Forbidden";
    case AVERROR_HTTP_NOT_FOUND:
      return "HTTP 404 Not Found";
    case AVERROR_HTTP_OTHER_4XX:
      return "HTTP 4xx client error";
    case AVERROR_HTTP_SERVER_ERROR:
      return "HTTP 5xx server error";
    case AVERROR(ETIMEDOUT):
      return "network timeout: the server did not answer";
    case AVERROR(ECONNREFUSED):
      return "network connection refused";
    case AVERROR(EIO):
      return "network I/O error: timed out or connection lost";
    case AVERROR_INVALIDDATA:
      return "not a playable medium (invalid data)";
    case AVERROR_EOF:
      return "no data: the input ended at once";
    case AVERROR_EXIT:
      return "aborted";
    default:
      return av_error_text(err);
  }
}

// An abort and unusable data are classed by the error itself; what is left is classed by the
// source. An HTTP 404 thus becomes PQEL_STATUS_NETWORK, while a missing local file becomes
// PQEL_STATUS_OPEN_FAILED.
int32_t status_for(int err, bool network) {
  if (err == AVERROR_EXIT) return PQEL_STATUS_ABORTED;
  if (err == AVERROR_INVALIDDATA || err == AVERROR_EOF) return PQEL_STATUS_OPEN_FAILED;
  return network ? PQEL_STATUS_NETWORK : PQEL_STATUS_OPEN_FAILED;
}

// Copies a UTF-8 text into a fixed array, NUL-terminated, never cutting a
// character in two.
void copy_text(char* dst, size_t capacity, const char* src) {
  // Clearing the whole array supplies the terminator and leaves no old bytes after a short text.
  // The capacity must be at least 1, since capacity - 1 would wrap around at 0.
  std::memset(dst, 0, capacity);
  if (!src) return;
  const size_t length = std::strlen(src);
  // The loop below steps back while the first byte left out is a UTF-8 continuation byte. With
  // capacity 5 and "aéé" (5 bytes), n starts at 4, src[4] is the second half of the last "é", so n
  // drops to 3 and "aé" is stored.
  size_t n = std::min(length, capacity - 1);
  while (n > 0 && n < length && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) --n;
  std::memcpy(dst, src, n);
}

// The text belongs to the dictionary and must be used or copied before the dictionary changes or
// is freed. A missing key gives null, which copy_text turns into an empty text.
const char* meta(AVDictionary* dict, const char* key) {
  const AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0);
  return e ? e->value : nullptr;
}

uint64_t fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Case does not matter, and the "zh" prefix also takes regional tags: "zh-Hans", "ZH" and "chi"
// match, "eng" and a missing language do not.
bool is_chinese(const char* language) {
  if (!language) return false;
  std::string l(language);
  for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return l == "chi" || l == "zho" || l == "chs" || l == "cht" || l.rfind("zh", 0) == 0;
}

// Gives the decoder thread its own parameters to open a decoder from, so that it need not reach
// into a stream the read thread works with. Null on failure, which audio_loop treats as a track
// without a decoder.
ParametersPtr copy_parameters(const AVCodecParameters* src) {
  AVCodecParameters* p = avcodec_parameters_alloc();
  if (!p) return nullptr;
  if (avcodec_parameters_copy(p, src) < 0) {
    avcodec_parameters_free(&p);
    return nullptr;
  }
  return ParametersPtr(p, ParametersFree());
}

}  // namespace

// ---- Life cycle ------------------------------------------------------------

Player::Player(const PqelConfig& config)
    : read_ahead_bytes_(int64_t{config.limit_a > 0 ? std::min(config.limit_a, 1024) : 32} << 20),
      read_ahead_seconds_(config.limit_b > 0 ? std::min(config.limit_b, 120) : 8),
      start_position_(std::isfinite(config.start_position) && config.start_position > 0
                          ? config.start_position
                          : 0.0),
      threads_(static_cast<int>(std::min<uint32_t>(config.thread_count, 64))),
      network_timeout_us_(int64_t{config.network_timeout_ms ? config.network_timeout_ms : 15000} *
                          1000),
      unpaced_((config.core_flags & PQEL_CORE_FLAG_UNPACED) != 0),
      user_agent_(config.user_agent ? config.user_agent : ""),
      hub_(handle()) {
  // The limits were settled in the initializers above: limit_a counts MiB (32 when not positive,
  // at most 1024), limit_b counts seconds (8 when not positive, at most 120), and a timeout of 0
  // means 15000 ms. The control thread runs from here on, so a failing open can already deliver
  // its error, while tick() does nothing until open() has set threads_started_.
  clock_.set_position(start_position_);
  control_thread_ = std::thread([this] { control_loop(); });
}

Player::~Player() {
  shutdown();
}

void Player::request_abort() {
  // Set before the queues are aborted, so that a decoder thread woken from take() finds the flag
  // already up. It also makes interrupt_callback break off blocking reads. This function joins
  // nothing and may run more than once; shutdown() and the failure path of open() do the joining.
  aborted_ = true;
  video_queue_.abort();
  audio_queue_.abort();
  std::vector<PqelSeekTerminalV1> cancelled;
  {
    std::lock_guard lock(mutex_);
    play_intent_ = false;
    cancelled = ledger_.finish_all(PQEL_SEEK_CANCELLED, PQEL_SEEK_ERROR_CANCELLED);
    clock_.set_running(false);
  }
  for (const auto& t : cancelled) post([this, t] { hub_.terminal(&t); });
  wake_.notify_all();
}

void Player::shutdown() {
  // The control thread is joined near the end of this function, so its being joinable doubles as
  // the mark that shutdown has not run yet. A second call, such as the destructor's after an
  // explicit shutdown, returns here.
  if (!control_thread_.joinable()) return;
  request_abort();
  for (std::thread* t : {&read_thread_, &video_thread_, &audio_thread_}) {
    if (t->joinable()) t->join();
  }
  {
    std::lock_guard lock(task_mutex_);
    // Set after the media threads are joined: what they posted on their way out is still
    // delivered, and post() drops tasks from now on. Stopping the control thread first would lose
    // the cancelled seeks that request_abort has just posted.
    control_stop_ = true;
  }
  control_wake_.notify_all();
  control_thread_.join();
  hub_.close();
  subtitle_decoders_.clear();
  open_io_.clear();
  // Freed last, when no thread can read from it any more. Closing the medium may call
  // io_close_hook, which then finds open_io_ empty and just closes the context.
  fmt_.reset();
}

// ---- Opening ---------------------------------------------------------------

int32_t Player::fail_open(int32_t status, const std::string& why) {
  // Common way out for a failed open(). It may run only while no media thread uses fmt_: open()
  // calls it before starting the threads, or after joining those that did start. The error text is
  // posted ahead of the state change, so the host knows the reason when it sees the error state.
  std::vector<uint32_t> changes;
  {
    std::lock_guard lock(mutex_);
    set_state_locked(PQEL_STATE_ERROR, &changes);
  }
  {
    std::lock_guard lock(io_mutex_);
    open_io_.clear();
  }
  subtitle_decoders_.clear();
  fmt_.reset();
  const std::string text = "open failed: " + why;
  post([this, status, text] { hub_.error(status, text.c_str()); });
  deliver_changes(changes);
  return status;
}

int32_t Player::open(const char* path, const char* headers) {
  // A call without a path is refused before it counts as the one open.
  if (!path || !*path) return PQEL_STATUS_INVALID_ARGUMENT;
  std::vector<uint32_t> changes;
  {
    std::lock_guard lock(mutex_);
    // open_started_ stays set after a failure, so a player takes one open() in its life and later
    // calls get PQEL_STATUS_STATE.
    if (open_started_) return PQEL_STATUS_STATE;
    open_started_ = true;
    set_state_locked(PQEL_STATE_PREPARING, &changes);
  }
  deliver_changes(changes);
  post([this] { hub_.preparation(PQEL_PREPARE_OPENING, 0.0f); });
  if (aborted_) return fail_open(PQEL_STATUS_ABORTED, "aborted");

  std::string url;
  if (auto scheme = url_scheme(path)) {
    if (*scheme != "http" && *scheme != "https") {
      return fail_open(PQEL_STATUS_UNSUPPORTED, "only http and https addresses can be opened");
    }
    network_ = true;
    url = path;
  } else {
    if (auto why = refuse_local_file(path)) return fail_open(PQEL_STATUS_OPEN_FAILED, *why);
    // The explicit protocol keeps FFmpeg from reading a file name with a colon, such as "a:b.mkv",
    // as a protocol name.
    url = std::string("file:") + path;
  }

  std::string why;
  int32_t status = open_input(url, headers, &why);
  if (status != PQEL_STATUS_OK) return fail_open(status, why);
  post([this] { hub_.preparation(PQEL_PREPARE_PROBING, 0.5f); });
  CodecPtr video_decoder, audio_decoder;
  status = prepare_streams(&video_decoder, &audio_decoder, &why);
  if (status != PQEL_STATUS_OK) return fail_open(status, why);
  build_facts();

  {
    // The first order is in place before the read thread starts, so that
    // nothing is read ahead of it.
    std::lock_guard lock(mutex_);
    opened_ = true;
    threads_started_ = true;
    Order start;
    start.kind = OrderKind::start;
    start.target = start_position_;
    start.generation = ledger_.generation();
    issue_order_locked(start);
    update_clock_locked();
  }
  // Creating a thread can throw when the system has none to give. The read thread may then already
  // be running, so the handler aborts and joins whatever was started before fail_open frees the
  // medium under it.
  try {
    read_thread_ = std::thread([this] { read_loop(); });
    if (video_decoder) {
      video_thread_ =
          std::thread([this, d = std::move(video_decoder)]() mutable { video_loop(std::move(d)); });
    }
    if (audio_decoder) {
      audio_thread_ =
          std::thread([this, d = std::move(audio_decoder)]() mutable { audio_loop(std::move(d)); });
    }
  } catch (const std::system_error&) {
    request_abort();
    for (std::thread* t : {&read_thread_, &video_thread_, &audio_thread_}) {
      if (t->joinable()) t->join();
    }
    {
      std::lock_guard lock(mutex_);
      opened_ = false;
      threads_started_ = false;
    }
    return fail_open(PQEL_STATUS_DECODER, "cannot start threads");
  }
  wake_.notify_all();
  post([this] { hub_.preparation(PQEL_PREPARE_BUFFERING, 0.8f); });
  return PQEL_STATUS_OK;
}

int32_t Player::open_input(const std::string& url, const char* headers, std::string* why) {
  AVFormatContext* ctx = avformat_alloc_context();
  if (!ctx) {
    *why = "out of memory";
    return PQEL_STATUS_OPEN_FAILED;
  }
  // The callbacks and the opaque pointer must be in place before avformat_open_input, which
  // already does I/O and opens files through them.
  ctx->interrupt_callback.callback = interrupt_callback;
  ctx->interrupt_callback.opaque = this;
  ctx->opaque = this;
  ctx->io_open = io_open_hook;
  ctx->io_close2 = io_close_hook;

  AVDictionary* opts = nullptr;
  // Addresses may reach http(s) only; local files may also name http(s)
  // parts (playlists), never other protocols.
  av_dict_set(&opts, "protocol_whitelist",
              network_ ? "http,https,tcp,tls,crypto" : "file,crypto,http,https,tcp,tls", 0);
  if (network_) {
    if (!user_agent_.empty()) av_dict_set(&opts, "user_agent", user_agent_.c_str(), 0);
    const std::string block = normalized_headers(headers);
    if (!block.empty()) av_dict_set(&opts, "headers", block.c_str(), 0);
    // FFmpeg takes this timeout in microseconds: the default of 15000 ms arrives here as
    // 15,000,000.
    av_dict_set_int(&opts, "rw_timeout", network_timeout_us_, 0);
    // A transfer that breaks off is resumed where it stopped; a server that
    // does not answer fails the open at once, so that the host can retry.
    av_dict_set(&opts, "reconnect", "1", 0);
    av_dict_set(&opts, "reconnect_delay_max", "2", 0);
  }
  // On failure FFmpeg frees the context itself and sets ctx to null, so fmt_ takes ownership
  // further down, after success. Freeing it here as well would be a double free.
  int ret = avformat_open_input(&ctx, url.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  if (ret < 0) {
    {
      std::lock_guard lock(io_mutex_);
      // The tracked contexts went away with the failed open; keeping their pointers would let
      // publish_transfer_bytes read freed memory.
      open_io_.clear();
    }
    *why = aborted_ ? "aborted" : describe_error(ret, network_);
    return aborted_ ? PQEL_STATUS_ABORTED : status_for(ret, network_);
  }
  fmt_.reset(ctx);
  ret = avformat_find_stream_info(ctx, nullptr);
  if (ret < 0) {
    *why = aborted_ ? "aborted" : describe_error(ret, network_);
    return aborted_ ? PQEL_STATUS_ABORTED : status_for(ret, network_);
  }
  const char* name = ctx->iformat ? ctx->iformat->name : "";
  // Marks sources that are read in pieces: HLS by the name of its demuxer, and a bare MPEG
  // transport stream when it comes over the network. execute_order seeks earlier in these, and
  // build_facts counts them as seekable whatever their I/O context says.
  segmented_ =
      std::strstr(name, "hls") != nullptr || (network_ && std::strcmp(name, "mpegts") == 0);
  // Player time starts at 0 even where the container's does not. A start_time of 1,400,000 gives
  // 1.4, so stream_seconds turns a timestamp of 11.4 s into 10.0 s, and execute_order adds the 1.4
  // again when it seeks. An unknown or negative start counts as 0.
  start_offset_ = ctx->start_time != AV_NOPTS_VALUE && ctx->start_time > 0
                      ? ctx->start_time / static_cast<double>(AV_TIME_BASE)
                      : 0.0;
  if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
    duration_ = ctx->duration / static_cast<double>(AV_TIME_BASE);
  } else {
    // Without a duration for the whole medium the longest stream decides. If no stream knows its
    // length either, duration_ is not set here, and a duration of 0 later makes the medium count
    // as not seekable.
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      const AVStream* st = ctx->streams[i];
      if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        duration_ = std::max(duration_, to_seconds(st->duration, st->time_base));
      }
    }
  }
  return PQEL_STATUS_OK;
}

int32_t Player::prepare_streams(CodecPtr* video_decoder, CodecPtr* audio_decoder,
                                std::string* why) {
  // Chooses the video and audio streams and opens their decoders, and opens one for each listed
  // subtitle track where that works. A medium whose video cannot be decoded still plays its sound,
  // and the other way round; the function fails when neither could be opened. The stream indices
  // are set after a decoder was obtained, so an index of 0 or more means that the stream is really
  // played.
  AVFormatContext* ctx = fmt_.get();
  bool any_stream = false;

  // The largest picture that is not cover art.
  int best = -1;
  int64_t best_area = -1;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* st = ctx->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    // Cover art is a single still picture. Chosen as video, it would leave a music file with a
    // video stream that ends after one frame, so it counts neither here nor for any_stream.
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    any_stream = true;
    // Widened before the multiplication, so that absurd dimensions from a damaged header do not
    // overflow an int. Since best_area starts at -1, a stream with unknown size (0 by 0) can still
    // be chosen, and among equal areas the first one stays.
    const int64_t area = int64_t{st->codecpar->width} * st->codecpar->height;
    if (area > best_area) {
      best_area = area;
      best = static_cast<int>(i);
    }
  }
  if (best >= 0) {
    AVStream* st = ctx->streams[best];
    *video_decoder = open_decoder(st->codecpar, st->time_base, threads_, why);
    if (*video_decoder) video_index_ = best;
  }

  // Audio tracks: ranked by the default flag, main versus commentary, and
  // the number of channels; the best one that decodes is selected.
  for (unsigned i = 0; i < ctx->nb_streams && audio_tracks_.size() < PQEL_MAX_AUDIO_TRACKS; ++i) {
    const AVStream* st = ctx->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    any_stream = true;
    AudioTrackFact f{static_cast<int>(i), PqelAudioTrack{}};
    PqelAudioTrack& r = f.record;
    copy_text(r.title, sizeof r.title, meta(st->metadata, "title"));
    const char* lang = meta(st->metadata, "language");
    copy_text(r.language, sizeof r.language, lang ? lang : "und");
    copy_text(r.codec_name, sizeof r.codec_name, avcodec_get_name(st->codecpar->codec_id));
    r.codec_id = static_cast<int32_t>(st->codecpar->codec_id);
    r.channels = st->codecpar->ch_layout.nb_channels;
    r.sample_rate = st->codecpar->sample_rate;
    r.track_index = static_cast<int32_t>(audio_tracks_.size());
    r.stream_index = static_cast<int32_t>(i);
    r.is_default = (st->disposition & AV_DISPOSITION_DEFAULT) ? 1 : 0;
    r.is_original = (st->disposition & AV_DISPOSITION_ORIGINAL) ? 1 : 0;
    r.is_dub = (st->disposition & AV_DISPOSITION_DUB) ? 1 : 0;
    r.is_auxiliary = (st->disposition & (AV_DISPOSITION_COMMENT | AV_DISPOSITION_VISUAL_IMPAIRED |
                                         AV_DISPOSITION_DESCRIPTIONS))
                         ? 1
                         : 0;
    // The default flag outweighs everything else together: a default stereo main track scores 1000
    // + 100 + 20 = 1120, an original 5.1 main track without the flag 100 + 50 + 60 = 210. Channels
    // add at most 80, less than the 100 for a main track, so a commentary does not win by channels
    // alone.
    r.auto_select_score = (r.is_default ? 1000 : 0) + (r.is_auxiliary ? 0 : 100) +
                          (r.is_original ? 50 : 0) + std::clamp(r.channels, 0, 8) * 10;
    r.is_auto_select_candidate = r.is_auxiliary ? 0 : 1;
    audio_tracks_.push_back(f);
  }
  std::vector<size_t> order(audio_tracks_.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  // Stable, so tracks with equal scores keep their order in the file and the choice is the same
  // each time. It sorts indices because track_index must stay equal to the position in
  // audio_tracks_.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return audio_tracks_[a].record.auto_select_score > audio_tracks_[b].record.auto_select_score;
  });
  for (size_t rank = 0; rank < order.size(); ++rank) {
    audio_tracks_[order[rank]].record.auto_select_rank = static_cast<int32_t>(rank);
  }
  // Goes through the tracks from best to worst and stops at the first that opens, so a track in an
  // unsupported codec does not leave the medium silent. The first reason is kept in why, for the
  // case that nothing can be decoded.
  for (size_t k : order) {
    const AVStream* st = ctx->streams[audio_tracks_[k].stream_index];
    std::string audio_why;
    *audio_decoder = open_decoder(st->codecpar, st->time_base, 1, &audio_why);
    if (*audio_decoder) {
      audio_index_ = audio_tracks_[k].stream_index;
      audio_selected_track_ = audio_tracks_[k].record.track_index;
      break;
    }
    if (why->empty()) *why = audio_why;
  }

  // Subtitle tracks decode on the read thread into the cue store.
  int best_score = 0;
  for (unsigned i = 0; i < ctx->nb_streams && subtitle_tracks_.size() < PQEL_MAX_SUBTITLE_TRACKS;
       ++i) {
    const AVStream* st = ctx->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
    SubtitleTrackFact f{static_cast<int>(i), PqelSubtitleTrack{}};
    PqelSubtitleTrack& r = f.record;
    const char* title = meta(st->metadata, "title");
    const char* lang = meta(st->metadata, "language");
    copy_text(r.title, sizeof r.title, title);
    copy_text(r.language, sizeof r.language, lang ? lang : "und");
    r.codec_id = static_cast<int32_t>(st->codecpar->codec_id);
    const AVCodecDescriptor* desc = avcodec_descriptor_get(st->codecpar->codec_id);
    r.bitmap = desc && (desc->props & AV_CODEC_PROP_BITMAP_SUB) ? 1 : 0;
    r.track_index = static_cast<int32_t>(subtitle_tracks_.size());
    r.stream_index = static_cast<int32_t>(i);
    // Prefers the id the container gives the stream; 0 means it has none, and the stream index
    // stands in.
    r.stable_track_id = st->id != 0 ? st->id : static_cast<int32_t>(i);
    r.stable_track_hash = fnv1a(std::to_string(r.codec_id) + "/" + r.language + "/" + r.title +
                                "/" + std::to_string(r.track_index));
    r.is_default = (st->disposition & AV_DISPOSITION_DEFAULT) ? 1 : 0;
    r.is_forced = (st->disposition & AV_DISPOSITION_FORCED) ? 1 : 0;
    r.is_auxiliary_default =
        r.is_default && (st->disposition & AV_DISPOSITION_HEARING_IMPAIRED) ? 1 : 0;
    // A forced track scores 300, as does a default Chinese one; the strict comparison below lets
    // the first of them win. best_score starts at 0, so a track that is neither forced, default
    // nor Chinese is not selected by itself.
    r.auto_select_score =
        (r.is_forced ? 300 : 0) + (r.is_default ? 200 : 0) + (is_chinese(lang) ? 100 : 0);
    r.auto_select_language_tier = is_chinese(lang) ? 1 : 0;
    r.is_auto_select_candidate = r.auto_select_score > 0 ? 1 : 0;
    if (r.auto_select_score > best_score) {
      best_score = r.auto_select_score;
      subtitle_selected_ = r.track_index;
      subtitle_reason_ = r.is_forced ? 1 : r.is_default ? 2 : 3;
      // 1 marks the automatic choice. select_subtitle_track later writes 2 for an embedded track
      // or for subtitles turned off, and 3 for an external file.
      subtitle_origin_ = 1;
    }
    std::string ignored;
    // A track without a decoder stays in the list; decode_subtitle_packet then skips its packets.
    if (CodecPtr dec = open_decoder(st->codecpar, st->time_base, 1, &ignored)) {
      subtitle_decoders_[static_cast<int>(i)] = std::move(dec);
    }
    subtitle_track_of_stream_[static_cast<int>(i)] = r.track_index;
    subtitle_tracks_.push_back(f);
  }
  std::vector<int32_t> ranked;
  for (const auto& t : subtitle_tracks_) ranked.push_back(t.record.auto_select_score);
  for (auto& t : subtitle_tracks_) {
    // The rank is the number of tracks with a higher score, so equal scores share one: 300, 300
    // and 100 give ranks 0, 0 and 2. Audio ranks differ in this, as they come from a sorted order
    // and do not repeat.
    t.record.auto_select_rank = static_cast<int32_t>(std::count_if(
        ranked.begin(), ranked.end(), [&](int32_t s) { return s > t.record.auto_select_score; }));
  }
  embedded_subtitles_ = static_cast<int>(subtitle_tracks_.size());

  // Keeps two failures apart: a medium with no audio or video at all, and one that has streams
  // which cannot be decoded.
  if (video_index_ < 0 && audio_index_ < 0) {
    if (!any_stream) {
      *why = "no audio or video stream";
      return PQEL_STATUS_NO_STREAM;
    }
    if (why->empty()) *why = "no decoder for the medium's streams";
    return PQEL_STATUS_DECODER;
  }
  return PQEL_STATUS_OK;
}

void Player::build_facts() {
  // Builds the records the host asks for later. It relies on prepare_streams having set the stream
  // indices and open_input the duration, the start offset and segmented_.
  AVFormatContext* ctx = fmt_.get();
  PqelMediaInfo& m = base_info_;
  m = PqelMediaInfo{};
  m.duration = duration_;
  int trc = AVCOL_TRC_UNSPECIFIED;
  if (video_index_ >= 0) {
    AVStream* st = ctx->streams[video_index_];
    m.video_width = st->codecpar->width;
    m.video_height = st->codecpar->height;
    m.video_codec_id = static_cast<int32_t>(st->codecpar->codec_id);
    m.video_selected_stream_index = video_index_;
    m.video_auto_select_reason = 1;
    m.video_auto_select_area = int64_t{m.video_width} * m.video_height;
    const AVRational fps = av_guess_frame_rate(ctx, st, nullptr);
    if (fps.num > 0 && fps.den > 0) {
      m.video_fps = av_q2d(fps);
      // Stands in for the length of a picture when the stream does not give it: 25 frames per
      // second make 0.04 s. The clamp keeps a nonsense rate from giving pictures of almost no
      // length or of many seconds.
      frame_duration_ = std::clamp(1.0 / m.video_fps, 0.001, 1.0);
    }
    trc = st->codecpar->color_trc;
  }
  const unsigned chapters = std::min<unsigned>(ctx->nb_chapters, PQEL_MAX_CHAPTERS);
  for (unsigned i = 0; i < chapters; ++i) {
    const AVChapter* ch = ctx->chapters[i];
    PqelChapter& c = m.chapters[i];
    c.index = static_cast<int32_t>(i);
    copy_text(c.title, sizeof c.title, meta(ch->metadata, "title"));
    // Chapters are moved to player time like other timestamps: with a start offset of 1.4 s, a
    // chapter from 1.4 to 61.4 s becomes 0 to 60 s. An end before the start is raised to the
    // start, so the duration cannot be negative.
    const double start = std::max(0.0, to_seconds(ch->start, ch->time_base) - start_offset_);
    const double end = std::max(start, to_seconds(ch->end, ch->time_base) - start_offset_);
    c.start_time = start;
    c.duration = end - start;
  }
  m.chapter_count = static_cast<int32_t>(chapters);

  // A target can be judged only against a known duration. Segmented sources seek by choosing
  // another segment, so their own I/O context need not be seekable; a plain HTTP source needs a
  // server that can serve it from the middle.
  seekable_ =
      duration_ > 0 && (segmented_ || !ctx->pb || (ctx->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0);
  PqelCapabilityMatrix& c = capability_;
  c = PqelCapabilityMatrix{};
  c.profile = 1;
  c.container_class = network_ ? (segmented_ ? 2 : 3) : 1;
  c.timing_model = audio_index_ >= 0 ? 2 : 1;
  c.seek_model = segmented_ ? 2 : 1;
  c.audio_model = audio_index_ >= 0 ? 1 : 0;
  c.video_model = video_index_ >= 0 ? 1 : 0;
  c.subtitle_model = 1;
  c.network_model = network_ ? (segmented_ ? 2 : 1) : 0;
  c.can_open = 1;
  c.can_play = 1;
  c.can_seek = seekable_ ? 1 : 0;
  c.can_resume = seekable_ ? 1 : 0;
  c.can_switch_audio_track = audio_tracks_.size() > 1 ? 1 : 0;
  c.can_switch_subtitle_track = 1;
  c.can_change_rate = 1;
  c.can_background_resume = 1;
  c.supports_remote_http = 1;

  render_ = PqelRenderContract{};
  if (video_index_ >= 0) {
    // 2 stands for the PQ transfer curve and 3 for HLG; anything else, an unspecified curve
    // included, counts as 1, standard range.
    const int semantic = trc == AVCOL_TRC_SMPTE2084 ? 2 : trc == AVCOL_TRC_ARIB_STD_B67 ? 3 : 1;
    render_.container_semantic = semantic;
    // Pictures are handed over as 8-bit video without tone mapping.
    render_.display_semantic = 1;
    render_.allow_controlled_hdr_sdr_fallback = semantic != 1 ? 1 : 0;
  }
}

// ---- Control functions -----------------------------------------------------

void Player::play() {
  std::vector<uint32_t> changes;
  {
    std::lock_guard lock(mutex_);
    if (!open_started_ || state_ == PQEL_STATE_ERROR) return;
    // Remembered even while the medium is still opening. land() looks at it when the first output
    // arrives and goes to playing instead of ready, so the host may call play() right after open()
    // or during it.
    play_intent_ = true;
    if (!opened_) return;
    switch (state_) {
      case PQEL_STATE_READY:
      case PQEL_STATE_PAUSED:
      case PQEL_STATE_IDLE:
        set_state_locked(PQEL_STATE_PLAYING, &changes);
        break;
      // Playing a finished medium starts it over: the clock goes back to 0 and a restart order
      // makes the read thread read again from the beginning. It goes out under the same lock as
      // the state change, so check_completion cannot see a playing state with the old end still in
      // force.
      case PQEL_STATE_COMPLETED: {
        Order o;
        o.kind = OrderKind::restart;
        o.generation = ledger_.generation();
        clock_.set_position(0);
        issue_order_locked(o);
        ++subtitle_epoch_;
        set_state_locked(PQEL_STATE_PLAYING, &changes);
        break;
      }
      default:
        break;
    }
    update_clock_locked();
  }
  deliver_changes(changes);
  wake_.notify_all();
}

void Player::pause() {
  std::vector<uint32_t> changes;
  {
    std::lock_guard lock(mutex_);
    // While preparing there is no state to change; withdrawing the intent makes land() settle on
    // ready instead of playing.
    play_intent_ = false;
    if (state_ == PQEL_STATE_PLAYING || state_ == PQEL_STATE_BUFFERING ||
        state_ == PQEL_STATE_READY) {
      // Cleared so that a later play() starts running at once. If the queue is still dry,
      // check_buffering finds the starvation anew.
      buffering_ = false;
      set_state_locked(PQEL_STATE_PAUSED, &changes);
    }
    update_clock_locked();
  }
  deliver_changes(changes);
  wake_.notify_all();
}

void Player::stop() {
  std::vector<uint32_t> changes;
  std::vector<PqelSeekTerminalV1> cancelled;
  {
    std::lock_guard lock(mutex_);
    if (!opened_ || state_ == PQEL_STATE_ERROR) return;
    play_intent_ = false;
    buffering_ = false;
    // Open seeks are closed before the stop order is issued, so they reach the host as cancelled
    // and not as superseded by the stop.
    cancelled = ledger_.finish_all(PQEL_SEEK_CANCELLED, PQEL_SEEK_ERROR_CANCELLED);
    set_state_locked(PQEL_STATE_IDLE, &changes);
    clock_.set_position(0);
    Order o;
    o.kind = OrderKind::stop;
    // The player stays open after a stop: the read thread goes back to the start and the threads
    // live on, so that play() can go on from the idle state.
    o.generation = ledger_.generation();
    issue_order_locked(o);
    ++subtitle_epoch_;
    update_clock_locked();
  }
  for (const auto& t : cancelled) post([this, t] { hub_.terminal(&t); });
  deliver_changes(changes);
  wake_.notify_all();
}

uint32_t Player::state() {
  std::lock_guard lock(mutex_);
  return state_;
}

double Player::current_time() {
  return clock_.now();
}

float Player::rate() {
  std::lock_guard lock(mutex_);
  return rate_;
}

double Player::duration() {
  std::lock_guard lock(mutex_);
  return opened_ ? duration_ : 0.0;
}

void Player::set_picture_lead(double seconds) {
  if (!std::isfinite(seconds)) return;
  // A longer lead can make a waiting picture due right now, hence the wake-up below.
  picture_lead_.store(std::clamp(seconds, 0.0, PQEL_MAX_PICTURE_LEAD));
  wake_.notify_all();
}

void Player::set_rate(float rate) {
  if (!std::isfinite(rate) || rate <= 0) return;
  // NaN, infinity, zero and negative rates were refused above and leave the rate alone; others are
  // pulled into 0.1 to 16. wake_ is notified because the waits in wait_until_due were computed
  // with the old rate.
  const float r = std::clamp(rate, 0.1f, 16.0f);
  {
    std::lock_guard lock(mutex_);
    rate_ = r;
  }
  clock_.set_rate(r);
  wake_.notify_all();
}

int32_t Player::admit_seek(const PqelSeekRequestV1* request, PqelSeekAdmissionV1* admission) {
  if (!admission) return PQEL_STATUS_INVALID_ARGUMENT;
  const int32_t check = pqel::SeekLedger::check_request(request);
  if (check != PQEL_STATUS_OK) return check;
  std::vector<PqelSeekTerminalV1> superseded;
  {
    // Taken before mutex_, the same order deliver_frame uses; the other way round could deadlock.
    // Waiting for the gate lets a picture that is just being handed out finish, so once this call
    // returns no picture from before the seek goes to the host.
    const PictureGate gate(*this);
    std::lock_guard lock(mutex_);
    if (!opened_ || state_ == PQEL_STATE_ERROR || aborted_) return PQEL_STATUS_STATE;
    if (!seekable_) return PQEL_STATUS_UNSUPPORTED;
    // Must precede the order, which carries the sequence number and generation the ledger gives
    // out here. Older seeks that this one replaces come back in superseded and are reported after
    // the locks are released.
    const PqelSeekAdmissionV1 a =
        ledger_.admit(request->target_us, request->tolerance_us, true, &superseded);
    Order o;
    o.kind = OrderKind::user_seek;
    o.target = static_cast<double>(request->target_us) / 1e6;
    o.tolerance = static_cast<double>(request->tolerance_us) / 1e6;
    o.seek_sequence = a.seek_sequence;
    o.generation = a.generation;
    // Read before the clock moves to the target on the next line: execute_order puts the clock
    // back here when the container cannot carry out the seek. Moving the clock at once makes
    // current_time() report the target from now on.
    o.previous_position = clock_.now();
    clock_.set_position(o.target);
    issue_order_locked(o);
    ++subtitle_epoch_;
    update_clock_locked();
    *admission = a;
  }
  for (const auto& t : superseded) post([this, t] { hub_.terminal(&t); });
  wake_.notify_all();
  return PQEL_STATUS_OK;
}

int32_t Player::select_audio_track(int32_t track_index) {
  {
    std::lock_guard lock(mutex_);
    if (!opened_) return PQEL_STATUS_STATE;
    auto it = std::find_if(audio_tracks_.begin(), audio_tracks_.end(),
                           [&](const auto& t) { return t.record.track_index == track_index; });
    if (it == audio_tracks_.end()) return PQEL_STATUS_INVALID_ARGUMENT;
    if (!avcodec_find_decoder(static_cast<AVCodecID>(it->record.codec_id))) {
      return PQEL_STATUS_DECODER;
    }
    // The audio thread is started by open() alone and only with a working decoder, so without one
    // there is nobody to take the new track.
    if (audio_index_ < 0 && !audio_thread_.joinable()) return PQEL_STATUS_UNSUPPORTED;
    // Reported as selected from here on, while audio_index_ follows when the read thread carries
    // out the refresh order. That order reads again from the current position, because packets of
    // the new track were not kept while the old one played.
    audio_selected_track_ = track_index;
    Order o;
    o.kind = OrderKind::refresh;
    o.audio_stream = it->stream_index;
    o.generation = ledger_.generation();
    issue_order_locked(o);
  }
  wake_.notify_all();
  return PQEL_STATUS_OK;
}

int32_t Player::select_subtitle_track(int32_t track_index) {
  std::lock_guard lock(mutex_);
  if (!opened_) return PQEL_STATUS_STATE;
  if (track_index == -1) {
    subtitle_selected_ = -1;
    subtitle_origin_ = 2;
    ++subtitle_epoch_;
    return PQEL_STATUS_OK;
  }
  const SubtitleTrackFact* t = find_subtitle_locked(track_index);
  if (!t) return PQEL_STATUS_INVALID_ARGUMENT;
  subtitle_selected_ = track_index;
  // External tracks carry stream indices at or below PQEL_EXTERNAL_STREAM_INDEX_BASE, which tells
  // them from the streams of the medium.
  subtitle_origin_ = t->stream_index <= PQEL_EXTERNAL_STREAM_INDEX_BASE ? 3 : 2;
  ++subtitle_epoch_;
  return PQEL_STATUS_OK;
}

int32_t Player::select_external_subtitle(int32_t track_id) {
  {
    // Checks that the id names a loaded file, not an embedded track. The lock is given back before
    // select_subtitle_track, which takes it itself and looks the track up again.
    std::lock_guard lock(mutex_);
    const SubtitleTrackFact* t = find_subtitle_locked(track_id);
    if (!t || t->stream_index > PQEL_EXTERNAL_STREAM_INDEX_BASE) {
      return PQEL_STATUS_INVALID_ARGUMENT;
    }
  }
  return select_subtitle_track(track_id);
}

int32_t Player::seek_to_chapter(int32_t index) {
  {
    // Same gate and lock order as in admit_seek, for the same reason: pictures from before the
    // jump must not follow it.
    const PictureGate gate(*this);
    std::lock_guard lock(mutex_);
    if (!opened_ || state_ == PQEL_STATE_ERROR) return PQEL_STATUS_STATE;
    if (index < 0 || index >= base_info_.chapter_count) return PQEL_STATUS_INVALID_ARGUMENT;
    if (!seekable_) return PQEL_STATUS_UNSUPPORTED;
    Order o;
    o.kind = OrderKind::chapter;
    o.target = base_info_.chapters[index].start_time;
    // A chapter jump makes no entry in the ledger: the order has no sequence number, so no seek
    // result is reported for it, and its output keeps the current generation.
    o.generation = ledger_.generation();
    o.previous_position = clock_.now();
    // Chapter jumps keep the host's audio queue: stop feeding it long enough
    // for it to run dry, so that its clock restarts at the new position.
    if (clock_.external_master()) audio_hold_until_ = Steady::now() + kChapterAudioHold;
    clock_.set_position(o.target);
    issue_order_locked(o);
    ++subtitle_epoch_;
    update_clock_locked();
  }
  wake_.notify_all();
  return PQEL_STATUS_OK;
}

int32_t Player::load_external_subtitle(const char* path, const char* title, const char* language,
                                       int32_t* out_track_id) {
  if (!path || !out_track_id) return PQEL_STATUS_INVALID_ARGUMENT;
  int canvas_w = 0, canvas_h = 0;
  {
    std::lock_guard lock(mutex_);
    if (!opened_) return PQEL_STATUS_STATE;
    canvas_w = base_info_.video_width;
    canvas_h = base_info_.video_height;
  }
  std::vector<Cue> cues;
  // Runs without the lock, since reading and parsing a file may take long and playback needs
  // mutex_ for each picture. That is why the picture size was copied out first.
  const int32_t status = load_subtitle_file(path, canvas_w, canvas_h, &cues);
  if (status != PQEL_STATUS_OK) return status;
  const bool bitmap =
      std::any_of(cues.begin(), cues.end(), [](const Cue& c) { return !c.rgba.empty(); });
  int32_t id;
  {
    std::lock_guard lock(mutex_);
    // Tested under the same lock that adds the track, so that two loads at once cannot both take
    // the last place; media_info copies the tracks into an array of this size.
    if (subtitle_tracks_.size() >= PQEL_MAX_SUBTITLE_TRACKS) return PQEL_STATUS_UNSUPPORTED;
    // Ids follow the embedded tracks' indices, so selection keys never clash.
    id = embedded_subtitles_ + external_count_ + 1;
    // Stream indices count down from the base with each loaded file, and ids count up: with two
    // embedded tracks (0 and 1) the first file gets id 3 and the second 4.
    SubtitleTrackFact f{PQEL_EXTERNAL_STREAM_INDEX_BASE - external_count_, PqelSubtitleTrack{}};
    PqelSubtitleTrack& r = f.record;
    const char* base = std::strrchr(path, '/');
    copy_text(r.title, sizeof r.title, title && *title ? title : base ? base + 1 : path);
    copy_text(r.language, sizeof r.language, language && *language ? language : "und");
    r.bitmap = bitmap ? 1 : 0;
    r.track_index = id;
    r.stream_index = f.stream_index;
    r.stable_track_id = id;
    r.stable_track_hash = fnv1a(std::string("external/") + path);
    subtitle_tracks_.push_back(f);
    ++external_count_;
  }
  subtitles_.add_all(id, std::move(cues));
  *out_track_id = id;
  return PQEL_STATUS_OK;
}

// ---- Records ---------------------------------------------------------------

PqelMediaInfo Player::media_info() {
  PqelMediaInfo m{};
  std::lock_guard lock(mutex_);
  if (!opened_) {
    // 0 would name the first track, so "none selected" has to be written out in the otherwise
    // empty record.
    m.subtitle_selected_index = -1;
    return m;
  }
  // Starts from the facts fixed at opening and lays over them what can change later: the selected
  // tracks and the subtitle files loaded since. The fixed arrays cannot overflow, because both
  // lists were capped where tracks are added.
  m = base_info_;
  m.audio_track_count = static_cast<int32_t>(audio_tracks_.size());
  m.audio_selected_index = audio_selected_track_;
  for (size_t k = 0; k < audio_tracks_.size(); ++k) {
    PqelAudioTrack& t = m.audio_tracks[k];
    t = audio_tracks_[k].record;
    t.selected = t.track_index == audio_selected_track_ ? 1 : 0;
    if (t.selected) {
      m.audio_codec_id = t.codec_id;
      m.audio_sample_rate = t.sample_rate;
      m.audio_channels = t.channels;
    }
  }
  m.subtitle_track_count = static_cast<int32_t>(subtitle_tracks_.size());
  m.subtitle_selected_index = subtitle_selected_;
  m.subtitle_auto_select_reason = subtitle_reason_;
  m.subtitle_selection_origin = subtitle_origin_;
  for (size_t k = 0; k < subtitle_tracks_.size(); ++k) {
    PqelSubtitleTrack& t = m.subtitle_tracks[k];
    t = subtitle_tracks_[k].record;
    t.selected = t.track_index == subtitle_selected_ ? 1 : 0;
  }
  return m;
}

PqelCapabilityMatrix Player::capability_matrix() {
  std::lock_guard lock(mutex_);
  if (!opened_) return PqelCapabilityMatrix{};
  return capability_;
}

PqelInteractionPolicy Player::interaction_policy() {
  PqelInteractionPolicy p{};
  p.default_enable_subtitle = 1;
  p.default_auto_select_subtitle = 1;
  p.prefer_chinese_subtitle = 1;
  p.preserve_audio_when_backgrounded = 1;
  p.persist_resume_history = 1;
  std::lock_guard lock(mutex_);
  p.expose_chapter_navigation = base_info_.chapter_count > 0 ? 1 : 0;
  p.expose_audio_track_management = audio_tracks_.size() > 1 ? 1 : 0;
  p.expose_subtitle_track_management = 1;
  return p;
}

PqelRenderContract Player::render_contract() {
  std::lock_guard lock(mutex_);
  PqelRenderContract r = render_;
  // Worked out on each call, as loading a file or selecting another track changes the answer.
  for (const auto& t : subtitle_tracks_) {
    if (t.record.bitmap) r.has_bitmap_subtitle_tracks = 1;
    if (t.record.bitmap && t.record.track_index == subtitle_selected_) {
      r.selected_subtitle_track_is_bitmap = 1;
    }
  }
  return r;
}

PqelDiagnosticsSnapshot Player::diagnostics() {
  PqelDiagnosticsSnapshot d{};
  d.video_packet_queue_count = video_queue_.packet_count();
  d.audio_packet_queue_count = audio_queue_.packet_count();
  d.read_thread_running = read_running_ ? 1 : 0;
  d.video_decode_thread_running = video_running_ ? 1 : 0;
  d.audio_decode_thread_running = audio_running_ ? 1 : 0;
  d.seek_request_pending = ledger_.pending() ? 1 : 0;
  d.io_error_count = io_errors_.load();
  return d;
}

// ---- Shared state helpers --------------------------------------------------

void Player::set_state_locked(uint32_t state, std::vector<uint32_t>* changes) {
  // Setting the same state again reports nothing, so the host hears of real changes alone. The
  // caller hands the collected changes to deliver_changes once it has released mutex_.
  if (state_ == state) return;
  state_ = state;
  changes->push_back(state);
  update_clock_locked();
}

bool Player::landing_pending_locked() const {
  // Covers two stages of an order: waiting in order_ for the read thread, and carried out but
  // without output at the new position yet. The clock stands still in both, otherwise it would run
  // away from the target while the decoders work towards it.
  return (order_ && order_lands(order_->kind)) || (landing_.active && !landing_.landed);
}

void Player::update_clock_locked() {
  // The one place that decides whether the clock may run, apart from the stop in request_abort.
  // Call it after a change to the state, buffering_, order_, landing_ or threads_started_; a
  // forgotten call leaves the clock running or standing wrongly.
  const bool hold = landing_pending_locked();
  clock_.set_running(threads_started_ && state_ == PQEL_STATE_PLAYING && !buffering_ && !hold &&
                     !aborted_);
}

void Player::issue_order_locked(Order order) {
  // There is room for one pending order, so a new one has to absorb what the old one still had to
  // do. Ten quick seeks before the read thread gets to them thus cost one seek in the container.
  if (order_) {
    if (order.kind == OrderKind::refresh) {
      // A pending seek re-reads every stream anyway; it takes the new track.
      order_->audio_stream = order.audio_stream;
      return;
    }
    // -1 means no change of track. Taking over the pending stream keeps a track chosen just before
    // a seek from being lost with the order it came in.
    if (order.audio_stream < 0) order.audio_stream = order_->audio_stream;
    // A restart or stop replacing a pending seek still leaves its position.
    order.picture_epoch = order_->picture_epoch;
    // A user seek is left out because ledger_.admit has already named the seeks it replaces;
    // reporting them here too would be a second result for the same seek. Posting under mutex_ is
    // fine, as it just queues the task.
    if (order_->seek_sequence != 0 && order.kind != OrderKind::user_seek) {
      if (auto t = ledger_.finish(order_->seek_sequence, PQEL_SEEK_SUPERSEDED,
                                  PQEL_SEEK_ERROR_SUPERSEDED)) {
        post([this, t = *t] { hub_.terminal(&t); });
      }
    }
  }
  if (order.kind == OrderKind::user_seek || order.kind == OrderKind::chapter) {
    // A new epoch makes deliver_frame refuse pictures still on their way from the old position.
    // The counter is separate because a failed seek sets picture_epoch_ back: from 5 a seek goes
    // to 6, fails and returns to 5, and the next seek gets 7, not 6 again.
    picture_epoch_ = ++last_picture_epoch_;
    order.picture_epoch = picture_epoch_;
  } else if (!order_) {
    order.picture_epoch = picture_epoch_;
  }
  order_ = order;
}

const Player::SubtitleTrackFact* Player::find_subtitle_locked(int32_t track_index) const {
  for (const auto& t : subtitle_tracks_) {
    if (t.record.track_index == track_index) return &t;
  }
  return nullptr;
}

// Hands a host callback to the control thread, which runs them in the order posted and holds
// neither mutex_ nor task_mutex_ meanwhile. The callback can therefore call back into the player.
// Callers may hold mutex_ here, so task_mutex_ must not be held while taking mutex_.
void Player::post(std::function<void()> task) {
  {
    std::lock_guard lock(task_mutex_);
    if (control_stop_) return;
    tasks_.push_back(std::move(task));
  }
  control_wake_.notify_all();
}

void Player::deliver_changes(const std::vector<uint32_t>& changes) {
  for (uint32_t s : changes) post([this, s] { hub_.state(static_cast<int32_t>(s)); });
}

void Player::fail(int32_t code, const std::string& text) {
  std::vector<uint32_t> changes;
  std::vector<PqelSeekTerminalV1> failed;
  {
    std::lock_guard lock(mutex_);
    // The first failure wins: a second thread failing as a consequence adds no second error. Open
    // seeks are closed as failed with the same code, so that none stays without a result.
    if (state_ == PQEL_STATE_ERROR) return;
    failed = ledger_.finish_all(PQEL_SEEK_FAILED, code);
    set_state_locked(PQEL_STATE_ERROR, &changes);
  }
  post([this, code, text] { hub_.error(code, text.c_str()); });
  for (const auto& t : failed) post([this, t] { hub_.terminal(&t); });
  deliver_changes(changes);
  wake_.notify_all();
}

void Player::track_io(AVIOContext* pb) {
  std::lock_guard lock(io_mutex_);
  open_io_.push_back(pb);
}

void Player::untrack_io(AVIOContext* pb) {
  std::lock_guard lock(io_mutex_);
  auto it = std::find(open_io_.begin(), open_io_.end(), pb);
  if (it == open_io_.end()) return;
  // The bytes of a closed context are kept in a running sum, so the total does not fall when a
  // playlist moves on to its next segment.
  closed_io_bytes_ += pb->bytes_read;
  open_io_.erase(it);
}

// Called by the read thread, which is the one that moves these counters; report_transfer on the
// control thread reads just the published sum.
void Player::publish_transfer_bytes() {
  std::lock_guard lock(io_mutex_);
  int64_t total = closed_io_bytes_;
  for (const AVIOContext* pb : open_io_) total += pb->bytes_read;
  transfer_bytes_ = total;
}

double Player::stream_seconds(int64_t ts, AVRational tb) const {
  return to_seconds(ts, tb) - start_offset_;
}

// ---- Read thread -----------------------------------------------------------

bool Player::read_ahead_full() {
  const int64_t bytes = video_queue_.bytes() + audio_queue_.bytes();
  if (bytes >= read_ahead_bytes_) return true;
  if (video_queue_.packet_count() + audio_queue_.packet_count() >= kMaxQueuedPackets) return true;
  // A stream the medium does not have counts as full, otherwise a music file would read on for
  // video that never comes. Both streams must be long enough: 8 s of video with 1 s of audio reads
  // on, up to the byte or packet limit above.
  const bool video_full = video_index_ < 0 || video_queue_.duration() >= read_ahead_seconds_;
  const bool audio_full = audio_index_ < 0 || audio_queue_.duration() >= read_ahead_seconds_;
  return video_full && audio_full;
}

void Player::execute_order(const Order& requested) {
  // Runs on the read thread and takes mutex_ in short stretches, as the seek itself may wait for
  // the network. It moves the container, records the new serial and landing, and then sends the
  // flush to the decoders. Works on a copy because a failed first seek is turned into a start
  // order below.
  Order order = requested;
  double target = std::max(0.0, order.target);
  // Output from here on is good enough: a target of 60 s with a tolerance of 0.5 s accepts
  // pictures from 59.5 s, which saves decoding the last half second.
  double trim = std::max(0.0, order.target - order.tolerance);
  if (order.kind == OrderKind::refresh) {
    // A track change goes on from where playback is now. The trim point drops what lies before it,
    // so nothing already played is repeated.
    trim = clock_.now();
    target = trim;
  }
  double seek_to = trim;
  // A segmented stream starts reading at the first key frame at or after
  // the position asked for; ask for one interval earlier and decode forward.
  if (segmented_) seek_to = std::max(0.0, seek_to - keyframe_interval_.load() - 0.1);
  int ret = 0;
  // Reading already stands at the beginning after opening, so a start at 0 needs no seek; this
  // also lets media that cannot seek start at all.
  if (!(order.kind == OrderKind::start && seek_to <= 0)) {
    const auto ts = static_cast<int64_t>(std::llround((seek_to + start_offset_) * AV_TIME_BASE));
    // Asks for the last point at or before ts, so that decoding can begin at a key frame and run
    // forward to the trim point. When there is none, the second try also accepts a later point.
    ret = avformat_seek_file(fmt_.get(), -1, INT64_MIN, ts, ts, 0);
    if (ret < 0 && !aborted_) ret = avformat_seek_file(fmt_.get(), -1, INT64_MIN, ts, INT64_MAX, 0);
  }
  if (aborted_) return;
  if (ret < 0 && (order.kind == OrderKind::user_seek || order.kind == OrderKind::chapter)) {
    bool started;
    {
      std::lock_guard lock(mutex_);
      // A serial of 0 or more means that a flush has already gone to the decoders, so there is
      // playback to return to. Otherwise the seek came before the first order was carried out, and
      // the start position applies.
      started = landing_.serial >= 0;
      clock_.set_position(started ? order.previous_position : start_position_);
      update_clock_locked();
      // The decoders go on where they were: their pictures show again,
      // unless the host has repositioned since.
      if (started && picture_epoch_ == order.picture_epoch) picture_epoch_ = flowing_epoch_;
    }
    if (order.seek_sequence != 0) {
      if (auto t = ledger_.finish(order.seek_sequence, PQEL_SEEK_FAILED,
                                  network_ ? PQEL_STATUS_NETWORK : PQEL_STATUS_UNSUPPORTED)) {
        hub_.terminal(&*t);
      }
    }
    wake_.notify_all();
    // No flush was sent, so the queued packets and the decoders carry on undisturbed.
    if (started) return;
    // The seek took the place of the start before anything was read: start
    // from where reading is, as the start would have.
    const uint64_t epoch = order.picture_epoch;
    order = Order{};
    order.kind = OrderKind::start;
    order.picture_epoch = epoch;
    order.target = start_position_;
    target = start_position_;
    trim = start_position_;
  }
  // Other orders go on from where reading is when the container cannot
  // seek; the decoders drop what lies before the trim point.
  const bool lands = order_lands(order.kind);

  FlushInfo info;
  std::optional<int64_t> replaced;
  int reopened_stream = -1;
  {
    std::lock_guard lock(mutex_);
    // A seek that was carried out but had not landed is overtaken by this order. Its number is
    // kept here and reported below, since hub_.terminal calls the host and must not run under
    // mutex_.
    if (landing_.active && !landing_.landed && landing_.seek_sequence != 0) {
      replaced = landing_.seek_sequence;
    }
    ++serial_;
    landing_ = Landing{};
    landing_.serial = serial_;
    landing_.kind = order.kind;
    landing_.active = lands;
    landing_.hold_clock = lands;
    landing_.seek_sequence = order.seek_sequence;
    landing_.target = target;
    landing_.tolerance = order.tolerance;
    // These belong to the old serial. Left set, eof_ would keep read_loop idle after a seek back
    // from the end, and the done flags could complete the medium at once.
    eof_ = false;
    video_done_ = false;
    audio_done_ = false;
    starving_ = false;
    // The decoder is reopened only for a different stream. Choosing the current track again leaves
    // reopened_stream at -1, and audio_loop then just flushes the decoder it has.
    if (order.audio_stream >= 0 && order.audio_stream != audio_index_) {
      audio_index_ = order.audio_stream;
      reopened_stream = audio_index_;
    }
    update_clock_locked();
    info.serial = serial_;
    info.trim = trim;
    // A user seek keeps the generation from its admission, because another seek may have been
    // admitted while this one was being carried out and have raised the ledger's own value.
    info.generation = order.kind == OrderKind::user_seek ? order.generation : ledger_.generation();
    info.picture_epoch = order.picture_epoch;
    // The epoch of what the decoders work on from now on; a later seek that fails sets
    // picture_epoch_ back to it.
    flowing_epoch_ = order.picture_epoch;
  }
  if (replaced) {
    if (auto t = ledger_.finish(*replaced, PQEL_SEEK_SUPERSEDED, PQEL_SEEK_ERROR_SUPERSEDED)) {
      hub_.terminal(&*t);
    }
  }
  // Goes out after landing_ is recorded: a quick decoder could otherwise have the first picture of
  // the new serial before anything waits for it, and the order would not land.
  if (video_index_ >= 0) video_queue_.flush(info);
  if (audio_index_ >= 0) {
    FlushInfo audio_info = info;
    if (reopened_stream >= 0) {
      AVStream* st = fmt_->streams[reopened_stream];
      audio_info.parameters = copy_parameters(st->codecpar);
      audio_info.time_base = st->time_base;
      audio_info.stream_index = reopened_stream;
    }
    audio_queue_.flush(audio_info);
  }
  // These decoders run on this same thread, so they can be flushed directly and need no marker in
  // a queue.
  for (auto& [index, dec] : subtitle_decoders_) avcodec_flush_buffers(dec.get());
  wake_.notify_all();
}

void Player::decode_subtitle_packet(const AVPacket& pkt) {
  auto it = subtitle_decoders_.find(pkt.stream_index);
  if (it == subtitle_decoders_.end() || pkt.pts == AV_NOPTS_VALUE) return;
  const AVStream* st = fmt_->streams[pkt.stream_index];
  AVCodecContext* dec = it->second.get();
  AVSubtitle sub{};
  int got = 0;
  if (avcodec_decode_subtitle2(dec, &sub, &got, const_cast<AVPacket*>(&pkt)) < 0 || !got) return;
  const double start = stream_seconds(pkt.pts, st->time_base);
  const double duration = pkt.duration > 0 ? to_seconds(pkt.duration, st->time_base) : 0.0;
  // Bitmap positions need the size of the picture they were made for; the size of the video stands
  // in when the subtitle stream does not give one.
  const int canvas_w = dec->width > 0 ? dec->width : base_info_.video_width;
  const int canvas_h = dec->height > 0 ? dec->height : base_info_.video_height;
  // The cue has to be built before avsubtitle_free on the next line releases the texts and bitmaps
  // it is made from.
  auto cue = cue_from_subtitle(sub, start, duration, canvas_w, canvas_h);
  avsubtitle_free(&sub);
  if (cue) subtitles_.add(subtitle_track_of_stream_[pkt.stream_index], std::move(*cue));
}

void Player::read_loop() {
  read_running_ = true;
  PacketPtr pkt(av_packet_alloc());
  if (!pkt) {
    read_running_ = false;
    fail(PQEL_STATUS_DECODER, "out of memory");
    return;
  }
  int consecutive_errors = 0;
  double last_keyframe = -1;
  double max_keyframe_gap = 0;
  double read_until = 0;
  // Each turn takes a pending order first, then waits if the queues are full, the end was reached
  // or playback failed, and otherwise reads one packet. The end of the medium does not end the
  // loop: the thread stays so that a later seek can read again. It leaves on an abort or a lasting
  // network failure.
  while (!aborted_) {
    std::optional<Order> order;
    {
      std::lock_guard lock(mutex_);
      order.swap(order_);
    }
    if (order) {
      execute_order(*order);
      last_keyframe = -1;
      // Starts the measure of progress anew near the target, for the check of an early end below.
      // For a seek to 119.5 s in a 120 s medium it is 118.5 s, beyond the required 118 s, so
      // finding the end at once is accepted. The key frame is forgotten because the gap across a
      // jump says nothing about the stream.
      read_until = std::max(0.0, order->target - 1.0);
      continue;
    }
    publish_transfer_bytes();
    bool at_end;
    {
      std::lock_guard lock(mutex_);
      at_end = eof_ || state_ == PQEL_STATE_ERROR;
    }
    if (at_end || read_ahead_full()) {
      std::unique_lock lock(mutex_);
      // Orders wake this wait, but a decoder that takes a packet does not, so the timeout is what
      // notices the room in the queues.
      wake_.wait_for(lock, 20ms, [&] { return aborted_ || order_.has_value(); });
      continue;
    }
    const int ret = av_read_frame(fmt_.get(), pkt.get());
    if (ret < 0) {
      if (aborted_) break;
      if (ret == AVERROR(EAGAIN)) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      // Some demuxers return another error when the data runs out; an I/O context at its end
      // without an error of its own counts as the end too.
      const bool end = ret == AVERROR_EOF || (fmt_->pb && avio_feof(fmt_->pb) && !fmt_->pb->error);
      if (!end) {
        ++io_errors_;
        if (++consecutive_errors < kMaxReadErrors) {
          // A network read may succeed a moment later; a damaged file is
          // read on at once.
          if (network_) std::this_thread::sleep_for(50ms);
          continue;
        }
        if (network_) {
          fail(PQEL_STATUS_NETWORK,
               "network I/O failed: Too many IO errors (" + describe_error(ret, network_) + ")");
          break;
        }
        // A local file that cannot be read further ends here.
      }
      // A server that drops the connection can look like a normal end. Reading must have come
      // within 1 % of the duration, but at least 2 s, of the end: 594 s in a medium of 600 s, 98 s
      // in one of 100 s. Local files are not held to this.
      if (network_ && duration_ > 0 && read_until < duration_ - std::max(2.0, duration_ * 0.01)) {
        fail(PQEL_STATUS_PREMATURE_EOF, "Premature EOF before current-generation media tail");
        break;
      }
      {
        std::lock_guard lock(mutex_);
        eof_ = true;
      }
      if (video_index_ >= 0) video_queue_.put_end();
      if (audio_index_ >= 0) audio_queue_.put_end();
      wake_.notify_all();
      continue;
    }
    consecutive_errors = 0;
    const int si = pkt->stream_index;
    if (si < 0 || static_cast<unsigned>(si) >= fmt_->nb_streams) {
      av_packet_unref(pkt.get());
      continue;
    }
    const AVStream* st = fmt_->streams[si];
    // Packets without a presentation time fall back to their decoding time; without either, t is
    // -1 and the packet counts for neither progress nor key frames.
    const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    const double t = ts != AV_NOPTS_VALUE ? stream_seconds(ts, st->time_base) : -1;
    if (t >= 0 && (si == video_index_ || si == audio_index_)) read_until = std::max(read_until, t);
    if (si == video_index_) {
      if ((pkt->flags & AV_PKT_FLAG_KEY) && t >= 0) {
        // Gaps up to 0.05 s or from 30 s are taken for flaws in the timestamps. The largest of the
        // others is kept, at most 10 s: key frames at 0, 4 and 8 s give 4, and execute_order then
        // seeks that much earlier in a segmented stream.
        if (last_keyframe >= 0 && t - last_keyframe > 0.05 && t - last_keyframe < 30) {
          max_keyframe_gap = std::max(max_keyframe_gap, t - last_keyframe);
          keyframe_interval_ = std::min(max_keyframe_gap, 10.0);
        }
        last_keyframe = t;
      }
      const double d =
          pkt->duration > 0 ? to_seconds(pkt->duration, st->time_base) : frame_duration_;
      PacketPtr copy(av_packet_alloc());
      if (copy) {
        // Moves the data into a packet of its own without copying it; pkt is left blank for the
        // next read. If no packet could be allocated, this one is dropped by the unref at the end
        // of the loop.
        av_packet_move_ref(copy.get(), pkt.get());
        video_queue_.put(std::move(copy), d);
      }
    } else if (si == audio_index_) {
      // Packets without a length count as 20 ms, so that the queue's duration still grows and the
      // read-ahead limit still works.
      const double d = pkt->duration > 0 ? to_seconds(pkt->duration, st->time_base) : 0.02;
      PacketPtr copy(av_packet_alloc());
      if (copy) {
        av_packet_move_ref(copy.get(), pkt.get());
        audio_queue_.put(std::move(copy), d);
      }
    } else if (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
      // Tracks are decoded whether selected or not, so that a switch finds the cues of the part
      // already read.
      decode_subtitle_packet(*pkt);
    }
    av_packet_unref(pkt.get());
  }
  read_running_ = false;
}

// ---- Decoder threads -------------------------------------------------------

bool Player::wait_until_due(double pts, int serial, bool audio) {
  // Blocks a decoder thread until its output is due. False means the output has lost its point:
  // the player was aborted, or a flush has put a new serial into the queue, which shows here
  // before the decoder takes the marker. mutex_ is released while waiting.
  PacketQueue& queue = audio ? audio_queue_ : video_queue_;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (aborted_) return false;
    if (queue.serial() != serial) return false;
    bool can_run =
        state_ == PQEL_STATE_PLAYING && !buffering_ && ready_ && !landing_pending_locked();
    if (audio && Steady::now() < audio_hold_until_) can_run = false;
    if (!can_run) {
      wake_.wait_for(lock, 20ms);
      continue;
    }
    if (unpaced_) return true;
    // The host's lead is in real seconds and grows with the rate in media time: 0.1 s at double
    // speed lets a picture out 0.205 s ahead of the clock.
    const double lead = audio ? kAudioLead : kVideoEarly + picture_lead_.load() * rate_;
    const double ahead = pts - lead - clock_.now();
    if (ahead <= 0) return true;
    // Media time becomes real time: 0.01 s ahead at double speed is a wait of 0.005 s. The cap of
    // 20 ms has the clock looked at again soon, since it can be moved from outside.
    const double wait = std::min(ahead / std::max(0.1f, rate_), 0.02);
    wake_.wait_for(lock, std::chrono::duration<double>(wait));
  }
}

void Player::land(int serial, double pts) {
  std::vector<uint32_t> changes;
  int64_t sequence = 0;
  bool started = false;
  {
    std::lock_guard lock(mutex_);
    // Called by video_loop, or by audio_loop when there is no video, once output for a serial
    // exists. A call for a serial that an order has replaced meanwhile changes nothing.
    if (!landing_.waits_for(serial)) return;
    landing_.landed = true;
    // With a tolerance the picture shown may lie before the target, and the clock follows it:
    // target 60, tolerance 0.5 and a picture at 59.7 set it to 59.7. A picture at 60.02 is clamped
    // to 60, and the clock stays where the seek put it.
    if (landing_.tolerance > 0 && std::isfinite(pts)) {
      const double pos =
          std::clamp(pts, std::max(0.0, landing_.target - landing_.tolerance), landing_.target);
      if (pos != landing_.target) clock_.set_position(pos);
    }
    // The first landing ends the preparation, whatever order it ended: a
    // seek admitted while preparing takes the start's place.
    if (!ready_) {
      ready_ = true;
      started = true;
      if (state_ == PQEL_STATE_PREPARING) {
        set_state_locked(play_intent_ ? PQEL_STATE_PLAYING : PQEL_STATE_READY, &changes);
      }
    } else if (state_ == PQEL_STATE_COMPLETED) {
      set_state_locked(play_intent_ ? PQEL_STATE_PLAYING : PQEL_STATE_PAUSED, &changes);
    }
    sequence = landing_.seek_sequence;
    update_clock_locked();
  }
  if (sequence != 0) {
    if (auto t = ledger_.finish(sequence, PQEL_SEEK_LANDED, 0)) hub_.terminal(&*t);
  }
  if (started) post([this] { hub_.preparation(PQEL_PREPARE_DONE, 1.0f); });
  deliver_changes(changes);
  wake_.notify_all();
}

Player::PictureGate::PictureGate(Player& player) : player_(player) {
  // False when this thread is already inside this player's gate, that is, when the host calls from
  // its picture callback; locking again would then wait for itself.
  held_ = t_picture_gate != &player_;
  if (!held_) return;
  player_.picture_gate_.lock();
  // A picture callback of one player may seek in another. The outer gate is remembered and put
  // back on release, so that the thread still counts as inside the first.
  outer_ = t_picture_gate;
  t_picture_gate = &player_;
}

Player::PictureGate::~PictureGate() {
  if (!held_) return;
  t_picture_gate = outer_;
  player_.picture_gate_.unlock();
}

void Player::deliver_frame(FrameConverter& conv, const AVFrame* frame, double pts,
                           uint64_t epoch) {
  PqelVideoFrame rec;
  // Converting is the slow part and is done before the gate is taken, so a seek does not have to
  // wait for it.
  if (!conv.prepare(frame, pts, &rec)) return;
  const PictureGate gate(*this);
  {
    std::lock_guard lock(mutex_);
    // Checked inside the gate, which is held through the callback: a seek has either raised the
    // epoch before this test, and the picture is dropped, or waits until the picture is out.
    // mutex_ is released first, because the callback may call the player.
    if (aborted_ || epoch != picture_epoch_) return;
  }
  hub_.video_frame(rec);
}

namespace {

// The loop both decoding threads run: take the decoder's frames while it
// gives them, hand it the next queue item when it wants input, and see the
// end of the stream through. The thread's own steps:
//   on_packet(packet, dec)  a packet is about to go to the decoder;
//   on_frame(frame)         a decoded frame, which the step unreferences;
//   on_end()                the decoder has given its last frame;
//   on_flush(info, decoder) a new serial starts; the step flushes or
//                           replaces the decoder.
// Without a decoder (an audio track that cannot be decoded) packets are
// dropped and every end is reached at once.
template <class OnPacket, class OnFrame, class OnEnd, class OnFlush>
void run_decode_loop(const std::atomic<bool>& aborted, PacketQueue& queue,
                     std::atomic<bool>& starved, CodecPtr& dec, AVFrame* frame,
                     OnPacket on_packet, OnFrame on_frame, OnEnd on_end, OnFlush on_flush) {
  // Set once the decoder's end has been seen and on_end has run, so that on_end is not called
  // again for the same end.
  bool drained = false;
  bool ending = false;  // the end was sent to the decoder
  int drain_errors = 0;
  while (!aborted) {
    int ret = !dec || drained ? AVERROR_EOF : avcodec_receive_frame(dec.get(), frame);
    // A decoder told of the end gets no more input: an error on the way
    // out ends the stream rather than waiting for packets that never come.
    if (ending && ret < 0 && ret != AVERROR_EOF && ++drain_errors >= kMaxDrainErrors) {
      ret = AVERROR_EOF;
    }
    // Waiting for the next queue item here could block for good, as the queue holds nothing after
    // the end marker; the decoder is asked again instead, up to the limit above.
    if (ending && ret < 0 && ret != AVERROR_EOF) continue;
    if (ret == 0) {
      on_frame(frame);
      continue;
    }
    if (ret == AVERROR_EOF && !drained) {
      drained = true;
      ending = false;
      on_end();
    }
    // The decoder wants input (or failed on the last packet, or is drained).
    if (queue.empty()) starved = true;
    auto item = queue.take();
    starved = false;
    if (!item) break;
    switch (item->kind) {
      case QueueItem::Kind::packet:
        if (!dec) break;
        // A decoder that was sent its end takes no more packets until it is flushed.
        if (drained || ending) {
          avcodec_flush_buffers(dec.get());
          drained = false;
          ending = false;
        }
        // Comes before the send because video_loop sets skip_frame here, which has to apply to
        // this very packet.
        on_packet(item->packet.get(), dec.get());
        avcodec_send_packet(dec.get(), item->packet.get());
        break;
      case QueueItem::Kind::flush:
        on_flush(item->flush, dec);
        drained = false;
        ending = false;
        break;
      case QueueItem::Kind::end:
        if (dec && !drained && !ending) {
          // A null packet tells the decoder to give out the frames it still holds, which are then
          // received at the top of the loop until AVERROR_EOF.
          avcodec_send_packet(dec.get(), nullptr);
          ending = true;
          drain_errors = 0;
        }
        if (!dec) drained = false;
        break;
    }
  }
}

}  // namespace

Player::Landing Player::current_landing() {
  std::lock_guard lock(mutex_);
  return landing_;
}

void Player::video_loop(CodecPtr dec) {
  video_running_ = true;
  const AVRational tb = fmt_->streams[video_index_]->time_base;
  FramePtr frame(av_frame_alloc());
  FramePtr fallback(av_frame_alloc());
  if (!frame || !fallback) {
    video_running_ = false;
    fail(PQEL_STATUS_DECODER, "out of memory");
    return;
  }
  FrameConverter conv(threads_);
  bool have_fallback = false;
  double fallback_pts = 0;
  int serial = -1;
  uint64_t epoch = 0;
  double trim = 0;
  double next_pts = 0;
  // Hands out a picture and notes where it ends; check_completion waits for the clock to get there
  // before it calls the medium finished.
  auto shown = [&](AVFrame* picture, double pts, double dur) {
    deliver_frame(conv, picture, pts, epoch);
    av_frame_unref(picture);
    std::lock_guard lock(mutex_);
    last_video_end_ = pts + dur;
  };
  auto on_frame = [&](AVFrame* picture) {
    const int64_t best = picture->best_effort_timestamp;
    // A picture without a timestamp is taken to follow the one before it directly; after a flush
    // the count starts at the trim point.
    const double pts = best != AV_NOPTS_VALUE ? stream_seconds(best, tb) : next_pts;
    double dur =
        picture->pkt_duration > 0 ? to_seconds(picture->pkt_duration, tb) : frame_duration_;
    if (!(dur > 0 && dur <= 1.0)) dur = frame_duration_;
    next_pts = pts + dur;
    const bool landing = current_landing().waits_for(serial);
    // A picture is dropped when it is over by the trim point. With a trim of 10 s and 0.04 s per
    // picture, the one at 9.96 goes and the one at 10.00 stays, as does one at 9.98 that spans the
    // point. The 0.0001 absorbs rounding.
    if (pts + dur <= trim + 1e-4) {
      // Before the trim point: decoded only to reach it. The last one is
      // kept in case the stream ends before the point.
      if (landing) {
        av_frame_unref(fallback.get());
        av_frame_move_ref(fallback.get(), picture);
        have_fallback = true;
        fallback_pts = pts;
      }
      av_frame_unref(picture);
      return;
    }
    // The first picture at the new position goes out without waiting. wait_until_due would hold it
    // back until the landing is done, and the landing waits for this picture. It is shown before
    // land(), so the host has it when the seek is reported as landed.
    if (landing) {
      shown(picture, pts, dur);
      land(serial, pts);
      return;
    }
    // Late pictures go only while more packets are queued. With the clock at 10 s and no lead, a
    // picture ending at 9.85 s is dropped and one ending at 9.95 s is shown; with an empty queue
    // even the late one is shown rather than nothing.
    if (!wait_until_due(pts, serial, false) ||
        (!unpaced_ && pts + dur < clock_.now() + picture_lead_.load() * rate() - kLateVideo &&
         !video_queue_.empty())) {
      av_frame_unref(picture);
      return;
    }
    shown(picture, pts, dur);
  };
  auto on_end = [&] {
    const Landing l = current_landing();
    if (l.waits_for(serial)) {
      // The medium ends before the position: show its last picture.
      if (have_fallback) deliver_frame(conv, fallback.get(), fallback_pts, epoch);
      // Lands even when no picture was decoded at all, so that a seek past the end gets its result
      // and the clock is let go.
      land(serial, have_fallback ? fallback_pts : l.target);
    }
    av_frame_unref(fallback.get());
    have_fallback = false;
    {
      std::lock_guard lock(mutex_);
      // An order may have started a new serial while the old one drained; its end must not count
      // as the end of the new one.
      if (serial == serial_) video_done_ = true;
    }
    control_wake_.notify_all();
  };
  auto on_flush = [&](const FlushInfo& flush, CodecPtr& decoder) {
    avcodec_flush_buffers(decoder.get());
    serial = flush.serial;
    epoch = flush.picture_epoch;
    trim = flush.trim;
    have_fallback = false;
    av_frame_unref(fallback.get());
    next_pts = trim;
  };
  // On the way to the trim point (a seek's target) the pictures before it
  // are decoded only to reach it: a picture no other picture refers to is
  // not decoded at all. A packet is judged by its own time as on_frame
  // judges the picture it would give, so the first picture at or after
  // the point is the one decoding everything gives. Near the end of the
  // medium everything is decoded: a target past the last picture shows
  // the last one.
  auto on_packet = [&](const AVPacket* packet, AVCodecContext* decoder) {
    bool before_trim = false;
    // With an unknown duration of 0 this is false and everything is decoded. In a medium of 120 s,
    // a trim point from 118 s on does the same.
    if (packet->pts != AV_NOPTS_VALUE && trim > 0 && trim < duration_ - kDecodeAllBeforeEnd) {
      double dur = packet->duration > 0 ? to_seconds(packet->duration, tb) : frame_duration_;
      if (!(dur > 0 && dur <= 1.0)) dur = frame_duration_;
      before_trim = stream_seconds(packet->pts, tb) + dur <= trim + 1e-4;
    }
    // Set anew for each packet, so normal decoding returns by itself with the first packet that
    // reaches the trim point.
    decoder->skip_frame = before_trim ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
  };
  run_decode_loop(aborted_, video_queue_, video_starved_, dec, frame.get(), on_packet, on_frame,
                  on_end, on_flush);
  video_running_ = false;
}

void Player::audio_loop(CodecPtr dec) {
  audio_running_ = true;
  AVRational tb = fmt_->streams[audio_index_]->time_base;
  FramePtr frame(av_frame_alloc());
  if (!frame) {
    audio_running_ = false;
    fail(PQEL_STATUS_DECODER, "out of memory");
    return;
  }
  AudioConverter conv;
  int serial = -1;
  double trim = 0;
  uint64_t generation = 0;
  double next_pts = 0;
  // Decides who lands an order: the first picture when there is video, otherwise the first sound.
  const bool audio_only = video_index_ < 0;
  auto on_frame = [&](AVFrame* decoded) {
    const int rate = decoded->sample_rate;
    const int n = decoded->nb_samples;
    if (rate <= 0 || n <= 0) {
      av_frame_unref(decoded);
      return;
    }
    const int64_t best = decoded->best_effort_timestamp;
    const double pts = best != AV_NOPTS_VALUE ? stream_seconds(best, tb) : next_pts;
    next_pts = pts + static_cast<double>(n) / rate;
    int skip = 0;
    if (trim > pts) {
      // Cuts the frame to start at the trim point. At 48000 Hz with a trim of 10.0 s, a frame of
      // 1024 samples at 9.99 s loses 480 and goes on with 544; a frame that lies wholly before the
      // point is dropped.
      skip = static_cast<int>(std::llround((trim - pts) * rate));
      if (skip >= n) {
        av_frame_unref(decoded);
        return;
      }
    }
    const bool converted = conv.convert(decoded, skip);
    av_frame_unref(decoded);
    // Also guards the division by the converter's sample rate below.
    if (!converted || conv.frames() == 0) return;
    const double out_pts = pts + static_cast<double>(skip) / rate;
    const double out_dur = static_cast<double>(conv.frames()) / conv.sample_rate();
    // Must come before the wait, which does not end while a landing is pending.
    if (audio_only && current_landing().waits_for(serial)) land(serial, out_pts);
    if (!wait_until_due(out_pts, serial, true)) return;
    if (!unpaced_ && !clock_.external_master() && out_pts + out_dur < clock_.now() - kLateAudio) {
      return;
    }
    const auto& samples = conv.samples();
    const int channels = conv.channels();
    const int frame_bytes = 2 * channels;
    // Samples are 16 bits, so a stereo frame takes 4 bytes and a block holds up to 262144 frames.
    // Longer audio is split, and each block's time is moved on by the frames before it.
    const int frames_per_block = std::max(1, kMaxBlockBytes / frame_bytes);
    for (int first = 0; first < conv.frames(); first += frames_per_block) {
      const int count = std::min(frames_per_block, conv.frames() - first);
      PqelAudioBlock b{};
      b.data =
          reinterpret_cast<const uint8_t*>(samples.data() + static_cast<size_t>(first) * channels);
      b.byte_length = count * frame_bytes;
      b.sample_rate = conv.sample_rate();
      b.channels = channels;
      b.sample_format = PQEL_SAMPLE_S16;
      b.pts = out_pts + static_cast<double>(first) / conv.sample_rate();
      b.frame_count = static_cast<uint64_t>(count);
      b.generation = generation;
      hub_.audio_block(b);
    }
    std::lock_guard lock(mutex_);
    last_audio_end_ = out_pts + out_dur;
  };
  auto on_end = [&] {
    // The sound ended before the position was reached: land at the trim point, so the order does
    // not stay pending.
    if (audio_only && current_landing().waits_for(serial)) land(serial, trim);
    {
      std::lock_guard lock(mutex_);
      if (serial == serial_) audio_done_ = true;
    }
    control_wake_.notify_all();
  };
  auto on_flush = [&](const FlushInfo& flush, CodecPtr& decoder) {
    // The stream index is set for a change of track alone. The time base has to change along with
    // the decoder, since on_frame uses it for the timestamps of the new stream.
    if (flush.stream_index >= 0) {
      // Another track: a decoder for its stream, or silence when that
      // cannot be had.
      std::string ignored;
      tb = flush.time_base;
      decoder = flush.parameters ? open_decoder(flush.parameters.get(), tb, 1, &ignored) : nullptr;
    } else if (decoder) {
      avcodec_flush_buffers(decoder.get());
    }
    serial = flush.serial;
    trim = flush.trim;
    generation = flush.generation;
    next_pts = trim;
  };
  run_decode_loop(aborted_, audio_queue_, audio_starved_, dec, frame.get(),
                  [](const AVPacket*, AVCodecContext*) {}, on_frame, on_end,
                  on_flush);
  audio_running_ = false;
}

// ---- Control thread --------------------------------------------------------

void Player::control_loop() {
  auto next_transfer = Steady::now() + 1s;
  auto next_trim = Steady::now() + 5s;
  std::unique_lock lock(task_mutex_);
  for (;;) {
    control_wake_.wait_for(lock, 20ms, [&] { return control_stop_ || !tasks_.empty(); });
    // The tasks are taken out and run without the lock, because a host callback may call player
    // functions that post new ones.
    std::deque<std::function<void()>> tasks;
    tasks.swap(tasks_);
    // Read under the same lock as the swap. post() takes nothing once control_stop_ is set, so the
    // batch just taken out is the last one, and the thread leaves after running it.
    const bool stopping = control_stop_;
    lock.unlock();
    for (auto& t : tasks) t();
    if (!stopping && !aborted_) {
      tick();
      const auto now = Steady::now();
      if (network_ && now >= next_transfer) {
        report_transfer();
        next_transfer = now + 1s;
      }
      if (now >= next_trim) {
        subtitles_.trim(clock_.now());
        next_trim = now + 5s;
      }
    }
    lock.lock();
    if (stopping && tasks_.empty()) break;
  }
}

void Player::tick() {
  {
    std::lock_guard lock(mutex_);
    if (!threads_started_) return;
  }
  deliver_subtitles();
  check_buffering();
  check_completion();
}

void Player::deliver_subtitles() {
  int32_t track;
  uint64_t epoch;
  {
    std::lock_guard lock(mutex_);
    // While a seek lands the host is still emptying its subtitle queue.
    if (!ready_ || landing_pending_locked() || state_ == PQEL_STATE_ERROR ||
        state_ == PQEL_STATE_IDLE) {
      return;
    }
    // Copied under the lock and used after it: the host callback below must not run while mutex_
    // is held.
    track = subtitle_selected_;
    epoch = subtitle_epoch_;
  }
  if (track < 0) return;
  const double now = clock_.now();
  const auto cues = subtitles_.due(track, now, kSubtitleLookahead, epoch);
  if (cues.empty()) return;
  const auto generation = static_cast<int64_t>(ledger_.generation());
  for (const Cue& c : cues) {
    PqelSubtitleEvent e{};
    e.start_pts = c.start;
    e.end_pts = c.end;
    // Text and bitmap point into the local cues, which are gone when this function returns, so
    // they hold for the length of the callback.
    e.text = c.text.c_str();
    e.track_index = track;
    e.seek_generation = generation;
    if (!c.rgba.empty()) {
      e.bitmap = c.rgba.data();
      e.bitmap_width = c.bitmap_w;
      e.bitmap_height = c.bitmap_h;
      e.bitmap_x = c.bitmap_x;
      e.bitmap_y = c.bitmap_y;
      e.video_width = c.video_w;
      e.video_height = c.video_h;
    }
    hub_.subtitle(e);
  }
}

void Player::report_transfer() {
  const int64_t total = transfer_bytes_.load();
  const auto now = Steady::now();
  const int64_t bytes = total - last_transfer_total_;
  const auto interval =
      std::chrono::duration_cast<std::chrono::microseconds>(now - last_transfer_time_).count();
  if (last_transfer_time_ == Steady::time_point{}) {
    last_transfer_time_ = now;
    last_transfer_total_ = total;
    if (total <= 0) return;
  }
  // Without new bytes nothing is reported and the last time is left alone, so the next report's
  // interval includes the pause and its bytes and time still belong together.
  if (bytes <= 0) return;
  last_transfer_total_ = total;
  last_transfer_time_ = now;
  const PqelTransferEntry entries[3] = {
      {"bytes_read", PQEL_TRANSFER_KIND_INTEGER, 0, bytes, {}},
      {"interval_us", PQEL_TRANSFER_KIND_INTEGER, 0, static_cast<int64_t>(interval), {}},
      {"total_bytes", PQEL_TRANSFER_KIND_INTEGER, 0, total, {}}};
  const std::string message = "network_transfer bytes_read=" + std::to_string(bytes) +
                              " interval_us=" + std::to_string(interval) +
                              " total_bytes=" + std::to_string(total);
  hub_.transfer(message.c_str(), entries, 3);
}

void Player::check_buffering() {
  std::vector<uint32_t> changes;
  std::optional<float> fraction;
  {
    std::lock_guard lock(mutex_);
    // Only network reads fall behind playback; a local stream whose queue
    // runs dry has simply no more data in this part of the file.
    if (unpaced_ || !ready_ || !network_) return;
    const bool have_video = video_index_ >= 0;
    const bool have_audio = audio_index_ >= 0;
    if (buffering_) {
      // The shortest queue among the streams present decides, as playback stops at the first one
      // to run dry.
      double have = 1e9;
      if (have_video) have = std::min(have, video_queue_.duration());
      if (have_audio) have = std::min(have, audio_queue_.duration());
      // Playback resumes with 2 s in hand, or with the whole read-ahead if that is shorter. With
      // 1.5 s of video and 0.5 s of audio the host is told 0.25.
      const double need = std::min(read_ahead_seconds_, 2.0);
      // A full read-ahead means the reader cannot give a starved stream
      // more: that stream is sparse or ended early here.
      if (eof_ || have >= need || read_ahead_full() || state_ != PQEL_STATE_BUFFERING) {
        buffering_ = false;
        if (state_ == PQEL_STATE_BUFFERING) set_state_locked(PQEL_STATE_PLAYING, &changes);
        fraction = 1.0f;
      } else {
        fraction = static_cast<float>(std::clamp(have / need, 0.0, 1.0));
      }
    } else if (state_ == PQEL_STATE_PLAYING && !eof_ && !landing_pending_locked()) {
      // A dry queue alone is not enough: the decoder must also be waiting for a packet, or it may
      // still be busy with its last ones.
      const bool starved = ((have_video && video_starved_ && video_queue_.empty()) ||
                            (have_audio && audio_starved_ && audio_queue_.empty())) &&
                           !read_ahead_full();
      const auto now = Steady::now();
      if (!starved) {
        starving_ = false;
      } else if (!starving_) {
        starving_ = true;
        starving_since_ = now;
      } else if (now - starving_since_ >= kStarvationGrace) {
        starving_ = false;
        buffering_ = true;
        set_state_locked(PQEL_STATE_BUFFERING, &changes);
        fraction = 0.0f;
      }
    }
    update_clock_locked();
  }
  deliver_changes(changes);
  if (fraction) post([this, f = *fraction] { hub_.buffering(f); });
  if (!changes.empty()) wake_.notify_all();
}

void Player::check_completion() {
  std::vector<uint32_t> changes;
  {
    std::lock_guard lock(mutex_);
    // Being at the end of the file is just the first condition: the decoders must have given out
    // their last frames and the clock must have passed the end of the later stream. With video up
    // to 120.00 s and audio up to 119.95 s, the medium completes at 119.98 s.
    if (state_ != PQEL_STATE_PLAYING || !eof_ || landing_pending_locked()) return;
    if (video_index_ >= 0 && !video_done_) return;
    if (audio_index_ >= 0 && !audio_done_) return;
    const double end = std::max(last_video_end_, last_audio_end_);
    if (!unpaced_ && clock_.now() < end - 0.02) return;
    set_state_locked(PQEL_STATE_COMPLETED, &changes);
  }
  deliver_changes(changes);
}

}  // namespace pqel_core
