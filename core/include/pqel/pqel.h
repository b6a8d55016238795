/*
 * The playback core's C interface: the records that cross it and the 42
 * functions a core library exports. The product's core (dodUvurirIziDaro.so),
 * the scriptable fake core and the host all compile against this one header,
 * so that records returned by value have the same size on both sides.
 *
 * Conventions:
 * - Little-endian C layouts at fixed offsets with natural alignment; every
 *   record's size and member offsets are checked below at compile time.
 * - Versioned records start with a u32 size and two u16 versions of 1; a side
 *   that receives one with another size or version refuses it.
 * - Texts are NUL-terminated UTF-8. Pointers handed to a function are valid
 *   only during the call: the core copies what it keeps.
 * - Status results are int32_t, 0 for success (PQEL_STATUS_* below).
 * - Every function is thread-safe and may be called from inside a callback,
 *   except pqel_destroy, which joins the core's threads and must not be called
 *   from a callback of the same instance.
 */
#ifndef PQEL_PQEL_H
#define PQEL_PQEL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define PQEL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define PQEL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if defined(PQEL_BUILD_LIBRARY)
#define PQEL_API __attribute__((visibility("default")))
#else
#define PQEL_API
#endif

/* Opaque instance handle, non-null when pqel_create succeeds. */
typedef struct pqel_player pqel_player;

/* ---- Status codes ------------------------------------------------------ */

#define PQEL_STATUS_OK 0
#define PQEL_STATUS_INVALID_ARGUMENT 1 /* null, malformed or refused argument */
#define PQEL_STATUS_OPEN_FAILED 2      /* file missing or unreadable, not a medium */
#define PQEL_STATUS_NO_STREAM 3        /* no playable audio or video stream */
#define PQEL_STATUS_DECODER 4          /* no decoder, or decoding failed throughout */
#define PQEL_STATUS_UNSUPPORTED 5      /* URL scheme, seeking or track change not possible */
#define PQEL_STATUS_STATE 6            /* wrong state: already opened, nothing opened */
#define PQEL_STATUS_ABORTED 9          /* pqel_request_abort ended the call */
#define PQEL_STATUS_NETWORK (-7)       /* network I/O failure, HTTP error status, time-out */
#define PQEL_STATUS_PREMATURE_EOF (-8) /* network data ended before the medium's end */

/* ---- Playback states (pqel_get_state, state callback) ------------------ */

#define PQEL_STATE_IDLE 0
#define PQEL_STATE_PREPARING 1
#define PQEL_STATE_READY 2
#define PQEL_STATE_PLAYING 3
#define PQEL_STATE_PAUSED 4
#define PQEL_STATE_BUFFERING 5
#define PQEL_STATE_COMPLETED 6
#define PQEL_STATE_ERROR 7

/* ---- Frame pixel formats the core delivers (FFmpeg 5.1 numbering) ------ */

#define PQEL_PIXEL_YUV420P 0   /* Y, U, V planes, limited range */
#define PQEL_PIXEL_YUVJ420P 12 /* as 0, full range */
#define PQEL_PIXEL_NV12 23
#define PQEL_PIXEL_NV21 24
#define PQEL_PIXEL_ARGB 25
#define PQEL_PIXEL_RGBA 26
#define PQEL_PIXEL_ABGR 27
#define PQEL_PIXEL_BGRA 28
/* 10-bit 4:2:0, two bytes a sample (the host converts these as well). The
 * planar codes are FFmpeg 5.1's; the semi-planar ones are the host's own
 * numbers (FFmpeg 5.1 calls P010LE 159 and P010BE 160). */
#define PQEL_PIXEL_YUV420P10BE 61 /* Y, U, V planes, value in the low 10 bits */
#define PQEL_PIXEL_YUV420P10LE 62
#define PQEL_PIXEL_P010LE 158 /* Y plane, then U V pairs, value in the high 10 bits */
#define PQEL_PIXEL_P010BE 159

#define PQEL_MAX_PICTURE_LEAD 0.25 /* seconds, see pqel_note_visible_video_frontier */

#define PQEL_COLOR_RANGE_LIMITED 1
#define PQEL_COLOR_RANGE_FULL 2

#define PQEL_SAMPLE_S16 1 /* the only audio sample format: signed 16-bit LE interleaved */

/* ---- Seek terminal states ---------------------------------------------- */

#define PQEL_SEEK_LANDED 1
#define PQEL_SEEK_FAILED 2
#define PQEL_SEEK_SUPERSEDED 3
#define PQEL_SEEK_CANCELLED 4

/* error_code of terminals that did not land: superseded and cancelled seeks
 * carry their state number; failed seeks carry a PQEL_STATUS_* code. */
#define PQEL_SEEK_ERROR_SUPERSEDED 3
#define PQEL_SEEK_ERROR_CANCELLED 4

#define PQEL_ABI_MAJOR 1
#define PQEL_ABI_MINOR 1

/* ---- Configuration record (pqel_config_default, pqel_create) ----------- */

/* Bits of PqelConfig.core_flags. */
#define PQEL_CORE_FLAG_UNPACED 0x1u /* deliver frames and audio as fast as decoded */

typedef struct PqelConfig {
  uint8_t hardware_acceleration; /* 0x00 host: setting AND native-video flag */
  uint8_t flag_01;               /* 0x01 host writes 1 */
  uint8_t reserved_02[2];
  uint32_t thread_count; /* 0x04 decoder threads; 0 lets the core choose */
  uint8_t reserved_08[8];
  uint64_t value_10;     /* 0x10 host writes 0 */
  int32_t limit_a;       /* 0x18 read-ahead budget in MiB */
  int32_t limit_b;       /* 0x1C read-ahead target in seconds */
  double start_position; /* 0x20 seconds, finite, >= 0 */
  /* 0x28..0x4B are the core's own; the host leaves them as
   * pqel_config_default filled them. */
  uint32_t network_timeout_ms; /* 0x28 network read/connect time-out */
  uint32_t core_flags;         /* 0x2C PQEL_CORE_FLAG_* */
  uint8_t reserved_30[0x1C];
  uint8_t flag_4c; /* 0x4C host writes 1 */
  uint8_t reserved_4d[0x0B];
  const char* user_agent; /* 0x58 copied by pqel_create */
  uint8_t reserved_60[0x11];
  uint8_t native_video; /* 0x71 host: the window's native-video flag */
  uint8_t reserved_72[6];
} PqelConfig;

