// What the product's core reports about a medium agrees with ffprobe on the
// same file: duration, streams, tracks and chapters.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>
#include <string>

#include "core_harness.h"
#include "media_fixtures.h"

namespace core_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// ffprobe gives such values as JSON strings, hence the conversion from text. A missing key counts
// as 0.
double number(const json& j, const char* key) {
  return j.contains(key) ? std::stod(j[key].get<std::string>()) : 0.0;
}

// A missing tag and an empty one both give an empty string.
std::string tag(const json& stream, const char* key) {
  if (!stream.contains("tags") || !stream["tags"].contains(key)) return "";
  return stream["tags"][key].get<std::string>();
}

// Turns ffprobe's fraction into frames per second: "30000/1001" gives about 29.97, and "25"
// without a slash gives 25. A zero denominator, as in "0/0", gives 0 instead of a division by
// zero.
double rate_of(const std::string& fraction) {
  const auto slash = fraction.find('/');
  const double num = std::stod(fraction.substr(0, slash));
  const double den = slash == std::string::npos ? 1.0 : std::stod(fraction.substr(slash + 1));
  return den != 0 ? num / den : 0;
}

// The library is loaded once for the suite and shared by the fixtures under test, each of which
// opens its own Session.
class CoreMedia : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() { api_ = new CoreApi(real_core_path()); }
  static void TearDownTestSuite() {
    delete api_;
    api_ = nullptr;
  }
  static CoreApi* api_;
};
CoreApi* CoreMedia::api_ = nullptr;

