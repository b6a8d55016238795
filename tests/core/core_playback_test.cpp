// Playback by the product's core: states, the clock, pictures, PCM and seeks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core_harness.h"
#include "media_fixtures.h"

namespace core_test {
namespace {

using namespace std::chrono_literals;

// The tests measure the core from outside: a Session records pictures, PCM blocks, states and seek
// terminals, and the assertions compare them with a steady clock, with ffprobe and ffmpeg, or with
// the admission a seek returned. ready() is the usual entry; after it a test typically clears the
// records, acts, waits on a predicate and reads the results. Sessions record sample and picture
// contents for the tests that set keep_samples or keep_pictures. A seek's admission and terminal
// are matched by sequence, and its PCM by generation. The tolerance here is one picture at 25 fps
// plus a microsecond for rounding, 0.040001 s.
double frame_tolerance() {
  return 1.0 / 25 + 1e-6;
}

// Frequency of a tone from its zero crossings in channel 0.
double tone_frequency(const std::vector<AudioRecord>& blocks) {
  int crossings = 0;
  int64_t frames = 0;
  int rate = 0;
  int16_t last = 0;
  // Keeps the first sample from being compared with the initial 0, while last itself carries over
  // between blocks so that a crossing at a block boundary still counts.
  bool have_last = false;
  for (const auto& b : blocks) {
    rate = b.rate;
    // Samples are interleaved, so stepping by the channel count stays on channel 0.
    for (size_t i = 0; i < b.samples.size(); i += static_cast<size_t>(b.channels)) {
      const int16_t v = b.samples[i];
      // Zero counts as positive, so passing through an exact 0 is one crossing, not two.
      if (have_last && ((last < 0) != (v < 0))) ++crossings;
      last = v;
      have_last = true;
      ++frames;
    }
  }
  return frames > 0 && rate > 0 ? crossings / 2.0 / (static_cast<double>(frames) / rate) : 0;
}

// Also the base of the parameterised suites below. Each suite runs the inherited suite set-up and
// tear-down for itself, so api_ is loaded anew for each and null in between.
class CorePlayback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { api_ = new CoreApi(real_core_path()); }
  static void TearDownTestSuite() {
    delete api_;
    api_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(api_->ok()) << api_->error; }

  // Opens a fixture and waits for the ready state.
  std::unique_ptr<Session> ready(const std::string& name, Options o = {}) {
    auto s = std::make_unique<Session>(*api_, o);
    // These are EXPECTs because an ASSERT returns without a value and cannot be used in a function
    // that returns one; after a failed open the caller still gets a session.
    EXPECT_EQ(s->open(fixture(name).string()), 0);
    EXPECT_TRUE(s->wait_state(PQEL_STATE_READY, 5s)) << "state " << s->state();
    return s;
  }

  static CoreApi* api_;
};
CoreApi* CorePlayback::api_ = nullptr;

TEST_F(CorePlayback, StatesAndClockFollowPlayPauseAndStop) {
  auto s = ready("av.mp4");
  EXPECT_TRUE(s->wait([&] { return !s->frames_locked().empty(); }, 1s))
      << "the first picture comes with the ready state";
  // The state reads ready as soon as it changes; its callback may follow.
  EXPECT_TRUE(s->wait(
      [&] {
        return s->states_locked().size() >= 2 && s->states_locked().back() == PQEL_STATE_READY;
      },
      1s));
  const auto states = s->states();
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[0], PQEL_STATE_PREPARING);
  EXPECT_EQ(states.back(), PQEL_STATE_READY);
  EXPECT_EQ(s->frames()[0].pts, 0.0);
  // Long enough for several 40 ms pictures, so a clock or a picture queue that ran before play
  // would show here.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(s->time(), 0.0) << "the clock stands until play";
  EXPECT_EQ(s->frame_count(), 1u);

  // Taken before play(), and wall is read after t1, so wall is an upper bound for the clock.
  const auto played = Steady::now();
  s->play();
  EXPECT_TRUE(s->wait_state(PQEL_STATE_PLAYING, 1s));
  std::this_thread::sleep_for(500ms);
  const double t1 = s->time();
  const double wall = std::chrono::duration<double>(Steady::now() - played).count();
  EXPECT_LE(t1, wall + 0.01);
  // The 0.15 s of slack covers the time playback takes to start: after 0.5 s the clock must read
  // between about 0.35 and 0.51.
  EXPECT_GE(t1, wall - 0.15) << "the clock runs with the wall clock while playing";