/* ---- Records handed to the host's callbacks ---------------------------- */

typedef struct PqelVideoFrame {
  uint8_t* data[4];    /* 0  plane pointers, plane 0 first */
  int32_t linesize[4]; /* 32 signed row strides in bytes */
  int32_t width;       /* 48 */
  int32_t height;      /* 52 */
  int32_t format;      /* 56 PQEL_PIXEL_* */
  int32_t reserved_60;
  double pts;   /* 64 media time in seconds */
  void* opaque; /* 72 hardware picture handle; null for software frames */
  uint8_t reserved_80[12];
  int32_t color_range; /* 92 PQEL_COLOR_RANGE_* */
} PqelVideoFrame;

typedef struct PqelAudioBlock {
  const uint8_t* data;   /* 0  interleaved samples */
  int32_t byte_length;   /* 8  multiple of 2 * channels */
  int32_t sample_rate;   /* 12 Hz */
  int32_t channels;      /* 16 1..8 */
  int32_t sample_format; /* 20 PQEL_SAMPLE_S16 */
  double pts;            /* 24 media time of the first sample */
  uint64_t frame_count;  /* 32 frames in the block (not read by the host) */
  uint64_t generation;   /* 40 generation of the last admitted seek, 0 before any */
} PqelAudioBlock;

typedef struct PqelSubtitleEvent {
  double start_pts;    /* 0  seconds */
  double end_pts;      /* 8  <= start_pts means open-ended */
  const char* text;    /* 16 UTF-8 or null */
  int32_t track_index; /* 24 trackIndex of the subtitle track */
  int32_t reserved_28;
  int64_t seek_generation; /* 32 */
  const uint8_t* bitmap;   /* 40 RGBA rows without padding, or null */
  int32_t bitmap_width;    /* 48 */
  int32_t bitmap_height;   /* 52 */
  int32_t bitmap_x;        /* 56 position on the video */
  int32_t bitmap_y;        /* 60 */
  int32_t video_width;     /* 64 size the position refers to */
  int32_t video_height;    /* 68 */
} PqelSubtitleEvent;

#define PQEL_TRANSFER_KIND_INTEGER 1u

typedef struct PqelTransferEntry {
  const char* key; /* 0 never null */
  uint32_t kind;   /* 8 PQEL_TRANSFER_KIND_INTEGER */
  uint32_t reserved_12;
  int64_t value; /* 16 */
  uint8_t reserved_24[24];
} PqelTransferEntry;

/* ---- Seek records ------------------------------------------------------ */

typedef struct PqelSeekRequestV1 {
  uint32_t struct_size; /* 24 */
  uint16_t abi_major;   /* 1 */
  uint16_t abi_minor;   /* 1 */
  int64_t target_us;    /* 8 */
  int64_t tolerance_us; /* 16 */
} PqelSeekRequestV1;

typedef struct PqelSeekAdmissionV1 {
  uint32_t struct_size; /* 64 */
  uint16_t abi_major;
  uint16_t abi_minor;
  uint32_t disposition;  /* 8  1 or 2 */
  uint32_t error_code;   /* 12 0 */
  uint64_t transaction;  /* 16 */
  uint64_t operation;    /* 24 */
  uint64_t generation;   /* 32 audio blocks of this seek carry it */
  int64_t seek_sequence; /* 40 > 0 */
  int64_t target_us;     /* 48 echo of the request */
  int64_t tolerance_us;  /* 56 echo of the request */
} PqelSeekAdmissionV1;

typedef struct PqelSeekTerminalV1 {
  uint32_t struct_size; /* 56 */
  uint16_t abi_major;
  uint16_t abi_minor;
  uint64_t transaction;   /* 8  the admission's identity ... */
  uint64_t operation;     /* 16 */
  uint64_t generation;    /* 24 */
  int64_t seek_sequence;  /* 32 */
  int64_t target_us;      /* 40 the admission's target */
  int32_t error_code;     /* 48 0 exactly when terminal_state is PQEL_SEEK_LANDED */
  int32_t terminal_state; /* 52 PQEL_SEEK_* */
} PqelSeekTerminalV1;

/* ---- Host callback table (pqel_set_callbacks) -------------------------- */

typedef void (*pqel_state_cb)(pqel_player* core, int32_t state, void* user);
typedef void (*pqel_video_frame_cb)(pqel_player* core, const PqelVideoFrame* frame, void* user);
typedef void (*pqel_audio_block_cb)(pqel_player* core, const PqelAudioBlock* block, void* user);
typedef void (*pqel_noop_cb)(void);
typedef void (*pqel_buffering_cb)(pqel_player* core, float fraction, void* user);
typedef void (*pqel_preparation_cb)(pqel_player* core, uint32_t stage, float fraction, void* user);
typedef void (*pqel_error_cb)(pqel_player* core, int32_t code, const char* text, void* user);
typedef void (*pqel_subtitle_cb)(pqel_player* core, const PqelSubtitleEvent* event, void* user);
typedef void (*pqel_transfer_cb)(pqel_player* core, const char* message,
                                 const PqelTransferEntry* entries, int32_t count, void* user);
typedef void (*pqel_notify_cb)(pqel_player* core, uint64_t value, void* user);
typedef void (*pqel_dv_lane_cb)(pqel_player* core, uint64_t action, const char* reason, void* user);
typedef void (*pqel_seek_terminal_cb)(pqel_player* core, const PqelSeekTerminalV1* terminal,
                                      void* user);

/* Preparation stages reported through on_preparation. */
#define PQEL_PREPARE_OPENING 1u
#define PQEL_PREPARE_PROBING 2u
#define PQEL_PREPARE_BUFFERING 3u
#define PQEL_PREPARE_DONE 4u

/* Fourteen pointer slots. Slots 3, 7 and 9 are never called by a core. */
typedef struct PqelCallbacks {
  pqel_state_cb on_state_changed;     /* 0 */
  pqel_video_frame_cb on_video_frame; /* 1 */
  pqel_audio_block_cb on_audio_block; /* 2 */
  pqel_noop_cb slot3_noop;            /* 3 */
  pqel_buffering_cb on_buffering;     /* 4 */
  pqel_preparation_cb on_preparation; /* 5 */
  pqel_error_cb on_error;             /* 6 */
  void* slot7_null;                   /* 7 */
  pqel_subtitle_cb on_subtitle;       /* 8 */
  void* slot9_null;                   /* 9 */
  pqel_transfer_cb on_transfer;       /* 10 */
  void* user_data;                    /* 11 passed last to every callback */
  pqel_notify_cb on_notify;           /* 12 */
  pqel_dv_lane_cb on_dv_lane_action;  /* 13 */
} PqelCallbacks;

