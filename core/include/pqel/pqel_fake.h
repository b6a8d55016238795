/*
 * The scriptable fake playback core (CMake target pqel_fake, file
 * pqel_fake.so). It exports the 42 functions of pqel.h, so a host loads it
 * exactly like the real core (copy or link it into a test folder as
 * dodUvurirIziDaro.so), plus the control functions below, which a test reaches
 * through its own dlopen of the same file. Keeping that handle open also keeps
 * the fake's state alive while the host loads and unloads the library.
 *
 * How a test uses it:
 *   1. pqel_fake_reset(); fill a PqelFakeScript (start from
 *      pqel_fake_script_default) and pqel_fake_set_script() it. The script is
 *      copied into every instance created afterwards.
 *   2. Let the host create and drive instances. Instances are numbered 1, 2, ...
 *      in creation order since the last reset ("ordinal"); every control
 *      function takes that number. pqel_fake_instance_count() tells how many
 *      were created, pqel_fake_handle() gives an instance's handle.
 *   3. Make the core talk: pqel_fake_emit_* deliver callbacks, and seek
 *      terminals are scripted (seek_mode) or delivered by pqel_fake_finish_seek
 *      and pqel_fake_emit_terminal (also null, foreign, late or repeated ones).
 *   4. Read back what the host did: the call log (every one of the 42 calls
 *      with its arguments), per-function call counts, the configuration and
 *      open request each instance received, and the audio-clock calls.
 *
 * Threads: every instance has one thread of its own (its "core thread"); all
 * callbacks of an instance run on it, never on the test's or the host's
 * thread, except the terminals of seek_mode PQEL_FAKE_SEEK_BEFORE_RETURN,
 * which run inside pqel_admit_seek_v1. pqel_fake_emit_* wait until the
 * callback has returned (at most 10 s) unless pqel_fake_set_emit_async(n, 1)
 * was called; pqel_fake_drain() then waits for the queue. Called from inside
 * a callback of the same instance they deliver at once. pqel_destroy joins
 * the thread; no callback runs after it returns.
 *
 * Seeks: an admission moves the clock to the target; while any seek is open
 * the clock stands and auto_play produces nothing. Landing (by seek_mode or
 * pqel_fake_finish_seek) delivers a frame at the target first when
 * seek_delivers_frame is set; audio produced afterwards carries the
 * admission's generation.
 *
 * The log is kept in memory only. Unlike the real core it records texts the
 * host passes, header blocks included, so that tests can check them.
 *
 * Results: control functions return 0 on success and -1 for an unknown or
 * already destroyed instance (or a bad argument), unless stated otherwise.
 * Everything here is thread-safe.
 */
#ifndef PQEL_PQEL_FAKE_H
#define PQEL_PQEL_FAKE_H

#include "pqel/pqel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How pqel_admit_seek_v1 ends a seek. */
#define PQEL_FAKE_SEEK_AUTO 0          /* land after seek_land_delay_ms on the core thread */
#define PQEL_FAKE_SEEK_MANUAL 1        /* stay open until pqel_fake_finish_seek */
#define PQEL_FAKE_SEEK_BEFORE_RETURN 2 /* land inside pqel_admit_seek_v1 */
#define PQEL_FAKE_SEEK_DUPLICATE 3     /* land, then deliver the same terminal again */
#define PQEL_FAKE_SEEK_WRONG_TARGET 4  /* terminal whose target_us is the request's + 1 */
#define PQEL_FAKE_SEEK_NULL 5          /* a null terminal pointer, nothing else */
#define PQEL_FAKE_SEEK_INVALID 6       /* state landed with error_code 1 */
#define PQEL_FAKE_SEEK_FAIL 7          /* terminal state failed with seek_error_code */
#define PQEL_FAKE_SEEK_CANCEL 8        /* terminal state cancelled */

/* Faults written into an admission that the host must refuse. */
#define PQEL_FAKE_ADMISSION_OK 0
#define PQEL_FAKE_ADMISSION_BAD_SIZE 1        /* struct_size 63 */
#define PQEL_FAKE_ADMISSION_BAD_DISPOSITION 2 /* disposition 3 */
#define PQEL_FAKE_ADMISSION_ERROR_CODE 3      /* error_code 5 */
#define PQEL_FAKE_ADMISSION_ZERO_SEQUENCE 4   /* seek_sequence 0 */
#define PQEL_FAKE_ADMISSION_WRONG_TOLERANCE 5 /* tolerance_us echoed + 1 */
#define PQEL_FAKE_ADMISSION_ZERO_IDENTITY 6   /* transaction 0 */

