/*
 * Passes packets and markers between threads under a single mutex, with a condition variable that
 * wakes take(). The packet, byte and duration totals cover packets alone, so a queue holding just
 * a marker counts as empty() while take() still returns that marker at once. flush() throws away
 * what is queued and leaves its own marker as the first item. After abort(), put() drops its
 * packet and take() returns nothing, even if items are left.
 */
#include "packet_queue.h"

namespace pqel_core {

void PacketQueue::put(PacketPtr packet, double duration_seconds) {
  {
    std::lock_guard lock(mutex_);
    if (aborted_) return;
    bytes_ += packet->size;
    ++packets_;
    duration_ += duration_seconds;
    durations_.push_back(duration_seconds);
    QueueItem item;
    item.packet = std::move(packet);
    items_.push_back(std::move(item));
  }
  cv_.notify_all();
}

void PacketQueue::flush(const FlushInfo& info) {
  {
    std::lock_guard lock(mutex_);
    items_.clear();
    durations_.clear();
    packets_ = 0;
    bytes_ = 0;
    duration_ = 0;
    serial_ = info.serial;
    QueueItem item;
    item.kind = QueueItem::Kind::flush;
    item.flush = info;
    items_.push_back(std::move(item));
  }
  cv_.notify_all();
}

void PacketQueue::put_end() {
  {
    std::lock_guard lock(mutex_);
    QueueItem item;
    item.kind = QueueItem::Kind::end;
    items_.push_back(std::move(item));
  }
  cv_.notify_all();
}

std::optional<QueueItem> PacketQueue::take() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return aborted_ || !items_.empty(); });
  if (aborted_) return std::nullopt;
  QueueItem item = std::move(items_.front());
  items_.pop_front();
  if (item.kind == QueueItem::Kind::packet) {
    bytes_ -= item.packet->size;
    --packets_;
    duration_ -= durations_.front();
    durations_.pop_front();
    // Adding and subtracting fractional seconds leaves small rounding remainders; a queue without
    // packets starts again from exactly zero.
    if (packets_ == 0) duration_ = 0;
  }
  return item;
}

void PacketQueue::abort() {
  {
    std::lock_guard lock(mutex_);
    aborted_ = true;
  }
  cv_.notify_all();
}

int PacketQueue::serial() {
  std::lock_guard lock(mutex_);
  return serial_;
}

int PacketQueue::packet_count() {
  std::lock_guard lock(mutex_);
  return packets_;
}

int64_t PacketQueue::bytes() {
  std::lock_guard lock(mutex_);
  return bytes_;
}

double PacketQueue::duration() {
  std::lock_guard lock(mutex_);
  return duration_;
}

bool PacketQueue::empty() {
  std::lock_guard lock(mutex_);
  return packets_ == 0;
}

}  // namespace pqel_core
