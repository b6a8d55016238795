// The host's audio output: blocks folded, converted and queued in the
// device's format, rendered with the host's volume and rate, the clock calls
// the core hears, the no-device behaviour and the output's life across
// resets and closes.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>

#include "coreqel/audio_output.h"
#include "coreqel/host_context.h"
#include "coreqel/session_slot.h"
#include "host_fixture.h"
#include "manual_audio_backend.h"

namespace zoz::coreqel {
namespace {

using testing::ManualAudioBackend;
using testing::ManualAudioScript;

// The clock calls of the output, as the core would hear them.
struct ClockLog {
  // Guards the calls because a block can come from a second thread, as in the test of a block
  // during a close.
  std::mutex mutex;
  std::vector<std::string> calls;
  // Empties the log as it reads it, so an expectation sees just the calls made since the last
  // take().
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
  void add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
};
// Global because the clock link holds plain function pointers, which cannot carry a log of their
// own. All tests share it, so Output empties it at the start.
ClockLog clock_log;

// A fixed four decimals make the times comparable as text: 3.005 becomes "3.0050".
std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", s);
  return text;
}

void log_update(pqel_player*, double s) {
  clock_log.add("update " + seconds(s));
}
void log_external(pqel_player*, std::uint8_t on) {
  clock_log.add("external " + std::to_string(on));
}
void log_active(pqel_player*, std::uint8_t on) {
  clock_log.add("active " + std::to_string(on));
}
void log_first(pqel_player*) {
  clock_log.add("first audible");
}
void log_realign(pqel_player*, double s) {
  clock_log.add("realign " + seconds(s));
}

// A made-up address that is not null. It must not be dereferenced, and the log functions ignore
// it.
pqel_player* const kInstance = reinterpret_cast<pqel_player*>(0x10);

// One host context joined to a backend that a test drives by hand: block() plays the part of the
// core delivering audio, and backend->render() that of the device asking for it.
struct Output {
  std::shared_ptr<ManualAudioBackend> backend;
  CoreHostContext context{new_core_audio_state(), std::make_shared<support::Guarded<bool>>()};
  // Refers into context, so it has to be declared after it; members are initialised in that order.
  CoreAudioOutputState& audio = *context.audio;

  explicit Output(ManualAudioScript script = {})
      : backend(std::make_shared<ManualAudioBackend>(script)) {
    set_audio_backend(backend);
    **audio.link.lock() =
        CoreAudioClockLink{&log_update, &log_external, &log_active, &log_first, &log_realign};
    // Drops what the reset in an earlier Output's destructor may have logged.
    clock_log.take();
  }
  ~Output() {
    // The stream is closed while its backend is still installed; only then is the backend taken
    // away.
    reset_core_audio_output(audio);
    set_audio_backend(nullptr);
  }

  // Many tests pass a temporary vector that lives just until this call returns, so the output must
  // have copied the samples by then.
  void block(const std::vector<std::int16_t>& samples, int rate, int channels, double pts,
             std::uint64_t generation = 0) {
    PqelAudioBlock b{};
    b.data = reinterpret_cast<const std::uint8_t*>(samples.data());
    b.byte_length = static_cast<std::int32_t>(samples.size() * 2);
    b.sample_rate = rate;
    b.channels = channels;
    b.sample_format = PQEL_SAMPLE_S16;
    b.pts = pts;
    b.generation = generation;
    open_core_audio_output(kInstance, &b, &context);
  }
  // Counts samples, not frames: 480 stereo frames are 960.
  std::size_t queued() { return (*audio.render.lock())->queue.size(); }
  double clock() { return (*audio.render.lock())->clock_position; }
};

std::vector<std::int16_t> constant(std::size_t frames, int channels, std::int16_t value) {
  return std::vector<std::int16_t>(frames * static_cast<std::size_t>(channels), value);
}

// A frame per channel numbered by its position: sample = 10 * frame + channel.
std::vector<std::int16_t> numbered(std::size_t frames, int channels) {
  // Frame 2 of a stereo block is 20, 21. From frame 3277 on, 10 * f no longer fits 16 bits, so
  // tests should check values in earlier frames.
  std::vector<std::int16_t> out;
  for (std::size_t f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) out.push_back(static_cast<std::int16_t>(10 * f + c));
  }
  return out;
}

