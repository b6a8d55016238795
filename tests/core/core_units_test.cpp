// The core's inner pieces whose rules are easy to get subtly wrong: the
// clock, the seek ledger, subtitle text clean-up, the cue store and the
// pictures handed to the host.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "frame_convert.h"
#include "playback_clock.h"
#include "seek_ledger.h"
#include "subtitles.h"

namespace {

using namespace std::chrono_literals;

// A time source the tests move by hand, so the clock's arithmetic is checked
// exactly, whatever else the machine is doing.
pqel::PlaybackClock::Steady::time_point manual_now{std::chrono::hours(1)};
// The clock gets this function as its time source, so time stands still between calls to
// advance(). manual_now is not reset from test to test, so a test may rely only on the time that
// passes within it.
pqel::PlaybackClock::Steady::time_point read_manual_now() { return manual_now; }
void advance(std::chrono::milliseconds step) { manual_now += step; }

// Checks that the position moves by elapsed time multiplied by the rate, and only while the clock
// runs.
TEST(PlaybackClock, RunsAtTheRateOnlyWhileRunning) {
  pqel::PlaybackClock c(&read_manual_now);
  c.set_position(5.0);
  EXPECT_EQ(c.now(), 5.0);
  advance(50ms);
  EXPECT_EQ(c.now(), 5.0) << "a stopped clock stands";
  c.set_rate(2.0);
  c.set_running(true);
  // 100 ms at rate 2 adds 0.2 s to the 5.0 s set above. The 50 ms that passed while the clock was
  // stopped must not count.
  advance(100ms);
  const double t = c.now();
  EXPECT_NEAR(t, 5.2, 1e-9);
  c.set_running(false);
  advance(30ms);
  EXPECT_NEAR(c.now(), t, 1e-9);
  // The rate changes while the clock stands at 5.2. The second that follows adds 0.5, and the
  // earlier stretch must not be counted again at the new rate.
  c.set_rate(0.5);
  c.set_running(true);
  advance(1000ms);
  EXPECT_NEAR(c.now(), t + 0.5, 1e-9) << "a rate change keeps the position reached";
}

TEST(PlaybackClock, FollowsTheHostAndCarriesOnWhenItGoesQuiet) {
  pqel::PlaybackClock c(&read_manual_now);
  c.set_position(1.0);
  c.set_running(true);
  c.set_external(true);
  c.set_output_active(true);
  // The host becomes the master once external mode and its output are both active and an update
  // has arrived. The reading then moves from 1.0 to 1.1.
  c.external_update(1.1);
  EXPECT_TRUE(c.external_master());
  EXPECT_NEAR(c.now(), 1.1, 1e-9);
  // Host behind the internal clock: the reading never goes back.
  advance(60ms);
  const double before = c.now();
  EXPECT_NEAR(before, 1.16, 1e-9);
  c.external_update(1.0);
  EXPECT_GE(c.now(), before);
  // A host that is ahead is followed at once, from about 1.16 to 1.3. Only steps backwards are
  // held off.
  c.external_update(1.3);
  EXPECT_NEAR(c.now(), 1.3, 1e-9);
  // 199 ms after the last update the host still counts. The next step makes it 250 ms, past the
  // limit, and the reading is 1.3 + 0.25 = 1.55.
  advance(199ms);
  EXPECT_TRUE(c.external_master());
  advance(51ms);
  EXPECT_FALSE(c.external_master()) << "updates older than 200 ms no longer count";
  EXPECT_NEAR(c.now(), 1.55, 1e-9) << "the internal clock carries on from the host's reading";
}

TEST(PlaybackClock, IgnoresStaleHostPositionsAfterAJump) {
  pqel::PlaybackClock c(&read_manual_now);
  c.set_external(true);
  c.set_output_active(true);
  // After a jump the clock waits for the host to come near the new position. An update of 4.0 is
  // 26 s away and is ignored, while 30.1 is close enough to make the host master again.
  c.set_position(30.0);
  c.external_update(4.0);  // audio queued before the jump
  EXPECT_EQ(c.now(), 30.0);
  EXPECT_FALSE(c.external_master());
  c.external_update(30.1);
  EXPECT_TRUE(c.external_master());
  EXPECT_NEAR(c.now(), 30.1, 1e-9);
  c.set_position(2.0);
  // Switching external mode off and on ends that wait, so 9.0 is taken although it is 7 s away
  // from the position just set.
  c.set_external(false);  // the host reset its output
  c.set_external(true);
  c.external_update(9.0);
  EXPECT_NEAR(c.now(), 9.0, 1e-9) << "after a host reset its first position counts";
}

// Walks seeks through the ways they can end: replaced by a newer one, finished by sequence number,
// or ended together by finish_all. Whichever comes first counts, and later attempts on the same
// sequence return nothing.
TEST(SeekLedger, EveryAdmissionEndsExactlyOnce) {
  pqel::SeekLedger ledger;
  std::vector<PqelSeekTerminalV1> superseded;
  const PqelSeekAdmissionV1 a = ledger.admit(1000, 0, true, &superseded);
  EXPECT_TRUE(superseded.empty());
  EXPECT_EQ(a.struct_size, 64u);
  EXPECT_EQ(a.generation, 1u);
  EXPECT_EQ(ledger.generation(), 1u);
  // Admitting a second seek while the first is pending ends the first, whose terminal is handed
  // out through the vector.
  const PqelSeekAdmissionV1 b = ledger.admit(2000, 350000, true, &superseded);
  ASSERT_EQ(superseded.size(), 1u);
  EXPECT_EQ(superseded[0].seek_sequence, a.seek_sequence);
  EXPECT_EQ(superseded[0].terminal_state, PQEL_SEEK_SUPERSEDED);
  // A superseded seek carries a nonzero error code, while a landed one carries the 0 passed to
  // finish.
  EXPECT_NE(superseded[0].error_code, 0);
  EXPECT_FALSE(ledger.finish(a.seek_sequence, PQEL_SEEK_LANDED, 0)) << "already ended";
  const auto landed = ledger.finish(b.seek_sequence, PQEL_SEEK_LANDED, 0);
  ASSERT_TRUE(landed);
  EXPECT_EQ(landed->error_code, 0);
  EXPECT_EQ(landed->target_us, 2000);
  EXPECT_EQ(landed->generation, b.generation);
  // A different end state makes no difference: the seek has landed and cannot be cancelled any
  // more.
  EXPECT_FALSE(ledger.finish(b.seek_sequence, PQEL_SEEK_CANCELLED, 4));
  EXPECT_FALSE(ledger.pending());

  pqel::SeekLedger other;
  // The list for superseded seeks may be null. This admission has the same arguments as the first
  // one above, yet its transaction must differ.
  const PqelSeekAdmissionV1 c = other.admit(1000, 0, true, nullptr);
  EXPECT_NE(c.transaction, a.transaction) << "identities of two instances never meet";
  const auto all = other.finish_all(PQEL_SEEK_CANCELLED, PQEL_SEEK_ERROR_CANCELLED);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].terminal_state, PQEL_SEEK_CANCELLED);

  // This request is accepted. The checks below change one thing at a time: a struct_size one byte
  // too large, a 2 in the third field, and no request at all.
  PqelSeekRequestV1 r{24, 1, 1, 0, 0};
  EXPECT_EQ(pqel::SeekLedger::check_request(&r), 0);
  r.struct_size = 25;
  EXPECT_NE(pqel::SeekLedger::check_request(&r), 0);
  r = {24, 1, 2, 0, 0};
  EXPECT_NE(pqel::SeekLedger::check_request(&r), 0);
  EXPECT_NE(pqel::SeekLedger::check_request(nullptr), 0);
}