typedef struct PqelSeekTerminalRegistrationV1 {
  uint32_t struct_size; /* 24 */
  uint16_t abi_major;
  uint16_t abi_minor;
  pqel_seek_terminal_cb on_terminal; /* 8 */
  void* user;                        /* 16 */
} PqelSeekTerminalRegistrationV1;

/* ---- Open context (pqel_open_with_context) ----------------------------- */

typedef struct PqelOpenContext {
  const char* lease_id;    /* 0x00 */
  uint64_t reserved_08;    /* 0x08 0 */
  const char* source_type; /* 0x10 "originFile" or "transcodedStream" */
  const char* identity;    /* 0x18 */
  const char* access_mode; /* 0x20 "directRead" */
  uint64_t lease_time_ms;  /* 0x28 Unix milliseconds */
  const char* url;         /* 0x30 media address or local path */
  const char* headers;     /* 0x38 "Name: value\r\n" lines; may hold secrets */
  uint8_t reserved_40[0x78];
} PqelOpenContext;

/* ---- Media info (pqel_get_media_info) ---------------------------------- */

#define PQEL_MAX_AUDIO_TRACKS 16
#define PQEL_MAX_SUBTITLE_TRACKS 64
#define PQEL_MAX_CHAPTERS 32
#define PQEL_MAX_DISC_TITLES 256
/* External subtitle tracks have a stream_index at or below this value. */
#define PQEL_EXTERNAL_STREAM_INDEX_BASE (-100001)

typedef struct PqelAudioTrack {
  char title[128];      /* 0 */
  char language[32];    /* 128 */
  char codec_name[32];  /* 160 */
  int32_t codec_id;     /* 192 */
  int32_t channels;     /* 196 */
  int32_t sample_rate;  /* 200 */
  int32_t track_index;  /* 204 the selection key */
  int32_t stream_index; /* 208 */
  uint8_t is_default;   /* 212 flags are 0 or 1 */
  uint8_t is_original;
  uint8_t is_dub;
  uint8_t is_disc_authored_primary;
  uint8_t is_auxiliary;
  uint8_t is_compatible_fallback;
  uint8_t selected; /* 218 */
  uint8_t reserved_219;
  int32_t auto_select_rank;          /* 220 */
  int32_t auto_select_language_tier; /* 224 */
  int32_t auto_select_score;         /* 228 */
  uint8_t is_auto_select_candidate;  /* 232 */
  uint8_t reserved_233[3];
} PqelAudioTrack;

typedef struct PqelSubtitleTrack {
  char title[128];   /* 0 */
  char language[32]; /* 128 */
  int32_t codec_id;  /* 160 */
  uint8_t bitmap;    /* 164 picture-based */
  uint8_t reserved_165[3];
  int32_t track_index;     /* 168 the selection key */
  int32_t stream_index;    /* 172 <= PQEL_EXTERNAL_STREAM_INDEX_BASE for external files */
  int32_t stable_track_id; /* 176 */
  int32_t reserved_180;
  uint64_t stable_track_hash; /* 184 */
  uint8_t is_default;         /* 192 */
  uint8_t is_forced;
  uint8_t is_auxiliary_default;
  uint8_t selected;                  /* 195 */
  int32_t auto_select_rank;          /* 196 */
  int32_t auto_select_language_tier; /* 200 */
  int32_t auto_select_score;         /* 204 */
  uint8_t is_auto_select_candidate;  /* 208 */
  uint8_t reserved_209[7];
} PqelSubtitleTrack;

typedef struct PqelChapter {
  int32_t index;   /* 0 */
  char title[128]; /* 4 NUL-terminated within 128 bytes */
  uint8_t reserved_132[4];
  double start_time; /* 136 seconds */
  double duration;   /* 144 seconds */
} PqelChapter;

typedef struct PqelMediaInfo {
  int32_t video_width;                 /* 0 */
  int32_t video_height;                /* 4 */
  double duration;                     /* 8 seconds */
  int32_t video_codec_id;              /* 16 */
  int32_t video_selected_stream_index; /* 20 */
  int32_t video_auto_select_reason;    /* 24 */
  int32_t reserved_28;
  int64_t video_auto_select_area; /* 32 */
  int32_t audio_codec_id;         /* 40 */
  int32_t audio_sample_rate;      /* 44 */
  int32_t audio_channels;         /* 48 */
  int32_t audio_track_count;      /* 52 */
  int32_t audio_selected_index;   /* 56 trackIndex of the selected audio track */
  uint8_t reserved_60[28];
  PqelAudioTrack audio_tracks[PQEL_MAX_AUDIO_TRACKS]; /* 88 */
  int32_t subtitle_track_count;                       /* 3864 */
  int32_t subtitle_selected_index;                    /* 3868 trackIndex, -1 when off */
  uint8_t reserved_3872[16];
  int32_t subtitle_auto_select_reason; /* 3888 */
  uint8_t reserved_3892[20];
  int32_t subtitle_selection_origin; /* 3912 */
  uint8_t reserved_3916[4];
  PqelSubtitleTrack subtitle_tracks[PQEL_MAX_SUBTITLE_TRACKS]; /* 3920 */
  double video_fps;                                            /* 17744 */
  uint8_t reserved_17752[52];
  int32_t chapter_count;                   /* 17804 */
  PqelChapter chapters[PQEL_MAX_CHAPTERS]; /* 17808 */
  uint8_t reserved_22672[56];
} PqelMediaInfo;

/* ---- Projection records ------------------------------------------------ */

typedef struct PqelCapabilityMatrix {
  int32_t profile;         /* 0 */
  int32_t container_class; /* 4  2 with seek_model 2: segmented network stream */
  int32_t timing_model;    /* 8 */
  int32_t seek_model;      /* 12 */
  int32_t audio_model;     /* 16 */
  int32_t video_model;     /* 20 */
  int32_t subtitle_model;  /* 24 */
  int32_t network_model;   /* 28 */
  uint8_t can_open;        /* 32 */
  uint8_t can_play;
  uint8_t can_seek; /* 34 */
  uint8_t can_resume;
  uint8_t can_switch_audio_track;
  uint8_t can_switch_subtitle_track;
  uint8_t can_change_rate;
  uint8_t can_background_resume;
  uint8_t supports_remote_http; /* 40 */
  uint8_t reserved_41[3];
} PqelCapabilityMatrix;

