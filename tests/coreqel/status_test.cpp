// The status snapshot the player polls, the projection it carries and the
// media info, through a scripted fake core.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "coreqel/media_info.h"
#include "coreqel/playback_status.h"
#include "coreqel/session_slot.h"
#include "host_fixture.h"

namespace zoz::coreqel {
namespace {

using support::Json;
using testing::FakeCore;
using testing::Host;

using testing::kOpen;

using testing::quiet;

// No FakeCore is set up and nothing is opened, so every value here must come from the defaults.
// The poll itself makes the slot: player-2 is in the registry afterwards, while player-3, which
// was not asked about, is not.
TEST(PlaybackStatus, AFreshWindowHasTheInitialStatusAndGetsASlot) {
  Host host;
  auto status = host.ok("get_playback_core_status", "{}", "player-2");
  EXPECT_EQ(status["available"], false);
  EXPECT_EQ(status["state"], "unavailable");
  EXPECT_EQ(status["rate"], 1.0);
  EXPECT_EQ(status["currentTime"], 0);
  EXPECT_EQ(status["message"], "ZoziveDed Core 尚未加载，打开媒体后按需初始化");
  // Null means "not known yet", which a 0 in fields such as prepareProgress could not say. That
  // these keys are really present is pinned by the next test, which compares the full list.
  for (const char* key :
       {"mediaPath", "bufferingPercent", "prepareStage", "prepareProgress", "downloadSpeedBps",
        "bufferedUntil", "lastError", "activeQuality", "libraryPath"}) {
    EXPECT_TRUE(status[key].is_null()) << key;
  }
  EXPECT_EQ(status["firstVideoFrame"], false);
  EXPECT_EQ(status["projection"]["discInfo"], nullptr);
  EXPECT_EQ(status["projection"]["diagnostics"]["qualityGateStatus"], "");
  // True only as a default: once an instance exists the core's own policy record decides, and the
  // projection test below gets false.
  EXPECT_EQ(status["projection"]["interactionPolicy"]["preferChineseSubtitle"], true);
  EXPECT_EQ(status["projection"]["interactionPolicy"]["exposeChapterNavigation"], false);
  EXPECT_TRUE(find_core_session(*host.state().playback_core_registry, "player-2"));
  EXPECT_FALSE(find_core_session(*host.state().playback_core_registry, "player-3"));
}

// The walk uses OrderedJson, and comparing the whole vector pins names, order and number at once.
// A new, renamed or moved key among the 19 fails here.
TEST(PlaybackStatus, KeysComeInTheirOrder) {
  Host host;
  support::OrderedJson json = initial_playback_core_status();
  std::vector<std::string> keys;
  for (auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "available", "state", "mediaPath", "currentTime", "duration", "rate",
                      "bufferingPercent", "prepareStage", "prepareProgress", "downloadSpeedBps",
                      "bufferedUntil", "lastError", "firstVideoFrame", "nativeVideoFrame",
                      "firstAudioFrame", "activeQuality", "libraryPath", "message", "projection"}));
}