TEST(SubtitleText, OverrideTagsAndDrawingsAreRemoved) {
  struct Case {
    const char* in;
    const char* out;
  };
  // In the short form the text starts after the eighth comma, in the "Dialogue:" form after the
  // ninth, so later commas belong to the text. Text without such fields passes through unchanged.
  // A brace that is never closed swallows the rest, and a result of nothing but white space
  // becomes empty.
  const Case cases[] = {
      {"0,0,Default,,0,0,0,,Hello {\\b1}world{\\b0}", "Hello world"},
      {"12,0,Default,,0,0,0,,line one\\Nline two", "line one\nline two"},
      {"3,0,Default,,0,0,0,,a\\hb", "a b"},
      {"4,0,Default,,0,0,0,,{\\p1}m 0 0 l 10 10{\\p0}shown", "shown"},
      {"Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,scripted, with comma",
       "scripted, with comma"},
      {"5,0,Default,,0,0,0,,keeps, commas, in text", "keeps, commas, in text"},
      {"plain text", "plain text"},
      {"6,0,Default,,0,0,0,,{unclosed", ""},
      {"7,0,Default,,0,0,0,,  \\N  ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(pqel_core::clean_ass_text(c.in), c.out) << c.in;
}

// Times are in seconds. An end equal to the start makes the cue open-ended.
pqel_core::Cue text_cue(double start, double end, const std::string& text) {
  pqel_core::Cue c;
  c.start = start;
  c.end = end;
  c.text = text;
  return c;
}

TEST(SubtitleStore, DeliversEachCueOncePerEpochWhileItShows) {
  pqel_core::SubtitleStore store;
  store.add(0, text_cue(1.0, 2.0, "a"));
  // The same start, end and text on the same track is stored once, so the count below is 2 and not
  // 3.
  store.add(0, text_cue(1.0, 2.0, "a"));  // read again after a seek
  store.add(0, text_cue(3.0, 4.0, "b"));
  EXPECT_EQ(store.count(0), 2u);

  // The arguments are the track, the clock, the lookahead and the epoch. With the clock at 1.5 and
  // a lookahead of 1.0 the reach is 2.5, so "b" at 3.0 is not due yet.
  auto due = store.due(0, 1.5, 1.0, 1);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].text, "a");
  EXPECT_TRUE(store.due(0, 1.6, 1.0, 1).empty()) << "delivered once in an epoch";
  // Now the reach is 3.2, which takes in "b" at 3.0, while "a" ended at 2.0.
  due = store.due(0, 2.2, 1.0, 1);
  ASSERT_EQ(due.size(), 1u) << "the next cue comes up to the lookahead early";
  EXPECT_EQ(due[0].text, "b");
  due = store.due(0, 3.5, 1.0, 2);
  ASSERT_EQ(due.size(), 1u) << "a new epoch delivers the cue showing now again";
  EXPECT_EQ(due[0].text, "b");
  EXPECT_TRUE(store.due(0, 5.0, 1.0, 3).empty()) << "ended cues are not delivered";
  // Track 1 has no cues, and asking for it is harmless.
  EXPECT_TRUE(store.due(1, 1.5, 1.0, 1).empty());
}

