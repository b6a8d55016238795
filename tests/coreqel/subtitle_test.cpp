// Subtitle events: the queue the callback fills, the event due now with the
// page's offset, bitmaps as PNG data URLs, and the queue emptied by track
// changes and external subtitles.
#include <gtest/gtest.h>

#include <cstring>

#include "coreqel/session_slot.h"
#include "coreqel/subtitle_events.h"
#include "host_fixture.h"
#include "support/base64.h"

namespace zoz::coreqel {
namespace {

using testing::FakeCore;
using testing::Host;

// Drives the queue without a core or a Host: events go in through the callback the core would
// call, and come out through the lookup the command uses.
struct Queue {
  CoreHostContext context{new_core_audio_state(), std::make_shared<support::Guarded<bool>>()};

  // The event is zeroed, so its bitmap is null and only the text counts. It is a local that ends
  // with this call, so the queue cannot rely on the struct itself afterwards.
  void add(double start, double end, const char* text, int track = 2, std::int64_t generation = 1) {
    PqelSubtitleEvent e{};
    e.start_pts = start;
    e.end_pts = end;
    e.text = text;
    e.track_index = track;
    e.seek_generation = generation;
    on_core_subtitle_events(nullptr, &e, &context);
  }
  // The outer result must hold a value; an empty inner one means that nothing is to be shown and
  // becomes nullopt. Asking also prunes old events, so a call can change size().
  std::optional<std::string> due(double now, int track = 2, double offset = 0) {
    auto event = due_subtitle_event(context, now, track, offset);
    EXPECT_TRUE(event);
    if (!*event) return std::nullopt;
    return (*event)->text;
  }
  std::size_t size() { return (*context.subtitles.lock())->size(); }
};

TEST(SubtitleQueue, AnEventIsDueWithinItsSpanAndTheOffset) {
  Queue q;
  q.add(10.0, 12.0, "line");
  EXPECT_EQ(q.due(9.96), "line");
  EXPECT_EQ(q.due(12.04), "line");
  EXPECT_EQ(q.due(12.06), std::nullopt);
  EXPECT_EQ(q.due(9.94), std::nullopt);
  EXPECT_EQ(q.due(10.44, 2, 0.5), std::nullopt);
  EXPECT_EQ(q.due(10.46, 2, 0.5), "line");
  EXPECT_EQ(q.due(12.54, 2, 0.5), "line");
  EXPECT_EQ(q.due(12.56, 2, 0.5), std::nullopt);
  // Offsets are held to the range -1 to 1. With 3 the lookup is at 10.96 - 1 = 9.96, and with -3
  // at 11.04 + 1 = 12.04, both just inside.
  EXPECT_EQ(q.due(10.96, 2, 3), "line");  // acts as 1
  EXPECT_EQ(q.due(10.94, 2, 3), std::nullopt);
  EXPECT_EQ(q.due(11.04, 2, -3), "line");  // acts as -1
  EXPECT_EQ(q.due(11.06, 2, -3), std::nullopt);
  EXPECT_EQ(q.due(11.0, 3), std::nullopt);  // another track
}

TEST(SubtitleQueue, AnAdmittedSeekKeepsOnlyTheCuesOfItsOwnGeneration) {
  Queue q;
  q.add(1.0, 30.0, "before the seek", 2, 0);
  q.add(2.0, 30.0, "an earlier seek", 2, 3);
  q.add(20.0, 22.0, "already landed", 2, 4);
  // Generations 0 and 3 go and only 4 stays, even though its cue arrived before this call. The
  // first two run to 30 s, so the empty answer at 5.0 shows that they are really gone.
  clear_subtitle_events_before_seek(q.context, 4);
  EXPECT_EQ(q.size(), 1u);
  EXPECT_EQ(q.due(21.0), "already landed");
  EXPECT_EQ(q.due(5.0), std::nullopt);
}

TEST(SubtitleQueue, ANewerClearingEventHidesAnOlderRunningOne) {
  Queue q;
  q.add(10.0, 20.0, "long line");
  // Null text and no bitmap make a clearing event. Although its start and end are equal, it goes
  // on hiding the long line, which would otherwise run until 20.
  q.add(12.0, 12.0, nullptr);
  EXPECT_EQ(q.due(11.0), "long line");
  EXPECT_EQ(q.due(13.0), std::nullopt);
}

TEST(SubtitleQueue, RepeatsAreStoredOnceAndTextIsTrimmed) {
  Queue q;
  q.add(5.0, 6.0, "  same \n");
  // A repeat once trimmed: the start differs by only 0.00005 s, with the same track and
  // generation. The different end does not make it a new event.
  q.add(5.00005, 7.0, "same");
  EXPECT_EQ(q.size(), 1u);
  q.add(5.0, 6.0, "same", 2, 2);  // another generation
  EXPECT_EQ(q.size(), 2u);
  q.add(8.0, 9.0, "other");
  // An equal cue is already queued, but "other" came in between, so this one is stored again and
  // the size goes from 3 to 4.
  q.add(5.0, 6.0, "same", 2, 2);
  EXPECT_EQ(q.size(), 4u);
  EXPECT_EQ(q.due(5.5), "same");

  // One byte over the limit of 65,536. The text is dropped as a whole, not cut, and the event that
  // remains clears the screen.
  std::string huge(65'537, 'x');
  q.add(20.0, 21.0, huge.c_str());
  auto event = due_subtitle_event(q.context, 20.5, 2, 0);
  EXPECT_FALSE(*event);  // an empty event clears
  std::string fits(65'536, 'y');
  q.add(30.0, 31.0, fits.c_str());
  EXPECT_EQ(q.due(30.5)->size(), 65'536u);
  q.add(40.0, 41.0, "bad \xff utf8");
  EXPECT_EQ(q.due(40.5), "bad \xEF\xBF\xBD utf8");
}

TEST(SubtitleQueue, OldEventsArePrunedUnlessAnOpenEndedOneBlocks) {
  Queue q;
  q.add(1.0, 2.0, "one");
  q.add(3.0, 4.0, "two");
  // At 5.5 "one" ended 3.5 s ago and goes, while "two" ended 1.5 s ago and stays. At 6.5 it is 2.5
  // s and "two" goes as well.
  q.due(5.5);
  EXPECT_EQ(q.size(), 1u);  // "two" ended less than two seconds ago
  q.due(6.5);
  EXPECT_EQ(q.size(), 0u);

  // An end before the start means that the event has no end. At 100 "later" is long over, so the
  // open-ended line is the one due; "newer" replaces it once it starts.
  q.add(5.0, 0.0, "open-ended");
  q.add(6.0, 7.0, "later");
  EXPECT_EQ(q.due(100.0), "open-ended");
  EXPECT_EQ(q.size(), 2u);  // the open-ended event stops the pruning
  q.add(101.0, 102.0, "newer");
  EXPECT_EQ(q.due(101.5), "newer");
}

TEST(SubtitleQueue, TheQueueKeepsTheNewestHundredThousandEvents) {
  Queue q;
  // The loop includes 100,000 and so adds 100,001 events, one more than fits, and the oldest is
  // dropped. Starts 1 ms apart keep equal texts from counting as repeats.
  for (int i = 0; i <= 100'000; ++i) q.add(i * 0.001, i * 0.001 + 0.0005, i == 0 ? "first" : "x");
  EXPECT_EQ(q.size(), 100'000u);
  EXPECT_NE((*q.context.subtitles.lock())->front().text, "first");
}

TEST(SubtitleQueue, BitmapsBecomePngDataUrls) {
  Queue q;
  // 3 by 2 pixels of four bytes each, 24 in all.
  std::vector<std::uint8_t> pixels(3 * 2 * 4, 0);
  pixels[0] = 255;
  pixels[3] = 255;
  PqelSubtitleEvent e{};
  e.start_pts = 1;
  e.end_pts = 2;
  e.track_index = 2;
  e.bitmap = pixels.data();
  e.bitmap_width = 3;
  e.bitmap_height = 2;
  e.bitmap_x = 10;
  e.bitmap_y = 20;
  e.video_width = 1920;
  e.video_height = 1080;
  on_core_subtitle_events(nullptr, &e, &q.context);
  auto event = due_subtitle_event(q.context, 1.5, 2, 0);
  ASSERT_TRUE(*event);
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE((*event)->bitmap_data_url->starts_with(prefix));
  auto png = support::base64_decode((*event)->bitmap_data_url->substr(prefix.size()));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
  // A PNG has an 8-byte signature, then a 4-byte chunk length, so the chunk type is at 12. Width
  // and height follow as big-endian numbers at 16 and 20, which puts their lowest bytes at 19 and
  // 23.
  EXPECT_EQ(png->substr(12, 4), "IHDR");
  EXPECT_EQ(static_cast<unsigned char>((*png)[19]), 3);  // width
  EXPECT_EQ(static_cast<unsigned char>((*png)[23]), 2);  // height
  EXPECT_EQ(static_cast<unsigned char>((*png)[25]), 6);  // colour type RGBA
  support::OrderedJson json = **event;
  EXPECT_EQ(json["bitmapX"], 10);
  EXPECT_EQ(json["videoHeight"], 1080);
  EXPECT_EQ(json["text"], "");

  // The pointer still leads to the 24-byte buffer, so the width has to be refused before any pixel
  // is read. The end of 2 now lies before the start of 3, which makes the event open-ended.
  e.bitmap_width = 4097;
  e.start_pts = 3;
  on_core_subtitle_events(nullptr, &e, &q.context);
  EXPECT_FALSE(*due_subtitle_event(q.context, 3.5, 2, 0));  // no usable bitmap: a clearing event
}

TEST(SubtitleCommands, TheCommandReadsTheSelectedTrackAndTheCoresClock) {
  FakeCore fake([](PqelFakeScript& s) {
    s.auto_play = 0;
    s.clock_runs = 0;
    s.media_info.subtitle_track_count = 1;
    s.media_info.subtitle_selected_index = 2;
    s.media_info.subtitle_tracks[0].track_index = 2;
  });
  Host host;
  // Before anything is opened the answer is null, not an error.
  EXPECT_TRUE(host.ok("get_playback_core_subtitle").is_null());
  host.ok("open_playback_core_media", R"({"path":"/media/a.mkv"})");
  PqelSubtitleEvent e{};
  e.start_pts = 10;
  e.end_pts = 12;
  e.text = "你好";
  e.track_index = 2;
  e.seek_generation = 4;
  fake.pqel_fake_emit_subtitle(1, &e);
  // 12.3 is beyond the end of 12 and its margin. An offset of 0.5 moves the lookup to 11.8, inside
  // the cue.
  fake.pqel_fake_set_time(1, 12.3);
  EXPECT_TRUE(host.ok("get_playback_core_subtitle").is_null());
  auto cue = host.ok("get_playback_core_subtitle", R"({"offsetSeconds":0.5})");
  EXPECT_EQ(cue["text"], "你好");
  EXPECT_EQ(cue["startPts"], 10.0);
  EXPECT_EQ(cue["seekGeneration"], 4);
  EXPECT_TRUE(cue["bitmapDataUrl"].is_null());
  fake.pqel_fake_set_time(1, 11);
  EXPECT_EQ(host.ok("get_playback_core_subtitle", R"({"offsetSeconds":null})")["text"], "你好");

  // Selecting a track empties the queue before the core hears of it.
  host.ok("select_playback_core_subtitle_track", R"({"index":-1})");
  // Makes the core report track 2 again, so the null below can only come from the emptied queue.
  // The last block checks the reverse: a queued cue, but no selected track.
  fake.edit_instance(1, [](PqelFakeScript& s) { s.media_info.subtitle_selected_index = 2; });
  EXPECT_TRUE(host.ok("get_playback_core_subtitle").is_null());
  EXPECT_NE(fake.log().find("pqel_select_subtitle_track index=-1"), std::string::npos)
      << fake.log();

  fake.pqel_fake_emit_subtitle(1, &e);
  fake.edit_instance(1, [](PqelFakeScript& s) { s.media_info.subtitle_selected_index = -1; });
  EXPECT_TRUE(host.ok("get_playback_core_subtitle").is_null());
}

TEST(SubtitleCommands, AnExternalFileIsLoadedAndSelectedWithItsName) {
  FakeCore fake([](PqelFakeScript& s) { s.auto_play = 0; });
  Host host;
  host.ok("open_playback_core_media", R"({"path":"/media/a.mkv"})");
  PqelSubtitleEvent e{};
  e.end_pts = 100;
  e.text = "queued";
  fake.pqel_fake_emit_subtitle(1, &e);
  auto slot = find_core_session(*host.state().playback_core_registry, "player-1");
  // Both guards are released when the lambda returns, so the next command can take the same locks.
  auto queued = [&] {
    auto state = slot->state.lock();
    return (*(*state)->session->context->subtitles.lock())->size();
  };
  // The blanks around the path are trimmed before it reaches the core, the title is the file name,
  // and the language is given as "und".
  host.ok("load_playback_core_external_subtitle", R"({"path":"  /subs/电影.srt "})");
  EXPECT_EQ(queued(), 0u);
  std::string log = fake.log();
  EXPECT_NE(log.find("path=/subs/电影.srt title=电影.srt language=und"), std::string::npos) << log;
  EXPECT_NE(log.find("pqel_select_external_subtitle id=1000"), std::string::npos) << log;

  // A track id of 0 means loaded but not selected: nothing is emptied.
  fake.edit_instance(1, [](PqelFakeScript& s) { s.external_track_id = 0; });
  fake.pqel_fake_emit_subtitle(1, &e);
  // The path ends in a slash and has no file name, so a fixed title is used. The select count of 1
  // is still the one from the first load.
  host.ok("load_playback_core_external_subtitle", R"({"path":"/subs/"})");
  EXPECT_EQ(queued(), 1u);
  EXPECT_EQ(fake.calls("pqel_select_external_subtitle"), 1);
  EXPECT_NE(fake.log().find("path=/subs/ title=本地字幕"), std::string::npos);

  fake.edit_instance(1, [](PqelFakeScript& s) { s.external_load_status = 4; });
  auto failed = host.error("load_playback_core_external_subtitle", R"({"path":"/subs/b.ass"})");
  EXPECT_EQ(failed["code"], "playback_core_command_failed");
  EXPECT_EQ(failed["message"], "ZoziveDed Core 控制命令失败，错误码 4");
  EXPECT_EQ(failed["retryable"], true);

  EXPECT_EQ(host.error("load_playback_core_external_subtitle", R"({"path":" \t"})")["code"],
            "playback_subtitle_path_empty");
  // The JSON escape puts a NUL inside the path. As a C string it would end there and name "/a", a
  // different file, so the path is refused.
  EXPECT_EQ(
      host.error("load_playback_core_external_subtitle", R"({"path":"/a\u0000.srt"})")["code"],
      "playback_subtitle_path_invalid");
}

}  // namespace
}  // namespace zoz::coreqel
