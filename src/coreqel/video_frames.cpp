/*
 * Takes decoded pictures from the core, paces them to the playback clock, thins them out and keeps
 * at most one in the host context until a reader takes it. The callback waits, passes the rate
 * gate, checks that the slot is empty and only then converts, so a picture nobody can receive
 * costs no conversion. Conversion scales to RGBA within 960 x 540, or copies the planes unchanged
 * where it cannot read the layout. Taking the picture frees the slot, and the time it waited feeds
 * the lead that pacing subtracts. A reposition must reset the pacing anchor, the gate and any
 * stale picture together.
 */
#include "coreqel/video_frames.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "coreqel/core_session.h"

namespace zoz::coreqel {
namespace {

constexpr std::int32_t kMaxDimension = 16384;
constexpr std::uint64_t kMaxConvertedBytes = 16ull * 1024 * 1024;
// Limits each source plane for conversion; the pass-through limit below it covers all planes of a
// picture together.
constexpr std::uint64_t kMaxInputPlaneBytes = 64ull * 1024 * 1024;
constexpr std::uint64_t kMaxPassThroughBytes = 128ull * 1024 * 1024;
// Lets through at most about 41 pictures per second (1000 / 24).
constexpr std::uint64_t kFrameGateMillis = 24;
// The last header field starts at byte 64 and has four 4-byte entries, which gives 80.
constexpr std::size_t kFrameHeaderBytes = 80;

enum class Layout { planar8, semi_planar8, packed, planar10, semi_planar10, none };

// What `convert_pixels` needs to know to read a pixel format. With neither `always_` flag set, the
// frame's own colour range decides.
struct FormatInfo {
  Layout layout = Layout::none;
  bool always_full = false;
  bool always_limited = false;
  bool big_endian = false;
  bool high_bits = false;  // 10-bit value in the high bits of its 16-bit sample
  bool swap_chroma = false;
};

// Unlisted formats keep `Layout::none`, which sends the picture to `pass_through`. A format added
// here needs a layout whose plane sizes `input_checks_hold` covers.
FormatInfo format_info(std::int32_t format) {
  FormatInfo info;
  switch (format) {
    case 0:
      info.layout = Layout::planar8;
      info.always_limited = true;
      break;
    case 12:
      info.layout = Layout::planar8;
      info.always_full = true;
      break;
    case 23:
    case 24:
      info.layout = Layout::semi_planar8;
      info.always_limited = true;
      info.swap_chroma = format == 24;
      break;
    case 25:
    case 26:
    case 27:
    case 28:
      info.layout = Layout::packed;
      break;
    case 61:
    case 70:
      info.layout = Layout::planar10;
      info.big_endian = true;
      break;
    case 62:
    case 71:
      info.layout = Layout::planar10;
      break;
    case 158:
    case 167:
    case 169:
      info.layout = Layout::semi_planar10;
      info.high_bits = true;
      break;
    case 159:
    case 168:
    case 170:
      info.layout = Layout::semi_planar10;
      info.high_bits = true;
      info.big_endian = true;
      break;
    default:
      break;
  }
  return info;
}

// Tells `pass_through` how many chroma rows to copy. It lists more formats than `format_info`,
// since pictures that cannot be converted are copied too; unlisted ones count as full height.
bool half_height_chroma(std::int32_t format) {
  switch (format) {
    case 0:
    case 12:
    case 23:
    case 24:
    case 45:
    case 46:
    case 59:
    case 60:
    case 61:
    case 62:
    case 70:
    case 71:
    case 122:
    case 123:
    case 124:
    case 125:
    case 157:
    case 158:
    case 159:
    case 167:
    case 168:
    case 169:
    case 170:
      return true;
    default:
      return false;
  }
}

std::uint64_t abs_stride(std::int32_t linesize) {
  // Widened before taking the absolute value, because the lowest 32-bit number has no positive
  // counterpart in 32 bits.
  return static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(linesize)));
}