// One instance is driven step by step through the fake, and each step builds on the last: the
// frame emitted at 10 s still sets the frontier after the clock has moved. Reordering the steps
// changes the expected values.
TEST(PlaybackStatus, FieldsFollowAScriptedSequence) {
  FakeCore fake([](PqelFakeScript& s) {
    quiet(s);
    // With the clock standing still, a poll reads back exactly the time set by pqel_fake_set_time,
    // so the values can be compared without a tolerance.
    s.clock_runs = 0;
  });
  Host host;
  host.ok("open_playback_core_media", kOpen);
  // Each call polls anew. A stored result such as playing or framed stays as it was at that moment
  // and does not follow later events.
  auto status = [&] { return host.ok("get_playback_core_status"); };
  // Ready need not be reached by the time the open command returns, hence the wait. The steps
  // below assume an instance that is already open.
  ASSERT_TRUE(testing::eventually([&] { return status()["state"] == "ready"; }));
  EXPECT_EQ(status()["duration"], 10.0);

  fake.pqel_fake_emit_state(1, PQEL_STATE_PLAYING);
  fake.pqel_fake_set_time(1, 4.5);
  auto playing = status();
  EXPECT_EQ(playing["state"], "playing");
  EXPECT_EQ(playing["currentTime"], 4.5);
  // The playing state alone does not count as output: these flags turn only once a frame and a
  // tone have come from the core.
  EXPECT_EQ(playing["firstVideoFrame"], false);
  EXPECT_EQ(playing["firstAudioFrame"], false);

  // A frame at 9.9667 s puts the frontier at 10.0 s.
  fake.pqel_fake_set_time(1, 10.4);
  fake.pqel_fake_emit_test_frame(1, 64, 48, PQEL_PIXEL_YUV420P, 10.0 - 1.0 / 30.0, 1, 0);
  auto framed = status();
  EXPECT_EQ(framed["firstVideoFrame"], true);
  // The clock is 0.4 s past the frontier of 10.0 and the clock itself is the answer. At 10.6, 0.6
  // s past, the frontier is too far behind and the field is null. Back at 9.0 the answer is 10.0,
  // so the null did not discard the frontier.
  EXPECT_DOUBLE_EQ(framed["bufferedUntil"].get<double>(), 10.4);
  fake.pqel_fake_set_time(1, 10.6);
  EXPECT_TRUE(status()["bufferedUntil"].is_null());
  fake.pqel_fake_set_time(1, 9.0);
  EXPECT_DOUBLE_EQ(status()["bufferedUntil"].get<double>(), 10.0);

  fake.pqel_fake_emit_tone(1, 48000, 2, 480, 9.0, 0);
  EXPECT_EQ(status()["firstAudioFrame"], true);

  // State 9 has no name in the status and must read as "unknown" instead of failing the poll. A
  // time of -1 is reported as 0, so the page gets no negative position.
  fake.pqel_fake_emit_state(1, 9);
  fake.pqel_fake_set_time(1, -1);
  auto odd = status();
  EXPECT_EQ(odd["state"], "unknown");
  EXPECT_EQ(odd["currentTime"], 0);

  // The speed is bytes over interval: 500,000 bytes in 1,000,000 µs, which is one second, gives
  // 500,000 bytes per second. The array is zeroed first, so the fields not set below hold no stray
  // values.
  PqelTransferEntry entries[2] = {};
  entries[0].key = "bytes_read";
  entries[0].kind = 1;
  entries[0].value = 500'000;
  entries[1].key = "interval_us";
  entries[1].kind = 1;
  entries[1].value = 1'000'000;
  fake.pqel_fake_emit_transfer(1, "http: 500000 bytes", entries, 2);
  auto transfer = status();
  EXPECT_EQ(transfer["downloadSpeedBps"], 500'000.0);
  EXPECT_EQ(transfer["projection"]["diagnostics"]["lastEvent"], "http: 500000 bytes");
  // The transfer text goes to lastEvent only; the message and the path stay as the open command
  // left them.
  EXPECT_EQ(transfer["message"], "ZoziveDed Core 已提交媒体打开请求");
  EXPECT_EQ(transfer["mediaPath"], "/media/film.mp4");
}

TEST(PlaybackStatus, TheProjectionPassesTheCoreRecordsThrough) {
  FakeCore fake([](PqelFakeScript& s) {
    // Must come first: the assignments after it then have the last word over whatever quiet sets.
    quiet(s);
    s.capability.container_class = 2;
    s.capability.network_model = 7;
    s.capability.can_seek = 5;  // any non-zero byte is true
    s.policy.prefer_picture_in_picture = 1;
    s.render_contract.dolby_vision_profile = 8;
    s.render_contract.has_bitmap_subtitle_tracks = 1;
    s.diagnostics.io_error_count = 3;
    s.diagnostics.read_thread_running = 1;
  });
  Host host;
  host.ok("open_playback_core_media", kOpen);
  auto projection = host.ok("get_playback_core_projection");
  EXPECT_EQ(projection["capabilityMatrix"]["containerClass"], 2);
  EXPECT_EQ(projection["capabilityMatrix"]["networkModel"], 7);
  EXPECT_EQ(projection["capabilityMatrix"]["canSeek"], true);
  EXPECT_EQ(projection["interactionPolicy"]["preferPictureInPicture"], true);
  // The script leaves this byte alone, and the answer is false although a window without an
  // instance says true. Defaults are not mixed into the core's record.
  EXPECT_EQ(projection["interactionPolicy"]["preferChineseSubtitle"], false);
  EXPECT_EQ(projection["renderContract"]["dolbyVisionProfile"], 8);
  EXPECT_EQ(projection["renderContract"]["hasBitmapSubtitleTracks"], true);
  auto diagnostics = projection["diagnostics"];
  EXPECT_EQ(diagnostics["ioErrorCount"], 3);
  EXPECT_EQ(diagnostics["readThreadRunning"], true);
  // No frame has been emitted, yet the drop rate is the number 0.0, while the values that need a
  // measurement are null.
  EXPECT_EQ(diagnostics["nativeVideoDropRate"], 0.0);
  EXPECT_TRUE(diagnostics["nativeVideoPresentedFps"].is_null());
  EXPECT_TRUE(diagnostics["avDriftMs"].is_null());
  EXPECT_TRUE(diagnostics["startupFirstVideoMs"].is_null());
  // "collecting" means that an instance exists but no limit has been exceeded; a window without an
  // instance has the empty string, as checked at the end.
  EXPECT_EQ(diagnostics["qualityGateStatus"], "collecting");
  EXPECT_EQ(diagnostics["qualityGateViolations"], Json::array());
  EXPECT_EQ(projection["discInfo"], nullptr);

  // A window without an instance answers the projection its status holds.
  auto empty = host.ok("get_playback_core_projection", "{}", "player-3");
  EXPECT_EQ(empty["capabilityMatrix"]["canSeek"], false);
  EXPECT_EQ(empty["diagnostics"]["qualityGateStatus"], "");
}

TEST(PlaybackStatus, DiscTitlesAreListedUpToTheirCapacity) {
  struct Case {
    std::int32_t type, count;
    std::size_t listed;
  };
  // Discs are left out only when type and count are both 0: type 0 with 3 titles and type 2 with
  // none still give an object. With 300 titles the list stops at the 256 entries the record can
  // hold, while titleCount goes on reporting 300.
  for (Case c : {Case{0, 0, 0}, Case{0, 3, 3}, Case{2, 0, 0}, Case{1, 300, 256}}) {
    FakeCore fake([&](PqelFakeScript& s) {
      quiet(s);
      s.disc_info.disc_type = c.type;
      s.disc_info.title_count = c.count;
      s.disc_info.current_title = 1;
      // The whole array is filled whatever the count, so a list that is too long would show up as
      // extra titles. Title 1 gets -5 s, which must read as 0, and title 2 gets 60.0 * 2 = 120.
      for (int i = 0; i < PQEL_MAX_DISC_TITLES; ++i) {
        s.disc_info.titles[i].index = i;
        s.disc_info.titles[i].duration = i == 1 ? -5 : 60.0 * i;
      }
      // Fills the name with no terminating NUL, so the reader has to stop at the field's size;
      // otherwise it would run on into the bytes behind it.
      std::memset(s.disc_info.titles[0].name, 'A', sizeof s.disc_info.titles[0].name);
      // The literal is split because b, a and d are hex digits and would be taken as part of the
      // \xff escape. The lone 0xFF is not valid UTF-8 and comes back as U+FFFD.
      std::strcpy(s.disc_info.titles[2].name,
                  "\xff"
                  "bad");
    });
    Host host;
    auto disc = host.ok("open_playback_core_media", kOpen)["projection"]["discInfo"];
    if (c.type == 0 && c.count == 0) {
      EXPECT_TRUE(disc.is_null());
      continue;
    }
    EXPECT_EQ(disc["discType"], c.type);
    EXPECT_EQ(disc["titleCount"], c.count);
    ASSERT_EQ(disc["titles"].size(), c.listed);
    // The case of type 2 lists no titles, so there is nothing to index there.
    if (c.listed >= 3) {
      EXPECT_EQ(disc["titles"][0]["name"], std::string(128, 'A'));
      EXPECT_EQ(disc["titles"][1]["duration"], 0);
      EXPECT_EQ(disc["titles"][2]["name"],
                "\xEF\xBF\xBD"
                "bad");
      EXPECT_EQ(disc["titles"][2]["duration"], 120.0);
    }
  }
}

TEST(PlaybackStatus, TheQualityGateComparesTimingsWithTheSourcesLimits) {
  FakeCore fake(quiet);
  // The session is loaded directly, without a Host, so the test can write its timings and path
  // itself and build the projection from them.
  auto loaded = load_player_core(std::make_shared<support::Guarded<bool>>(), std::nullopt, 0);
  ASSERT_TRUE(loaded);
  CoreSession& session = **loaded;
  // The guard is let go when the lambda returns, before build_core_projection reads the timings.
  auto timing = [&](std::optional<std::uint64_t> startup, std::optional<std::uint64_t> seek) {
    auto held = session.context->timing.lock();
    (*held)->startup_first_video_ms = startup;
    (*held)->last_seek_latency_ms = seek;
  };
  auto path = [&](std::string p) { **session.media_path.lock() = std::move(p); };

  path("/media/a.mp4");
  // A local path allows 1500 ms to the first frame and 700 ms for a seek. 1600 fails; 1500 in the
  // next step passes, because a timing has to exceed its limit, and 701 fails by one.
  timing(1600, std::nullopt);
  auto local = build_core_projection(session).diagnostics;
  EXPECT_EQ(local.quality_gate_status, "fail");
  EXPECT_EQ(local.quality_gate_violations, std::vector<std::string>{"首帧 1600ms 超过 1500ms"});
  timing(1500, 701);
  local = build_core_projection(session).diagnostics;
  EXPECT_EQ(local.quality_gate_violations, std::vector<std::string>{"Seek 恢复 701ms 超过 700ms"});

  // The upper-case scheme still counts as remote, where the limits are 5000 ms and 2000 ms. The
  // 1600 ms that failed locally passes, and so does a seek of exactly 2000 ms.
  path("HTTPS://media.example/a.m3u8");
  timing(1600, 2000);
  auto remote = build_core_projection(session).diagnostics;
  EXPECT_EQ(remote.quality_gate_status, "collecting");
  EXPECT_TRUE(remote.quality_gate_violations.empty());
  timing(5001, 2001);
  EXPECT_EQ(build_core_projection(session).diagnostics.quality_gate_violations,
            (std::vector<std::string>{"首帧 5001ms 超过 5000ms", "Seek 恢复 2001ms 超过 2000ms"}));

  // The last timings, 5001 and 2001, would fail the gate. With the lock poisoned they are treated
  // as absent, and the projection is still built.
  session.context->timing.poison();
  auto poisoned = build_core_projection(session).diagnostics;
  EXPECT_FALSE(poisoned.startup_first_video_ms);
  EXPECT_EQ(poisoned.buffering_count, 0u);
  EXPECT_EQ(poisoned.quality_gate_status, "collecting");
}

TEST(MediaInfo, IsReadByTheReadingRules) {
  FakeCore fake([](PqelFakeScript& s) {
    quiet(s);
    PqelMediaInfo& m = s.media_info;
    m.duration = -1;
    // The count of 20 is more than the 16 tracks the array holds and must be cut to 16. The
    // selected index of 99 is passed on unchanged, though it matches no track.
    m.audio_track_count = 20;
    m.audio_selected_index = 99;
    for (int i = 0; i < PQEL_MAX_AUDIO_TRACKS; ++i) {
      m.audio_tracks[i] = PqelAudioTrack{};
      m.audio_tracks[i].track_index = i;
      std::snprintf(m.audio_tracks[i].title, sizeof m.audio_tracks[i].title, "Track %d", i);
    }
    m.audio_tracks[1].selected = 3;  // the lowest bit is the value
    // 2 is binary 10, its lowest bit clear, so it reads false. This differs from canSeek above,
    // where any non-zero byte is true.
    m.audio_tracks[2].selected = 2;
    // 0xC3 starts a two-byte UTF-8 sequence, but the "r" after it cannot continue one. Only the
    // bad byte is replaced and "rack 3" survives.
    m.audio_tracks[3].title[0] = '\xC3';
    // A negative count gives an empty list, not null and not an error.
    m.subtitle_track_count = -1;
    m.subtitle_selected_index = -1;
    m.chapter_count = 2;
    m.chapters[0] = PqelChapter{0, "Opening", {}, 0.0, 60.0};
    m.chapters[1] = PqelChapter{1, "Middle", {}, std::nan(""), -2};
    m.video_fps = 25;
  });
  Host host;
  host.ok("open_playback_core_media", kOpen);
  auto info = host.ok("get_playback_core_media_info");
  EXPECT_EQ(info["duration"], 0);
  EXPECT_EQ(info["videoFps"], 25.0);
  EXPECT_EQ(info["audioSelectedIndex"], 99);
  ASSERT_EQ(info["audioTracks"].size(), 16u);
  EXPECT_EQ(info["audioTracks"][1]["selected"], true);
  EXPECT_EQ(info["audioTracks"][2]["selected"], false);
  EXPECT_EQ(info["audioTracks"][3]["title"],
            "\xEF\xBF\xBD"
            "rack 3");
  EXPECT_EQ(info["subtitleTracks"], Json::array());
  ASSERT_EQ(info["chapters"].size(), 2u);
  EXPECT_EQ(info["chapters"][0]["title"], "Opening");
  EXPECT_EQ(info["chapters"][1]["startTime"], 0);
  EXPECT_EQ(info["chapters"][1]["duration"], 0);
  // The frame rate is also handed to the core as a duration: 1 / 25 = 0.04 s.
  EXPECT_DOUBLE_EQ(fake.clock_calls(1).frame_duration, 0.04);

  std::vector<std::string> keys;
  support::OrderedJson empty = read_core_media_info(PqelMediaInfo{});
  for (auto& [key, value] : empty.items()) keys.push_back(key);
  EXPECT_EQ(keys.front(), "videoWidth");
  EXPECT_EQ(keys[5], "audioTracks");
  EXPECT_EQ(keys.back(), "subtitleSelectionOrigin");
}

// None of these rates has a usable reciprocal: zero would give an infinite duration, and NaN would
// spread into the core's timing. The page sees 0 and the core is told nothing.
TEST(MediaInfo, ABadFrameRateLeavesTheFrameDurationAlone) {
  for (double fps : {0.0, -25.0, std::nan(""), static_cast<double>(INFINITY)}) {
    FakeCore fake([&](PqelFakeScript& s) {
      quiet(s);
      s.media_info.video_fps = fps;
    });
    Host host;
    host.ok("open_playback_core_media", kOpen);
    EXPECT_EQ(host.ok("get_playback_core_media_info")["videoFps"], 0);
    EXPECT_EQ(fake.calls("pqel_set_frame_duration"), 0);
  }
}

TEST(MediaInfo, NeedsAnInstance) {
  Host host;
  auto error = host.error("get_playback_core_media_info");
  EXPECT_EQ(error["code"], "playback_core_session_unavailable");
  EXPECT_EQ(error["message"], "播放会话尚未就绪，请等待媒体加载完成");
  EXPECT_EQ(error["retryable"], true);
  // The command fails, yet the window's slot exists afterwards, as it does after a status poll.
  EXPECT_TRUE(find_core_session(*host.state().playback_core_registry, "player-1"));
}

TEST(PlaybackStatus, APoisonedStateLockIsAnUnavailableError) {
  Host host;
  // The slot is taken first so that the command meets this poisoned lock. Unlike the poisoned
  // timings above, which read as absent, a poisoned state fails the whole command with an error
  // the page may retry.
  auto slot = lock_core_session(*host.state().playback_core_registry, "player-1");
  slot->state.poison();
  auto error = host.error("get_playback_core_status");
  EXPECT_EQ(error["code"], "playback_core_state_unavailable");
  EXPECT_EQ(error["message"], "ZoziveDed Core 状态暂时不可用");
  EXPECT_EQ(error["retryable"], true);
}

}  // namespace
}  // namespace zoz::coreqel
