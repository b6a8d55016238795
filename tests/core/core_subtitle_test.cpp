// Subtitle events of the product's core: embedded text and bitmap tracks and
// loaded subtitle files, delivered for the selected track and again after
// seeks and selections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "core_harness.h"
#include "media_fixtures.h"

namespace core_test {
namespace {

using namespace std::chrono_literals;

// The tests share one CoreApi, created once for the suite, while each test opens its own Session.
// SetUp checks the shared object before each test, so a core that did not load fails them all with
// its error text.
class CoreSubtitles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { api_ = new CoreApi(real_core_path()); }
  static void TearDownTestSuite() {
    delete api_;
    api_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(api_->ok()) << api_->error; }

  // The checks are EXPECT because gtest's ASSERT macros only work in functions that return void.
  // After a failure the session is still returned and the test goes on.
  std::unique_ptr<Session> ready(const std::string& name) {
    auto s = std::make_unique<Session>(*api_);
    EXPECT_EQ(s->open(fixture(name).string()), 0);
    EXPECT_TRUE(s->wait_state(PQEL_STATE_READY, 5s));
    return s;
  }

  // Seeks while paused and returns the admission once it landed.
  PqelSeekAdmissionV1 seek(Session& s, double t) {
    PqelSeekAdmissionV1 a{};
    EXPECT_EQ(s.admit(t, 0, &a), 0);
    EXPECT_TRUE(s.wait_terminal(a.seek_sequence, 5s));
    return a;
  }

  // Waits for an event with this text and returns it.
  std::optional<SubtitleRecord> wait_text(Session& s, const std::string& text,
                                          milliseconds timeout = 2s) {
    // The record is copied out, so it stays valid when more events arrive. It is empty after a
    // timeout. The first match in the list wins, so a test that wants a fresh event calls clear()
    // before the step that should cause it.
    std::optional<SubtitleRecord> found;
    s.wait(
        [&] {
          for (const auto& e : s.subtitles_locked()) {
            if (e.text == text) {
              found = e;
              return true;
            }
          }
          return false;
        },
        timeout);
    return found;
  }

  static CoreApi* api_;
};
CoreApi* CoreSubtitles::api_ = nullptr;

// Start and end of each subtitle packet of the file, as ffprobe reads them
// (the muxer may shift the cues a little from the source file's times).
std::vector<std::pair<double, double>> subtitle_packets(const fs::path& media) {
  std::string out;
  // With p=0 ffprobe leaves out the section name, so a line holds just the start and the duration:
  // "0.5,1.5" becomes the pair 0.5 and 2.0.
  EXPECT_EQ(run("ffprobe -v error -select_streams s -show_entries packet=pts_time,duration_time "
                "-of csv=p=0 " +
                    quoted(media),
                &out),
            0);
  std::vector<std::pair<double, double>> packets;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto comma = line.find(',');
    // Lines without a comma, such as blank ones, carry no packet.
    if (comma == std::string::npos) continue;
    const double start = std::stod(line.substr(0, comma));
    packets.emplace_back(start, start + std::stod(line.substr(comma + 1)));
  }
  return packets;
}