std::int32_t round_half_away(double value) {
  return static_cast<std::int32_t>(std::round(value));
}

// Rounded half away from zero and clamped to 0..255; for the non-negative
// values that survive the clamp, adding one half and truncating is the same.
std::uint8_t channel(float value) {
  // Written as a negation so that NaN also becomes 0.
  if (!(value > 0.0f)) return 0;
  // From 254.5 the result rounds to 255, and larger values would not fit the cast.
  if (value >= 254.5f) return 255;
  return static_cast<std::uint8_t>(value + 0.5f);
}

// Scales 0..1023 to 0..255; adding 511, half the divisor, rounds to nearest: 512 gives 128 and
// 1023 gives 255.
std::uint8_t ten_to_eight(std::uint32_t v) {
  return static_cast<std::uint8_t>((v * 255 + 511) / 1023);
}

// A 2-byte sample's 10-bit value.
std::uint32_t sample10(const std::uint8_t* at, const FormatInfo& info) {
  std::uint32_t raw = info.big_endian ? (static_cast<std::uint32_t>(at[0]) << 8) | at[1]
                                      : (static_cast<std::uint32_t>(at[1]) << 8) | at[0];
  // With the value in the high bits, the bytes 0x40 0x80 in little-endian order read as 0x8040 and
  // shift down to 513. Otherwise the mask drops whatever lies above ten bits.
  return info.high_bits ? (raw >> 6) & 0x3FF : raw & 0x3FF;
}

// True when the plane is present, its rows are long enough for the reads of `convert_pixels`, and
// its total size is within the limit. `min_stride` is in bytes, not samples.
bool plane_fits(const PqelVideoFrame& frame, int plane, std::uint64_t rows,
                std::uint64_t min_stride, bool strictly_greater = false) {
  if (frame.data[plane] == nullptr || frame.linesize[plane] == 0) return false;
  std::uint64_t stride = abs_stride(frame.linesize[plane]);
  if (rows * stride > kMaxInputPlaneBytes) return false;
  return strictly_greater ? stride > min_stride : stride >= min_stride;
}

// The only bounds check before `convert_pixels`, which reads without testing. The minimum strides
// here and the offsets there have to change together.
bool input_checks_hold(const PqelVideoFrame& frame, const FormatInfo& info) {
  const auto w = static_cast<std::uint64_t>(frame.width);
  const auto h = static_cast<std::uint64_t>(frame.height);
  // Rounded up, so an odd size keeps the chroma sample of its last column or row: width 5 has 3.
  const std::uint64_t half_w = (w + 1) / 2;
  const std::uint64_t half_h = (h + 1) / 2;
  switch (info.layout) {
    case Layout::planar8:
      return plane_fits(frame, 0, h, w) && plane_fits(frame, 1, half_h, half_w) &&
             plane_fits(frame, 2, half_h, half_w);
    case Layout::semi_planar8:
      // Chroma bytes are read in pairs: at width 5 the last column reads bytes 4 and 5, so a row
      // needs more bytes than the width.
      return plane_fits(frame, 0, h, w) && plane_fits(frame, 1, half_h, w, true);
    case Layout::packed:
      return plane_fits(frame, 0, h, 4 * w);
    case Layout::planar10:
      return plane_fits(frame, 0, h, 2 * w) && plane_fits(frame, 1, half_h, 2 * half_w) &&
             plane_fits(frame, 2, half_h, 2 * half_w);
    case Layout::semi_planar10:
      return plane_fits(frame, 0, h, 2 * w) && plane_fits(frame, 1, half_h, 4 * half_w);
    case Layout::none:
      break;
  }
  return false;
}

struct Coefficients {
  float rv, gu, gv, bu;
};

// BT.709 from 1280 pixels wide, BT.601 below; the same for both ranges.
constexpr Coefficients kWideCoefficients{1.7927411f, 0.21324861f, 0.53290933f, 2.1124017f};
constexpr Coefficients kNarrowCoefficients{1.5960268f, 0.39176229f, 0.81296766f, 2.0172322f};

