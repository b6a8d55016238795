/*
 * Delivers core events to the host while no hub lock is held. Each event method calls enter(),
 * which copies both tables and counts the call in active_, then runs the callback from that copy
 * if its slot is set, and ends with leave(). Replacing a table or closing waits on idle_ until
 * only the calls nested on the waiting thread remain, which t_inside tracks per thread. enter()
 * and leave() must stay paired, or those waits never end.
 */
#include "callback_hub.h"

#include <algorithm>
#include <vector>

namespace pqel {
namespace {

// Hubs whose callbacks the current thread is running, innermost last.
thread_local std::vector<const CallbackHub*> t_inside;

}  // namespace

bool CallbackHub::inside_callback() const {
  return std::find(t_inside.begin(), t_inside.end(), this) != t_inside.end();
}

void CallbackHub::set_callbacks(const PqelCallbacks* table) {
  std::unique_lock lock(mutex_);
  table_ = table ? *table : PqelCallbacks{};
  // A callback that replaces the table must not wait for itself.
  const int own = static_cast<int>(std::count(t_inside.begin(), t_inside.end(), this));
  // If this thread is nested twice in the hub, own is 2 and the wait ends once active_ has dropped
  // to 2, when callbacks on other threads are done.
  idle_.wait(lock, [&] { return active_ <= own; });
}

int32_t CallbackHub::set_terminal_registration(const PqelSeekTerminalRegistrationV1* registration) {
  if (!registration || registration->struct_size != sizeof(PqelSeekTerminalRegistrationV1) ||
      registration->abi_major != PQEL_ABI_MAJOR || registration->abi_minor != PQEL_ABI_MINOR) {
    return PQEL_STATUS_INVALID_ARGUMENT;
  }
  std::unique_lock lock(mutex_);
  // A rejected record returns above, so the earlier registration stays in force.
  registration_ = *registration;
  const int own = static_cast<int>(std::count(t_inside.begin(), t_inside.end(), this));
  idle_.wait(lock, [&] { return active_ <= own; });
  return PQEL_STATUS_OK;
}

void CallbackHub::close() {
  std::unique_lock lock(mutex_);
  // Set before the wait, so enter() refuses newcomers and active_ can only fall from here.
  closed_ = true;
  const int own = static_cast<int>(std::count(t_inside.begin(), t_inside.end(), this));
  idle_.wait(lock, [&] { return active_ <= own; });
}

bool CallbackHub::enter(Entry& out) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  // The copy keeps function and user_data from the same table, even if another thread replaces it
  // before the callback runs.
  out.table = table_;
  out.registration = registration_;
  ++active_;
  t_inside.push_back(this);
  return true;
}

void CallbackHub::leave() {
  auto it = std::find(t_inside.rbegin(), t_inside.rend(), this);
  // Removes the innermost entry of this hub. A reverse iterator's base() points one element past
  // it, so stepping on first gives the element itself: in [H, K, H] the last H goes.
  if (it != t_inside.rend()) t_inside.erase(std::next(it).base());
  std::lock_guard lock(mutex_);
  --active_;
  // Wakes all waiters, since each may wait for a different count.
  idle_.notify_all();
}

bool CallbackHub::has_video_callback() {
  std::lock_guard lock(mutex_);
  return !closed_ && table_.on_video_frame != nullptr;
}

void CallbackHub::state(int32_t value) {
  Entry e;
  if (!enter(e)) return;
  if (e.table.on_state_changed) e.table.on_state_changed(owner_, value, e.table.user_data);
  leave();
}

void CallbackHub::video_frame(const PqelVideoFrame& frame) {
  Entry e;
  if (!enter(e)) return;
  if (e.table.on_video_frame) e.table.on_video_frame(owner_, &frame, e.table.user_data);
  leave();
}

void CallbackHub::audio_block(const PqelAudioBlock& block) {
  Entry e;
  if (!enter(e)) return;
  if (e.table.on_audio_block) e.table.on_audio_block(owner_, &block, e.table.user_data);
  leave();
}

void CallbackHub::buffering(float fraction) {
  Entry e;
  if (!enter(e)) return;
  if (e.table.on_buffering) e.table.on_buffering(owner_, fraction, e.table.user_data);
  leave();
}

void CallbackHub::preparation(uint32_t stage, float fraction) {
  Entry e;
  if (!enter(e)) return;
  if (e.table.on_preparation) e.table.on_preparation(owner_, stage, fraction, e.table.user_data);
  leave();
}

void CallbackHub::error(int32_t code, const char* text) {
  Entry e;
  if (!enter(e)) return;
  if (e.table.on_error) e.table.on_error(owner_, code, text, e.table.user_data);
  leave();
}

void CallbackHub::subtitle(const PqelSubtitleEvent& event) {
  Entry e;
  if (!enter(e)) return;
  if (e.table.on_subtitle) e.table.on_subtitle(owner_, &event, e.table.user_data);
  leave();
}

void CallbackHub::transfer(const char* message, const PqelTransferEntry* entries, int32_t count) {
  Entry e;
  if (!enter(e)) return;
  if (e.table.on_transfer) e.table.on_transfer(owner_, message, entries, count, e.table.user_data);
  leave();
}

void CallbackHub::notify(uint64_t value) {
  Entry e;
  if (!enter(e)) return;
  if (e.table.on_notify) e.table.on_notify(owner_, value, e.table.user_data);
  leave();
}

void CallbackHub::dv_lane_action(uint64_t action, const char* reason) {
  Entry e;
  if (!enter(e)) return;
  if (e.table.on_dv_lane_action) {
    e.table.on_dv_lane_action(owner_, action, reason, e.table.user_data);
  }
  leave();
}

// Reads the separate terminal registration, not the callback table, so set_callbacks() doesn't
// affect terminals.
void CallbackHub::terminal(const PqelSeekTerminalV1* terminal) {
  Entry e;
  if (!enter(e)) return;
  if (e.registration.on_terminal) {
    e.registration.on_terminal(owner_, terminal, e.registration.user);
  }
  leave();
}

}  // namespace pqel
