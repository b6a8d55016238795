// The host's callback table and seek-terminal registration of one core
// instance, and the only way a core thread calls into the host: a snapshot of
// the table is taken under a short lock and the callback runs with no lock of
// the core held. close() waits for callbacks in flight and refuses new ones.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "pqel/pqel.h"

namespace pqel {

class CallbackHub {
 public:
  explicit CallbackHub(pqel_player* owner) : owner_(owner) {}
  CallbackHub(const CallbackHub&) = delete;
  CallbackHub& operator=(const CallbackHub&) = delete;

  // A null table clears every slot. Returns once no callback of the previous
  // table is running (unless called from inside one of this hub's callbacks).
  void set_callbacks(const PqelCallbacks* table);
  // 0 on success, PQEL_STATUS_INVALID_ARGUMENT for a record of another size
  // or version. A null callback in a valid record turns terminals off.
  int32_t set_terminal_registration(const PqelSeekTerminalRegistrationV1* registration);
  // After close() no callback starts; it returns when the running ones ended.
  void close();

  void state(int32_t state);
  void video_frame(const PqelVideoFrame& frame);
  void audio_block(const PqelAudioBlock& block);
  void buffering(float fraction);
  void preparation(uint32_t stage, float fraction);
  void error(int32_t code, const char* text);
  void subtitle(const PqelSubtitleEvent& event);
  void transfer(const char* message, const PqelTransferEntry* entries, int32_t count);
  void notify(uint64_t value);
  void dv_lane_action(uint64_t action, const char* reason);
  // Passes the pointer through unchanged (null included) so that tests of the
  // host can deliver faulty terminals.
  void terminal(const PqelSeekTerminalV1* terminal);

  bool has_video_callback();

 private:
  struct Entry {
    PqelCallbacks table;
    PqelSeekTerminalRegistrationV1 registration;
  };
  bool enter(Entry& out);
  void leave();
  bool inside_callback() const;

  pqel_player* owner_;
  std::mutex mutex_;
  std::condition_variable idle_;
  PqelCallbacks table_{};
  PqelSeekTerminalRegistrationV1 registration_{};
  int active_ = 0;
  bool closed_ = false;
};

}  // namespace pqel