TEST(SubtitleStore, OpenEndedCuesShowUntilTheNextAndClearsEndThem) {
  pqel_core::SubtitleStore store;
  // Start equals end, so the cue has no end of its own. It is still due at 50 s, even with no
  // lookahead.
  store.add(0, text_cue(1.0, 1.0, "open"));
  auto due = store.due(0, 50.0, 0.0, 1);
  ASSERT_EQ(due.size(), 1u) << "an open-ended cue shows until another starts";
  pqel_core::Cue clear;
  clear.start = 3.0;
  clear.end = 3.0;
  clear.clear = true;
  store.add(0, clear);
  // The reach is 3.5, so both the cue and the clear at 3.0 are due, in order of their start. Epoch
  // 2 is what lets the cue be delivered a second time.
  due = store.due(0, 2.0, 1.5, 2);
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].end, 3.0) << "the clear gave the cue its end";
  EXPECT_TRUE(due[1].clear);
  // At 10 s the cue has ended and the clear is past too, so even a new epoch delivers nothing.
  EXPECT_TRUE(store.due(0, 10.0, 1.0, 3).empty());
}

TEST(SubtitleStore, BitmapCuesFarFromNowGoFirstWhenMemoryRunsOut) {
  pqel_core::SubtitleStore store;
  for (int i = 0; i < 40; ++i) {
    pqel_core::Cue c = text_cue(i * 10.0, i * 10.0 + 5, "");
    c.rgba.assign(2u << 20, 1);  // 2 MiB each, 80 MiB in all
    c.bitmap_w = 1024;
    c.bitmap_h = 1024;
    store.add(0, std::move(c));
  }
  // At most 32 of the 40 cues may stay, which is 64 MiB. Those furthest from 200 s should go
  // first.
  store.trim(200.0);
  EXPECT_LE(store.count(0), 32u);
  // Cue 20 shows from 200 to 205 s. Its neighbours end at 195 and start at 210, so with no
  // lookahead exactly one cue is due.
  const auto near = store.due(0, 201.0, 0.0, 1);
  EXPECT_EQ(near.size(), 1u) << "the cue at the clock survives";
}