  s->pause();
  // Read without a wait, so pause() has to change the state before it returns.
  EXPECT_EQ(s->state(), static_cast<uint32_t>(PQEL_STATE_PAUSED));
  const double t2 = s->time();
  const size_t frames = s->frame_count();
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(s->time(), t2) << "the clock is frozen while paused";
  // One picture may already have been on its way when the pause took hold.
  EXPECT_LE(s->frame_count(), frames + 1);
  // Counted after the 250 ms above, so blocks that were in flight at the pause are already
  // included.
  const size_t blocks = s->audio_count();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(s->audio_count(), blocks) << "no audio while paused";

  s->play();
  std::this_thread::sleep_for(200ms);
  EXPECT_GT(s->time(), t2);
  s->stop();
  EXPECT_EQ(s->state(), static_cast<uint32_t>(PQEL_STATE_IDLE));
  EXPECT_EQ(s->time(), 0.0);
  s->clear();
  std::this_thread::sleep_for(150ms);
  // Stopping may still show a single picture, but not go on playing.
  EXPECT_LE(s->frame_count(), 1u);
  s->play();
  EXPECT_EQ(s->state(), static_cast<uint32_t>(PQEL_STATE_PLAYING));
  EXPECT_LT(s->time(), 0.1) << "play after stop starts from the beginning";
  ASSERT_TRUE(s->wait([&] { return s->frames_locked().size() >= 3; }, 2s));
  EXPECT_LT(s->frames()[0].pts, 0.5);
}

TEST_F(CorePlayback, PlaysToTheEndAndPlayRestartsFromTheBeginning) {
  auto s = ready("short.mp4");
  s->play();
  ASSERT_TRUE(s->wait_state(PQEL_STATE_COMPLETED, 5s)) << "state " << s->state();
  const auto frames = s->frames();
  ASSERT_FALSE(frames.empty());
  double video_end = 0;
  const nlohmann::json probe = ffprobe(fixture("short.mp4"));
  for (const auto& st : probe["streams"]) {
    // The video stream's own duration is used, since the audio may end at another time.
    if (st["codec_type"] == "video") video_end = std::stod(st["duration"].get<std::string>());
  }
  // A picture's time is its start, so the last one stands one 0.04 s step before the end of the
  // stream.
  EXPECT_NEAR(frames.back().pts, video_end - 0.04, 1e-3) << "the last picture was shown";
  const auto audio = s->audio();
  ASSERT_FALSE(audio.empty());
  // The end of the audio is the last block's start plus its length in frames over the rate; 1024
  // frames at 48000 Hz would add 0.021 s.
  EXPECT_NEAR(audio.back().pts + static_cast<double>(audio.back().frame_count) / audio.back().rate,
              1.5, 0.05);
  EXPECT_GE(s->time(), 1.45);

  s->clear();
  // Play on a completed session starts over instead of staying at the end, and the state reads
  // playing as soon as the call returns.
  s->play();
  EXPECT_EQ(s->state(), static_cast<uint32_t>(PQEL_STATE_PLAYING));
  ASSERT_TRUE(s->wait([&] { return s->frames_locked().size() >= 2; }, 2s));
  // Admits the picture at 0 or the one at 0.04 s, but none from the old position.
  EXPECT_LT(s->frames()[0].pts, 0.05);
  EXPECT_LT(s->time(), 1.0);
}

TEST_F(CorePlayback, PicturesArePacedToTheClock) {
  auto s = ready("av.mp4");
  s->clear();
  s->play();
  std::this_thread::sleep_for(1200ms);
  s->pause();
  const auto frames = s->frames();
  // 1.2 s at 25 fps is about 30 pictures; 20 leaves room for a slow start.
  ASSERT_GE(frames.size(), 20u);
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto& f = frames[i];
    EXPECT_EQ(f.format, PQEL_PIXEL_YUV420P);
    EXPECT_EQ(f.color_range, PQEL_COLOR_RANGE_LIMITED);
    EXPECT_TRUE(f.opaque_null);
    EXPECT_EQ(f.width, 320);
    EXPECT_EQ(f.height, 240);
    // f.clock is the playback clock at the picture's callback, so this allows a picture to be at
    // most 10 ms early.
    EXPECT_LE(f.pts, f.clock + 0.01) << "picture " << i << " came early";
    if (i > 0) {
      const double step = f.pts - frames[i - 1].pts;
      EXPECT_GT(step, 0.0);
      // A skipped picture gives a step of 0.08 and still passes. The added microsecond matters for
      // steps just under a multiple: 0.0399999 alone would leave a remainder near 0.04, but with
      // it the remainder is close to 0.
      EXPECT_NEAR(std::fmod(step + 1e-6, 0.04), 0.0, 1e-4) << "pictures keep the 25 fps grid";
    }
  }
}