// The conversion of one range and coefficient set as tables: the red and
// blue channels by (luma, chroma) pair, and the float terms of the green
// one. Each entry is computed with the float operations of the per-pixel
// formula in the same order,
//   y = full ? Y : (Y - 16) * 1.1643835, u = U - 128, v = V - 128,
//   R = y + rv v, G = y - gu u - gv v, B = y + bu u,
// each rounded half away from zero and clamped (`channel`), so that a
// lookup gives the formula's bytes.
struct ConversionTables {
  std::array<float, 256> luma{};
  std::array<float, 256> green_u{};
  std::array<float, 256> green_v{};
  std::vector<std::uint8_t> red;   // [Y << 8 | V]
  std::vector<std::uint8_t> blue;  // [Y << 8 | U]
};

// Red and blue depend on two inputs and fit full tables of 65,536 entries. Green depends on three,
// which would take 16 million, so only its terms are stored and `write_rgba` adds them up.
ConversionTables make_tables(bool full, const Coefficients& k) {
  ConversionTables t;
  std::array<float, 256> red_v{};
  std::array<float, 256> blue_u{};
  for (int i = 0; i < 256; ++i) {
    // In limited range 16 maps to 0 and 235 to about 255; values outside that go below or above
    // and are clamped by `channel`.
    t.luma[i] = full ? static_cast<float>(i) : (static_cast<float>(i) - 16) * 1.1643835f;
    const float c = static_cast<float>(i) - 128;
    red_v[i] = k.rv * c;
    t.green_u[i] = k.gu * c;
    t.green_v[i] = k.gv * c;
    blue_u[i] = k.bu * c;
  }
  t.red.resize(256 * 256);
  t.blue.resize(256 * 256);
  for (int y = 0; y < 256; ++y) {
    for (int c = 0; c < 256; ++c) {
      t.red[y << 8 | c] = channel(t.luma[y] + red_v[c]);
      t.blue[y << 8 | c] = channel(t.luma[y] + blue_u[c]);
    }
  }
  return t;
}

// Built once, on the first picture.
const ConversionTables& conversion_tables(bool full, bool wide) {
  // The order of these four matches the index computed below: narrow then wide, limited range
  // first. C++ makes the first call build them just once, even with several threads.
  static const std::array<ConversionTables, 4> tables = {
      make_tables(false, kNarrowCoefficients), make_tables(false, kWideCoefficients),
      make_tables(true, kNarrowCoefficients), make_tables(true, kWideCoefficients)};
  return tables[(full ? 2 : 0) + (wide ? 1 : 0)];
}

void write_rgba(std::uint8_t* px, std::uint8_t y8, std::uint8_t u8, std::uint8_t v8,
                const ConversionTables& t) {
  px[0] = t.red[static_cast<std::size_t>(y8) << 8 | v8];
  // Keeps the order of subtractions of the formula; regrouping the float terms could change the
  // rounding.
  px[1] = channel(t.luma[y8] - t.green_u[u8] - t.green_v[v8]);
  px[2] = t.blue[static_cast<std::size_t>(y8) << 8 | u8];
  px[3] = 255;
}

