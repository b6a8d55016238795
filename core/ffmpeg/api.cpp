// The 42 exported functions of the product's core. None lets an exception
// cross the C boundary: failures become a status, a null handle or nothing.
#include <cstring>
#include <new>

#include "log_policy.h"
#include "player.h"
#include "pqel/pqel.h"

using pqel_core::Player;

namespace {

// Runs f and returns its result converted to R, or fallback if f throws anything. Callers name R
// themselves, because a fallback such as nullptr would otherwise deduce its own type instead of
// the handle type.
template <class R, class F>
R guarded(R fallback, F&& f) {
  try {
    return f();
  } catch (...) {
    return fallback;
  }
}

// The variant for calls without a result: an exception ends here and the host gets no sign that
// the call failed.
template <class F>
void guarded_void(F&& f) {
  try {
    f();
  } catch (...) {
  }
}

// Turns the opaque C handle back into the C++ object. It makes no null test of its own, so each
// exported function tests the handle before it gets here.
Player* P(pqel_player* p) {
  return Player::from(p);
}

// FFmpeg must not call back into this library after it is unloaded.
__attribute__((destructor)) void restore_ffmpeg_logging() {
  // FFmpeg keeps a bare pointer to a function inside this library, and after unloading that
  // pointer would dangle. Running this again after pqel_global_deinit only sets the default
  // callback once more.
  pqel_core::remove_log_policy();
}

}  // namespace

