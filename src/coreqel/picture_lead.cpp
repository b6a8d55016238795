/*
 * Turns measurements of each picture into a lead in seconds: taken feeds the waits and the
 * intervals, delivered feeds the page's draw delays, and lead combines the medians of the three
 * windows. Samples that are not finite are left out.
 */
#include "coreqel/picture_lead.h"

#include <algorithm>
#include <cmath>

namespace zoz::coreqel {
namespace {

// The largest sample each part takes.
constexpr double kMaxWaited = 0.1;
constexpr double kMaxDelivered = 0.15;
constexpr double kMaxInterval = 0.1;

}  // namespace

void PictureLead::Window::add(double value) {
  values[next] = value;
  next = (next + 1) % kSamples;
  count = std::min(count + 1, kSamples);
}

double PictureLead::Window::median() const {
  if (count == 0) return 0;
  std::array<double, kSamples> sorted = values;
  auto* begin = sorted.data();
  // Sorts a copy, as the ring must keep its order of arrival. Until the ring is full the samples
  // fill places 0 to count - 1, so no unused zero is counted. With 4 samples the result is the
  // third smallest.
  std::nth_element(begin, begin + count / 2, begin + count);
  return sorted[count / 2];
}

void PictureLead::taken(double waited, double pts, double rate) {
  if (std::isfinite(waited)) waited_.add(std::clamp(waited, 0.0, kMaxWaited));
  if (!std::isfinite(pts)) {
    last_pts_.reset();
    return;
  }
  if (!std::isfinite(rate) || rate <= 0) rate = 1.0;
  // The interval in wall time.
  if (last_pts_ && pts > *last_pts_) {
    interval_.add(std::min((pts - *last_pts_) / rate, kMaxInterval));
  }
  last_pts_ = pts;
}

void PictureLead::repositioned() {
  last_pts_.reset();
}

void PictureLead::delivered(double seconds) {
  if (!std::isfinite(seconds)) return;
  delivered_.add(std::clamp(seconds, 0.0, kMaxDelivered));
}

double PictureLead::lead() const {
  if (delivered_.count < kReportsNeeded) return 0;
  const double lead = delivered_.median() + waited_.median() + interval_.median() / 2;
  return std::clamp(lead, 0.0, kMaxPictureLead);
}

void PictureLead::reset() {
  *this = PictureLead{};
}

}  // namespace zoz::coreqel