TEST(AudioDownmix, FoldsEachLayoutWithItsWeights) {
  // The values all differ, so a swapped or missing channel changes the result.
  const std::int16_t s[8] = {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000};
  const double a = 0.707;
  // Passes as many samples as there are channels, which is exactly one frame.
  auto fold = [&](int channels) {
    std::vector<std::int16_t> out;
    int out_channels = 0;
    EXPECT_TRUE(downmix_core_audio(s, static_cast<std::size_t>(channels), channels, 1.0f, out,
                                   out_channels));
    EXPECT_EQ(out_channels, channels <= 2 ? channels : 2);
    return out;
  };
  // ASSERT_EQ leaves the lambda when the size is wrong, so the two reads below stay in range.
  auto expect = [](const std::vector<std::int16_t>& out, double left, double right) {
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], static_cast<std::int16_t>(std::round(left)));
    EXPECT_EQ(out[1], static_cast<std::int16_t>(std::round(right)));
  };
  EXPECT_EQ(fold(1), std::vector<std::int16_t>{1000});
  expect(fold(2), 1000, 2000);
  // The third channel goes to both sides. Dividing by the sum of the weights keeps the result
  // within 16 bits: (1000 + 2121) / 1.707 rounds to 1828 on the left.
  expect(fold(3), (1000 + a * 3000) / (1 + a), (2000 + a * 3000) / (1 + a));
  // Four channels have no shared one: the third goes to the left only and the fourth to the right.
  expect(fold(4), (1000 + 0.707 * 3000) / 1.707, (2000 + 0.707 * 4000) / 1.707);
  expect(fold(5), (1000 + a * 3000 + 0.707 * 4000) / (1.707 + a),
         (2000 + a * 3000 + 0.707 * 5000) / (1.707 + a));
  // The fourth channel is now shared at 0.35, and the weights add up to 1 + 0.707 + 0.35 + 0.707 =
  // 2.764.
  expect(fold(6), (1000 + a * 3000 + 0.35 * 4000 + 0.707 * 5000) / (2.057 + a),
         (2000 + a * 3000 + 0.35 * 4000 + 0.707 * 6000) / (2.057 + a));
  // With seven channels the fifth is shared by both sides at 0.5; with eight, the fifth and sixth
  // go to one side each.
  expect(fold(7), (1000 + a * 3000 + 0.35 * 4000 + 0.5 * 5000 + 0.707 * 6000) / (2.557 + a),
         (2000 + a * 3000 + 0.35 * 4000 + 0.5 * 5000 + 0.707 * 7000) / (2.557 + a));
  expect(fold(8), (1000 + a * 3000 + 0.35 * 4000 + 0.5 * 5000 + 0.707 * 7000) / (2.557 + a),
         (2000 + a * 3000 + 0.35 * 4000 + 0.5 * 6000 + 0.707 * 8000) / (2.557 + a));

  std::vector<std::int16_t> out;
  int channels = 0;
  // Seven samples are not a whole number of six-channel frames, and a negative channel count is
  // refused as well.
  EXPECT_FALSE(downmix_core_audio(s, 7, 6, 1.0f, out, channels));
  EXPECT_FALSE(downmix_core_audio(s, 8, -2, 1.0f, out, channels));
}