TEST_F(CorePlayback, APictureLeadHandsPicturesOverThatMuchBeforeTheirTime) {
  auto s = ready("av.mp4");
  auto early = [&] {  // the pictures' time minus the clock at their callback
    std::vector<double> by;
    for (const auto& f : s->frames()) by.push_back(f.pts - f.clock);
    return by;
  };
  // Takes the vector by value because nth_element reorders it; it must not be empty.
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  struct Case {
    double told;  // what the host tells
    double lead;  // the lead it means
  };
  // Within the bound, beyond it (clamped), and back to none.
  for (Case c : {Case{0.1, 0.1}, Case{5.0, PQEL_MAX_PICTURE_LEAD}, Case{-1.0, 0.0}}) {
    s->api().pqel_note_visible_video_frontier(s->handle(), c.told);
    // Sent after the real value, so the checks below fail if a NaN replaces or resets the lead.
    s->api().pqel_note_visible_video_frontier(s->handle(), std::nan(""));  // ignored
    s->play();
    s->clear();  // pictures from about the change go first
    ASSERT_TRUE(s->wait([&] { return s->frames_locked().size() >= 3; }, 10s)) << c.told;
    s->clear();
    ASSERT_TRUE(s->wait([&] { return s->frames_locked().size() >= 15; }, 10s)) << c.told;
    s->pause();
    const auto by = early();
    // No picture may come earlier than the lead allows. For a lead of 0.1 the largest value is
    // 0.11, and the median below must exceed 0.05.
    EXPECT_LE(*std::max_element(by.begin(), by.end()), c.lead + 0.01) << c.told;
    if (c.lead > 0) {
      // The median is used because single pictures may be handed over late without the lead being
      // wrong.
      EXPECT_GT(median(by), c.lead / 2) << c.told;
    }
  }
}

TEST_F(CorePlayback, PcmArrivesAtTheMediaRateAndIsNeverScaled) {
  Options o;
  o.keep_samples = true;
  auto s = ready("av.mp4", o);
  // A volume this low would shrink the peak to a twentieth if it were applied to the samples, far
  // outside the tolerance checked below.
  api_->pqel_set_volume(s->handle(), 0.05f);
  const auto start = Steady::now();
  s->play();
  std::this_thread::sleep_for(1500ms);
  s->pause();
  const double elapsed = std::chrono::duration<double>(Steady::now() - start).count();
  const auto blocks = s->audio();
  ASSERT_FALSE(blocks.empty());
  int64_t frames = 0;
  int peak = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const auto& b = blocks[i];
    EXPECT_EQ(b.rate, 48000);
    EXPECT_EQ(b.channels, 2);
    EXPECT_EQ(b.sample_format, PQEL_SAMPLE_S16);
    EXPECT_EQ(b.bytes % 4, 0);
    // Two channels of 16 bits make 4 bytes per frame, so 1024 frames are 4096 bytes.
    EXPECT_EQ(static_cast<uint64_t>(b.bytes), b.frame_count * 4);
    // No seek has been admitted in this session, and its blocks carry generation 0.
    EXPECT_EQ(b.generation, 0u);
    if (i > 0) {
      const auto& prev = blocks[i - 1];
      // Each block has to start where the previous one ends, within a millisecond; a gap or an
      // overlap fails here.
      EXPECT_NEAR(b.pts, prev.pts + static_cast<double>(prev.frame_count) / prev.rate, 1e-3)
          << "block " << i << " does not continue the one before";
    }
    frames += static_cast<int64_t>(b.frame_count);
    peak = std::max(peak, b.peak);
  }
  const double media_seconds = static_cast<double>(frames) / 48000;
  // Delivered up to the lead ahead of the clock, no faster.
  EXPECT_GT(media_seconds, elapsed - 0.2);
  // After 1.5 s of playing, between about 1.3 and 2.2 s of audio must have been delivered.
  EXPECT_LT(media_seconds, elapsed + 0.7);
  // The volume never reaches the samples: they peak where ffmpeg's do.
  const int expected = ffmpeg_audio_peak(fixture("av.mp4"), media_seconds);
  EXPECT_NEAR(peak, expected, expected * 0.01 + 2);
  EXPECT_NEAR(tone_frequency(blocks), 440, 10);
}