typedef struct PqelFakeScript {
  /* Instance creation. */
  int32_t create_fails;        /* 1: pqel_create returns null */
  int32_t registration_status; /* result of pqel_set_seek_landing_terminal_callback_v1 */
  int32_t default_limit_a;     /* written by pqel_config_default at 0x18 (16) */
  int32_t default_limit_b;     /* ... at 0x1C (2) */

  /* Opening. */
  int32_t open_status;             /* result of pqel_open / pqel_open_with_context */
  uint32_t open_delay_ms;          /* the open call takes this long (abortable) */
  int32_t open_blocks_until_abort; /* 1: the open returns only after pqel_request_abort */
  int32_t open_abort_status;       /* result of an aborted open (PQEL_STATUS_ABORTED) */
  /* 1: the open first stalls as a read stuck in a file system would, deaf to
   * pqel_request_abort, until pqel_fake_release_stalled_opens() */
  int32_t open_stalls;
  /* States the instance takes, in order, on its core thread after a
   * successful open (default 1, 2), and after a failed one (default 7). */
  int32_t states_after_open_count;
  uint32_t states_after_open[8];
  uint32_t state_after_failed_open;
  uint32_t state_step_ms;       /* pause between those states (10) */
  int32_t emit_state_callbacks; /* 1: state changes also call on_state_changed */

  /* The synthetic medium produced while playing (auto_play). */
  int32_t auto_play;      /* 1: playing delivers frames and tone blocks, ends completed */
  int32_t clock_runs;     /* 1: the clock advances while playing */
  double duration;        /* seconds (10) */
  double fps;             /* frames per second of auto_play (25); 0 = no video */
  int32_t width;          /* 320 */
  int32_t height;         /* 240 */
  int32_t pixel_format;   /* PQEL_PIXEL_* of auto_play frames (0) */
  int32_t audio_rate;     /* Hz of auto_play tone blocks (48000); 0 = no audio */
  int32_t audio_channels; /* (2) */

  /* Seeking. */
  int32_t seek_mode;           /* PQEL_FAKE_SEEK_* */
  int32_t seek_admit_status;   /* non-zero: pqel_admit_seek_v1 refuses with it */
  int32_t admission_fault;     /* PQEL_FAKE_ADMISSION_* */
  uint32_t seek_land_delay_ms; /* AUTO and DUPLICATE: delay before landing (0) */
  int32_t seek_error_code;     /* error_code of PQEL_FAKE_SEEK_FAIL terminals (-7) */
  int32_t supersede;           /* 1: a new admission supersedes the open ones */
  int32_t seek_delivers_frame; /* 1: landing delivers a frame at the target first */

  /* Results of the track and chapter functions; 0 means "act normally":
   * select the track with that trackIndex (status 1 when there is none),
   * jump to the chapter (status 1 when out of range). */
  int32_t select_audio_status;
  int32_t select_subtitle_status;
  int32_t chapter_status;
  int32_t external_load_status;
  /* Track id written by pqel_load_external_subtitle: -1 picks 1000, 1001, ...;
   * 0 reports "loaded, not selected"; > 0 is used as given. */
  int32_t external_track_id;
  int32_t select_external_status;

  /* Records returned by the getters, as given (the defaults describe the
   * synthetic medium above: one video stream, one audio track, no subtitles,
   * no chapters; pqel_get_duration returns media_info.duration). */
  PqelMediaInfo media_info;
  PqelCapabilityMatrix capability;
  PqelInteractionPolicy policy;
  PqelRenderContract render_contract;
  PqelDiagnosticsSnapshot diagnostics; /* seek_request_pending is filled live */
  PqelDiscInfo disc_info;
} PqelFakeScript;

/* Fields of the open request kept per instance (pqel_fake_open_text). */
#define PQEL_FAKE_OPEN_PATH 0 /* pqel_open's path, or the context's url */
#define PQEL_FAKE_OPEN_LEASE_ID 1
#define PQEL_FAKE_OPEN_SOURCE_TYPE 2
#define PQEL_FAKE_OPEN_IDENTITY 3
#define PQEL_FAKE_OPEN_ACCESS_MODE 4
#define PQEL_FAKE_OPEN_HEADERS 5

