// Transport and track commands, the native-video commands and the
// hardware-acceleration switch.
#include <gtest/gtest.h>

#include "coreqel/core_session.h"
#include "coreqel/playback_core.h"
#include "coreqel/session_slot.h"
#include "host_fixture.h"

namespace zoz::coreqel {
namespace {

using support::Json;
using testing::FakeCore;
using testing::Host;

using testing::kOpen;

// No media is opened, so there is no session to command. The payloads are valid on purpose, down
// to the subtitle index -1, so that the error comes from the session lookup and not from an
// argument check.
TEST(TransportCommands, EveryCommandNeedsAnInstance) {
  Host host;
  const std::pair<const char*, const char*> commands[] = {
      {"pause_playback_core", "{}"},
      {"play_playback_core", "{}"},
      {"set_playback_core_volume", R"({"volume":0.5})"},
      {"set_playback_core_rate", R"({"rate":1.5})"},
      {"seek_playback_core_chapter", R"({"index":1})"},
      {"select_playback_core_audio_track", R"({"index":1})"},
      {"select_playback_core_subtitle_track", R"({"index":-1})"},
      {"load_playback_core_external_subtitle", R"({"path":"/a.srt"})"},
  };
  for (auto [name, payload] : commands) {
    auto error = host.error(name, payload);
    EXPECT_EQ(error["code"], "playback_core_session_unavailable") << name;
    EXPECT_EQ(error["retryable"], true) << name;
  }
}

// There is no session here either. Getting an argument error instead of
// playback_core_session_unavailable is what proves the order of the two checks.
TEST(TransportCommands, ArgumentsAreCheckedBeforeTheSession) {
  Host host;
  struct Case {
    const char* name;
    const char* payload;
    const char* code;
    const char* message;
  };
  // The values sit just outside the accepted ranges. A subtitle index of -1 is valid, so the first
  // refused one is -2, while chapters and audio tracks already refuse -1.
  const Case cases[] = {
      {"set_playback_core_volume", R"({"volume":-0.01})", "playback_volume_invalid",
       "音量必须在 0 到 100% 之间"},
      {"set_playback_core_volume", R"({"volume":1.01})", "playback_volume_invalid", nullptr},
      {"set_playback_core_rate", R"({"rate":0.49})", "playback_rate_invalid",
       "播放速度必须在 0.5x 到 4x 之间"},
      {"set_playback_core_rate", R"({"rate":4.01})", "playback_rate_invalid", nullptr},
      {"seek_playback_core_chapter", R"({"index":-1})", "playback_chapter_invalid", "章节索引无效"},
      {"select_playback_core_audio_track", R"({"index":-1})", "playback_audio_track_invalid",
       "音轨索引无效"},
      {"select_playback_core_subtitle_track", R"({"index":-2})", "playback_subtitle_track_invalid",
       "字幕轨道索引无效"},
  };
  for (const Case& c : cases) {
    auto error = host.error(c.name, c.payload);
    EXPECT_EQ(error["code"], c.code) << c.payload;
    // A null message marks the second bad value of a command whose text the row before has
    // checked.
    if (c.message) {
      EXPECT_EQ(error["message"], c.message);
    }
    EXPECT_EQ(error["retryable"], false);
  }
  // An index with a fraction fails before the range check: the answer is a bare JSON string, not
  // an object with a code and a retryable flag.
  EXPECT_TRUE(host.call("seek_playback_core_chapter", R"({"index":1.5})").json().is_string());
}

TEST(TransportCommands, PausePlayVolumeAndRateReachHostAndCore) {
  // With auto_play off, playback starts through the play command below, so the change to "playing"
  // can be credited to it.
  FakeCore fake([](PqelFakeScript& s) { s.auto_play = 0; });
  Host host;
  host.ok("open_playback_core_media", kOpen);
  // The ready state is polled, so the test does not depend on the open being complete at the
  // moment it is answered.
  ASSERT_TRUE(
      testing::eventually([&] { return host.ok("get_playback_core_status")["state"] == "ready"; }));
  EXPECT_EQ(host.ok("play_playback_core")["state"], "playing");
  fake.pqel_fake_emit_tone(1, 48000, 2, 4800, 0, 0);
  EXPECT_TRUE(host.audio()->stream_running());
  EXPECT_EQ(host.ok("pause_playback_core")["state"], "paused");
  EXPECT_FALSE(host.audio()->stream_running());
  // Ten frames of two channels make the 20 zero samples.
  EXPECT_EQ(host.audio()->render(10), std::vector<float>(20, 0.0f));  // the paused device is silent
  host.ok("play_playback_core");
  // The stream runs again on the play command alone; no new tone is emitted after the pause.
  EXPECT_TRUE(host.audio()->stream_running());

  // Both ends of the range are accepted. 0.25 comes last because the checks below read the value
  // left behind, and it is exact in binary, so comparing floats for equality works.
  for (const char* volume : {"0", "1", "0.25"}) {
    EXPECT_EQ(
        host.call("set_playback_core_volume", std::string(R"({"volume":)") + volume + "}").kind,
        testing::Answer::Kind::resolved)
        << volume;
  }
  EXPECT_EQ(fake.clock_calls(1).volume, 0.25f);
  host.ok("set_playback_core_rate", R"({"rate":4})");
  auto status = host.ok("set_playback_core_rate", R"({"rate":0.5})");
  EXPECT_EQ(fake.clock_calls(1).rate, 0.5f);
  EXPECT_EQ(status["rate"], 0.5);

  // The core's record was checked above; this reads the copy held on the audio side. The session
  // reference is copied out, so the slot's temporary lock ends with that statement and is not held
  // during the checks.
  auto slot = find_core_session(*host.state().playback_core_registry, "player-1");
  CoreSessionRef session = (*slot->state.lock())->session;
  EXPECT_EQ(**session->context->audio->volume.lock(), 0.25f);
  EXPECT_EQ(**session->context->audio->rate.lock(), 0.5f);
}

TEST(TransportCommands, AnAudioTrackChangeRestartsTheOutputForEveryGeneration) {
  // The second track is a copy of the first with its own index and not selected, so the switch to
  // index 1 has a valid target.
  FakeCore fake([](PqelFakeScript& s) {
    s.auto_play = 0;
    s.media_info.audio_track_count = 2;
    s.media_info.audio_tracks[1] = s.media_info.audio_tracks[0];
    s.media_info.audio_tracks[1].track_index = 1;
    s.media_info.audio_tracks[1].selected = 0;
  });
  Host host;
  host.ok("open_playback_core_media", kOpen);
  // The seek comes before the tone, so the stream that the track change must close was opened
  // after a reposition and not straight after the open.
  host.ok("seek_playback_core", R"({"position":2})");
  fake.pqel_fake_emit_tone(1, 48000, 2, 4800, 2, UINT64_MAX);
  EXPECT_EQ(host.audio()->streams_open(), 1);
  host.ok("select_playback_core_audio_track", R"({"index":1})");
  // The stream has to close with the switch, or samples of the old track could still be played
  // through it.
  EXPECT_EQ(host.audio()->streams_open(), 0);
  auto slot = find_core_session(*host.state().playback_core_registry, "player-1");
  CoreSessionRef session = (*slot->state.lock())->session;
  EXPECT_EQ(session->context->audio->accepted_generation.load(), 0u);
  EXPECT_EQ(host.ok("get_playback_core_media_info")["audioSelectedIndex"], 1);

  // Index 5 passes the host's check, which refuses negative numbers, and is then turned down by
  // the core, since there are two tracks. The core's error code 1 ends up in the message.
  auto missing = host.error("select_playback_core_audio_track", R"({"index":5})");
  EXPECT_EQ(missing["code"], "playback_core_command_failed");
  EXPECT_EQ(missing["message"], "ZoziveDed Core 控制命令失败，错误码 1");
}

// The clock is stopped, so the status can be compared with the chapter's start of exactly 5
// seconds.
TEST(TransportCommands, ChapterJumpsAreTheCoresWithoutAReset) {
  FakeCore fake([](PqelFakeScript& s) {
    s.auto_play = 0;
    s.clock_runs = 0;
    s.media_info.chapter_count = 2;
    s.media_info.chapters[0] = PqelChapter{0, "A", {}, 0, 5};
    s.media_info.chapters[1] = PqelChapter{1, "B", {}, 5, 5};
  });
  Host host;
  host.ok("open_playback_core_media", kOpen);
  fake.pqel_fake_emit_tone(1, 48000, 2, 4800, 0, 0);
  auto status = host.ok("seek_playback_core_chapter", R"({"index":1})");
  EXPECT_EQ(status["currentTime"], 5.0);
  // The stream opened by the tone stays open, in contrast to the audio track change, which closes
  // it.
  EXPECT_EQ(host.audio()->streams_open(), 1);
  auto beyond = host.error("seek_playback_core_chapter", R"({"index":7})");
  EXPECT_EQ(beyond["code"], "playback_core_command_failed");
  // A command the core refuses is reported as retryable, even for a chapter that does not exist;
  // the host's own argument errors are not.
  EXPECT_EQ(beyond["retryable"], true);
}

TEST(NativeVideo, CommandsCheckTheirArgumentsAndChangeNothing) {
  Host host;
  EXPECT_EQ(host.ok("initialize_native_video"), false);
  host.ok("set_native_video_visible", R"({"visible":true})");
  EXPECT_EQ(host.ok("get_native_video_available"), false);
  // A negative width and a huge height are accepted and answered with null: the frame has no range
  // check, whereas the gravity below does.
  EXPECT_TRUE(
      host.ok("set_native_video_frame", R"({"x":0,"y":0,"width":-5,"height":1e9})").is_null());
  for (int mode : {0, 1, 2}) {
    EXPECT_TRUE(host.ok("set_native_video_gravity", Json{{"mode", mode}}.dump()).is_null());
  }
  for (int mode : {3, -1}) {
    auto error = host.error("set_native_video_gravity", Json{{"mode", mode}}.dump());
    EXPECT_EQ(error["code"], "native_video_gravity_invalid");
    EXPECT_EQ(error["message"], "原生视频画面比例无效");
  }
  EXPECT_TRUE(host.ok("set_native_video_color_adjustments",
                      R"({"brightness":1000,"contrast":0,"saturation":1,"hueDegrees":-720})")
                  .is_null());
  // The number 1 is not taken as a boolean, and the failure is again a bare string without a code.
  EXPECT_TRUE(host.call("set_native_video_visible", R"({"visible":1})").json().is_string());
}

TEST(NativeVideo, TheFrameCaptureFindsTheSessionButNoPresentedPicture) {
  FakeCore fake;
  Host host;
  host.ok("open_playback_core_media", kOpen);
  // "main" did not open the media, so no session is found for it. The second request does find one
  // and fails later, for want of a presented picture; the two codes tell these cases apart.
  auto none = host.error("capture_native_video_frame", "{}", "main");
  EXPECT_EQ(none["code"], "native_video_unavailable");
  auto playing = host.error("capture_native_video_frame");
  EXPECT_EQ(playing["code"], "native_video_frame_unavailable");
  EXPECT_EQ(playing["message"], "当前还没有可截图的已呈现视频帧");
}

TEST(NativeVideo, HardwareAccelerationIsAProcessSetting) {
  Host host;
  EXPECT_EQ(host.ok("get_hardware_acceleration_enabled"), true);
  EXPECT_EQ(host.ok("set_hardware_acceleration_enabled", R"({"enabled":false})"), false);
  // The value is set through one window, read through "main" and then through the C++ function,
  // and the three have to agree.
  EXPECT_EQ(host.ok("get_hardware_acceleration_enabled", "{}", "main"), false);
  EXPECT_FALSE(hardware_acceleration_enabled());
  // The setting outlives this Host, so it is switched back on; otherwise later tests in the
  // process would start with it off.
  EXPECT_EQ(host.ok("set_hardware_acceleration_enabled", R"({"enabled":true})"), true);
}

}  // namespace
}  // namespace zoz::coreqel