TEST_F(CorePlayback, RateSpeedsTheClockButLeavesTheSamplesAlone) {
  Options o;
  o.keep_samples = true;
  auto s = ready("av.mp4", o);
  api_->pqel_set_rate(s->handle(), 2.0f);
  // 2.0 is exact in a float, so comparing for equality is sound.
  EXPECT_EQ(api_->pqel_get_rate(s->handle()), 2.0f);
  const auto played = Steady::now();
  s->play();
  std::this_thread::sleep_for(1000ms);
  const double t = s->time();
  const double wall = std::chrono::duration<double>(Steady::now() - played).count();
  s->pause();
  EXPECT_LE(t, 2 * wall + 0.02);
  // After one second on the wall the clock must read between about 1.7 and 2.02 s.
  EXPECT_GE(t, 2 * wall - 0.3) << "the clock runs at twice the wall clock";
  const auto blocks = s->audio();
  ASSERT_FALSE(blocks.empty());
  for (const auto& b : blocks) EXPECT_EQ(b.rate, 48000);
  // Squeezing the samples to double speed by resampling would raise the tone to 880 Hz.
  EXPECT_NEAR(tone_frequency(blocks), 440, 10) << "samples were time-stretched";
}

TEST_F(CorePlayback, TheHostAudioClockDrivesPlayback) {
  auto s = ready("av.mp4");
  s->play();
  const auto start = Steady::now();
  // The host's output plays at half speed.
  while (Steady::now() - start < 1200ms) {
    // Measured from one fixed start rather than summed up, so the length of the sleeps does not
    // accumulate as an error.
    const double pos = 0.5 * std::chrono::duration<double>(Steady::now() - start).count();
    api_->pqel_set_external_clock(s->handle(), 1);
    api_->pqel_set_audio_output_active(s->handle(), 1);
    api_->pqel_update_audio_clock(s->handle(), pos);
    std::this_thread::sleep_for(10ms);
  }
  const double t = s->time();
  const double host = 0.5 * std::chrono::duration<double>(Steady::now() - start).count();
  // After 1.2 s the host stands at about 0.6 s. A clock that ignored the host would read about
  // 1.2, so 0.1 is enough to tell the two apart.
  EXPECT_NEAR(t, host, 0.1);
  const auto frames = s->frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_LT(frames.back().pts, host + 0.1) << "pictures ran ahead of the host's clock";
  // The host goes quiet: the internal clock carries on from there.
  const auto quiet = Steady::now();
  double last = s->time();
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(10ms);
    const double now = s->time();
    EXPECT_GE(now, last) << "the clock went backwards";
    last = now;
  }
  const double q = std::chrono::duration<double>(Steady::now() - quiet).count();
  // Up to 0.25 s may pass before the internal clock takes over. With 0.3 s of silence it must have
  // advanced by more than 0.05 s and by less than 0.4 s.
  EXPECT_GT(last, t + q - 0.25) << "the internal clock did not take over";
  EXPECT_LT(last, t + q + 0.1);
}

TEST_F(CorePlayback, StartPositionIsHonoured) {
  Options o;
  o.start_position = 3.0;
  auto s = ready("av.mp4", o);
  // Exact equality holds because nothing has played yet: the clock stands at the requested
  // position.
  EXPECT_EQ(s->time(), 3.0);
  ASSERT_TRUE(s->wait([&] { return !s->frames_locked().empty(); }, 1s));
  EXPECT_NEAR(s->frames()[0].pts, 3.0, 1e-3);
  s->play();
  ASSERT_TRUE(s->wait([&] { return !s->audio_locked().empty(); }, 2s));
  EXPECT_NEAR(s->audio()[0].pts, 3.0, 0.001);
}

TEST_F(CorePlayback, PlayRightAfterOpenIsHonouredWhilePreparing) {
  auto s = std::make_unique<Session>(*api_);
  ASSERT_EQ(s->open(fixture("av.mp4").string()), 0);
  // Called without waiting for ready, so the core has to remember the request and start playing by
  // itself once it is prepared.
  s->play();
  EXPECT_TRUE(s->wait([&] { return s->frames_locked().size() >= 3; }, 3s));
  EXPECT_EQ(s->state(), static_cast<uint32_t>(PQEL_STATE_PLAYING));
}