// Scales by picking the nearest source pixel at or before each output position, without blending.
// `out` must have room for out_w * out_h * 4 bytes.
void convert_pixels(const PqelVideoFrame& frame, const FormatInfo& info, std::uint32_t out_w,
                    std::uint32_t out_h, std::uint8_t* out) {
  const auto w = static_cast<std::uint64_t>(frame.width);
  const auto h = static_cast<std::uint64_t>(frame.height);
  // A range fixed by the format wins over the one the frame states; a frame that does not state
  // full range is treated as limited.
  const bool full =
      info.always_full || (!info.always_limited && frame.color_range == PQEL_COLOR_RANGE_FULL);
  // Chosen by the source width, so a 1280-pixel picture scaled down to 960 still uses the wide
  // set.
  const ConversionTables& k = conversion_tables(full, frame.width >= 1280);
  // The source column of every output column, once per picture.
  std::vector<std::uint32_t> columns(out_w);
  for (std::uint64_t j = 0; j < out_w; ++j) {
    // From 1920 to 960 columns, output column 1 reads source column 2 and column 959 reads 1918.
    columns[j] = static_cast<std::uint32_t>(std::min(w - 1, j * w / out_w));
  }
  auto row = [&](int plane, std::uint64_t r) {
    return frame.data[plane] + r * abs_stride(frame.linesize[plane]);
  };
  for (std::uint64_t i = 0; i < out_h; ++i) {
    const std::uint64_t sy = std::min(h - 1, i * h / out_h);
    std::uint8_t* px = out + i * out_w * 4;
    const std::uint8_t* luma = row(0, sy);
    switch (info.layout) {
      case Layout::planar8: {
        // One chroma sample serves two rows and two columns, so luma row 7, column 5 uses chroma
        // row 3, column 2.
        const std::uint8_t* cb = row(1, sy / 2);
        const std::uint8_t* cr = row(2, sy / 2);
        for (std::uint32_t sx : columns) {
          write_rgba(px, luma[sx], cb[sx / 2], cr[sx / 2], k);
          px += 4;
        }
        break;
      }
      case Layout::semi_planar8: {
        const std::uint8_t* chroma = row(1, sy / 2);
        for (std::uint32_t sx : columns) {
          // Clearing the lowest bit finds the start of the pair: columns 4 and 5 both use bytes 4
          // and 5.
          const std::uint8_t* pair = chroma + (sx & ~std::uint32_t{1});
          write_rgba(px, luma[sx], pair[info.swap_chroma ? 1 : 0], pair[info.swap_chroma ? 0 : 1], k);
          px += 4;
        }
        break;
      }
      case Layout::planar10: {
        const std::uint8_t* cb = row(1, sy / 2);
        const std::uint8_t* cr = row(2, sy / 2);
        for (std::uint32_t sx : columns) {
          // Samples take two bytes each, so every column index is doubled into a byte offset.
          write_rgba(px, ten_to_eight(sample10(luma + 2 * sx, info)),
                     ten_to_eight(sample10(cb + 2 * (sx / 2), info)),
                     ten_to_eight(sample10(cr + 2 * (sx / 2), info)), k);
          px += 4;
        }
        break;
      }
      case Layout::semi_planar10: {
        const std::uint8_t* chroma = row(1, sy / 2);
        for (std::uint32_t sx : columns) {
          // A pair of two-byte samples takes four bytes: column 5 belongs to pair 2, at byte 8.
          const std::uint8_t* pair = chroma + 4 * (sx / 2);
          write_rgba(px, ten_to_eight(sample10(luma + 2 * sx, info)),
                     ten_to_eight(sample10(pair, info)), ten_to_eight(sample10(pair + 2, info)), k);
          px += 4;
        }
        break;
      }
      case Layout::packed: {
        // Byte positions of R, G, B and A in the source pixel.
        static constexpr int kArgb[4] = {1, 2, 3, 0};
        static constexpr int kRgba[4] = {0, 1, 2, 3};
        static constexpr int kAbgr[4] = {3, 2, 1, 0};
        static constexpr int kBgra[4] = {2, 1, 0, 3};
        // `format_info` gives the packed layout to formats 25 to 28 only, so the last choice
        // stands for 28. Alpha is carried over here, while the YUV layouts write 255.
        const int* order = frame.format == 25   ? kArgb
                           : frame.format == 26 ? kRgba
                           : frame.format == 27 ? kAbgr
                                                : kBgra;
        for (std::uint32_t sx : columns) {
          const std::uint8_t* src = luma + 4 * static_cast<std::uint64_t>(sx);
          px[0] = src[order[0]];
          px[1] = src[order[1]];
          px[2] = src[order[2]];
          px[3] = src[order[3]];
          px += 4;
        }
        break;
      }
      case Layout::none:
        break;
    }
  }
}

