/* A core library that does nothing, for the loader's tests. Built twice:
 * complete, and without pqel_note_visible_video_frontier (STUB_OMIT_FRONTIER). */
#include "pqel/pqel.h"

/* Only the address matters: it gives pqel_create a non-null handle. No function here reads or
   writes through it. */
static int stub_instance;

void pqel_global_init(void) {}
void pqel_global_deinit(void) {}
/* Writes nothing, so the caller's struct keeps whatever it held before the call. */
void pqel_config_default(PqelConfig* config) {
  (void)config;
}
pqel_player* pqel_create(const PqelConfig* config) {
  (void)config;
  /* Every call returns the same handle, so two players made from this library cannot be told
     apart. */
  return (pqel_player*)&stub_instance;
}
void pqel_request_abort(pqel_player* p) {
  (void)p;
}
/* The handle points to static storage, so there is nothing to free and repeated calls do no harm. */
void pqel_destroy(pqel_player* p) {
  (void)p;
}
/* Both ways of opening fail on any input, so a caller gets a player but never an opened medium. */
int32_t pqel_open(pqel_player* p, const char* path) {
  (void)p;
  (void)path;
  return PQEL_STATUS_OPEN_FAILED;
}
int32_t pqel_open_with_context(pqel_player* p, const PqelOpenContext* c) {
  (void)p;
  (void)c;
  return PQEL_STATUS_OPEN_FAILED;
}
void pqel_play(pqel_player* p) {
  (void)p;
}
void pqel_pause(pqel_player* p) {
  (void)p;
}
void pqel_stop(pqel_player* p) {
  (void)p;
}
uint32_t pqel_get_state(pqel_player* p) {
  (void)p;
  return 0;
}
double pqel_get_current_time(pqel_player* p) {
  (void)p;
  return 0;
}
/* Always 1, whatever pqel_set_rate was given, since that call stores nothing. */
float pqel_get_rate(pqel_player* p) {
  (void)p;
  return 1;
}
void pqel_note_video_output_presented(pqel_player* p) {
  (void)p;
}
void pqel_note_video_output_invalidated(pqel_player* p) {
  (void)p;
}
void pqel_note_color_semantic_consumer_resolved(pqel_player* p) {
  (void)p;
}
void pqel_note_color_semantic_consumer_unresolved(pqel_player* p) {
  (void)p;
}
double pqel_get_duration(pqel_player* p) {
  (void)p;
  return 0;
}
/* {0} zeroes every member, so the record returned by value has track and chapter counts of 0. The
   four getters below work in the same way. */
PqelMediaInfo pqel_get_media_info(pqel_player* p) {
  PqelMediaInfo info = {0};
  (void)p;
  return info;
}
PqelCapabilityMatrix pqel_get_playback_capability_matrix(pqel_player* p) {
  PqelCapabilityMatrix m = {0};
  (void)p;
  return m;
}
PqelInteractionPolicy pqel_get_playback_interaction_policy(pqel_player* p) {
  PqelInteractionPolicy policy = {0};
  (void)p;
  return policy;
}
PqelRenderContract pqel_get_playback_render_contract(pqel_player* p) {
  PqelRenderContract r = {0};
  (void)p;
  return r;
}
PqelDiagnosticsSnapshot pqel_get_core_diagnostics_snapshot(pqel_player* p) {
  PqelDiagnosticsSnapshot d = {0};
  (void)p;
  return d;
}
PqelDiscInfo pqel_get_disc_info(pqel_player* p) {
  PqelDiscInfo d = {0};
  (void)p;
  return d;
}
/* The callbacks are not kept, so no event ever reaches the host from this library. */
void pqel_set_callbacks(pqel_player* p, const PqelCallbacks* c) {
  (void)p;
  (void)c;
}
/* The admission record is left unwritten; a caller has only the returned status to go by. */
int32_t pqel_admit_seek_v1(pqel_player* p, const PqelSeekRequestV1* r, PqelSeekAdmissionV1* a) {
  (void)p;
  (void)r;
  (void)a;
  return PQEL_STATUS_UNSUPPORTED;
}
/* Returns 0 although the registration is dropped, so its callback is never called. */
int32_t pqel_set_seek_landing_terminal_callback_v1(pqel_player* p,
                                                   const PqelSeekTerminalRegistrationV1* r) {
  (void)p;
  (void)r;
  return 0;
}
void pqel_set_frame_duration(pqel_player* p, double s) {
  (void)p;
  (void)s;
}
#ifndef STUB_OMIT_FRONTIER
/* The one symbol that depends on the build: with STUB_OMIT_FRONTIER defined it does not exist and
   looking it up fails, while all the others are still found. */
void pqel_note_visible_video_frontier(pqel_player* p, double s) {
  (void)p;
  (void)s;
}
#endif
void pqel_set_rate(pqel_player* p, float r) {
  (void)p;
  (void)r;
}
void pqel_set_volume(pqel_player* p, float v) {
  (void)p;
  (void)v;
}
/* Returns 0 for any index, even a negative one; the selection and chapter calls below do no range
   check either. */
int32_t pqel_select_audio_track(pqel_player* p, int32_t i) {
  (void)p;
  (void)i;
  return 0;
}
int32_t pqel_select_subtitle_track(pqel_player* p, int32_t i) {
  (void)p;
  (void)i;
  return 0;
}
int32_t pqel_seek_to_chapter(pqel_player* p, int32_t i) {
  (void)p;
  (void)i;
  return 0;
}
/* Returns 0 but leaves *id unwritten, so the caller sees whatever value it put there beforehand. */
int32_t pqel_load_external_subtitle(pqel_player* p, const char* path, const char* title,
                                    const char* language, int32_t* id) {
  (void)p;
  (void)path;
  (void)title;
  (void)language;
  (void)id;
  return 0;
}
int32_t pqel_select_external_subtitle(pqel_player* p, int32_t id) {
  (void)p;
  (void)id;
  return 0;
}
void pqel_update_audio_clock(pqel_player* p, double s) {
  (void)p;
  (void)s;
}
void pqel_set_external_clock(pqel_player* p, uint8_t on) {
  (void)p;
  (void)on;
}
void pqel_set_audio_output_active(pqel_player* p, uint8_t on) {
  (void)p;
  (void)on;
}
void pqel_note_first_audible_audio_output(pqel_player* p) {
  (void)p;
}
void pqel_note_audio_clock_realign_observed(pqel_player* p, double s) {
  (void)p;
  (void)s;
}