TEST_F(CoreSubtitles, EmbeddedCuesComeWithTheirTextTimesAndGeneration) {
  auto s = ready("multi.mkv");
  const auto cues = srt_cues();
  const auto packets = subtitle_packets(fixture("multi.mkv"));
  // Fatal, because the checks below index packets by cue number.
  ASSERT_EQ(packets.size(), cues.size());
  // Drops whatever arrived while opening, so that the first match below comes from the seek and
  // carries its generation.
  s->clear();
  const auto a = seek(*s, 0.7);
  auto first = wait_text(*s, cues[0].text);
  ASSERT_TRUE(first) << "the cue showing at 0.7 s";
  EXPECT_NEAR(first->start, packets[0].first, 1e-3);
  EXPECT_NEAR(first->end, packets[0].second, 1e-3);
  EXPECT_EQ(first->track, 0);
  EXPECT_EQ(first->generation, static_cast<int64_t>(a.generation));
  EXPECT_TRUE(first->rgba.empty());
  // Gives a cue that is wrongly sent early the time to arrive before the list is checked.
  std::this_thread::sleep_for(100ms);
  for (const auto& e : s->subtitles()) EXPECT_EQ(e.text, cues[0].text) << "cue 2 is 1.3 s away";

  // Playing on delivers the next cues, the line break kept.
  s->play();
  auto second = wait_text(*s, cues[1].text, 3s);
  ASSERT_TRUE(second);
  EXPECT_NEAR(second->start, packets[1].first, 1e-3);
  EXPECT_NEAR(second->end, packets[1].second, 1e-3);
  // The seek helper is meant for a paused session, so playback stops before the next seek.
  s->pause();

  const auto b = seek(*s, 4.5);
  auto third = wait_text(*s, "第三句");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->generation, static_cast<int64_t>(b.generation));
}

TEST_F(CoreSubtitles, SelectionStopsAndRedeliversTheCueShowingNow) {
  auto s = ready("multi.mkv");
  seek(*s, 2.5);
  ASSERT_TRUE(wait_text(*s, "Second line\nwith break"));
  ASSERT_EQ(api_->pqel_select_subtitle_track(s->handle(), -1), 0);
  // Cleared after subtitles were switched off, so earlier events do not count against the check
  // below.
  s->clear();
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(s->subtitles().empty()) << "events while subtitles are off";
  // The session is neither played nor sought here, so the repeated cue can only come from the
  // selection.
  ASSERT_EQ(api_->pqel_select_subtitle_track(s->handle(), 0), 0);
  auto again = wait_text(*s, "Second line\nwith break");
  ASSERT_TRUE(again) << "the cue showing now comes again after a selection";
  EXPECT_EQ(s->media_info().subtitle_selection_origin, 2);
}

TEST_F(CoreSubtitles, LoadedFilesBecomeExternalTracks) {
  auto s = ready("multi.mkv");
  int32_t id = -1;
  ASSERT_EQ(api_->pqel_load_external_subtitle(s->handle(), fixture("subtitles.srt").c_str(),
                                              "本地字幕", "und", &id),
            0);
  EXPECT_GT(id, 0);
  PqelMediaInfo m = s->media_info();
  ASSERT_EQ(m.subtitle_track_count, 2);
  // This refers into m, which is assigned again after the external selection below, so the checks
  // on the freshly loaded track have to come before that.
  const PqelSubtitleTrack& t = m.subtitle_tracks[1];
  EXPECT_EQ(t.track_index, id);
  // External tracks have stream indices at or below PQEL_EXTERNAL_STREAM_INDEX_BASE.
  EXPECT_LE(t.stream_index, PQEL_EXTERNAL_STREAM_INDEX_BASE);
  EXPECT_STREQ(t.title, "本地字幕");
  EXPECT_STREQ(t.language, "und");
  EXPECT_EQ(t.selected, 0) << "loading does not select";
  EXPECT_NE(id, m.subtitle_tracks[0].track_index);

  ASSERT_EQ(api_->pqel_select_external_subtitle(s->handle(), id), 0);
  m = s->media_info();
  EXPECT_EQ(m.subtitle_selected_index, id);
  EXPECT_EQ(m.subtitle_tracks[1].selected, 1);
  EXPECT_EQ(m.subtitle_tracks[0].selected, 0);
  // The embedded track carries the same text, so old events are dropped first. The track id then
  // shows that the cue came from the loaded file.
  s->clear();
  seek(*s, 2.2);
  auto e = wait_text(*s, "Second line\nwith break");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->track, id);

  // A file in GB18030 reads as the same text.
  int32_t gb = -1;
  ASSERT_EQ(api_->pqel_load_external_subtitle(s->handle(), fixture("subtitles-gb18030.srt").c_str(),
                                              "gb.srt", "und", &gb),
            0);
  EXPECT_GT(gb, id);
  // The general selection call takes the id of an external track too, not just
  // pqel_select_external_subtitle.
  ASSERT_EQ(api_->pqel_select_subtitle_track(s->handle(), gb), 0);
  seek(*s, 4.2);
  auto chinese = wait_text(*s, "第三句");
  ASSERT_TRUE(chinese);
  EXPECT_EQ(chinese->track, gb);

  // Both failing loads below must leave this at -1 and add no track: the count stays at 3, one
  // embedded and two loaded.
  int32_t none = -1;
  EXPECT_NE(api_->pqel_load_external_subtitle(s->handle(), "/nonexistent/x.srt", "x", "und", &none),
            0);
  EXPECT_NE(
      api_->pqel_load_external_subtitle(s->handle(), fixture("av.mp4").c_str(), "x", "und", &none),
      0)
      << "a file without a subtitle stream";
  EXPECT_EQ(none, -1);
  EXPECT_EQ(s->media_info().subtitle_track_count, 3);
  EXPECT_NE(api_->pqel_select_external_subtitle(s->handle(), 0), 0) << "embedded, not external";
}