typedef struct PqelInteractionPolicy {
  uint8_t default_enable_subtitle;
  uint8_t default_auto_select_subtitle;
  uint8_t prefer_bilingual_subtitle;
  uint8_t prefer_chinese_subtitle;
  uint8_t preserve_audio_when_backgrounded;
  uint8_t suspend_video_when_backgrounded;
  uint8_t prefer_picture_in_picture;
  uint8_t persist_resume_history;
  uint8_t expose_chapter_navigation;
  uint8_t expose_audio_track_management;
  uint8_t expose_subtitle_track_management;
} PqelInteractionPolicy;

typedef struct PqelRenderContract {
  int32_t container_semantic; /* 0 */
  int32_t display_semantic;   /* 4 */
  int32_t dolby_vision_profile;
  int32_t dolby_vision_bl_signal_compatibility_id;
  uint8_t allow_controlled_hdr_sdr_fallback; /* 16 */
  uint8_t prefer_display_layer_extended_dynamic_range_content;
  uint8_t prefer_pure_original_hdr_path;
  uint8_t prefer_dolby_vision_original_path;
  uint8_t force_original_hdr_color_metadata_override;
  uint8_t has_bitmap_subtitle_tracks;
  uint8_t selected_subtitle_track_is_bitmap;
  uint8_t requires_hdr_bitmap_subtitle_composition_contract; /* 23 */
} PqelRenderContract;

typedef struct PqelDiagnosticsSnapshot {
  int32_t video_packet_queue_count; /* 0 */
  int32_t audio_packet_queue_count; /* 4 */
  uint8_t read_thread_running;      /* 8 */
  uint8_t video_decode_thread_running;
  uint8_t audio_decode_thread_running;
  uint8_t seek_request_pending; /* 11 1 from admission to terminal */
  int32_t io_error_count;       /* 12 */
} PqelDiagnosticsSnapshot;

typedef struct PqelDiscTitle {
  int32_t index; /* 0 */
  int32_t reserved_4;
  double duration;       /* 8 */
  int32_t chapter_count; /* 16 */
  int32_t angle_count;   /* 20 */
  char name[128];        /* 24 */
} PqelDiscTitle;

typedef struct PqelDiscInfo {
  int32_t disc_type;     /* 0  0 for ordinary files */
  int32_t title_count;   /* 4 */
  int32_t current_title; /* 8 */
  int32_t reserved_12;
  PqelDiscTitle titles[PQEL_MAX_DISC_TITLES]; /* 16 */
} PqelDiscInfo;

/* ---- The 42 functions -------------------------------------------------- */

PQEL_API void pqel_global_init(void);
PQEL_API void pqel_global_deinit(void);
PQEL_API void pqel_config_default(PqelConfig* config);
PQEL_API pqel_player* pqel_create(const PqelConfig* config);
PQEL_API void pqel_request_abort(pqel_player* player);
PQEL_API void pqel_destroy(pqel_player* player);
PQEL_API int32_t pqel_open(pqel_player* player, const char* path);
PQEL_API int32_t pqel_open_with_context(pqel_player* player, const PqelOpenContext* context);
PQEL_API void pqel_play(pqel_player* player);
PQEL_API void pqel_pause(pqel_player* player);
PQEL_API void pqel_stop(pqel_player* player);
PQEL_API uint32_t pqel_get_state(pqel_player* player);
PQEL_API double pqel_get_current_time(pqel_player* player);
PQEL_API float pqel_get_rate(pqel_player* player);
PQEL_API void pqel_note_video_output_presented(pqel_player* player);
PQEL_API void pqel_note_video_output_invalidated(pqel_player* player);
PQEL_API void pqel_note_color_semantic_consumer_resolved(pqel_player* player);
PQEL_API void pqel_note_color_semantic_consumer_unresolved(pqel_player* player);
PQEL_API double pqel_get_duration(pqel_player* player);
PQEL_API PqelMediaInfo pqel_get_media_info(pqel_player* player);
PQEL_API PqelCapabilityMatrix pqel_get_playback_capability_matrix(pqel_player* player);
PQEL_API PqelInteractionPolicy pqel_get_playback_interaction_policy(pqel_player* player);
PQEL_API PqelRenderContract pqel_get_playback_render_contract(pqel_player* player);
PQEL_API PqelDiagnosticsSnapshot pqel_get_core_diagnostics_snapshot(pqel_player* player);
PQEL_API PqelDiscInfo pqel_get_disc_info(pqel_player* player);
PQEL_API void pqel_set_callbacks(pqel_player* player, const PqelCallbacks* callbacks);
PQEL_API int32_t pqel_admit_seek_v1(pqel_player* player, const PqelSeekRequestV1* request,
                                    PqelSeekAdmissionV1* admission);
PQEL_API int32_t pqel_set_seek_landing_terminal_callback_v1(
    pqel_player* player, const PqelSeekTerminalRegistrationV1* registration);
PQEL_API void pqel_set_frame_duration(pqel_player* player, double seconds);
/* The host's picture lead: pictures are handed over this many seconds of
 * wall time (times the rate in media time) before they are due, so that
 * the page, which draws a picture that long after it was handed over,
 * shows it at its time. 0 (the default) hands them over when due; values
 * are clamped to 0..PQEL_MAX_PICTURE_LEAD. */
PQEL_API void pqel_note_visible_video_frontier(pqel_player* player, double seconds);
PQEL_API void pqel_set_rate(pqel_player* player, float rate);
PQEL_API void pqel_set_volume(pqel_player* player, float volume);
PQEL_API int32_t pqel_select_audio_track(pqel_player* player, int32_t track_index);
PQEL_API int32_t pqel_select_subtitle_track(pqel_player* player, int32_t track_index);
PQEL_API int32_t pqel_seek_to_chapter(pqel_player* player, int32_t index);
PQEL_API int32_t pqel_load_external_subtitle(pqel_player* player, const char* path,
                                             const char* title, const char* language,
                                             int32_t* out_track_id);