// Builds a rectangle of one solid colour. Everything comes from FFmpeg's allocator, because
// avsubtitle_free releases the rectangle, its pixels and its palette. Each pixel is an index into
// a palette of two: entry 0 is fully transparent, entry 1 is the given colour.
AVSubtitleRect* bitmap_rect(int x, int y, int w, int h, uint8_t index, uint32_t argb) {
  auto* r = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
  r->type = SUBTITLE_BITMAP;
  r->x = x;
  r->y = y;
  r->w = w;
  r->h = h;
  r->nb_colors = 2;
  r->linesize[0] = w;
  r->data[0] = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(w) * h));
  std::memset(r->data[0], index, static_cast<size_t>(w) * h);
  auto* palette = static_cast<uint32_t*>(av_malloc(2 * sizeof(uint32_t)));
  palette[0] = 0;
  palette[1] = argb;
  r->data[1] = reinterpret_cast<uint8_t*>(palette);
  return r;
}

TEST(SubtitleCue, BitmapRectanglesArePaintedIntoOnePicture) {
  AVSubtitle sub{};
  // Display times are milliseconds counted from the 5.0 s passed in below, so the cue runs from
  // 5.1 to 6.1.
  sub.start_display_time = 100;
  sub.end_display_time = 1100;
  sub.num_rects = 2;
  sub.rects = static_cast<AVSubtitleRect**>(av_mallocz(2 * sizeof(AVSubtitleRect*)));
  // The rectangles cover x 10 to 13, y 20 to 21 and x 20 to 21, y 30 to 31. The smallest picture
  // around both starts at (10, 20) and is 12 x 12.
  sub.rects[0] = bitmap_rect(10, 20, 4, 2, 1, 0x80FF0000u);
  sub.rects[1] = bitmap_rect(20, 30, 2, 2, 1, 0xFF0000FFu);
  const auto cue = pqel_core::cue_from_subtitle(sub, 5.0, 0, 1920, 1080);
  // Freed before the cue is looked at, so the cue must hold its own copy of the pixels.
  avsubtitle_free(&sub);
  ASSERT_TRUE(cue);
  EXPECT_DOUBLE_EQ(cue->start, 5.1);
  EXPECT_DOUBLE_EQ(cue->end, 6.1);
  EXPECT_EQ(cue->bitmap_x, 10);
  EXPECT_EQ(cue->bitmap_y, 20);
  EXPECT_EQ(cue->bitmap_w, 12);
  EXPECT_EQ(cue->bitmap_h, 12);
  EXPECT_EQ(cue->video_w, 1920);
  ASSERT_EQ(cue->rgba.size(), 12u * 12 * 4);
  const uint8_t* first = &cue->rgba[0];
  // Red stays at 0xFF under an alpha of 0x80. With premultiplied colour it would be about 0x80.
  EXPECT_EQ(first[0], 0xFF);
  EXPECT_EQ(first[1], 0);
  EXPECT_EQ(first[3], 0x80) << "straight alpha from the palette";
  // Row 10, column 10 of the picture is (20, 30) in the video, the first pixel of the blue
  // rectangle.
  const uint8_t* second = &cue->rgba[(10u * 12 + 10) * 4];
  EXPECT_EQ(second[2], 0xFF);
  EXPECT_EQ(second[3], 0xFF);
  const uint8_t* gap = &cue->rgba[(5u * 12 + 5) * 4];
  EXPECT_EQ(gap[3], 0) << "between the rectangles stays transparent";
  EXPECT_FALSE(cue->clear);

  // A subtitle without rectangles yields a cue all the same, one marked as a clear that ends what
  // is showing.
  AVSubtitle empty{};
  const auto cleared = pqel_core::cue_from_subtitle(empty, 7.0, 0, 0, 0);
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->clear);
  EXPECT_EQ(cleared->end, cleared->start) << "no duration: open-ended";
}

}  // namespace

namespace {

// A picture of the format filled with a gradient, in FFmpeg's own layout.
pqel_core::FramePtr picture(AVPixelFormat format, int width, int height, AVColorRange range) {
  pqel_core::FramePtr f(av_frame_alloc());
  f->format = format;
  f->width = width;
  f->height = height;
  f->color_range = range;
  if (av_frame_get_buffer(f.get(), 32) < 0) return nullptr;
  for (int k = 0; k < 4 && f->data[k]; ++k) {
    // Negating twice makes the shift round up, so an odd height keeps its last chroma row: 46
    // gives 23 and 47 gives 24.
    const int rows = k == 0 ? height : -((-height) >> av_pix_fmt_desc_get(format)->log2_chroma_h);
    // For a paletted format the second plane is no picture but 256 entries of 4 bytes, so it is
    // filled as a single row of 1024 bytes.
    const bool palette = k == 1 && (av_pix_fmt_desc_get(format)->flags & AV_PIX_FMT_FLAG_PAL);
    for (int y = 0; y < (palette ? 1 : rows); ++y) {
      uint8_t* row = f->data[k] + static_cast<ptrdiff_t>(y) * f->linesize[k];
      // Fills the whole stride, padding included.
      for (int x = 0; x < (palette ? 1024 : f->linesize[k]); ++x)
        row[x] = (x * 7 + y * 13 + k * 50) & 0xFF;
      // Palette entries are B, G, R, A in memory: opaque ones.
      if (palette)
        for (int x = 3; x < 1024; x += 4) row[x] = 255;
    }
  }
  return f;
}

// The codes the host converts itself (its frame conversion's table).
const std::set<int32_t> kHostCodes = {0,  12, 23, 24,  25,  26,  27,  28,  61,
                                      62, 70, 71, 158, 159, 167, 168, 169, 170};

}  // namespace

