// How long before its time a picture should be handed over so that the
// page shows it at its time. A picture is handed over by the core, waits in
// the mailbox until a request of the page takes it (the host sees that
// wait), and is drawn some time after the take (the page measures that and
// tells it with its next request). The lead is the sum of the two, plus half
// the interval between the pictures the page takes: the picture on screen is
// then the one nearest the sound's time, neither half a picture behind nor
// ahead.
//
// Each part is the median of its last samples, each sample clamped, and the
// lead is bounded: a stalled page or a hidden window (a take seconds after
// the picture came, a draw long after its answer) moves the median of its
// part by no more than one place and the lead by no more than its bound, a
// few pictures' time.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

namespace zoz::coreqel {

inline constexpr double kMaxPictureLead = 0.1;  // seconds

class PictureLead {
 public:
  static constexpr std::size_t kSamples = 15;
  // Before this many reports of the page there is no lead: a page that
  // never reports (or has only started) gets its pictures when due.
  static constexpr std::size_t kReportsNeeded = 3;

  // A picture of time `pts` was taken `waited` seconds after the core
  // handed it over, the medium playing at `rate`.
  void taken(double waited, double pts, double rate = 1.0);
  // A seek: the next picture taken has no interval to the one before.
  void repositioned();
  // The page's report: the last picture it drew was on the canvas
  // `seconds` after the host let it go.
  void delivered(double seconds);
  // Seconds of wall time, 0..kMaxPictureLead.
  double lead() const;
  void reset();

 private:
  struct Window {
    std::array<double, kSamples> values{};
    std::size_t count = 0;
    std::size_t next = 0;
    void add(double value);
    double median() const;
  };
  Window waited_;
  Window delivered_;
  Window interval_;
  std::optional<double> last_pts_;
};

}  // namespace zoz::coreqel