/* What the host told an instance about its audio output and clock. */
typedef struct PqelFakeClockCalls {
  uint8_t external_clock; /* last pqel_set_external_clock value */
  uint8_t output_active;  /* last pqel_set_audio_output_active value */
  uint8_t reserved[6];
  double last_audio_clock; /* last pqel_update_audio_clock seconds */
  double last_realign;     /* last pqel_note_audio_clock_realign_observed seconds */
  double frame_duration;   /* last pqel_set_frame_duration seconds */
  float rate;              /* last pqel_set_rate */
  float volume;            /* last pqel_set_volume */
  int64_t audio_clock_updates;
  int64_t first_audible_notes;
  int64_t presented_notes;   /* pqel_note_video_output_presented */
  int64_t invalidated_notes; /* pqel_note_video_output_invalidated */
} PqelFakeClockCalls;

/* ---- Script and global state ------------------------------------------- */

/* Forgets the call log, counts, instance records and the script (back to the
 * defaults). Live instances keep running but are no longer addressable. */
PQEL_API void pqel_fake_reset(void);
/* Opens stalled by the script's open_stalls: how many are stalled now, and
 * letting all of them go on (pqel_fake_reset lets them go too). */
PQEL_API int32_t pqel_fake_stalled_open_count(void);
PQEL_API void pqel_fake_release_stalled_opens(void);
PQEL_API void pqel_fake_script_default(PqelFakeScript* script);
/* The script for instances created from now on. */
PQEL_API void pqel_fake_set_script(const PqelFakeScript* script);
/* Reads or replaces the script of a live instance (media info, statuses and
 * seek behaviour take effect at once). */
PQEL_API int32_t pqel_fake_get_instance_script(int32_t ordinal, PqelFakeScript* out);
PQEL_API int32_t pqel_fake_set_instance_script(int32_t ordinal, const PqelFakeScript* script);

/* Instances created since the last reset, and those not yet destroyed. */
PQEL_API int32_t pqel_fake_instance_count(void);
PQEL_API int32_t pqel_fake_live_count(void);
/* The handle of a live instance, or null. */
PQEL_API pqel_player* pqel_fake_handle(int32_t ordinal);
/* 1 when the instance was destroyed, 0 when live, -1 when unknown. */
PQEL_API int32_t pqel_fake_destroyed(int32_t ordinal);

/* ---- What the host did ------------------------------------------------- */

/* Calls of one of the 42 functions (by name, e.g. "pqel_global_init") since
 * the last reset, over all instances. */
PQEL_API int64_t pqel_fake_call_count(const char* function_name);
/* The call log, oldest first, at most 100,000 entries (older ones dropped).
 * An entry is "<ordinal> <function>[ <name>=<value>...]", ordinal 0 for the
 * calls without an instance, texts as given with CR and LF written as \r, \n,
 * numbers in their shortest exact form. pqel_fake_log_entry copies entry i
 * NUL-terminated into buf and returns its full length (-1 when out of range);
 * pqel_fake_log_text does the same for all entries joined by "\n". */
PQEL_API int32_t pqel_fake_log_size(void);
PQEL_API int32_t pqel_fake_log_entry(int32_t index, char* buf, int32_t capacity);
PQEL_API int64_t pqel_fake_log_text(char* buf, int64_t capacity);
/* The configuration record the instance was created with and a copy of its
 * user agent (NUL-terminated, truncated to capacity). */
PQEL_API int32_t pqel_fake_config(int32_t ordinal, PqelConfig* out, char* user_agent,
                                  int32_t capacity);
/* A text of the open request (PQEL_FAKE_OPEN_*): returns its full length, -1
 * when the instance is unknown or nothing was opened, -2 when the field was a
 * null pointer. */
PQEL_API int32_t pqel_fake_open_text(int32_t ordinal, int32_t field, char* buf, int32_t capacity);
/* lease_time_ms of the open context; 0 for pqel_open. */
PQEL_API uint64_t pqel_fake_open_lease_time(int32_t ordinal);
PQEL_API int32_t pqel_fake_clock_calls(int32_t ordinal, PqelFakeClockCalls* out);

/* ---- Making the core talk ---------------------------------------------- */