extern "C" {

void pqel_global_init(void) {
  // The log policy goes in first, so that whatever FFmpeg logs during network setup already passes
  // through it.
  pqel_core::install_log_policy();
  avformat_network_init();
}

// Undoes pqel_global_init in reverse order, keeping the log policy in place until the network
// layer is down.
void pqel_global_deinit(void) {
  avformat_network_deinit();
  pqel_core::remove_log_policy();
}

void pqel_config_default(PqelConfig* config) {
  if (!config) return;
  // Zeroes the whole struct, padding included, so a field that is not named below still starts
  // from a known value.
  std::memset(config, 0, sizeof *config);
  config->thread_count = 0;
  config->limit_a = 32;
  config->limit_b = 8;
  config->start_position = 0.0;
  // In milliseconds, so 15 seconds.
  config->network_timeout_ms = 15000;
  config->core_flags = 0;
  config->user_agent = nullptr;
}

// Makes a player that the host owns and must give back through pqel_destroy. A null config, failed
// allocation and a throwing constructor all end in a null handle: the first by the test, the
// second through nothrow, the third through guarded.
pqel_player* pqel_create(const PqelConfig* config) {
  if (!config) return nullptr;
  return guarded<pqel_player*>(nullptr, [&] {
    Player* p = new (std::nothrow) Player(*config);
    return p ? p->handle() : nullptr;
  });
}

// Only passes the request on. The handle stays valid and still has to be destroyed.
void pqel_request_abort(pqel_player* player) {
  if (player) guarded_void([&] { P(player)->request_abort(); });
}

// Deletes the object as the Player type that pqel_create allocated. The handle is dead afterwards,
// so it must be passed here only once and not used by another call at the same time. Null does
// nothing.
void pqel_destroy(pqel_player* player) {
  if (!player) return;
  guarded_void([&] { delete P(player); });
}

// Shares Player::open with pqel_open_with_context, passing null for the headers. The path is not
// checked here, so a null one reaches the player.
int32_t pqel_open(pqel_player* player, const char* path) {
  if (!player) return PQEL_STATUS_INVALID_ARGUMENT;
  return guarded<int32_t>(PQEL_STATUS_OPEN_FAILED, [&] { return P(player)->open(path, nullptr); });
}

// A null context is not refused here: it becomes a null url and null headers, and Player::open
// decides which status that gives.
int32_t pqel_open_with_context(pqel_player* player, const PqelOpenContext* context) {
  if (!player) return PQEL_STATUS_INVALID_ARGUMENT;
  return guarded<int32_t>(PQEL_STATUS_OPEN_FAILED, [&] {
    return P(player)->open(context ? context->url : nullptr, context ? context->headers : nullptr);
  });
}

void pqel_play(pqel_player* player) {
  if (player) guarded_void([&] { P(player)->play(); });
}

void pqel_pause(pqel_player* player) {
  if (player) guarded_void([&] { P(player)->pause(); });
}

void pqel_stop(pqel_player* player) {
  if (player) guarded_void([&] { P(player)->stop(); });
}

// A null handle reads as an idle player. The getters below likewise answer with a neutral value,
// since they have no status to return.
uint32_t pqel_get_state(pqel_player* player) {
  return player ? P(player)->state() : PQEL_STATE_IDLE;
}

double pqel_get_current_time(pqel_player* player) {
  return player ? P(player)->current_time() : 0.0;
}

// Without a player this gives 1.0, normal speed, rather than 0, which a host could take for a
// standstill.
float pqel_get_rate(pqel_player* player) {
  return player ? P(player)->rate() : 1.0f;
}

// Pictures are pushed to the host as they become due; nothing is kept for
// the host's picture state, so these notes change nothing.
void pqel_note_video_output_presented(pqel_player*) {}

void pqel_note_video_output_invalidated(pqel_player*) {}

void pqel_note_color_semantic_consumer_resolved(pqel_player*) {}

void pqel_note_color_semantic_consumer_unresolved(pqel_player*) {}

double pqel_get_duration(pqel_player* player) {
  return player ? P(player)->duration() : 0.0;
}

// Returned by value. For a null handle the struct is zeroed, but the subtitle index is set to -1,
// because 0 could be read as a selected first track.
PqelMediaInfo pqel_get_media_info(pqel_player* player) {
  if (!player) {
    PqelMediaInfo m{};
    m.subtitle_selected_index = -1;
    return m;
  }
  return P(player)->media_info();
}

// This getter and the three after it return a struct by value, with all fields zeroed or at their
// defaults when the handle is null.
PqelCapabilityMatrix pqel_get_playback_capability_matrix(pqel_player* player) {
  return player ? P(player)->capability_matrix() : PqelCapabilityMatrix{};
}

PqelInteractionPolicy pqel_get_playback_interaction_policy(pqel_player* player) {
  return player ? P(player)->interaction_policy() : PqelInteractionPolicy{};
}

PqelRenderContract pqel_get_playback_render_contract(pqel_player* player) {
  return player ? P(player)->render_contract() : PqelRenderContract{};
}

PqelDiagnosticsSnapshot pqel_get_core_diagnostics_snapshot(pqel_player* player) {
  return player ? P(player)->diagnostics() : PqelDiagnosticsSnapshot{};
}

PqelDiscInfo pqel_get_disc_info(pqel_player*) {
  // Ordinary files only: no disc structure.
  return PqelDiscInfo{};
}

// The pointer is handed on as it came, null included.
void pqel_set_callbacks(pqel_player* player, const PqelCallbacks* callbacks) {
  if (player) P(player)->set_callbacks(callbacks);
}

// With a null player it returns before admission is touched, so the host must look at the status
// before reading that struct. An exception is reported as a state error.
int32_t pqel_admit_seek_v1(pqel_player* player, const PqelSeekRequestV1* request,
                           PqelSeekAdmissionV1* admission) {
  if (!player) return PQEL_STATUS_INVALID_ARGUMENT;
  return guarded<int32_t>(PQEL_STATUS_STATE,
                          [&] { return P(player)->admit_seek(request, admission); });
}

int32_t pqel_set_seek_landing_terminal_callback_v1(
    pqel_player* player, const PqelSeekTerminalRegistrationV1* registration) {
  if (!player) return PQEL_STATUS_INVALID_ARGUMENT;
  return P(player)->set_terminal_registration(registration);
}

// The core knows the frame rate from the medium.
void pqel_set_frame_duration(pqel_player*, double) {}

// Unlike the empty note functions above, this one has an effect: the host's value becomes the
// player's picture lead.
void pqel_note_visible_video_frontier(pqel_player* player, double seconds) {
  if (player) P(player)->set_picture_lead(seconds);
}

void pqel_set_rate(pqel_player* player, float rate) {
  if (player) P(player)->set_rate(rate);
}

// The host applies the volume when it renders; PCM leaves the core unscaled.
void pqel_set_volume(pqel_player*, float) {}

// The index is not range-checked here; the status for a bad one comes from the player.
int32_t pqel_select_audio_track(pqel_player* player, int32_t track_index) {
  if (!player) return PQEL_STATUS_INVALID_ARGUMENT;
  return guarded<int32_t>(PQEL_STATUS_STATE,
                          [&] { return P(player)->select_audio_track(track_index); });
}

int32_t pqel_select_subtitle_track(pqel_player* player, int32_t track_index) {
  if (!player) return PQEL_STATUS_INVALID_ARGUMENT;
  return guarded<int32_t>(PQEL_STATUS_STATE,
                          [&] { return P(player)->select_subtitle_track(track_index); });
}

int32_t pqel_seek_to_chapter(pqel_player* player, int32_t index) {
  if (!player) return PQEL_STATUS_INVALID_ARGUMENT;
  return guarded<int32_t>(PQEL_STATUS_STATE, [&] { return P(player)->seek_to_chapter(index); });
}

// With a null player out_track_id is left unwritten, so read it only after checking the status.
int32_t pqel_load_external_subtitle(pqel_player* player, const char* path, const char* title,
                                    const char* language, int32_t* out_track_id) {
  if (!player) return PQEL_STATUS_INVALID_ARGUMENT;
  return guarded<int32_t>(PQEL_STATUS_OPEN_FAILED, [&] {
    return P(player)->load_external_subtitle(path, title, language, out_track_id);
  });
}

int32_t pqel_select_external_subtitle(pqel_player* player, int32_t track_id) {
  if (!player) return PQEL_STATUS_INVALID_ARGUMENT;
  return guarded<int32_t>(PQEL_STATUS_STATE,
                          [&] { return P(player)->select_external_subtitle(track_id); });
}

void pqel_update_audio_clock(pqel_player* player, double seconds) {
  if (player) P(player)->update_audio_clock(seconds);
}

// Flags cross the C boundary as a byte, and any nonzero value, such as 2, counts as on.
void pqel_set_external_clock(pqel_player* player, uint8_t on) {
  if (player) P(player)->set_external_clock(on != 0);
}

void pqel_set_audio_output_active(pqel_player* player, uint8_t on) {
  if (player) P(player)->set_audio_output_active(on != 0);
}

void pqel_note_first_audible_audio_output(pqel_player*) {}

// A realign is handled as an ordinary clock update, through the same player method as
// pqel_update_audio_clock.
void pqel_note_audio_clock_realign_observed(pqel_player* player, double seconds) {
  if (player) P(player)->update_audio_clock(seconds);
}

}  // extern "C"