// Walks ffprobe's streams in file order and compares each with the core's record of the same type.
// Totals, chapters, the selected track and the derived capability and policy records are checked
// after that.
TEST_P(CoreMedia, FactsAgreeWithFfprobe) {
  ASSERT_TRUE(api_->ok()) << api_->error;
  const fs::path media = fixture(GetParam());
  const json probe = ffprobe(media);
  Session s(*api_);
  ASSERT_EQ(s.open(media.string()), 0);
  const PqelMediaInfo m = s.media_info();

  EXPECT_NEAR(m.duration, number(probe["format"], "duration"), 1e-3);
  // Two answers from the same core must agree far more closely than the core and ffprobe, which
  // are allowed a millisecond of difference.
  EXPECT_NEAR(api_->pqel_get_duration(s.handle()), m.duration, 1e-9);

  // These count the streams of each type seen so far and so serve as the index into the core's
  // track arrays. With streams video, audio, subtitle, audio, the last one is compared with
  // audio_tracks[1].
  int audio = 0, subtitles = 0;
  for (const json& st : probe["streams"]) {
    const std::string type = st["codec_type"];
    const std::string codec = st["codec_name"];
    if (type == "video") {
      // The core's record has one set of video fields, so a fixture with a second video stream
      // would be compared with the same values twice.
      EXPECT_EQ(m.video_width, st["width"].get<int>());
      EXPECT_EQ(m.video_height, st["height"].get<int>());
      EXPECT_EQ(avcodec_get_name(static_cast<AVCodecID>(m.video_codec_id)), codec);
      EXPECT_EQ(m.video_selected_stream_index, st["index"].get<int>());
      EXPECT_NEAR(m.video_fps, rate_of(st["avg_frame_rate"]), 1e-6);
    } else if (type == "audio") {
      // Must stop the test, since the next line indexes the array with this number.
      ASSERT_LT(audio, m.audio_track_count);
      const PqelAudioTrack& t = m.audio_tracks[audio];
      EXPECT_EQ(t.codec_name, codec);
      EXPECT_EQ(avcodec_get_name(static_cast<AVCodecID>(t.codec_id)), codec);
      EXPECT_EQ(t.channels, st["channels"].get<int>());
      EXPECT_EQ(t.sample_rate, std::stoi(st["sample_rate"].get<std::string>()));
      EXPECT_EQ(t.stream_index, st["index"].get<int>());
      EXPECT_EQ(t.track_index, audio);
      EXPECT_EQ(std::string(t.title), tag(st, "title"));
      const std::string lang = tag(st, "language");
      // A track without a language tag is expected as "und", whereas a missing title stays empty.
      EXPECT_EQ(std::string(t.language), lang.empty() ? "und" : lang);
      EXPECT_EQ(t.is_default, st["disposition"]["default"].get<int>());
      ++audio;
    } else if (type == "subtitle") {
      ASSERT_LT(subtitles, m.subtitle_track_count);
      const PqelSubtitleTrack& t = m.subtitle_tracks[subtitles];
      EXPECT_EQ(avcodec_get_name(static_cast<AVCodecID>(t.codec_id)), codec);
      EXPECT_EQ(t.stream_index, st["index"].get<int>());
      EXPECT_GT(t.stream_index, -100000);
      EXPECT_EQ(std::string(t.title), tag(st, "title"));
      // Of the subtitle codecs, just dvd_subtitle is expected as a bitmap here; a fixture with
      // another bitmap codec would need this condition widened.
      EXPECT_EQ(t.bitmap, codec == "dvd_subtitle" ? 1 : 0);
      ++subtitles;
    }
  }
  // The checks in the loop catch a track that the core lacks; these totals also catch one that it
  // reports in excess.
  EXPECT_EQ(m.audio_track_count, audio);
  EXPECT_EQ(m.subtitle_track_count, subtitles);

  const json& chapters = probe["chapters"];
  // Equal counts are required before the loop, which uses one index for both lists.
  ASSERT_EQ(m.chapter_count, static_cast<int>(chapters.size()));
  for (int i = 0; i < m.chapter_count; ++i) {
    const PqelChapter& c = m.chapters[i];
    EXPECT_EQ(c.index, i);
    EXPECT_NEAR(c.start_time, std::stod(chapters[i]["start_time"].get<std::string>()), 1e-3);
    // The core gives a start and a length where ffprobe gives a start and an end, so the two are
    // added before comparing.
    EXPECT_NEAR(c.start_time + c.duration, std::stod(chapters[i]["end_time"].get<std::string>()),
                1e-3);
    // Reads the title without checking that the tag exists, so the chapters of a fixture must have
    // titles.
    EXPECT_EQ(std::string(c.title), chapters[i]["tags"]["title"].get<std::string>());
  }

  // Exactly one selected audio track, and it is the one the index names.
  int selected = 0;
  for (int i = 0; i < m.audio_track_count; ++i) {
    if (m.audio_tracks[i].selected) {
      ++selected;
      EXPECT_EQ(m.audio_selected_index, m.audio_tracks[i].track_index);
      EXPECT_EQ(m.audio_sample_rate, m.audio_tracks[i].sample_rate);
      EXPECT_EQ(m.audio_channels, m.audio_tracks[i].channels);
    }
  }
  // A medium without audio must have no selected track at all.
  EXPECT_EQ(selected, audio > 0 ? 1 : 0);

  const PqelCapabilityMatrix c = api_->pqel_get_playback_capability_matrix(s.handle());
  EXPECT_EQ(c.can_open, 1);
  EXPECT_EQ(c.can_seek, 1);
  EXPECT_EQ(c.container_class, 1);
  EXPECT_EQ(c.seek_model, 1);
  // Switching needs a choice: two audio tracks give 1, one or none gives 0.
  EXPECT_EQ(c.can_switch_audio_track, audio > 1 ? 1 : 0);
  const PqelDiscInfo disc = api_->pqel_get_disc_info(s.handle());
  EXPECT_EQ(disc.disc_type, 0);
  EXPECT_EQ(disc.title_count, 0);
  const PqelInteractionPolicy p = api_->pqel_get_playback_interaction_policy(s.handle());
  EXPECT_EQ(p.default_enable_subtitle, 1);
  EXPECT_EQ(p.expose_chapter_navigation, m.chapter_count > 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CoreMedia,
                         ::testing::Values("av.mp4", "multi.mkv", "bitmap.mkv", "tone.wav"),
                         [](const auto& p) {
                           // Test names allow letters, digits and underscores, so "av.mp4" becomes
                           // "av_mp4". Fixtures whose names differ just in punctuation would
                           // clash.
                           std::string n = p.param;
                           for (char& c : n) {
                             // The cast matters because isalnum is undefined for negative char
                             // values.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });

TEST(CoreMediaSelection, DefaultTracksAreSelectedAndRanked) {
  CoreApi api(real_core_path());
  ASSERT_TRUE(api.ok()) << api.error;
  Session s(api);
  ASSERT_EQ(s.open(fixture("multi.mkv").string()), 0);
  const PqelMediaInfo m = s.media_info();
  ASSERT_EQ(m.audio_track_count, 2);
  EXPECT_EQ(m.audio_selected_index, 0);
  EXPECT_EQ(m.audio_tracks[0].auto_select_rank, 0);
  EXPECT_EQ(m.audio_tracks[1].auto_select_rank, 1);
  // The lower rank belongs to the higher score, so rank 0 is the track chosen at open.
  EXPECT_GT(m.audio_tracks[0].auto_select_score, m.audio_tracks[1].auto_select_score);
  ASSERT_EQ(m.subtitle_track_count, 1);
  EXPECT_EQ(m.subtitle_selected_index, 0) << "the default subtitle track is chosen";
  EXPECT_EQ(m.subtitle_tracks[0].selected, 1);
  EXPECT_EQ(m.subtitle_tracks[0].is_default, 1);
  EXPECT_STREQ(m.subtitle_tracks[0].language, "chi");
  EXPECT_EQ(m.subtitle_auto_select_reason, 2);

  // A selection is visible in the record as soon as the call returns.
  ASSERT_EQ(api.pqel_select_audio_track(s.handle(), 1), 0);
  // Index -1 is a valid request that turns subtitles off, and the record then shows -1 as the
  // selected index.
  ASSERT_EQ(api.pqel_select_subtitle_track(s.handle(), -1), 0);
  const PqelMediaInfo after = s.media_info();
  EXPECT_EQ(after.audio_selected_index, 1);
  EXPECT_EQ(after.audio_tracks[1].selected, 1);
  EXPECT_EQ(after.audio_tracks[0].selected, 0);
  // The summary fields must follow the selection and not keep the values of the first track.
  EXPECT_EQ(after.audio_sample_rate, 44100);
  EXPECT_EQ(after.subtitle_selected_index, -1);
  EXPECT_EQ(after.subtitle_tracks[0].selected, 0);
  // With two audio tracks, 2 is the first index out of range, as is any above 0 for the single
  // subtitle track.
  EXPECT_NE(api.pqel_select_audio_track(s.handle(), 2), 0);
  EXPECT_NE(api.pqel_select_subtitle_track(s.handle(), 7), 0);
  EXPECT_NE(api.pqel_seek_to_chapter(s.handle(), 3), 0);
  EXPECT_NE(api.pqel_seek_to_chapter(s.handle(), -1), 0);
}

// Covers an instance that was created but never opened: queries give neutral values, and requests
// that need a medium are refused.
TEST(CoreMediaSelection, NothingIsReportedBeforeAnOpen) {
  CoreApi api(real_core_path());
  ASSERT_TRUE(api.ok()) << api.error;
  Session s(api);
  const PqelMediaInfo m = s.media_info();
  EXPECT_EQ(m.audio_track_count, 0);
  // The neutral index is -1 and not 0, because 0 would name the first track.
  EXPECT_EQ(m.subtitle_selected_index, -1);
  EXPECT_EQ(api.pqel_get_duration(s.handle()), 0.0);
  EXPECT_EQ(s.state(), static_cast<uint32_t>(PQEL_STATE_IDLE));
  EXPECT_EQ(api.pqel_get_playback_capability_matrix(s.handle()).can_seek, 0);
  PqelSeekAdmissionV1 a;
  EXPECT_NE(s.admit(1, 0, &a), 0);
  EXPECT_NE(api.pqel_select_audio_track(s.handle(), 0), 0);
  // Play has no status to check here, so the unchanged idle state shows that it had no effect.
  s.play();
  EXPECT_EQ(s.state(), static_cast<uint32_t>(PQEL_STATE_IDLE));
}

}  // namespace
}  // namespace core_test