TEST(AudioConversion, RepeatsFramesToTheDeviceRateAndMapsChannels) {
  // 441 frames are 10 ms at 44100 Hz and become 480 at 48000 Hz.
  auto six = numbered(441, 6);
  std::vector<std::int16_t> folded;
  int channels = 0;
  ASSERT_TRUE(downmix_core_audio(six.data(), six.size(), 6, 1.0f, folded, channels));
  auto converted = convert_core_audio_for_device(folded.data(), folded.size(), 2, 44100, 2, 48000);
  EXPECT_EQ(converted.size(), 2u * 480);  // ceil(48000 * 441 / 44100)
  // Output frame i repeats source frame floor(44100 i / 48000).
  for (std::size_t i : {0u, 11u, 12u, 479u}) {
    // Frame 11 takes source frame 10 (10.1 rounded down), 12 takes 11, and 479 takes 440, the last
    // of the 441, so the end of the source is not overrun.
    std::size_t k = 44100 * i / 48000;
    EXPECT_FLOAT_EQ(converted[2 * i], folded[2 * k] / 32767.0f) << i;
  }

  std::vector<std::int16_t> mono = {100, -200, 300};
  auto stereo = convert_core_audio_for_device(mono.data(), 3, 1, 48000, 2, 48000);
  EXPECT_EQ(stereo, (std::vector<float>{100 / 32767.0f, 100 / 32767.0f, -200 / 32767.0f,
                                        -200 / 32767.0f, 300 / 32767.0f, 300 / 32767.0f}));
  // Two channels become one by their mean: (100 + 300) / 2 = 200 and (-1000 + 0) / 2 = -500.
  std::vector<std::int16_t> pair = {100, 300, -1000, 0};
  auto single = convert_core_audio_for_device(pair.data(), 4, 2, 48000, 1, 48000);
  EXPECT_EQ(single, (std::vector<float>{200 / 32767.0f, -500 / 32767.0f}));
  // A source rate of zero gives no samples, and neither does a single sample, which is half a
  // stereo frame.
  EXPECT_TRUE(convert_core_audio_for_device(pair.data(), 4, 2, 0, 2, 48000).empty());
  EXPECT_TRUE(convert_core_audio_for_device(pair.data(), 1, 2, 48000, 2, 48000).empty());
}

TEST(AudioOutput, TheOpeningBlockIsQueuedAndPlayedWithTheHostVolume) {
  Output out;
  out.block(constant(480, 2, 16384), 48000, 2, 3.0);
  EXPECT_EQ(out.backend->streams_open(), 1);
  EXPECT_TRUE(out.backend->stream_running());
  EXPECT_EQ(out.queued(), 960u);
  EXPECT_TRUE(out.context.first_audio_frame.load());
  // Both calls come with the block itself, before the device has asked for any sound.
  EXPECT_EQ(clock_log.take(), (std::vector<std::string>{"external 1", "active 1"}));

  // Set after the block was queued, so the volume has to be applied when rendering and not when
  // queuing.
  set_core_audio_volume(out.audio, 0.5f);
  auto played = out.backend->render(240);
  ASSERT_EQ(played.size(), 480u);
  for (float v : played) EXPECT_FLOAT_EQ(v, 0.5f * 16384 / 32767.0f);
  // The clock starts at the block's pts and moves by what was played: 240 frames are 5 ms.
  EXPECT_DOUBLE_EQ(out.clock(), 3.0 + 240 / 48000.0);
  EXPECT_EQ(clock_log.take(),
            (std::vector<std::string>{"update 3.0050", "realign 3.0050", "first audible"}));
  // Plays the other half of the block. The first audible call does not come again.
  out.backend->render(240);
  EXPECT_EQ(clock_log.take(), (std::vector<std::string>{"update 3.0100", "realign 3.0100"}));
  // The queue ran dry: silence and no clock call.
  auto silent = out.backend->render(240);
  for (float v : silent) EXPECT_EQ(v, 0.0f);
  EXPECT_TRUE(clock_log.take().empty());
}

TEST(AudioOutput, TheRateSkipsOrRepeatsQueuedFramesAndMovesTheClock) {
  // consumed is the number of queued frames that 480 device frames use up: 480 * 2 = 960, or 480 *
  // 0.5 = 240.
  for (auto [rate, consumed] : {std::pair{2.0f, 960u}, std::pair{0.5f, 240u}}) {
    Output out;
    out.block(numbered(4800, 2), 48000, 2, 0.0);
    set_core_audio_rate(out.audio, rate);
    auto played = out.backend->render(480);
    EXPECT_EQ(out.queued(), (4800u - consumed) * 2);
    // The clock follows the media and not the device: at rate 2, 10 ms of output moves it 20 ms.
    EXPECT_DOUBLE_EQ(out.clock(), consumed / 48000.0);
    // Output frame 1 plays queued frame 2 at rate 2 and frame 0 again at 0.5.
    std::int16_t second_left = rate == 2.0f ? 20 : 0;
    // Index 2 is the left sample of output frame 1.
    EXPECT_FLOAT_EQ(played[2], second_left / 32767.0f);
  }
}