TEST_F(CoreSubtitles, BitmapCuesArriveAsPlacedRgbaPictures) {
  auto s = ready("bitmap.mkv");
  const PqelMediaInfo m = s->media_info();
  ASSERT_EQ(m.subtitle_track_count, 1);
  EXPECT_EQ(m.subtitle_tracks[0].bitmap, 1);
  EXPECT_EQ(m.subtitle_selected_index, 0);
  const PqelRenderContract r = api_->pqel_get_playback_render_contract(s->handle());
  EXPECT_EQ(r.has_bitmap_subtitle_tracks, 1);
  EXPECT_EQ(r.selected_subtitle_track_is_bitmap, 1);

  struct Box {
    double at;
    int x, y, w, h;
    int channel;  // 0 red, 1 green
  };
  // The first box is red, shown at 1.2 s, 100 x 40 at (110, 180). The second is green, shown at
  // 3.5 s, 80 x 30 at (120, 20).
  for (const Box& box : {Box{1.2, 110, 180, 100, 40, 0}, Box{3.5, 120, 20, 80, 30, 1}}) {
    s->clear();
    seek(*s, box.at);
    // Waits for an event with pixels, not just for any event, as the list may also hold events
    // without a picture.
    ASSERT_TRUE(s->wait(
        [&] {
          return std::any_of(s->subtitles_locked().begin(), s->subtitles_locked().end(),
                             [](const auto& e) { return !e.rgba.empty(); });
        },
        2s))
        << "no picture at " << box.at;
    // If several pictures arrived, the last one is checked.
    SubtitleRecord e;
    for (const auto& x : s->subtitles()) {
      if (!x.rgba.empty()) e = x;
    }
    EXPECT_EQ(e.video_w, 320);
    EXPECT_EQ(e.video_h, 240);
    EXPECT_NEAR(e.bitmap_x, box.x, 2);
    EXPECT_NEAR(e.bitmap_y, box.y, 2);
    EXPECT_NEAR(e.bitmap_w, box.w, 4);
    EXPECT_NEAR(e.bitmap_h, box.h, 4);
    EXPECT_LE(e.start, box.at);
    EXPECT_GT(e.end, box.at);
    // Rows are packed without padding, four bytes to a pixel. This is fatal because the checks
    // below index into the buffer.
    ASSERT_EQ(e.rgba.size(), static_cast<size_t>(e.bitmap_w) * e.bitmap_h * 4);
    // The middle of the box is opaque and of the box's colour.
    const size_t mid = (static_cast<size_t>(e.bitmap_h / 2) * e.bitmap_w + e.bitmap_w / 2) * 4;
    EXPECT_GT(e.rgba[mid + 3], 200);
    EXPECT_GT(e.rgba[mid + box.channel], 150);
    // 1 - channel picks the other one of red and green, which must be nearly absent.
    EXPECT_LT(e.rgba[mid + (1 - box.channel)], 100);
  }
}

}  // namespace
}  // namespace core_test
