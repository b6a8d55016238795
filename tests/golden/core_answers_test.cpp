// The playback binding's answers: media info, the status with its
// projection, audio spectra, video frames and subtitle events.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "coreqel/audio_processing.h"
#include "coreqel/media_info.h"
#include "coreqel/playback_status.h"
#include "coreqel/subtitle_events.h"
#include "coreqel/video_frames.h"
#include "coreqel/window_playback.h"
#include "golden.h"
#include "support/json.h"

namespace zoz::coreqel {
namespace {
using golden::expect_golden;

// Fills the playback records with chosen values and compares the JSON of their answers with golden
// files. Records usually come in an empty form and a filled one, and several also carry values
// JSON has no number for, such as NaN and infinity. Two helpers build the larger records, the
// media info and the projection, so that the tests take them ready made. The tests share no state
// that changes, so their order does not matter.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();

using golden::answer;

CoreMediaInfo full_media_info() {
  CoreMediaInfo info;
  info.video_width = 3840;
  info.video_height = 2160;
  info.duration = 7261.458;
  // This double needs 17 significant digits to read back unchanged; a writer that stopped at 15
  // would give 23.976023976024.
  info.video_fps = 23.976023976023978;
  info.audio_selected_index = 1;
  CoreAudioTrack english;
  english.title = "English \"Commentary\"";
  english.language = "eng";
  english.codec_name = "eac3";
  english.channels = 6;
  english.sample_rate = 48000;
  english.track_index = 0;
  english.codec_id = 86056;
  english.stream_index = 1;
  english.is_original = true;
  english.auto_select_rank = 2;
  english.auto_select_language_tier = 3;
  english.auto_select_score = -120;
  CoreAudioTrack mandarin;
  mandarin.title = "国语 5.1";
  mandarin.language = "chi";
  mandarin.codec_name = "aac";
  mandarin.channels = 2;
  mandarin.sample_rate = 44100;
  mandarin.track_index = 1;
  mandarin.selected = true;
  mandarin.codec_id = 86018;
  mandarin.stream_index = 2;
  mandarin.is_default = true;
  mandarin.is_dub = true;
  mandarin.is_disc_authored_primary = true;
  mandarin.is_auxiliary = true;
  mandarin.is_compatible_fallback = true;
  mandarin.auto_select_rank = 1;
  mandarin.auto_select_language_tier = 1;
  mandarin.auto_select_score = 2147483647;
  mandarin.is_auto_select_candidate = true;
  info.audio_tracks = {english, mandarin};
  info.subtitle_selected_index = -1;
  CoreSubtitleTrack text;
  text.title = "简体中文（特效）\n第二行";
  text.language = "zho";
  text.codec_id = 94213;
  text.track_index = 0;
  text.stream_index = 3;
  text.stable_track_id = 3;
  text.stable_track_hash = std::numeric_limits<std::uint64_t>::max();
  text.is_default = true;
  text.is_forced = true;
  text.auto_select_rank = 1;
  text.auto_select_score = 900;
  text.is_auto_select_candidate = true;
  CoreSubtitleTrack bitmap;
  bitmap.title = "";
  bitmap.language = "";
  bitmap.codec_id = 94209;
  bitmap.track_index = 1;
  bitmap.bitmap = true;
  bitmap.selected = true;
  bitmap.stream_index = 4;
  // Written as a subtraction because 2147483648 does not fit an int, so the smallest int has no
  // direct literal.
  bitmap.stable_track_id = -2147483647 - 1;
  bitmap.stable_track_hash = 0x9e3779b97f4a7c15ULL;
  bitmap.is_auxiliary_default = true;
  bitmap.auto_select_language_tier = -1;
  info.subtitle_tracks = {text, bitmap};
  // The numbers 1e-7 and 1e12 show whether the number format switches to an exponent for very
  // small and large values. The second title holds a backslash, which must be escaped, beside a
  // slash, which need not be.
  info.chapters = {{0, "片头", 0, 90.5}, {1, "Chapter \\2/", 90.5, 1e-7}, {2, "", 1e12, 0}};
  info.video_codec_id = 173;
  info.video_selected_stream_index = 0;
  info.video_auto_select_reason = 2;
  // 2 to the 53rd plus 1, the first whole number a double cannot hold; passed through one it would
  // come out as 9007199254740992.
  info.video_auto_select_area = 9007199254740993LL;
  info.audio_codec_id = 86018;
  info.audio_sample_rate = 44100;
  info.audio_channels = 2;
  info.subtitle_auto_select_reason = 4;
  info.subtitle_selection_origin = 1;
  return info;
}

TEST(CoreAnswersGolden, MediaInfo) {
  expect_golden("coreqel/media-info-empty.json", answer(CoreMediaInfo{}));
  expect_golden("coreqel/media-info-full.json", answer(full_media_info()));
  // JSON has no spelling for NaN or infinity, and the byte 0xFF cannot occur in UTF-8, so the
  // writer has to settle what becomes of them. The golden file records that choice.
  CoreMediaInfo odd;
  odd.duration = kNaN;
  odd.video_fps = kInf;
  odd.video_width = -1;
  odd.video_auto_select_area = std::numeric_limits<std::int64_t>::min();
  odd.chapters = {{-5, "bad \xFF byte", -kInf, kNaN}};
  CoreAudioTrack track;
  track.title = "\xE4\xB8";  // a cut UTF-8 sequence
  odd.audio_tracks = {track};
  expect_golden("coreqel/media-info-odd-values.json", answer(odd));
}

CoreProjection full_projection() {
  // Members not assigned below keep what empty_core_projection gives them, so a change of its
  // defaults can alter status-full.json too.
  CoreProjection projection = empty_core_projection();
  // This reference and p, r and d below are aliases into projection: assignments through them land
  // in the object returned. Making one a copy would silently lose its values.
  PqelCapabilityMatrix& m = projection.capability_matrix;
  m.profile = 3;
  m.container_class = 2;
  m.timing_model = 1;
  m.seek_model = 2;
  m.audio_model = 1;
  m.video_model = 4;
  m.subtitle_model = 2;
  m.network_model = 1;
  m.can_open = 1;
  m.can_play = 1;
  m.can_seek = 2;  // any non-zero byte is true
  m.can_resume = 0;
  m.can_switch_audio_track = 1;
  m.can_switch_subtitle_track = 255;
  m.can_change_rate = 1;
  m.can_background_resume = 0;
  m.supports_remote_http = 1;
  PqelInteractionPolicy& p = projection.interaction_policy;
  p.preserve_audio_when_backgrounded = 1;
  p.prefer_picture_in_picture = 0;
  p.expose_chapter_navigation = 1;
  p.expose_audio_track_management = 1;
  p.expose_subtitle_track_management = 0;
  PqelRenderContract& r = projection.render_contract;
  r.container_semantic = 5;
  r.display_semantic = 2;
  r.dolby_vision_profile = 8;
  r.dolby_vision_bl_signal_compatibility_id = -1;
  r.allow_controlled_hdr_sdr_fallback = 1;
  r.prefer_display_layer_extended_dynamic_range_content = 1;
  r.force_original_hdr_color_metadata_override = 1;
  r.has_bitmap_subtitle_tracks = 1;
  r.requires_hdr_bitmap_subtitle_composition_contract = 1;
  CoreDiagnostics& d = projection.diagnostics;
  d.core.video_packet_queue_count = 48;
  d.core.audio_packet_queue_count = 0;
  d.core.read_thread_running = 1;
  d.core.video_decode_thread_running = 1;
  d.core.audio_decode_thread_running = 0;
  d.core.seek_request_pending = 1;
  d.core.io_error_count = 2147483647;
  d.last_event = "网络缓冲 \"1/3\"";
  d.source_resolve_ms = 0;
  d.core_open_ms = 312;
  d.startup_first_video_ms = 6001;
  d.last_seek_latency_ms = std::numeric_limits<std::uint64_t>::max();
  d.buffering_count = 3;
  // Needs the ULL suffix because the value lies above the signed 64-bit range, 615 below the
  // unsigned maximum.
  d.buffering_duration_ms = 18446744073709551000ULL;
  d.quality_gate_status = "fail";
  // The texts repeat the 6001 and the maximum latency set above, but they are typed in, not
  // computed; changing a number there leaves them as they are.
  d.quality_gate_violations = {"首帧 6001ms 超过 5000ms",
                               "Seek 恢复 18446744073709551615ms 超过 2000ms"};
  CoreDiscInfo disc;
  disc.disc_type = 2;
  disc.title_count = 3;
  disc.current_title = 1;
  disc.titles = {
      {0, 5400.25, 24, 1, "主影片"}, {1, kNaN, 0, 0, ""}, {7, 0.5, -1, 9, "bonus\t\"cut\""}};
  projection.disc_info = disc;
  return projection;
}

TEST(CoreAnswersGolden, PlaybackStatus) {
  expect_golden("coreqel/status-initial.json", answer(initial_playback_core_status()));
  expect_golden("coreqel/status-released.json",
                answer(initial_playback_core_status(std::string(kReleasedStatusMessage))));
  expect_golden("coreqel/status-no-message.json",
                answer(initial_playback_core_status(std::nullopt)));

  PlaybackCoreStatus status;
  status.available = true;
  status.state = playback_state_name(PQEL_STATE_BUFFERING);
  status.media_path = "https://cdn.example.test/视频/第 #1 集.mkv?t=1&sign=a%2Fb";
  status.current_time = 61.04;
  status.duration = 7261.458;
  status.rate = 1.25f;
  // 0.1f widened to double is 0.10000000149011612, so the golden bytes show whether a float is
  // written in its own short form or with the digits of a double.
  status.buffering_percent = 0.1f;
  status.prepare_stage = std::numeric_limits<std::uint32_t>::max();
  status.prepare_progress = 1.0f;
  status.download_speed_bps = 1.5e7;
  status.buffered_until = 75.0;
  status.last_error = "读取超时";
  status.first_video_frame = true;
  status.native_video_frame = false;
  status.first_audio_frame = true;
  status.active_quality = CloudVideoQuality{"4k", "原画 4K", 3840, 2160, true};
  status.library_path = "/opt/zoziveded/lib/dodUvurirIziDaro.so";
  status.message = "";
  status.projection = full_projection();
  expect_golden("coreqel/status-full.json", answer(status));

  // Copied from the full status, so members not overwritten below, such as the path and the error
  // text, stay as in status-full.json.
  PlaybackCoreStatus odd = status;
  odd.current_time = kNaN;
  odd.duration = -kInf;
  odd.rate = kNaNf;
  odd.buffering_percent = kInff;
  odd.prepare_stage = 0;
  odd.prepare_progress = -kInff;
  odd.download_speed_bps = kNaN;
  odd.buffered_until = kInf;
  odd.active_quality =
      CloudVideoQuality{"", "", 0, std::numeric_limits<std::uint64_t>::max(), false};
  odd.projection = empty_core_projection();
  odd.projection.diagnostics.quality_gate_status = "collecting";
  expect_golden("coreqel/status-odd-values.json", answer(odd));
  expect_golden("coreqel/projection-empty.json", answer(empty_core_projection()));
  expect_golden("coreqel/quality.json",
                answer(CloudVideoQuality{"1080p", "超清\u00a01080P", 1920, 1080, false}));
}

TEST(CoreAnswersGolden, AudioSpectrum) {
  expect_golden("coreqel/spectrum-silent.json", answer(CoreAudioSpectrum{}));
  CoreAudioSpectrum spectrum;
  // Band i gets i / 15, for instance 0.4 at i = 6. The special values go in after the loop, which
  // would overwrite them if they came first.
  for (std::size_t i = 0; i < spectrum.bands.size(); ++i) {
    spectrum.bands[i] = static_cast<float>(i) / 15.0f;
  }
  spectrum.bands[3] = kNaNf;
  spectrum.bands[7] = kInff;
  // Negative zero compares equal to zero, so the written text is where its sign can show.
  spectrum.bands[8] = -0.0f;
  spectrum.energy = 0.4375f;
  spectrum.peak = -kInff;
  spectrum.sequence = std::numeric_limits<std::uint64_t>::max();
  expect_golden("coreqel/spectrum-levels.json", answer(spectrum));
}

TEST(CoreAnswersGolden, VideoFrame) {
  expect_golden("coreqel/frame-empty.json", answer(CoreVideoFrame{}));
  CoreVideoFrame frame;
  frame.sequence = 9007199254740993ULL;
  frame.width = 2;
  frame.height = 1;
  frame.format = 26;
  frame.pts = 12.041666666666666;
  frame.linesize = {8, 0, 0, -8};
  // Eight bytes, one row of linesize 8 at height 1, reaching both ends of the byte range. Plane 3
  // gets a single byte, and planes 1 and 2 stay as a new frame has them.
  frame.planes[0] = {0, 1, 127, 128, 254, 255, 16, 235};
  frame.planes[3] = {42};
  expect_golden("coreqel/frame-rgba.json", answer(frame));
  // The same frame with one member changed, so a difference between the two golden files can come
  // from pts alone.
  frame.pts = kNaN;
  expect_golden("coreqel/frame-nan-pts.json", answer(frame));
}

TEST(CoreAnswersGolden, SubtitleEvent) {
  expect_golden("coreqel/subtitle-empty.json", answer(CoreSubtitleEvent{}));
  CoreSubtitleEvent text;
  // U+2028 may stand unescaped in a JSON string, yet older JavaScript takes it as a line end
  // inside a string literal, so its form in the output can matter to a page.
  text.text = "{\\an8}他说：\"走吧\"\n<i>Let's go</i>\u2028";
  text.start = 61.5;
  text.end = 63.25;
  text.seek_generation = 7;
  text.video_width = 1920;
  text.video_height = 1080;
  text.track_index = 2;
  expect_golden("coreqel/subtitle-text.json", answer(text));
  CoreSubtitleEvent bitmap;
  bitmap.bitmap_data_url = "data:image/png;base64,iVBORw0KGgo=";
  bitmap.start = 0;
  bitmap.end = kInf;
  bitmap.seek_generation = std::numeric_limits<std::int64_t>::max();
  bitmap.bitmap_width = 640;
  bitmap.bitmap_height = 90;
  bitmap.bitmap_x = -3;
  bitmap.bitmap_y = 960;
  bitmap.video_width = 1920;
  bitmap.video_height = 1080;
  bitmap.track_index = -1;
  expect_golden("coreqel/subtitle-bitmap.json", answer(bitmap));
}

}  // namespace
}  // namespace zoz::coreqel