TEST(AudioOutput, AnUnderrunPlaysSilenceAndCountsOnlyWhatWasConsumed) {
  Output out;
  out.block(constant(100, 2, 8000), 48000, 2, 1.0);
  auto played = out.backend->render(480);
  // 100 stereo frames fill indices 0 to 199, so 200 is the first sample of silence.
  EXPECT_FLOAT_EQ(played[199], 8000 / 32767.0f);
  EXPECT_EQ(played[200], 0.0f);
  EXPECT_DOUBLE_EQ(out.clock(), 1.0 + 100 / 48000.0);
}

TEST(AudioOutput, SixteenBitDevicesGetRoundedSamples) {
  ManualAudioScript signed16;
  signed16.config = {2, 48000, AudioSampleFormat::i16};
  {
    Output out(signed16);
    // -32768 / 32767 is slightly below -1, which is why this value tests the clamp.
    out.block({16384, -32768, 0, 1}, 48000, 2, 0);
    auto raw = out.backend->render_raw(2);
    std::int16_t values[4];
    std::memcpy(values, raw.data(), sizeof values);
    EXPECT_EQ(values[0], 16384);
    EXPECT_EQ(values[1], -32767);  // clamped to -1 before scaling
    EXPECT_EQ(values[2], 0);
    EXPECT_EQ(values[3], 1);
  }
  ManualAudioScript unsigned16;
  unsigned16.config = {1, 48000, AudioSampleFormat::u16};
  {
    Output out(unsigned16);
    // The unsigned format puts silence in the middle of its range: -1, 0 and 1 become 0, 32768 and
    // 65535.
    out.block({0, 32767, -32767}, 48000, 1, 0);
    auto raw = out.backend->render_raw(3);
    std::uint16_t values[3];
    std::memcpy(values, raw.data(), sizeof values);
    EXPECT_EQ(values[0], 32768);  // round(0.5 * 65535)
    EXPECT_EQ(values[1], 65535);
    EXPECT_EQ(values[2], 0);
  }
}

TEST(AudioOutput, ThePausedOutputIsSilentKeepsItsClockAndTrimsItsQueue) {
  Output out;
  out.block(constant(48000, 2, 1000), 48000, 2, 10.0);
  set_core_audio_paused(out.audio, true);
  EXPECT_FALSE(out.backend->stream_running());
  clock_log.take();
  // These blocks join a queue that is not empty, so their pts of 99 must not move the clock from
  // 10.
  for (int second = 0; second < 8; ++second) out.block(constant(48000, 2, 2000), 48000, 2, 99.0);
  // Nine seconds queued are cut back to the newest four.
  EXPECT_EQ(out.queued(), 4u * 48000 * 2);
  EXPECT_TRUE(clock_log.take().empty());  // no external clock while paused
  // The backend can be asked to render even though its stream is stopped, and the clock must hold
  // then too.
  out.backend->render(480);
  EXPECT_DOUBLE_EQ(out.clock(), 10.0);

  set_core_audio_paused(out.audio, false);
  EXPECT_TRUE(out.backend->stream_running());
  auto played = out.backend->render(480);
  // A value of 2000 shows that the opening second, filled with 1000, was among the frames cut.
  EXPECT_FLOAT_EQ(played[0], 2000 / 32767.0f);
  // The trimmed frames do not count: the clock goes on from 10.0 by the 10 ms played.
  EXPECT_DOUBLE_EQ(out.clock(), 10.0 + 480 / 48000.0);
}