// The playing flag chooses between seeking from the ready state and seeking after 300 ms of
// playback.
struct SeekCase {
  const char* file;
  double target;
  bool playing;
};

// Inherits ready() and the shared core, and adds the parameter.
class CoreSeek : public CorePlayback, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(CoreSeek, LandsWithinOneFrameAndNamesItsGeneration) {
  const SeekCase c = GetParam();
  auto s = ready(c.file);
  if (c.playing) {
    s->play();
    std::this_thread::sleep_for(300ms);
  }
  s->clear();
  PqelSeekAdmissionV1 a;
  ASSERT_EQ(s->admit(c.target, 0, &a), 0);
  EXPECT_EQ(a.struct_size, sizeof(PqelSeekAdmissionV1));
  EXPECT_EQ(a.abi_major, 1);
  EXPECT_EQ(a.abi_minor, 1);
  EXPECT_TRUE(a.disposition == 1 || a.disposition == 2);
  EXPECT_EQ(a.error_code, 0u);
  EXPECT_NE(a.transaction, 0u);
  EXPECT_NE(a.operation, 0u);
  // Generation 0 marks audio from before an admitted seek, so an admitted one has to be non-zero
  // to be told apart.
  EXPECT_NE(a.generation, 0u);
  EXPECT_GT(a.seek_sequence, 0);
  // Rounded instead of truncated, as a target like 2.52 has no exact binary form and could
  // otherwise end one microsecond short.
  EXPECT_EQ(a.target_us, std::llround(c.target * 1e6));
  EXPECT_EQ(a.tolerance_us, 0);

  const auto t = s->wait_terminal(a.seek_sequence, 5s);
  ASSERT_TRUE(t) << "no terminal";
  EXPECT_EQ(t->struct_size, sizeof(PqelSeekTerminalV1));
  EXPECT_EQ(t->terminal_state, PQEL_SEEK_LANDED);
  EXPECT_EQ(t->error_code, 0);
  // The terminal has to repeat the identifiers of the admission, which is how a host pairs the
  // two.
  EXPECT_EQ(t->transaction, a.transaction);
  EXPECT_EQ(t->operation, a.operation);
  EXPECT_EQ(t->generation, a.generation);
  EXPECT_EQ(t->target_us, a.target_us);
  const auto frames = s->frames();
  ASSERT_FALSE(frames.empty()) << "no landing picture";
  // The landing picture is the one showing at the target.
  EXPECT_LE(frames[0].pts, c.target + 1e-6);
  // Together with the line above this leaves room for one picture. For 2.52 s the time must lie
  // above 2.479999 and at or below 2.520001.
  EXPECT_GT(frames[0].pts, c.target - frame_tolerance());
  // While playing, the clock has already moved on from the target, so the exact check applies only
  // to a standing clock.
  if (!c.playing) {
    EXPECT_EQ(s->time(), c.target);
  }

  // Also called when the case was already playing; the PCM checks below need playback in both
  // variants.
  s->play();
  ASSERT_TRUE(s->wait(
      [&] {
        for (const auto& b : s->audio_locked()) {
          if (b.generation == a.generation) return true;
        }
        return false;
      },
      3s));
  bool first = true;
  for (const auto& b : s->audio()) {
    // Blocks from before the seek may still be in the record and carry another generation.
    if (b.generation != a.generation) continue;
    EXPECT_GE(b.pts, c.target - 1e-3);
    // The first block must begin at the target within 30 ms; later ones only have to stay at or
    // after it.
    if (first) {
      EXPECT_NEAR(b.pts, c.target, 0.03);
    }
    first = false;
  }
  // Gives a second terminal time to arrive before the count is checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(s->terminals().size(), 1u) << "more than one terminal";
}

INSTANTIATE_TEST_SUITE_P(
    Targets, CoreSeek,
    ::testing::Values(SeekCase{"av.mp4", 0.0, false}, SeekCase{"av.mp4", 1.0, false},
                      SeekCase{"av.mp4", 2.52, true}, SeekCase{"av.mp4", 4.9, false},
                      SeekCase{"gop.mp4", 3.0, false}, SeekCase{"gop.mp4", 1.3, true},
                      SeekCase{"multi.mkv", 3.7, true}));