PQEL_API int32_t pqel_select_external_subtitle(pqel_player* player, int32_t track_id);
PQEL_API void pqel_update_audio_clock(pqel_player* player, double seconds);
PQEL_API void pqel_set_external_clock(pqel_player* player, uint8_t on);
PQEL_API void pqel_set_audio_output_active(pqel_player* player, uint8_t on);
PQEL_API void pqel_note_first_audible_audio_output(pqel_player* player);
PQEL_API void pqel_note_audio_clock_realign_observed(pqel_player* player, double seconds);

/* Function pointer types for binding a loaded library: pqel_open_fn etc. */
typedef void (*pqel_global_init_fn)(void);
typedef void (*pqel_global_deinit_fn)(void);
typedef void (*pqel_config_default_fn)(PqelConfig*);
typedef pqel_player* (*pqel_create_fn)(const PqelConfig*);
typedef void (*pqel_request_abort_fn)(pqel_player*);
typedef void (*pqel_destroy_fn)(pqel_player*);
typedef int32_t (*pqel_open_fn)(pqel_player*, const char*);
typedef int32_t (*pqel_open_with_context_fn)(pqel_player*, const PqelOpenContext*);
typedef void (*pqel_play_fn)(pqel_player*);
typedef void (*pqel_pause_fn)(pqel_player*);
typedef void (*pqel_stop_fn)(pqel_player*);
typedef uint32_t (*pqel_get_state_fn)(pqel_player*);
typedef double (*pqel_get_current_time_fn)(pqel_player*);
typedef float (*pqel_get_rate_fn)(pqel_player*);
typedef void (*pqel_note_video_output_presented_fn)(pqel_player*);
typedef void (*pqel_note_video_output_invalidated_fn)(pqel_player*);
typedef void (*pqel_note_color_semantic_consumer_resolved_fn)(pqel_player*);
typedef void (*pqel_note_color_semantic_consumer_unresolved_fn)(pqel_player*);
typedef double (*pqel_get_duration_fn)(pqel_player*);
typedef PqelMediaInfo (*pqel_get_media_info_fn)(pqel_player*);
typedef PqelCapabilityMatrix (*pqel_get_playback_capability_matrix_fn)(pqel_player*);
typedef PqelInteractionPolicy (*pqel_get_playback_interaction_policy_fn)(pqel_player*);
typedef PqelRenderContract (*pqel_get_playback_render_contract_fn)(pqel_player*);
typedef PqelDiagnosticsSnapshot (*pqel_get_core_diagnostics_snapshot_fn)(pqel_player*);
typedef PqelDiscInfo (*pqel_get_disc_info_fn)(pqel_player*);
typedef void (*pqel_set_callbacks_fn)(pqel_player*, const PqelCallbacks*);
typedef int32_t (*pqel_admit_seek_v1_fn)(pqel_player*, const PqelSeekRequestV1*,
                                         PqelSeekAdmissionV1*);
typedef int32_t (*pqel_set_seek_landing_terminal_callback_v1_fn)(
    pqel_player*, const PqelSeekTerminalRegistrationV1*);
typedef void (*pqel_set_frame_duration_fn)(pqel_player*, double);
typedef void (*pqel_note_visible_video_frontier_fn)(pqel_player*, double);
typedef void (*pqel_set_rate_fn)(pqel_player*, float);
typedef void (*pqel_set_volume_fn)(pqel_player*, float);
typedef int32_t (*pqel_select_audio_track_fn)(pqel_player*, int32_t);
typedef int32_t (*pqel_select_subtitle_track_fn)(pqel_player*, int32_t);
typedef int32_t (*pqel_seek_to_chapter_fn)(pqel_player*, int32_t);
typedef int32_t (*pqel_load_external_subtitle_fn)(pqel_player*, const char*, const char*,
                                                  const char*, int32_t*);
typedef int32_t (*pqel_select_external_subtitle_fn)(pqel_player*, int32_t);
typedef void (*pqel_update_audio_clock_fn)(pqel_player*, double);
typedef void (*pqel_set_external_clock_fn)(pqel_player*, uint8_t);
typedef void (*pqel_set_audio_output_active_fn)(pqel_player*, uint8_t);
typedef void (*pqel_note_first_audible_audio_output_fn)(pqel_player*);
typedef void (*pqel_note_audio_clock_realign_observed_fn)(pqel_player*, double);

/* The 42 functions in binding order: X(position, name), the pointer type
 * being name##_fn. A loader resolves them in this order. */
#define PQEL_FOR_EACH_FUNCTION(X)                     \
  X(0, pqel_global_init)                              \
  X(1, pqel_global_deinit)                            \
  X(2, pqel_config_default)                           \
  X(3, pqel_create)                                   \
  X(4, pqel_request_abort)                            \
  X(5, pqel_destroy)                                  \
  X(6, pqel_open)                                     \
  X(7, pqel_open_with_context)                        \
  X(8, pqel_play)                                     \
  X(9, pqel_pause)                                    \
  X(10, pqel_stop)                                    \
  X(11, pqel_get_state)                               \
  X(12, pqel_get_current_time)                        \
  X(13, pqel_get_rate)                                \
  X(14, pqel_note_video_output_presented)             \
  X(15, pqel_note_video_output_invalidated)           \
  X(16, pqel_note_color_semantic_consumer_resolved)   \
  X(17, pqel_note_color_semantic_consumer_unresolved) \
  X(18, pqel_get_duration)                            \
  X(19, pqel_get_media_info)                          \
  X(20, pqel_get_playback_capability_matrix)          \
  X(21, pqel_get_playback_interaction_policy)         \
  X(22, pqel_get_playback_render_contract)            \
  X(23, pqel_get_core_diagnostics_snapshot)           \
  X(24, pqel_get_disc_info)                           \
  X(25, pqel_set_callbacks)                           \
  X(26, pqel_admit_seek_v1)                           \
  X(27, pqel_set_seek_landing_terminal_callback_v1)   \
  X(28, pqel_set_frame_duration)                      \
  X(29, pqel_note_visible_video_frontier)             \
  X(30, pqel_set_rate)                                \
  X(31, pqel_set_volume)                              \
  X(32, pqel_select_audio_track)                      \
  X(33, pqel_select_subtitle_track)                   \
  X(34, pqel_seek_to_chapter)                         \
  X(35, pqel_load_external_subtitle)                  \
  X(36, pqel_select_external_subtitle)                \
  X(37, pqel_update_audio_clock)                      \
  X(38, pqel_set_external_clock)                      \
  X(39, pqel_set_audio_output_active)                 \
  X(40, pqel_note_first_audible_audio_output)         \
  X(41, pqel_note_audio_clock_realign_observed)