TEST(AudioOutput, BlocksThatFailTheChecksAreDropped) {
  Output out;
  auto samples = constant(167, 6, 100);  // 2004 bytes
  PqelAudioBlock bad{};
  bad.data = reinterpret_cast<const std::uint8_t*>(samples.data());
  // A six-channel frame is 12 bytes, so 1002 bytes are 83.5 frames.
  bad.byte_length = 1002;  // not a multiple of 12
  bad.sample_rate = 48000;
  bad.channels = 6;
  bad.sample_format = PQEL_SAMPLE_S16;
  open_core_audio_output(kInstance, &bad, &out.context);
  // 1008 bytes are 84 whole frames, so the length passes and the sample format is what fails.
  bad.byte_length = 1008;
  bad.sample_format = 2;
  open_core_audio_output(kInstance, &bad, &out.context);
  bad.sample_format = PQEL_SAMPLE_S16;
  bad.pts = std::nan("");
  open_core_audio_output(kInstance, &bad, &out.context);
  bad.pts = 0;
  // One byte over 16 MiB and far more than samples holds, so the length must be refused before any
  // data is read.
  bad.byte_length = 16'777'217;
  open_core_audio_output(kInstance, &bad, &out.context);
  open_core_audio_output(kInstance, nullptr, &out.context);
  // None of the five blocks got as far as building a stream.
  EXPECT_EQ(out.backend->streams_built(), 0);

  // A zero rate may open the output but queues nothing and moves no clock.
  out.block(constant(10, 2, 100), 0, 2, 5.0);
  EXPECT_EQ(out.queued(), 0u);
  EXPECT_FALSE((*out.audio.render.lock())->clock_valid);

  std::vector<std::int16_t> largest(8'388'608, 0);  // exactly 16 MiB
  out.block(largest, 48000, 2, 0);
  // The block holds 4194304 frames, about 87 s, of which four seconds stay queued.
  EXPECT_EQ(out.queued(), 4u * 48000 * 2);  // accepted, then trimmed
}

TEST(AudioOutput, TheGenerationFilterDropsBlocksOfOtherSeeks) {
  Output out;
  out.audio.accepted_generation = 7;
  reset_core_audio_output(out.audio);
  // Generation 6 does not match the accepted 7, and the block is dropped before the output is
  // opened.
  out.block(constant(480, 2, 1000), 48000, 2, 1.0, 6);
  EXPECT_EQ(out.backend->streams_built(), 0);
  out.block(constant(480, 2, 1000), 48000, 2, 12.5, 7);
  out.block(constant(480, 2, 1000), 48000, 2, 40.0, 7);
  EXPECT_DOUBLE_EQ(out.clock(), 12.5);  // only the block into the empty queue sets it
  // Both blocks of generation 7 are queued: 2 * 960 samples.
  EXPECT_EQ(out.queued(), 1920u);
}

TEST(AudioOutput, AResetClosesTheStreamAndSwitchesTheCoresClockOff) {
  Output out;
  reset_core_audio_output(out.audio);
  EXPECT_TRUE(clock_log.take().empty());  // nothing queued since the last reset

  out.block(constant(480, 2, 1000), 48000, 2, 1.0);
  out.backend->render(100);
  clock_log.take();
  reset_core_audio_output(out.audio);
  EXPECT_EQ(out.backend->streams_open(), 0);
  EXPECT_EQ(out.queued(), 0u);
  // Switched off in the order active, external; the opening block switches them on the other way
  // round.
  EXPECT_EQ(clock_log.take(), (std::vector<std::string>{"active 0", "external 0"}));

  // The next block reopens the output, and the first audible note comes again.
  out.block(constant(480, 2, 1000), 48000, 2, 2.0);
  EXPECT_EQ(out.backend->streams_built(), 2);
  out.backend->render(100);
  auto calls = clock_log.take();
  // Only the last call is checked, because the update and realign calls of the same render come
  // before it.
  EXPECT_EQ(calls.back(), "first audible");
}

TEST(AudioOutput, WithoutADeviceEachMessageIsWrittenOncePerReset) {
  ManualAudioScript none;
  none.has_device = false;
  Output out(none);
  ::testing::internal::CaptureStderr();
  // All five blocks fail to find a device but write one line between them. The reset below allows
  // the message again, which gives the second line.
  for (int i = 0; i < 5; ++i) out.block(constant(480, 2, 1000), 48000, 2, i * 0.01);
  reset_core_audio_output(out.audio);
  out.block(constant(480, 2, 1000), 48000, 2, 1.0);
  std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(written, "音频输出不可用：未找到默认输出设备\n音频输出不可用：未找到默认输出设备\n");
  EXPECT_EQ(out.queued(), 0u);
  EXPECT_TRUE(clock_log.take().empty());
  EXPECT_TRUE(out.context.first_audio_frame.load() == false);
}