TEST_F(CorePlayback, SeekPastTheEndLandsAndCompletes) {
  auto s = ready("av.mp4");
  s->play();
  PqelSeekAdmissionV1 a;
  ASSERT_EQ(s->admit(10.0, 0, &a), 0);
  const auto t = s->wait_terminal(a.seek_sequence, 5s);
  ASSERT_TRUE(t);
  // A target beyond the media is not an error; the seek lands, and playback then runs into
  // completion.
  EXPECT_EQ(t->terminal_state, PQEL_SEEK_LANDED);
  EXPECT_TRUE(s->wait_state(PQEL_STATE_COMPLETED, 3s)) << "state " << s->state();
}

TEST_F(CorePlayback, RapidSeeksGetExactlyOneTerminalEach) {
  auto s = ready("av.mp4");
  s->play();
  std::mutex m;
  std::vector<PqelSeekAdmissionV1> admissions;
  auto seeker = [&](int salt) {
    for (int i = 0; i < 12; ++i) {
      PqelSeekAdmissionV1 a;
      // The modulo keeps targets below 4.8 s: i = 2 with salt 1 gives 0.37 * 15 = 5.55, which
      // becomes 0.75. admit() is called outside the lock, so the two threads really compete in the
      // core.
      if (s->admit(std::fmod(0.37 * (i * 7 + salt), 4.8), 0, &a) == 0) {
        // The lock guards the vector, which both threads append to.
        std::lock_guard lock(m);
        admissions.push_back(a);
      }
      // Pauses of 2 to 10 ms, differing between the threads, vary how the seeks overlap.
      std::this_thread::sleep_for(std::chrono::milliseconds(2 + (i * salt) % 9));
    }
  };
  std::thread a(seeker, 1), b(seeker, 5);
  a.join();
  b.join();
  // Two threads with 12 seeks each: a refused admission would leave fewer than 24.
  ASSERT_EQ(admissions.size(), 24u);
  ASSERT_TRUE(s->wait([&] { return s->terminals_locked().size() >= admissions.size(); }, 10s));
  // The wait above ends at the expected number, so surplus terminals need this time to show up.
  std::this_thread::sleep_for(200ms);
  const auto terms = s->terminals();
  EXPECT_EQ(terms.size(), admissions.size());
  std::map<int64_t, int> per_seek;
  int64_t last = 0;
  // The newest seek is the one with the highest sequence; the vector's order depends on which
  // thread took the lock first.
  for (const auto& adm : admissions) last = std::max(last, adm.seek_sequence);
  for (const auto& t : terms) {
    ++per_seek[t.seek_sequence];
    const auto adm = std::find_if(admissions.begin(), admissions.end(), [&](const auto& x) {
      return x.seek_sequence == t.seek_sequence;
    });
    ASSERT_NE(adm, admissions.end()) << "terminal of a seek never admitted";
    EXPECT_EQ(t.generation, adm->generation);
    EXPECT_EQ(t.transaction, adm->transaction);
    EXPECT_EQ(t.target_us, adm->target_us);
    // A seek overtaken by a newer one may end as superseded, or may have landed before that.
    EXPECT_TRUE(t.terminal_state == PQEL_SEEK_LANDED || t.terminal_state == PQEL_SEEK_SUPERSEDED)
        << t.terminal_state;
    // Nothing follows the newest seek, so it has no excuse not to land.
    if (t.seek_sequence == last) {
      EXPECT_EQ(t.terminal_state, PQEL_SEEK_LANDED);
    }
  }
  // With equal totals and one terminal per sequence, no seek is left without its terminal.
  for (const auto& [seq, n] : per_seek) EXPECT_EQ(n, 1) << "seek " << seq;
  EXPECT_EQ(api_->pqel_get_core_diagnostics_snapshot(s->handle()).seek_request_pending, 0);
}

struct PictureCase {
  const char* file;
  double t;
};