// Copies the planes with their row padding, so a reader needs the line sizes kept beside them. A
// null plane stays empty.
std::optional<CoreVideoFrame> pass_through(const PqelVideoFrame& frame) {
  CoreVideoFrame out;
  const auto h = static_cast<std::uint64_t>(frame.height);
  const std::uint64_t chroma_rows = half_height_chroma(frame.format) ? (h + 1) / 2 : h;
  std::uint64_t total = 0;
  for (int plane = 0; plane < 4; ++plane) {
    out.linesize[plane] = frame.linesize[plane];
    if (frame.data[plane] == nullptr) continue;
    std::uint64_t rows = plane == 0 ? h : chroma_rows;
    std::uint64_t bytes = rows * abs_stride(frame.linesize[plane]);
    total += bytes;
    // Tested before the copy, so a picture over the limit is given up without allocating for the
    // plane that exceeds it.
    if (bytes > kMaxPassThroughBytes || total > kMaxPassThroughBytes) return std::nullopt;
    out.planes[plane].assign(frame.data[plane], frame.data[plane] + bytes);
  }
  out.width = static_cast<std::uint32_t>(frame.width);
  out.height = static_cast<std::uint32_t>(frame.height);
  out.format = frame.format;
  return out;
}

double sanitized_pts(double pts) {
  return std::isfinite(pts) && pts >= 0 ? pts : 0;
}

// Stays at the largest value instead of wrapping to 0, because `drop_stale_frame` relies on later
// pictures not having smaller numbers. A failed exchange reloads `current` and tries again.
std::uint64_t next_sequence(std::atomic<std::uint64_t>& counter) {
  std::uint64_t current = counter.load();
  for (;;) {
    std::uint64_t next =
        current == std::numeric_limits<std::uint64_t>::max() ? current : current + 1;
    if (counter.compare_exchange_weak(current, next)) return next;
  }
}

std::uint64_t wall_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Falls back to 1.0 when there is no rate function or its answer is not a positive finite number.
// The function pointer is copied out first, so the core is called with the lock released.
double playing_rate(pqel_player* core, CoreHostContext& context) {
  pqel_get_rate_fn current_rate = nullptr;
  if (auto held = context.current_rate.lock()) current_rate = **held;
  if (current_rate == nullptr) return 1.0;
  const double rate = current_rate(core);
  return std::isfinite(rate) && rate > 0 ? rate : 1.0;
}

// Holds up the calling thread until the picture is nearly due, for 250 ms at most. It goes by the
// core's clock when that is usable, and otherwise by the time passed since an anchor picture.
void pace_frame(pqel_player* core, double pts, CoreHostContext& context) {
  std::optional<double> clock;
  {
    pqel_get_current_time_fn current_time = nullptr;
    if (auto held = context.current_time.lock()) current_time = **held;
    if (current_time != nullptr) {
      double c = current_time(core);
      // A clock still at zero is believed only for a picture at the very start: at pts 5.0 a
      // reading of 0 is ignored and the anchor is used.
      if (std::isfinite(c) && (pts <= 0.008 || c > 0.001)) clock = c;
    }
  }
  std::chrono::nanoseconds sleep{0};
  if (clock) {
    // A picture asked for early (note_picture_taken) is due that much
    // before its time.
    double d = pts - *clock - context.picture_lead_told.load() * playing_rate(core, context);
    // Clock 10.00, pts 10.10, a lead of 0.02 and rate 1 give 0.08, so the thread sleeps 80 ms. A
    // gap of 0.5 is cut to 250 ms, and one of 2 seconds or more causes no wait.
    if (d > 0.008 && d < 2.0) {
      sleep = std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::duration<double>(std::min(d, 0.25)));
    }
  } else if (auto anchor = context.pacing_anchor.lock()) {
    auto now = std::chrono::steady_clock::now();
    auto& held = **anchor;
    // The first picture, or one more than 1 ms before the anchor, becomes the new anchor and is
    // not delayed. Later ones are measured from that same anchor, so small errors do not add up:
    // with the anchor at 1.0, pts 1.5 is due half a second after it.
    if (!held || held->pts > pts + 0.001) {
      held = FramePacingAnchor{pts, now};
    } else {
      auto target =
          held->instant + std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::duration<double>(std::max(pts - held->pts, 0.0)));
      if (target > now) {
        sleep = std::min<std::chrono::nanoseconds>(target - now, std::chrono::milliseconds(250));
      }
    }
  }
  // Outside the branches above, so the anchor's lock is not held while sleeping.
  if (sleep.count() > 0) std::this_thread::sleep_for(sleep);
}