TEST(FrameConverter, TenBit420GoesOutAsDecodedAndEverythingElseIsConverted) {
  struct Case {
    AVPixelFormat format;
    AVColorRange range;
    int32_t code;     // the code handed over
    bool own_planes;  // the decoder's planes, not a converted copy
    int32_t color_range;
  };
  // For 8-bit 4:2:0 the range picks the code, YUV420P or YUVJ420P. The 10-bit formats keep one
  // code for both ranges, and only color_range tells them apart. The RGB and paletted cases leave
  // the range unspecified and come out as full range.
  const Case cases[] = {
      {AV_PIX_FMT_YUV420P10LE, AVCOL_RANGE_MPEG, PQEL_PIXEL_YUV420P10LE, true,
       PQEL_COLOR_RANGE_LIMITED},
      {AV_PIX_FMT_YUV420P10LE, AVCOL_RANGE_JPEG, PQEL_PIXEL_YUV420P10LE, true,
       PQEL_COLOR_RANGE_FULL},
      {AV_PIX_FMT_YUV420P10BE, AVCOL_RANGE_MPEG, PQEL_PIXEL_YUV420P10BE, true,
       PQEL_COLOR_RANGE_LIMITED},
      {AV_PIX_FMT_P010LE, AVCOL_RANGE_MPEG, PQEL_PIXEL_P010LE, true, PQEL_COLOR_RANGE_LIMITED},
      {AV_PIX_FMT_P010BE, AVCOL_RANGE_JPEG, PQEL_PIXEL_P010BE, true, PQEL_COLOR_RANGE_FULL},
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, PQEL_PIXEL_YUV420P, true, PQEL_COLOR_RANGE_LIMITED},
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, PQEL_PIXEL_YUVJ420P, true, PQEL_COLOR_RANGE_FULL},
      {AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, PQEL_PIXEL_NV12, true, PQEL_COLOR_RANGE_LIMITED},
      {AV_PIX_FMT_BGRA, AVCOL_RANGE_UNSPECIFIED, PQEL_PIXEL_BGRA, true, PQEL_COLOR_RANGE_FULL},
      // What the host cannot read: 4:2:2, 4:4:4, 12 bits, 16 bits, grey,
      // paletted, RGB without alpha.
      {AV_PIX_FMT_YUV422P10LE, AVCOL_RANGE_MPEG, PQEL_PIXEL_YUV420P, false,
       PQEL_COLOR_RANGE_LIMITED},
      {AV_PIX_FMT_YUV444P, AVCOL_RANGE_JPEG, PQEL_PIXEL_YUVJ420P, false, PQEL_COLOR_RANGE_FULL},
      {AV_PIX_FMT_YUV420P12LE, AVCOL_RANGE_MPEG, PQEL_PIXEL_YUV420P, false,
       PQEL_COLOR_RANGE_LIMITED},
      {AV_PIX_FMT_P016LE, AVCOL_RANGE_MPEG, PQEL_PIXEL_YUV420P, false, PQEL_COLOR_RANGE_LIMITED},
      {AV_PIX_FMT_GRAY10LE, AVCOL_RANGE_MPEG, PQEL_PIXEL_YUV420P, false, PQEL_COLOR_RANGE_LIMITED},
      {AV_PIX_FMT_PAL8, AVCOL_RANGE_UNSPECIFIED, PQEL_PIXEL_RGBA, false, PQEL_COLOR_RANGE_FULL},
      {AV_PIX_FMT_RGB24, AVCOL_RANGE_UNSPECIFIED, PQEL_PIXEL_RGBA, false, PQEL_COLOR_RANGE_FULL},
  };
  for (const Case& c : cases) {
    const char* name = av_get_pix_fmt_name(c.format);
    // 70 x 46 gives chroma planes of 35 x 23, so odd sizes are covered as well.
    auto f = picture(c.format, 70, 46, c.range);
    ASSERT_TRUE(f) << name;
    pqel_core::FrameConverter conv(2);
    PqelVideoFrame rec{};
    ASSERT_TRUE(conv.prepare(f.get(), 1.5, &rec)) << name;
    EXPECT_EQ(rec.format, c.code) << name;
    EXPECT_TRUE(kHostCodes.count(rec.format)) << name << " reaches the host as a code it converts";
    // An equal pointer means the decoder's plane was handed over without a copy. Such a record is
    // only good for as long as the frame lives.
    EXPECT_EQ(rec.data[0] == f->data[0], c.own_planes) << name;
    EXPECT_EQ(rec.color_range, c.color_range) << name;
    EXPECT_EQ(rec.width, 70) << name;
    EXPECT_EQ(rec.height, 46) << name;
    EXPECT_EQ(rec.pts, 1.5) << name;
    // Applies to the PAL8 and RGB24 cases. The first relies on picture() making its palette
    // opaque, the second has no alpha, so the converter must fill it in. BGRA is handed over as it
    // is, gradient in the alpha included.
    if (rec.format == PQEL_PIXEL_RGBA) {
      for (int y = 0; y < rec.height; ++y) {
        for (int x = 0; x < rec.width; ++x) {
          ASSERT_EQ(rec.data[0][y * rec.linesize[0] + 4 * x + 3], 255) << name << " is opaque";
        }
      }
    }
  }
}