class CorePicture : public CorePlayback, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(CorePicture, TheLandingPictureIsTheSourcePictureAtT) {
  const PictureCase c = GetParam();
  Options o;
  // Without the planes in the record there would be nothing to compare with ffmpeg's picture.
  o.keep_pictures = true;
  auto s = ready(c.file, o);
  s->clear();
  PqelSeekAdmissionV1 a;
  ASSERT_EQ(s->admit(c.t, 0, &a), 0);
  ASSERT_TRUE(s->wait_terminal(a.seek_sequence, 5s));
  const auto frames = s->frames();
  ASSERT_FALSE(frames.empty());
  const FrameRecord& f = frames[0];
  const std::vector<uint8_t> expected = ffmpeg_frame_yuv420p(fixture(c.file), c.t);
  // 4:2:0 stores a full luma plane and two quarter-size chroma planes: 76800 + 2 * 19200 = 115200
  // bytes.
  ASSERT_EQ(expected.size(), 320u * 240 * 3 / 2);
  std::vector<uint8_t> got;
  // Joins the planes in their recorded order; the size check below fails if rows carry padding.
  for (const auto& p : f.planes) got.insert(got.end(), p.begin(), p.end());
  ASSERT_EQ(got.size(), expected.size());
  int64_t total = 0;
  for (size_t i = 0; i < got.size(); ++i) total += std::abs(int{got[i]} - int{expected[i]});
  // This is the mean difference per byte: over 115200 bytes the summed differences must stay below
  // 57600, which a neighbouring picture with visible motion is meant to exceed.
  EXPECT_LT(static_cast<double>(total) / got.size(), 0.5)
      << "the picture at " << c.t << " differs from ffmpeg's";
}

// gop.mp4 has one key frame and B-frames: a seek decodes from the start,
// skipping the pictures nothing refers to until its target; the landing
// picture is still the one at the target, wherever it stands among the
// picture types (1.48, 2.52 and 2.96 fall on different places of the
// pattern; 3.2 is near enough the end to decode every picture).
INSTANTIATE_TEST_SUITE_P(Pictures, CorePicture,
                         ::testing::Values(PictureCase{"av.mp4", 1.0}, PictureCase{"av.mp4", 2.4},
                                           PictureCase{"gop.mp4", 1.48},
                                           PictureCase{"gop.mp4", 2.52},
                                           PictureCase{"gop.mp4", 2.96},
                                           PictureCase{"gop.mp4", 3.2},
                                           PictureCase{"multi.mkv", 4.52}));

TEST_F(CorePlayback, ChapterJumpLandsAtTheChapterWithoutANewGeneration) {
  auto s = ready("multi.mkv");
  s->clear();
  ASSERT_EQ(api_->pqel_seek_to_chapter(s->handle(), 2), 0);
  // Waits for a picture because this call returns no admission to wait on, and the end of the test
  // expects no terminal.
  ASSERT_TRUE(s->wait([&] { return !s->frames_locked().empty(); }, 3s));
  // The picture showing at 4.0 (this file's pictures sit 23 ms off the grid).
  EXPECT_LE(s->frames()[0].pts, 4.0);
  EXPECT_GT(s->frames()[0].pts, 4.0 - frame_tolerance());
  // The clock takes the chapter's start itself, not the slightly earlier time of the picture
  // shown.
  EXPECT_EQ(s->time(), 4.0);
  s->play();
  ASSERT_TRUE(s->wait([&] { return !s->audio_locked().empty(); }, 2s));
  for (const auto& b : s->audio()) {
    // The jump leaves the generation as it was, so its audio cannot be told from earlier audio by
    // that field.
    EXPECT_EQ(b.generation, 0u);
    EXPECT_GE(b.pts, 4.0 - 1e-3);
  }
  EXPECT_TRUE(s->terminals().empty());
}

TEST_F(CorePlayback, AudioTrackChangeRestartsTheNewTrackAtTheClock) {
  Options o;
  o.keep_samples = true;
  auto s = ready("multi.mkv", o);
  s->play();
  std::this_thread::sleep_for(600ms);
  // Read before the switch, as the point where the new track should take over.
  const double at = s->time();
  ASSERT_EQ(api_->pqel_select_audio_track(s->handle(), 1), 0);
  ASSERT_TRUE(s->wait(
      [&] {
        int n = 0;
        // The sample rate identifies the new track's blocks; ten of them give the tone measurement
        // enough crossings.
        for (const auto& b : s->audio_locked()) n += b.rate == 44100 ? 1 : 0;
        return n >= 10;
      },
      3s));
  std::vector<AudioRecord> commentary;
  for (const auto& b : s->audio()) {
    if (b.rate == 44100) commentary.push_back(b);
  }
  EXPECT_EQ(commentary[0].channels, 1);
  // The wait guaranteed at least ten such blocks, so element 0 exists. The 0.4 s cover the time
  // the switch takes.
  EXPECT_NEAR(commentary[0].pts, at, 0.4);
  EXPECT_NEAR(tone_frequency(commentary), 880, 15);
}

