// A bounded hand-over of demuxed packets from the read thread to one decoder
// thread. Besides packets it carries markers: a flush starts a new serial
// (after a seek or a jump) with what the decoder needs to know about it, and
// end-of-stream tells the decoder to drain.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "av_util.h"

namespace pqel_core {

struct FlushInfo {
  int serial = 0;
  double trim = 0;           // media seconds: output before this is dropped
  uint64_t generation = 0;   // tag for audio blocks and subtitle events
  uint64_t picture_epoch = 0;  // pictures of this serial may be shown while it is current
  ParametersPtr parameters;  // set when the decoder must be reopened (track change)
  AVRational time_base{1, 1};
  int stream_index = -1;
};

struct QueueItem {
  enum class Kind { packet, flush, end };
  Kind kind = Kind::packet;
  PacketPtr packet;
  FlushInfo flush;
};

class PacketQueue {
 public:
  // Appends a packet of the current serial.
  void put(PacketPtr packet, double duration_seconds);
  // Drops every queued item and starts a new serial with this flush.
  void flush(const FlushInfo& info);
  void put_end();
  // Waits for the next item; nullopt once aborted.
  std::optional<QueueItem> take();
  // Wakes every waiter for good.
  void abort();

  int serial();
  int packet_count();
  int64_t bytes();
  double duration();
  bool empty();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<QueueItem> items_;
  std::deque<double> durations_;
  int serial_ = 0;
  int packets_ = 0;
  int64_t bytes_ = 0;
  double duration_ = 0;
  bool aborted_ = false;
};

}  // namespace pqel_core