/* 1: emit functions return at once and callbacks run later, in order. */
PQEL_API int32_t pqel_fake_set_emit_async(int32_t ordinal, int32_t on);
/* Waits until every queued callback ran; 0, or 1 after timeout_ms. */
PQEL_API int32_t pqel_fake_drain(int32_t ordinal, int32_t timeout_ms);

/* Changes the state pqel_get_state reports and calls on_state_changed. */
PQEL_API int32_t pqel_fake_emit_state(int32_t ordinal, uint32_t state);
/* Sets the position pqel_get_current_time reports. */
PQEL_API int32_t pqel_fake_set_time(int32_t ordinal, double seconds);
/* Delivers the frame as given; its planes must stay valid until the call
 * returns (emit waits, also in async mode, until the planes are copied). The
 * fake copies height * |linesize| bytes per plane (half the rows for planes 1
 * to 3 of 4:2:0 codes). */
PQEL_API int32_t pqel_fake_emit_frame(int32_t ordinal, const PqelVideoFrame* frame);
/* Delivers a generated picture of a layout the host converts (codes 0, 12,
 * 23-28, 61, 62, 70, 71, 158, 159, 167-170); any other code gets one plane of
 * width * 4 bytes a row. Every stored sample of plane k at column byte x, row
 * y is (seed + 3x + 5y + 7k) & 0xFF; 2-byte samples hold that value as their
 * 10-bit value (low bits for 61/62/70/71, high bits for the others). Rows are
 * padded to a multiple of 32 bytes. */
PQEL_API int32_t pqel_fake_emit_test_frame(int32_t ordinal, int32_t width, int32_t height,
                                           int32_t format, double pts, int32_t color_range,
                                           uint32_t seed);
PQEL_API int32_t pqel_fake_emit_audio(int32_t ordinal, const PqelAudioBlock* block);
/* A block of a 440 Hz sine (amplitude 8192) in every channel. A generation
 * of UINT64_MAX means the generation of the last admitted seek. */
PQEL_API int32_t pqel_fake_emit_tone(int32_t ordinal, int32_t sample_rate, int32_t channels,
                                     int32_t frames, double pts, uint64_t generation);
PQEL_API int32_t pqel_fake_emit_buffering(int32_t ordinal, float fraction);
PQEL_API int32_t pqel_fake_emit_preparation(int32_t ordinal, uint32_t stage, float fraction);
/* text may be null. */
PQEL_API int32_t pqel_fake_emit_error(int32_t ordinal, int32_t code, const char* text);
/* The text and bitmap are copied. */
PQEL_API int32_t pqel_fake_emit_subtitle(int32_t ordinal, const PqelSubtitleEvent* event);
/* message may be null; entries and their keys are copied. */
PQEL_API int32_t pqel_fake_emit_transfer(int32_t ordinal, const char* message,
                                         const PqelTransferEntry* entries, int32_t count);
PQEL_API int32_t pqel_fake_emit_notify(int32_t ordinal, uint64_t value);
PQEL_API int32_t pqel_fake_emit_dv_lane(int32_t ordinal, uint64_t action, const char* reason);
/* Delivers this terminal as given (null allowed): foreign, repeated or late
 * ones. It does not close any open seek. */
PQEL_API int32_t pqel_fake_emit_terminal(int32_t ordinal, const PqelSeekTerminalV1* terminal);

/* ---- Seeks ------------------------------------------------------------- */

/* Seeks admitted and not yet ended, oldest first. */
PQEL_API int32_t pqel_fake_open_seek_count(int32_t ordinal);
PQEL_API int32_t pqel_fake_open_seek(int32_t ordinal, int32_t index, PqelSeekAdmissionV1* out);
/* The last admission the instance handed out (also ended ones). */
PQEL_API int32_t pqel_fake_last_admission(int32_t ordinal, PqelSeekAdmissionV1* out);
/* Ends an open seek (seek_sequence 0: the oldest) with a well-formed
 * terminal of that state and error code; a landed seek moves the clock to its
 * target. Returns -1 when no such seek is open. */
PQEL_API int32_t pqel_fake_finish_seek(int32_t ordinal, int64_t seek_sequence, int32_t state,
                                       int32_t error_code);

#ifdef __cplusplus
}
#endif

#endif /* PQEL_PQEL_FAKE_H */