TEST(AudioOutput, OutputFailuresAreReportedAndTheBlockDropped) {
  struct Case {
    ManualAudioScript script;
    std::string line;
  };
  // The first four cases fail at successive steps of opening: reading the configuration, checking
  // the format, building the stream and starting it. The fifth, a device with no channels, drops
  // the block without a message.
  std::vector<Case> cases(5);
  cases[0].script.config_error = "busy";
  cases[0].line = "音频输出不可用：无法读取默认设备配置：busy\n";
  cases[1].script.config.format = AudioSampleFormat::other;
  cases[1].line = "音频输出不可用：设备采样格式不受支持\n";
  cases[2].script.build_fails = true;
  cases[2].line = "音频输出不可用：创建音频输出流失败\n";
  cases[3].script.start_fails = true;
  cases[3].line = "音频输出不可用：启动音频输出流失败\n";
  cases[4].script.config.channels = 0;
  cases[4].line = "";
  for (const Case& c : cases) {
    Output out(c.script);
    ::testing::internal::CaptureStderr();
    out.block(constant(480, 2, 1000), 48000, 2, 0);
    // A second block meets the same failure, and the expected text still holds a single line.
    out.block(constant(480, 2, 1000), 48000, 2, 0.01);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    // In the start_fails case a stream was already built, so it has to be closed again.
    EXPECT_EQ(out.backend->streams_open(), 0);
    EXPECT_EQ(out.queued(), 0u);
  }
}

TEST(AudioOutput, ABlockArrivingDuringACloseDoesNotReopenTheOutput) {
  Output out;
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool release = false;
  // Runs on the core thread in the middle of opening the output. It reports that it got there and
  // then holds the thread until release is set, which fixes the order of the two threads.
  out.backend->set_device_hook([&] {
    std::unique_lock lock(mutex);
    inside = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  });
  std::thread core([&] { out.block(constant(480, 2, 1000), 48000, 2, 0); });
  {
    std::unique_lock lock(mutex);
    // Waits until the opening has really begun; otherwise the close could come first and the block
    // would be refused at once.
    changed.wait(lock, [&] { return inside; });
  }
  // The instance is closed while its audio thread is opening the output.
  out.context.closed = true;
  // Must return while the core thread is still held in the hook. A reset that waited for the
  // opening to finish would hang here, since release is set afterwards.
  reset_core_audio_output(out.audio);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  // The results are final only once the core thread has finished its block.
  core.join();
  // The opening went on after the close and built its stream, then had to give it up: none is
  // open, nothing is queued and no clock call was made.
  EXPECT_EQ(out.backend->streams_built(), 1);
  EXPECT_EQ(out.backend->streams_open(), 0);
  EXPECT_EQ(out.queued(), 0u);
  EXPECT_TRUE(clock_log.take().empty());
}

TEST(AudioOutput, SuppressedAndClosedContextsTakeNoBlocks) {
  Output out;
  out.context.audio_suppressed = true;
  out.block(constant(480, 2, 1000), 48000, 2, 0);
  // Cleared so that the second block is refused for the closed flag alone.
  out.context.audio_suppressed = false;
  out.context.closed = true;
  out.block(constant(480, 2, 1000), 48000, 2, 0);
  EXPECT_EQ(out.backend->streams_built(), 0);
  EXPECT_FALSE(out.context.first_audio_frame.load());
}

TEST(AudioOutput, SettersClampTheirValues) {
  Output out;
  set_core_audio_volume(out.audio, 1.5f);
  EXPECT_EQ(**out.audio.volume.lock(), 1.0f);
  set_core_audio_rate(out.audio, 5.0f);
  // Rates are held between 0.5 and 4: 5.0 comes down to 4.0, while 0.25 and 0.1 both go up to 0.5.
  EXPECT_EQ(**out.audio.rate.lock(), 4.0f);
  set_core_audio_rate(out.audio, 0.25f);
  EXPECT_EQ(**out.audio.rate.lock(), 0.5f);
  set_core_audio_rate(out.audio, 0.1f);
  EXPECT_EQ(**out.audio.rate.lock(), 0.5f);
}

}  // namespace
}  // namespace zoz::coreqel