#define PQEL_FUNCTION_COUNT 42

/* ---- Layout checks ----------------------------------------------------- */

PQEL_STATIC_ASSERT(sizeof(void*) == 8, "the interface is laid out for 64-bit pointers");

#define PQEL_CHECK_SIZE(type, size) PQEL_STATIC_ASSERT(sizeof(type) == (size), #type " size")
#define PQEL_CHECK_OFFSET(type, member, offset) \
  PQEL_STATIC_ASSERT(offsetof(type, member) == (offset), #type "." #member " offset")

PQEL_CHECK_SIZE(PqelConfig, 0x78);
PQEL_CHECK_OFFSET(PqelConfig, hardware_acceleration, 0x00);
PQEL_CHECK_OFFSET(PqelConfig, flag_01, 0x01);
PQEL_CHECK_OFFSET(PqelConfig, thread_count, 0x04);
PQEL_CHECK_OFFSET(PqelConfig, value_10, 0x10);
PQEL_CHECK_OFFSET(PqelConfig, limit_a, 0x18);
PQEL_CHECK_OFFSET(PqelConfig, limit_b, 0x1C);
PQEL_CHECK_OFFSET(PqelConfig, start_position, 0x20);
PQEL_CHECK_OFFSET(PqelConfig, network_timeout_ms, 0x28);
PQEL_CHECK_OFFSET(PqelConfig, core_flags, 0x2C);
PQEL_CHECK_OFFSET(PqelConfig, flag_4c, 0x4C);
PQEL_CHECK_OFFSET(PqelConfig, user_agent, 0x58);
PQEL_CHECK_OFFSET(PqelConfig, native_video, 0x71);

PQEL_CHECK_SIZE(PqelCallbacks, 14 * 8);
PQEL_CHECK_OFFSET(PqelCallbacks, on_state_changed, 0);
PQEL_CHECK_OFFSET(PqelCallbacks, on_video_frame, 8);
PQEL_CHECK_OFFSET(PqelCallbacks, on_audio_block, 16);
PQEL_CHECK_OFFSET(PqelCallbacks, slot3_noop, 24);
PQEL_CHECK_OFFSET(PqelCallbacks, on_buffering, 32);
PQEL_CHECK_OFFSET(PqelCallbacks, on_preparation, 40);
PQEL_CHECK_OFFSET(PqelCallbacks, on_error, 48);
PQEL_CHECK_OFFSET(PqelCallbacks, slot7_null, 56);
PQEL_CHECK_OFFSET(PqelCallbacks, on_subtitle, 64);
PQEL_CHECK_OFFSET(PqelCallbacks, slot9_null, 72);
PQEL_CHECK_OFFSET(PqelCallbacks, on_transfer, 80);
PQEL_CHECK_OFFSET(PqelCallbacks, user_data, 88);
PQEL_CHECK_OFFSET(PqelCallbacks, on_notify, 96);
PQEL_CHECK_OFFSET(PqelCallbacks, on_dv_lane_action, 104);

PQEL_CHECK_SIZE(PqelSeekTerminalRegistrationV1, 24);
PQEL_CHECK_OFFSET(PqelSeekTerminalRegistrationV1, abi_major, 4);
PQEL_CHECK_OFFSET(PqelSeekTerminalRegistrationV1, abi_minor, 6);
PQEL_CHECK_OFFSET(PqelSeekTerminalRegistrationV1, on_terminal, 8);
PQEL_CHECK_OFFSET(PqelSeekTerminalRegistrationV1, user, 16);

PQEL_CHECK_SIZE(PqelOpenContext, 0xB8);
PQEL_CHECK_OFFSET(PqelOpenContext, lease_id, 0x00);
PQEL_CHECK_OFFSET(PqelOpenContext, reserved_08, 0x08);
PQEL_CHECK_OFFSET(PqelOpenContext, source_type, 0x10);
PQEL_CHECK_OFFSET(PqelOpenContext, identity, 0x18);
PQEL_CHECK_OFFSET(PqelOpenContext, access_mode, 0x20);
PQEL_CHECK_OFFSET(PqelOpenContext, lease_time_ms, 0x28);
PQEL_CHECK_OFFSET(PqelOpenContext, url, 0x30);
PQEL_CHECK_OFFSET(PqelOpenContext, headers, 0x38);
PQEL_CHECK_OFFSET(PqelOpenContext, reserved_40, 0x40);

PQEL_CHECK_SIZE(PqelSeekRequestV1, 24);
PQEL_CHECK_OFFSET(PqelSeekRequestV1, abi_major, 4);
PQEL_CHECK_OFFSET(PqelSeekRequestV1, abi_minor, 6);
PQEL_CHECK_OFFSET(PqelSeekRequestV1, target_us, 8);
PQEL_CHECK_OFFSET(PqelSeekRequestV1, tolerance_us, 16);

PQEL_CHECK_SIZE(PqelSeekAdmissionV1, 64);
PQEL_CHECK_OFFSET(PqelSeekAdmissionV1, disposition, 8);
PQEL_CHECK_OFFSET(PqelSeekAdmissionV1, error_code, 12);
PQEL_CHECK_OFFSET(PqelSeekAdmissionV1, transaction, 16);
PQEL_CHECK_OFFSET(PqelSeekAdmissionV1, operation, 24);
PQEL_CHECK_OFFSET(PqelSeekAdmissionV1, generation, 32);
PQEL_CHECK_OFFSET(PqelSeekAdmissionV1, seek_sequence, 40);
PQEL_CHECK_OFFSET(PqelSeekAdmissionV1, target_us, 48);
PQEL_CHECK_OFFSET(PqelSeekAdmissionV1, tolerance_us, 56);

PQEL_CHECK_SIZE(PqelSeekTerminalV1, 56);
PQEL_CHECK_OFFSET(PqelSeekTerminalV1, transaction, 8);
PQEL_CHECK_OFFSET(PqelSeekTerminalV1, operation, 16);
PQEL_CHECK_OFFSET(PqelSeekTerminalV1, generation, 24);
PQEL_CHECK_OFFSET(PqelSeekTerminalV1, seek_sequence, 32);
PQEL_CHECK_OFFSET(PqelSeekTerminalV1, target_us, 40);
PQEL_CHECK_OFFSET(PqelSeekTerminalV1, error_code, 48);
PQEL_CHECK_OFFSET(PqelSeekTerminalV1, terminal_state, 52);

PQEL_CHECK_SIZE(PqelVideoFrame, 96);
PQEL_CHECK_OFFSET(PqelVideoFrame, data, 0);
PQEL_CHECK_OFFSET(PqelVideoFrame, linesize, 32);
PQEL_CHECK_OFFSET(PqelVideoFrame, width, 48);
PQEL_CHECK_OFFSET(PqelVideoFrame, height, 52);
PQEL_CHECK_OFFSET(PqelVideoFrame, format, 56);
PQEL_CHECK_OFFSET(PqelVideoFrame, pts, 64);
PQEL_CHECK_OFFSET(PqelVideoFrame, opaque, 72);
PQEL_CHECK_OFFSET(PqelVideoFrame, color_range, 92);

PQEL_CHECK_SIZE(PqelAudioBlock, 48);
PQEL_CHECK_OFFSET(PqelAudioBlock, data, 0);
PQEL_CHECK_OFFSET(PqelAudioBlock, byte_length, 8);
PQEL_CHECK_OFFSET(PqelAudioBlock, sample_rate, 12);
PQEL_CHECK_OFFSET(PqelAudioBlock, channels, 16);
PQEL_CHECK_OFFSET(PqelAudioBlock, sample_format, 20);
PQEL_CHECK_OFFSET(PqelAudioBlock, pts, 24);
PQEL_CHECK_OFFSET(PqelAudioBlock, frame_count, 32);
PQEL_CHECK_OFFSET(PqelAudioBlock, generation, 40);

PQEL_CHECK_SIZE(PqelSubtitleEvent, 72);
PQEL_CHECK_OFFSET(PqelSubtitleEvent, start_pts, 0);
PQEL_CHECK_OFFSET(PqelSubtitleEvent, end_pts, 8);
PQEL_CHECK_OFFSET(PqelSubtitleEvent, text, 16);
PQEL_CHECK_OFFSET(PqelSubtitleEvent, track_index, 24);
PQEL_CHECK_OFFSET(PqelSubtitleEvent, seek_generation, 32);
PQEL_CHECK_OFFSET(PqelSubtitleEvent, bitmap, 40);
PQEL_CHECK_OFFSET(PqelSubtitleEvent, bitmap_width, 48);
PQEL_CHECK_OFFSET(PqelSubtitleEvent, bitmap_height, 52);
PQEL_CHECK_OFFSET(PqelSubtitleEvent, bitmap_x, 56);
PQEL_CHECK_OFFSET(PqelSubtitleEvent, bitmap_y, 60);
PQEL_CHECK_OFFSET(PqelSubtitleEvent, video_width, 64);
PQEL_CHECK_OFFSET(PqelSubtitleEvent, video_height, 68);

PQEL_CHECK_SIZE(PqelTransferEntry, 48);
PQEL_CHECK_OFFSET(PqelTransferEntry, key, 0);
PQEL_CHECK_OFFSET(PqelTransferEntry, kind, 8);
PQEL_CHECK_OFFSET(PqelTransferEntry, value, 16);

PQEL_CHECK_SIZE(PqelAudioTrack, 236);
PQEL_CHECK_OFFSET(PqelAudioTrack, language, 128);
PQEL_CHECK_OFFSET(PqelAudioTrack, codec_name, 160);
PQEL_CHECK_OFFSET(PqelAudioTrack, codec_id, 192);
PQEL_CHECK_OFFSET(PqelAudioTrack, channels, 196);
PQEL_CHECK_OFFSET(PqelAudioTrack, sample_rate, 200);
PQEL_CHECK_OFFSET(PqelAudioTrack, track_index, 204);
PQEL_CHECK_OFFSET(PqelAudioTrack, stream_index, 208);
PQEL_CHECK_OFFSET(PqelAudioTrack, is_default, 212);
PQEL_CHECK_OFFSET(PqelAudioTrack, is_original, 213);
PQEL_CHECK_OFFSET(PqelAudioTrack, is_dub, 214);
PQEL_CHECK_OFFSET(PqelAudioTrack, is_disc_authored_primary, 215);
PQEL_CHECK_OFFSET(PqelAudioTrack, is_auxiliary, 216);
PQEL_CHECK_OFFSET(PqelAudioTrack, is_compatible_fallback, 217);
PQEL_CHECK_OFFSET(PqelAudioTrack, selected, 218);
PQEL_CHECK_OFFSET(PqelAudioTrack, auto_select_rank, 220);
PQEL_CHECK_OFFSET(PqelAudioTrack, auto_select_language_tier, 224);
PQEL_CHECK_OFFSET(PqelAudioTrack, auto_select_score, 228);
PQEL_CHECK_OFFSET(PqelAudioTrack, is_auto_select_candidate, 232);

PQEL_CHECK_SIZE(PqelSubtitleTrack, 216);
PQEL_CHECK_OFFSET(PqelSubtitleTrack, language, 128);
PQEL_CHECK_OFFSET(PqelSubtitleTrack, codec_id, 160);
PQEL_CHECK_OFFSET(PqelSubtitleTrack, bitmap, 164);
PQEL_CHECK_OFFSET(PqelSubtitleTrack, track_index, 168);
PQEL_CHECK_OFFSET(PqelSubtitleTrack, stream_index, 172);
PQEL_CHECK_OFFSET(PqelSubtitleTrack, stable_track_id, 176);
PQEL_CHECK_OFFSET(PqelSubtitleTrack, stable_track_hash, 184);
PQEL_CHECK_OFFSET(PqelSubtitleTrack, is_default, 192);
PQEL_CHECK_OFFSET(PqelSubtitleTrack, is_forced, 193);
PQEL_CHECK_OFFSET(PqelSubtitleTrack, is_auxiliary_default, 194);
PQEL_CHECK_OFFSET(PqelSubtitleTrack, selected, 195);
PQEL_CHECK_OFFSET(PqelSubtitleTrack, auto_select_rank, 196);
PQEL_CHECK_OFFSET(PqelSubtitleTrack, auto_select_language_tier, 200);
PQEL_CHECK_OFFSET(PqelSubtitleTrack, auto_select_score, 204);
PQEL_CHECK_OFFSET(PqelSubtitleTrack, is_auto_select_candidate, 208);

PQEL_CHECK_SIZE(PqelChapter, 152);
PQEL_CHECK_OFFSET(PqelChapter, title, 4);
PQEL_CHECK_OFFSET(PqelChapter, start_time, 136);
PQEL_CHECK_OFFSET(PqelChapter, duration, 144);

PQEL_CHECK_SIZE(PqelMediaInfo, 22728);
PQEL_CHECK_OFFSET(PqelMediaInfo, video_height, 4);
PQEL_CHECK_OFFSET(PqelMediaInfo, duration, 8);
PQEL_CHECK_OFFSET(PqelMediaInfo, video_codec_id, 16);
PQEL_CHECK_OFFSET(PqelMediaInfo, video_selected_stream_index, 20);
PQEL_CHECK_OFFSET(PqelMediaInfo, video_auto_select_reason, 24);
PQEL_CHECK_OFFSET(PqelMediaInfo, video_auto_select_area, 32);
PQEL_CHECK_OFFSET(PqelMediaInfo, audio_codec_id, 40);
PQEL_CHECK_OFFSET(PqelMediaInfo, audio_sample_rate, 44);
PQEL_CHECK_OFFSET(PqelMediaInfo, audio_channels, 48);
PQEL_CHECK_OFFSET(PqelMediaInfo, audio_track_count, 52);
PQEL_CHECK_OFFSET(PqelMediaInfo, audio_selected_index, 56);
PQEL_CHECK_OFFSET(PqelMediaInfo, audio_tracks, 88);
PQEL_CHECK_OFFSET(PqelMediaInfo, subtitle_track_count, 3864);
PQEL_CHECK_OFFSET(PqelMediaInfo, subtitle_selected_index, 3868);
PQEL_CHECK_OFFSET(PqelMediaInfo, subtitle_auto_select_reason, 3888);
PQEL_CHECK_OFFSET(PqelMediaInfo, subtitle_selection_origin, 3912);
PQEL_CHECK_OFFSET(PqelMediaInfo, subtitle_tracks, 3920);
PQEL_CHECK_OFFSET(PqelMediaInfo, video_fps, 17744);
PQEL_CHECK_OFFSET(PqelMediaInfo, chapter_count, 17804);
PQEL_CHECK_OFFSET(PqelMediaInfo, chapters, 17808);
PQEL_CHECK_OFFSET(PqelMediaInfo, reserved_22672, 22672);

PQEL_CHECK_SIZE(PqelCapabilityMatrix, 44);
PQEL_CHECK_OFFSET(PqelCapabilityMatrix, container_class, 4);
PQEL_CHECK_OFFSET(PqelCapabilityMatrix, timing_model, 8);
PQEL_CHECK_OFFSET(PqelCapabilityMatrix, seek_model, 12);
PQEL_CHECK_OFFSET(PqelCapabilityMatrix, audio_model, 16);
PQEL_CHECK_OFFSET(PqelCapabilityMatrix, video_model, 20);
PQEL_CHECK_OFFSET(PqelCapabilityMatrix, subtitle_model, 24);
PQEL_CHECK_OFFSET(PqelCapabilityMatrix, network_model, 28);
PQEL_CHECK_OFFSET(PqelCapabilityMatrix, can_open, 32);
PQEL_CHECK_OFFSET(PqelCapabilityMatrix, can_play, 33);
PQEL_CHECK_OFFSET(PqelCapabilityMatrix, can_seek, 34);
PQEL_CHECK_OFFSET(PqelCapabilityMatrix, can_resume, 35);
PQEL_CHECK_OFFSET(PqelCapabilityMatrix, can_switch_audio_track, 36);
PQEL_CHECK_OFFSET(PqelCapabilityMatrix, can_switch_subtitle_track, 37);
PQEL_CHECK_OFFSET(PqelCapabilityMatrix, can_change_rate, 38);
PQEL_CHECK_OFFSET(PqelCapabilityMatrix, can_background_resume, 39);
PQEL_CHECK_OFFSET(PqelCapabilityMatrix, supports_remote_http, 40);

PQEL_CHECK_SIZE(PqelInteractionPolicy, 11);
PQEL_CHECK_OFFSET(PqelInteractionPolicy, default_auto_select_subtitle, 1);
PQEL_CHECK_OFFSET(PqelInteractionPolicy, persist_resume_history, 7);
PQEL_CHECK_OFFSET(PqelInteractionPolicy, expose_subtitle_track_management, 10);

PQEL_CHECK_SIZE(PqelRenderContract, 24);
PQEL_CHECK_OFFSET(PqelRenderContract, display_semantic, 4);
PQEL_CHECK_OFFSET(PqelRenderContract, dolby_vision_profile, 8);
PQEL_CHECK_OFFSET(PqelRenderContract, dolby_vision_bl_signal_compatibility_id, 12);
PQEL_CHECK_OFFSET(PqelRenderContract, allow_controlled_hdr_sdr_fallback, 16);
PQEL_CHECK_OFFSET(PqelRenderContract, requires_hdr_bitmap_subtitle_composition_contract, 23);

PQEL_CHECK_SIZE(PqelDiagnosticsSnapshot, 16);
PQEL_CHECK_OFFSET(PqelDiagnosticsSnapshot, audio_packet_queue_count, 4);
PQEL_CHECK_OFFSET(PqelDiagnosticsSnapshot, read_thread_running, 8);
PQEL_CHECK_OFFSET(PqelDiagnosticsSnapshot, seek_request_pending, 11);
PQEL_CHECK_OFFSET(PqelDiagnosticsSnapshot, io_error_count, 12);

PQEL_CHECK_SIZE(PqelDiscTitle, 152);
PQEL_CHECK_OFFSET(PqelDiscTitle, duration, 8);
PQEL_CHECK_OFFSET(PqelDiscTitle, chapter_count, 16);
PQEL_CHECK_OFFSET(PqelDiscTitle, angle_count, 20);
PQEL_CHECK_OFFSET(PqelDiscTitle, name, 24);
PQEL_CHECK_SIZE(PqelDiscInfo, 38928);
PQEL_CHECK_OFFSET(PqelDiscInfo, title_count, 4);
PQEL_CHECK_OFFSET(PqelDiscInfo, current_title, 8);
PQEL_CHECK_OFFSET(PqelDiscInfo, titles, 16);

#undef PQEL_CHECK_SIZE
#undef PQEL_CHECK_OFFSET

#ifdef __cplusplus
}
#endif

#endif /* PQEL_PQEL_H */