TEST_F(CorePlayback, AudioOnlyMediaLandsSeeksOnAudio) {
  auto s = ready("tone.wav");
  PqelSeekAdmissionV1 a;
  ASSERT_EQ(s->admit(1.5, 0, &a), 0);
  const auto t = s->wait_terminal(a.seek_sequence, 3s);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->terminal_state, PQEL_SEEK_LANDED);
  EXPECT_TRUE(s->frames().empty());
  // The seek lands on audio that is held back: the PCM callback stays silent until play.
  EXPECT_TRUE(s->audio().empty()) << "audio while not playing";
  s->play();
  ASSERT_TRUE(s->wait([&] { return !s->audio_locked().empty(); }, 2s));
  EXPECT_NEAR(s->audio()[0].pts, 1.5, 1e-3);
  // The held audio already belongs to the seek, so its first block carries that generation.
  EXPECT_EQ(s->audio()[0].generation, a.generation);
}

TEST_F(CorePlayback, SeveralInstancesPlayAtOnce) {
  // Three playback windows and a thumbnail at a position, muted before open.
  std::vector<std::unique_ptr<Session>> sessions;
  for (const char* name : {"av.mp4", "multi.mkv", "gop.mp4"}) sessions.push_back(ready(name));
  Options thumb;
  thumb.start_position = 2.0;
  auto thumbnail = std::make_unique<Session>(*api_, thumb);
  // The handle exists before a file is opened, and settings made on it then must be accepted.
  api_->pqel_set_volume(thumbnail->handle(), 0.0f);
  api_->pqel_set_audio_output_active(thumbnail->handle(), 0);
  ASSERT_EQ(thumbnail->open(fixture("bitmap.mkv").string()), 0);
  thumbnail->play();
  for (auto& s : sessions) s->play();
  for (auto& s : sessions) {
    EXPECT_TRUE(s->wait([&] { return s->frames_locked().size() >= 10; }, 5s));
  }
  ASSERT_TRUE(thumbnail->wait([&] { return !thumbnail->frames_locked().empty(); }, 7s));
  EXPECT_NEAR(thumbnail->frames()[0].pts, 2.0, 0.04);
  // The thumbnail is stopped and destroyed without first stopping the other three sessions.
  thumbnail->stop();
  EXPECT_EQ(thumbnail->state(), static_cast<uint32_t>(PQEL_STATE_IDLE));
  thumbnail->destroy(false);
  for (auto& s : sessions) EXPECT_EQ(s->after_destroy(), 0);
}

TEST_F(CorePlayback, DestroyEndsEverySeekAndEveryCallback) {
  auto s = ready("gop.mp4");
  s->play();
  PqelSeekAdmissionV1 a;
  // gop.mp4 has a single key frame, so a seek to 4.5 s decodes from the start and is likely still
  // running when destroy is called.
  ASSERT_EQ(s->admit(4.5, 0, &a), 0);
  s->destroy(false);
  // Read without a wait, since the terminal has to be delivered before destroy returns.
  const auto terms = s->terminals();
  ASSERT_EQ(terms.size(), 1u) << "exactly one terminal, delivered before destroy returned";
  // Both ends are valid, depending on whether the landing came before the destroy.
  EXPECT_TRUE(terms[0].terminal_state == PQEL_SEEK_LANDED ||
              terms[0].terminal_state == PQEL_SEEK_CANCELLED);
  // Leaves time for a stray callback, which after_destroy() would count.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(s->after_destroy(), 0);
}

TEST_F(CorePlayback, AbortCancelsPendingSeeksAndGettersKeepAnswering) {
  auto s = ready("gop.mp4");
  PqelSeekAdmissionV1 a;
  ASSERT_EQ(s->admit(4.5, 0, &a), 0);
  api_->pqel_request_abort(s->handle());
  const auto t = s->wait_terminal(a.seek_sequence, 2s);
  ASSERT_TRUE(t);
  // The abort races with the seek, so it may still have landed.
  EXPECT_TRUE(t->terminal_state == PQEL_SEEK_LANDED || t->terminal_state == PQEL_SEEK_CANCELLED);
  // The duration has to stay readable after the abort.
  EXPECT_GE(s->media_info().duration, 4.9);
  (void)s->time();
  (void)s->state();
  PqelSeekAdmissionV1 b;
  EXPECT_NE(s->admit(1.0, 0, &b), 0) << "an aborted instance admits no seeks";
  const auto start = Steady::now();
  s->destroy(false);
  // Destroying an aborted instance must not wait for outstanding decoding.
  EXPECT_LT(Steady::now() - start, 1s);
}

}  // namespace
}  // namespace core_test
