// Sound modes, the equaliser and the spectrum of the calling window.
#include <cmath>

#include "coreqel/live_session.h"
#include "coreqel/window_playback.h"

namespace zoz::coreqel {
namespace {

// The limits are inclusive, so -12.0 and 12.0 pass and 12.01 does not; NaN and both infinities are
// refused.
bool valid_gain(float gain) {
  return std::isfinite(gain) && std::fabs(gain) <= 12.0f;
}

// The shared last step of both equaliser setters. It checks neither the mode nor the gains, so
// callers validate them first.
CommandResult<PlaybackCoreStatus> store_equalizer(PlaybackCoreRegistry& registry,
                                                  std::string_view window, std::string_view mode,
                                                  bool enabled,
                                                  const std::array<float, kEqualizerBands>& gains) {
  auto live = live_window_session(registry, window);
  if (!live) return support::fail(std::move(live).error());
  set_core_audio_equalizer(*live->session->context->audio, mode, enabled, gains);
  return refreshed_status(*live);
}

}  // namespace

// Both checks run before the window is looked up, so a bad argument gets its own error code even
// when the window has no live session, and nothing has been changed by then.
CommandResult<PlaybackCoreStatus> set_playback_core_audio_processing(PlaybackCoreRegistry& registry,
                                                                     std::string_view window,
                                                                     std::string mode,
                                                                     bool equalizer_enabled,
                                                                     std::vector<float> bands) {
  if (!parse_audio_processing_mode(mode)) {
    return support::new_flagged_command_error("playback_audio_mode_invalid", "声音模式无效", false);
  }
  // The length is tested first; an empty or short list is refused here and never padded with
  // zeros.
  if (bands.size() != kEqualizerBands ||
      !std::all_of(bands.begin(), bands.end(), [](float g) { return valid_gain(g); })) {
    return support::new_flagged_command_error("playback_equalizer_invalid",
                                              "10 段均衡器增益必须在 -12 dB 到 +12 dB 之间", false);
  }
  std::array<float, kEqualizerBands> gains{};
  // The copy writes as many values as `bands` holds, so only the length check above keeps it
  // inside `gains`.
  std::copy(bands.begin(), bands.end(), gains.begin());
  return store_equalizer(registry, window, mode, equalizer_enabled, gains);
}

// Spreads three tone controls over the ten bands and always passes the "original" mode.
CommandResult<PlaybackCoreStatus> set_playback_core_equalizer(PlaybackCoreRegistry& registry,
                                                              std::string_view window, float bass,
                                                              float mid, float treble) {
  if (!valid_gain(bass) || !valid_gain(mid) || !valid_gain(treble)) {
    return support::new_flagged_command_error("playback_equalizer_invalid",
                                              "均衡器增益必须在 -12 dB 到 +12 dB 之间", false);
  }
  // Gains below 0.01 dB in size count as flat: 0.005, 0, 0 turns the equaliser off, while a single
  // -3 turns it on.
  bool enabled = std::fabs(bass) >= 0.01f || std::fabs(mid) >= 0.01f || std::fabs(treble) >= 0.01f;
  // Four bands take the bass, three the mid and three the treble: 6, 0, -3 becomes 6 6 6 6 0 0 0
  // -3 -3 -3.
  const std::array<float, kEqualizerBands> gains = {bass, bass, bass,   bass,   mid,
                                                    mid,  mid,  treble, treble, treble};
  return store_equalizer(registry, window, "original", enabled, gains);
}

// Reads the slot directly because a window without a session is no error here: it answers a
// default spectrum. A failed slot lookup or a poisoned state lock is still reported.
CommandResult<CoreAudioSpectrum> get_playback_core_audio_spectrum(PlaybackCoreRegistry& registry,
                                                                  std::string_view window) {
  // Declared before `state`, so the lock is released before this reference to the slot goes.
  auto slot = window_slot(registry, window);
  if (!slot) return support::fail(std::move(slot).error());
  auto state = require_core_session(**slot);
  if (!state) return support::fail(std::move(state).error());
  if (!(*state)->session) return CoreAudioSpectrum{};
  return poll_core_audio_spectrum(*(*state)->session->context->audio);
}

const support::RecordTable<CoreAudioSpectrum>& record_table(support::RecordTag<CoreAudioSpectrum>) {
  using S = CoreAudioSpectrum;
  using support::field;
  // Built once, on the first call; later calls share the same table.
  static const support::RecordTable<S> table("CoreAudioSpectrum",
                                             {
                                                 field<&S::bands>("bands"),
                                                 field<&S::energy>("energy"),
                                                 field<&S::peak>("peak"),
                                                 field<&S::sequence>("sequence"),
                                             });
  return table;
}

}  // namespace zoz::coreqel