TEST(FrameConverter, PlanesReadBackwardsAreConvertedNotHandedOver) {
  // A bottom-up picture: the host reads every plane forward from its
  // pointer, so it must get a converted copy.
  auto f = picture(AV_PIX_FMT_YUV420P10LE, 32, 16, AVCOL_RANGE_MPEG);
  ASSERT_TRUE(f);
  for (int k = 0; k < 3; ++k) {
    const int rows = k == 0 ? 16 : 8;
    // Points each plane at its last row and makes the stride negative, so the same memory reads
    // from the bottom up. The frame can still be freed normally, as FFmpeg releases it through its
    // buffer references and not through these pointers.
    f->data[k] += static_cast<ptrdiff_t>(rows - 1) * f->linesize[k];
    f->linesize[k] = -f->linesize[k];
  }
  // -1 means that no code allows the frame to go out as it is, although its format is one the host
  // can convert.
  EXPECT_EQ(pqel_core::FrameConverter::host_code(f.get()), -1);
  pqel_core::FrameConverter conv(1);
  PqelVideoFrame rec{};
  ASSERT_TRUE(conv.prepare(f.get(), 0, &rec));
  EXPECT_EQ(rec.format, PQEL_PIXEL_YUV420P);
  EXPECT_GT(rec.linesize[0], 0);
}

TEST(FrameConverter, ThreadsConvertAsOneThreadDoes) {
  // Rows shared out among threads must come out as one thread makes them,
  // in both ranges.
  for (AVColorRange range : {AVCOL_RANGE_MPEG, AVCOL_RANGE_JPEG}) {
    // The host cannot take 4:2:2 as it is, so both converters really have to convert.
    auto f = picture(AV_PIX_FMT_YUV422P10LE, 1920, 1080, range);
    ASSERT_TRUE(f);
    // Two converters, one thread against six, work on the same frame.
    pqel_core::FrameConverter one(1), many(6);
    PqelVideoFrame a{}, b{};
    ASSERT_TRUE(one.prepare(f.get(), 0, &a));
    ASSERT_TRUE(many.prepare(f.get(), 0, &b));
    ASSERT_EQ(a.format, b.format);
    for (int k = 0; k < 3; ++k) {
      // The result is 8-bit 4:2:0, so the chroma planes are 960 x 540 and a row's width in samples
      // is also its length in bytes.
      const int rows = k == 0 ? 1080 : 540;
      const int width = k == 0 ? 1920 : 960;
      for (int y = 0; y < rows; ++y) {
        // Compared row by row over the visible width, because the strides may differ and the
        // padding bytes mean nothing.
        ASSERT_EQ(std::memcmp(a.data[k] + y * a.linesize[k], b.data[k] + y * b.linesize[k], width),
                  0)
            << "plane " << k << " row " << y << " range " << range;
      }
    }
  }
}