// Writes the lowest byte first whatever the host's byte order; callers cast signed values to
// unsigned beforehand.
template <class T>
void put_le(std::uint8_t* at, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

// No value means the picture is rejected. Otherwise the result's `format` tells a reader whether
// it holds converted RGBA or the source's planes.
std::optional<CoreVideoFrame> convert_core_frame_pixels(const PqelVideoFrame& frame) {
  if (frame.format == 157) return std::nullopt;
  // The divisions, the unsigned casts and the `w - 1` of the conversion all rely on sizes of at
  // least 1.
  if (frame.width < 1 || frame.width > kMaxDimension || frame.height < 1 ||
      frame.height > kMaxDimension) {
    return std::nullopt;
  }
  // The tighter side decides and nothing is enlarged: 1920 x 800 has 0.5 and 0.675, takes 0.5 and
  // becomes 960 x 400, while 640 x 360 stays as it is.
  double k = std::min(960.0 / frame.width, 540.0 / frame.height);
  k = std::min(k, 1.0);
  // At least one pixel a side: 16384 x 1 would otherwise round to a height of 0.
  auto out_w = static_cast<std::uint32_t>(std::max(1, round_half_away(frame.width * k)));
  auto out_h = static_cast<std::uint32_t>(std::max(1, round_half_away(frame.height * k)));
  const std::uint64_t bytes = static_cast<std::uint64_t>(out_w) * out_h * 4;
  const FormatInfo info = format_info(frame.format);
  if (bytes > kMaxConvertedBytes || info.layout == Layout::none ||
      !input_checks_hold(frame, info)) {
    return pass_through(frame);
  }
  CoreVideoFrame out;
  // With room for the binary frame's header (write_video_frame_binary).
  out.planes[0].reserve(bytes + kFrameHeaderBytes);
  out.planes[0].resize(bytes);
  convert_pixels(frame, info, out_w, out_h, out.planes[0].data());
  out.linesize = {static_cast<std::int32_t>(out_w * 4), 0, 0, 0};
  out.width = out_w;
  out.height = out_h;
  out.format = PQEL_PIXEL_RGBA;
  return out;
}

std::optional<CoreVideoFrame> convert_core_frame(const PqelVideoFrame& frame,
                                                 CoreHostContext& context) {
  auto converted = convert_core_frame_pixels(frame);
  if (!converted) return std::nullopt;
  converted->pts = sanitized_pts(frame.pts);
  // Numbered only after a successful conversion, so rejected pictures use up no number.
  converted->sequence = next_sequence(context.frame_sequence);
  return converted;
}

// Called by the core with its own picture, whose pixels are copied before returning. A picture
// turned away at any step is dropped, not queued.
void on_core_video_frame(pqel_player* core, const PqelVideoFrame* frame, void* user) {
  auto* context = static_cast<CoreHostContext*>(user);
  if (frame == nullptr || context == nullptr || context->closed.load()) return;
  const double pts = frame->pts;
  const bool timed = std::isfinite(pts) && pts >= 0;
  if (timed) {
    // Stored before pacing, so other threads see the new frontier while this one sleeps. Pictures
    // without a valid time skip both.
    context->frame_frontier.store(pts + 1.0 / 30.0);
    pace_frame(core, pts, *context);
  }

  std::uint64_t now = wall_millis();
  std::uint64_t last = context->last_frame_accepted_ms.load();
  std::uint64_t elapsed = now >= last ? now - last : 0;
  if (elapsed < kFrameGateMillis) return;
  // Of several calls that read the same `last`, only one succeeds in the exchange; the others drop
  // their picture.
  if (!context->last_frame_accepted_ms.compare_exchange_strong(last, now)) return;

  {
    auto slot = context->latest_frame.lock();
    // An untaken picture is kept and the new one dropped. The lock is released before converting,
    // so a reader need not wait for that.
    if (!slot || (*slot)->has_value()) return;
  }
  // Taken before converting, so the waiting time measured in `note_picture_taken` includes the
  // conversion.
  const auto handed = std::chrono::steady_clock::now();
  auto converted = convert_core_frame(*frame, *context);
  if (!converted) {
    set_last_message(
        *context, "host_video_frame_rejected: format=" + std::to_string(frame->format) + " size=" +
                      std::to_string(frame->width) + "x" + std::to_string(frame->height) +
                      " opaque=" + (frame->opaque ? "true" : "false"));
    return;
  }
  auto slot = context->latest_frame.lock();
  if (!slot) return;
  converted->handed = handed;
  **slot = std::move(*converted);
  note_first_video_frame(*context);
  // Set after the slot is filled, so the flag is not raised before there has been a picture.
  context->first_video_frame.store(true);
}

support::CommandResult<std::optional<CoreVideoFrame>> take_latest_frame(CoreHostContext& context) {
  auto slot = context.latest_frame.lock();
  if (!slot) {
    return support::new_flagged_command_error("playback_core_frame_unavailable",
                                              "ZoziveDed Core 视频帧暂时不可用", true);
  }
  // Empties the slot in the same step, which lets the callback accept the next picture.
  return std::exchange(**slot, std::nullopt);
}

// Zeroing the gate lets the next picture in without the 24 ms wait. With 41 as the last stale
// number, picture 41 is dropped and 42 is kept.
void drop_stale_frame(CoreHostContext& context, std::uint64_t last_stale_sequence) {
  context.last_frame_accepted_ms.store(0);
  if (auto slot = context.latest_frame.lock()) {
    if ((*slot)->has_value() && (**slot)->sequence <= last_stale_sequence) (*slot)->reset();
  }
}

void reset_frame_delivery(CoreHostContext& context, std::uint64_t last_stale_sequence) {
  // An anchor from before a jump would give wrong waits: 60 seconds forward would delay pictures
  // by the full 250 ms each.
  if (auto anchor = context.pacing_anchor.lock()) (*anchor)->reset();
  if (auto lead = context.picture_lead.lock()) (*lead)->repositioned();
  drop_stale_frame(context, last_stale_sequence);
}

// Feeds the measured delays into the lead estimate and returns the lead only when the caller has
// to pass on a new one. `taken` is null when no picture was taken.
std::optional<double> note_picture_taken(pqel_player* core, CoreHostContext& context,
                                         const CoreVideoFrame* taken,
                                         std::optional<double> delivered_seconds) {
  // Read before the lock is taken, because it calls into the core.
  const double rate = taken != nullptr ? playing_rate(core, context) : 1.0;
  auto lead = context.picture_lead.lock();
  if (!lead) return std::nullopt;
  if (delivered_seconds) (*lead)->delivered(*delivered_seconds);
  if (taken != nullptr) {
    // A default time point means the picture never got a hand-over time, and it counts as not
    // having waited.
    const bool known = taken->handed != std::chrono::steady_clock::time_point{};
    const double waited =
        known ? std::chrono::duration<double>(std::chrono::steady_clock::now() - taken->handed)
                    .count()
              : 0.0;
    (*lead)->taken(waited, taken->pts, rate);
  }
  const double wanted = (*lead)->lead();
  // Told again only when it moved by a millisecond or more.
  if (std::abs(wanted - context.picture_lead_told.load()) < 0.001) return std::nullopt;
  // The comparison is with the last value told, so slow drift still gets through: after 0.020,
  // both 0.0204 and 0.0208 are held back and 0.0211 is told. `pace_frame` subtracts this value.
  context.picture_lead_told.store(wanted);
  return wanted;
}

const support::RecordTable<CoreVideoFrame>& record_table(support::RecordTag<CoreVideoFrame>) {
  using F = CoreVideoFrame;
  using support::field;
  // `handed` is left out of the record; it only serves the measurement in this process.
  static const support::RecordTable<F> table("CoreVideoFrame", {
                                                                   field<&F::sequence>("sequence"),
                                                                   field<&F::width>("width"),
                                                                   field<&F::height>("height"),
                                                                   field<&F::format>("format"),
                                                                   field<&F::pts>("pts"),
                                                                   field<&F::linesize>("linesize"),
                                                                   field<&F::planes>("planes"),
                                                               });
  return table;
}

// Takes the frame by value to reuse its buffer. Callers should move it in, since a copied vector
// need not keep the spare capacity that the short path depends on.
std::vector<std::uint8_t> write_video_frame_binary(CoreVideoFrame frame) {
  std::size_t payload = 0;
  for (const auto& plane : frame.planes) payload += plane.size();
  std::array<std::uint8_t, kFrameHeaderBytes> header{};
  std::memcpy(header.data(), "PQELVFR1", 8);
  put_le(header.data() + 8, std::uint32_t{1});
  put_le(header.data() + 12, static_cast<std::uint32_t>(kFrameHeaderBytes));
  put_le(header.data() + 16, frame.sequence);
  put_le(header.data() + 24, frame.width);
  put_le(header.data() + 28, frame.height);
  put_le(header.data() + 32, static_cast<std::uint32_t>(frame.format));
  put_le(header.data() + 36, std::uint32_t{0});
  std::uint64_t pts_bits = 0;
  // Copies the bits of the double so that they can be written in a fixed byte order.
  std::memcpy(&pts_bits, &frame.pts, sizeof pts_bits);
  put_le(header.data() + 40, pts_bits);
  for (std::size_t i = 0; i < 4; ++i) {
    // The cast keeps the bit pattern of a negative line size, so -4 is written as FC FF FF FF.
    put_le(header.data() + 48 + 4 * i, static_cast<std::uint32_t>(frame.linesize[i]));
    // The planes follow the header without gaps, so a reader needs these sizes to tell them apart.
    put_le(header.data() + 64 + 4 * i, static_cast<std::uint32_t>(frame.planes[i].size()));
  }
  // A picture of one plane (RGBA) becomes the buffer itself, the header
  // moved in before its pixels: the conversion leaves room for it, so no
  // second buffer of the picture's size is taken (and filled) per frame.
  auto& first = frame.planes[0];
  // Equal sizes mean the other planes are empty. The capacity test ensures the insertion shifts
  // the pixels in place without reallocating.
  if (first.size() == payload && first.capacity() >= kFrameHeaderBytes + payload) {
    first.insert(first.begin(), header.begin(), header.end());
    return std::move(first);
  }
  std::vector<std::uint8_t> out;
  out.reserve(kFrameHeaderBytes + payload);
  out.insert(out.end(), header.begin(), header.end());
  for (auto& plane : frame.planes) {
    out.insert(out.end(), plane.begin(), plane.end());
    // Swapping with an empty vector frees each plane once copied, which `clear` would not do, so
    // memory use falls as the loop goes on.
    std::vector<std::uint8_t>().swap(plane);
  }
  return out;
}

}  // namespace zoz::coreqel
