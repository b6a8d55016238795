// The scriptable fake core does what its control header promises, so that the
// host's tests can rely on it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "core_harness.h"
#include "pqel/pqel_fake.h"

namespace core_test {
namespace {

using namespace std::chrono_literals;

// The control functions, bound from the test's own dlopen of the fake.
struct FakeControl {
  // Looks up each control function by its own name in the loaded library. The macro turns the name
  // into the string for the lookup and casts the result to the type of the global declaration.
  // Inside decltype, the :: picks the header's function rather than the member of the same name,
  // and as decltype evaluates nothing, the test needs no link-time reference to the fake.
  explicit FakeControl(CoreApi& api) {
#define BIND(name) name = reinterpret_cast<decltype(&::name)>(api.symbol(#name))
    BIND(pqel_fake_reset);
    BIND(pqel_fake_script_default);
    BIND(pqel_fake_set_script);
    BIND(pqel_fake_get_instance_script);
    BIND(pqel_fake_set_instance_script);
    BIND(pqel_fake_instance_count);
    BIND(pqel_fake_live_count);
    BIND(pqel_fake_handle);
    BIND(pqel_fake_destroyed);
    BIND(pqel_fake_call_count);
    BIND(pqel_fake_log_size);
    BIND(pqel_fake_log_entry);
    BIND(pqel_fake_log_text);
    BIND(pqel_fake_config);
    BIND(pqel_fake_open_text);
    BIND(pqel_fake_open_lease_time);
    BIND(pqel_fake_clock_calls);
    BIND(pqel_fake_set_emit_async);
    BIND(pqel_fake_drain);
    BIND(pqel_fake_emit_state);
    BIND(pqel_fake_set_time);
    BIND(pqel_fake_emit_frame);
    BIND(pqel_fake_emit_test_frame);
    BIND(pqel_fake_emit_audio);
    BIND(pqel_fake_emit_tone);
    BIND(pqel_fake_emit_buffering);
    BIND(pqel_fake_emit_preparation);
    BIND(pqel_fake_emit_error);
    BIND(pqel_fake_emit_subtitle);
    BIND(pqel_fake_emit_transfer);
    BIND(pqel_fake_emit_notify);
    BIND(pqel_fake_emit_dv_lane);
    BIND(pqel_fake_emit_terminal);
    BIND(pqel_fake_open_seek_count);
    BIND(pqel_fake_open_seek);
    BIND(pqel_fake_last_admission);
    BIND(pqel_fake_finish_seek);
#undef BIND
  }
  // The pointer types come from the header's declarations, so a changed signature reaches the
  // callers here at compile time. The members have no initializers: one added to this list also
  // needs its BIND line, or it holds an indeterminate value.
  decltype(&::pqel_fake_reset) pqel_fake_reset;
  decltype(&::pqel_fake_script_default) pqel_fake_script_default;
  decltype(&::pqel_fake_set_script) pqel_fake_set_script;
  decltype(&::pqel_fake_get_instance_script) pqel_fake_get_instance_script;
  decltype(&::pqel_fake_set_instance_script) pqel_fake_set_instance_script;
  decltype(&::pqel_fake_instance_count) pqel_fake_instance_count;
  decltype(&::pqel_fake_live_count) pqel_fake_live_count;
  decltype(&::pqel_fake_handle) pqel_fake_handle;
  decltype(&::pqel_fake_destroyed) pqel_fake_destroyed;
  decltype(&::pqel_fake_call_count) pqel_fake_call_count;
  decltype(&::pqel_fake_log_size) pqel_fake_log_size;
  decltype(&::pqel_fake_log_entry) pqel_fake_log_entry;
  decltype(&::pqel_fake_log_text) pqel_fake_log_text;
  decltype(&::pqel_fake_config) pqel_fake_config;
  decltype(&::pqel_fake_open_text) pqel_fake_open_text;
  decltype(&::pqel_fake_open_lease_time) pqel_fake_open_lease_time;
  decltype(&::pqel_fake_clock_calls) pqel_fake_clock_calls;
  decltype(&::pqel_fake_set_emit_async) pqel_fake_set_emit_async;
  decltype(&::pqel_fake_drain) pqel_fake_drain;
  decltype(&::pqel_fake_emit_state) pqel_fake_emit_state;
  decltype(&::pqel_fake_set_time) pqel_fake_set_time;
  decltype(&::pqel_fake_emit_frame) pqel_fake_emit_frame;
  decltype(&::pqel_fake_emit_test_frame) pqel_fake_emit_test_frame;
  decltype(&::pqel_fake_emit_audio) pqel_fake_emit_audio;
  decltype(&::pqel_fake_emit_tone) pqel_fake_emit_tone;
  decltype(&::pqel_fake_emit_buffering) pqel_fake_emit_buffering;
  decltype(&::pqel_fake_emit_preparation) pqel_fake_emit_preparation;
  decltype(&::pqel_fake_emit_error) pqel_fake_emit_error;
  decltype(&::pqel_fake_emit_subtitle) pqel_fake_emit_subtitle;
  decltype(&::pqel_fake_emit_transfer) pqel_fake_emit_transfer;
  decltype(&::pqel_fake_emit_notify) pqel_fake_emit_notify;
  decltype(&::pqel_fake_emit_dv_lane) pqel_fake_emit_dv_lane;
  decltype(&::pqel_fake_emit_terminal) pqel_fake_emit_terminal;
  decltype(&::pqel_fake_open_seek_count) pqel_fake_open_seek_count;
  decltype(&::pqel_fake_open_seek) pqel_fake_open_seek;
  decltype(&::pqel_fake_last_admission) pqel_fake_last_admission;
  decltype(&::pqel_fake_finish_seek) pqel_fake_finish_seek;

  // Reads the log in two steps: a call with a null buffer yields the length n, then a buffer of n
  // + 1 bytes takes the text and its terminator. The final resize drops the terminator, so
  // searches and comparisons see the text alone.
  std::string log() {
    const int64_t n = pqel_fake_log_text(nullptr, 0);
    std::string s(static_cast<size_t>(n) + 1, '\0');
    pqel_fake_log_text(s.data(), n + 1);
    s.resize(static_cast<size_t>(n));
    return s;
  }
  // Turns a negative result into text such as "<-1>", so that a failed lookup can be compared, and
  // shows up in a failure message, like any other string. The text must fit into 4096 bytes with
  // its terminator.
  std::string open_text(int ordinal, int field) {
    char buf[4096];
    const int32_t n = pqel_fake_open_text(ordinal, field, buf, sizeof buf);
    return n < 0 ? "<" + std::to_string(n) + ">" : std::string(buf);
  }
};

class FakeCore : public ::testing::Test {
 protected:
  // Members are initialized in the order of their declaration, so api_ has to stay declared before
  // fake_, whose constructor already looks up symbols through it.
  FakeCore() : api_(fake_core_path()), fake_(api_) {}
  // A fatal failure in SetUp keeps the test body from running, so no test goes on with a library
  // that did not load. The reset clears what earlier tests left behind, and the tests rely on it
  // when they address their first player as ordinal 1.
  void SetUp() override {
    ASSERT_TRUE(api_.ok()) << api_.error;
    fake_.pqel_fake_reset();
  }
  // Starts from the fake's defaults so that a test states just the fields it cares about. The
  // result has no effect until it goes to pqel_fake_set_script, which the tests call before they
  // create the player that is to follow it.
  PqelFakeScript script() {
    PqelFakeScript s;
    fake_.pqel_fake_script_default(&s);
    return s;
  }

  CoreApi api_;
  FakeControl fake_;
};

TEST_F(FakeCore, RecordsConfigurationOpenRequestAndEveryCall) {
  PqelFakeScript s = script();
  s.default_limit_a = 7;
  s.default_limit_b = 3;
  fake_.pqel_fake_set_script(&s);
  Options o;
  o.start_position = 2.5;
  o.user_agent = "UA/1";
  Session session(api_, o);
  ASSERT_TRUE(session.created());
  EXPECT_EQ(session.open_url("https://example.invalid/v.mp4", "Referer: r\r\nCookie: c=1\r\n"), 0);
  api_.pqel_set_rate(session.handle(), 1.5f);

  PqelConfig config;
  char ua[64];
  ASSERT_EQ(fake_.pqel_fake_config(1, &config, ua, sizeof ua), 0);
  // The options above set neither limit, so 7 and 3 can only have come from the script's
  // default_limit fields.
  EXPECT_EQ(config.limit_a, 7);
  EXPECT_EQ(config.limit_b, 3);
  EXPECT_EQ(config.start_position, 2.5);
  EXPECT_STREQ(ua, "UA/1");
  EXPECT_EQ(fake_.open_text(1, PQEL_FAKE_OPEN_PATH), "https://example.invalid/v.mp4");
  EXPECT_EQ(fake_.open_text(1, PQEL_FAKE_OPEN_HEADERS), "Referer: r\r\nCookie: c=1\r\n");
  EXPECT_EQ(fake_.open_text(1, PQEL_FAKE_OPEN_ACCESS_MODE), "directRead");
  EXPECT_EQ(fake_.pqel_fake_open_lease_time(1), 1u);
  // Just one player was created, so ordinal 2 is unknown: the lookup returns -1 and open_text
  // renders it as "<-1>".
  EXPECT_EQ(fake_.open_text(2, PQEL_FAKE_OPEN_PATH), "<-1>");

  const std::string log = fake_.log();
  EXPECT_NE(log.find("1 pqel_create start_position=2.5 user_agent=UA/1"), std::string::npos);
  // The log writes CR and LF as backslash escapes, while the recorded open request above returns
  // the raw characters.
  EXPECT_NE(log.find("headers=Referer: r\\r\\nCookie: c=1\\r\\n"), std::string::npos);
  EXPECT_NE(log.find("1 pqel_set_rate rate=1.5"), std::string::npos);
  // The numbers are positions in the callback table. 7 and 9 are absent because the harness leaves
  // those entries null, so registering another callback there changes this expected string.
  EXPECT_NE(log.find("1 pqel_set_callbacks nonnull=0,1,2,3,4,5,6,8,10,11"), std::string::npos)
      << log;
  EXPECT_EQ(fake_.pqel_fake_call_count("pqel_global_init"), 0) << "init ran before the reset";
  EXPECT_EQ(fake_.pqel_fake_call_count("pqel_open_with_context"), 1);
  char entry[256];
  ASSERT_GT(fake_.pqel_fake_log_entry(0, entry, sizeof entry), 0);
  // Ordinal 0 marks a call that belongs to no player; the defaults are fetched before the first
  // player exists.
  EXPECT_STREQ(entry, "0 pqel_config_default");
  // An index past the end gives -1 instead of a length, which lets a caller tell it from an entry.
  EXPECT_EQ(fake_.pqel_fake_log_entry(100000, entry, sizeof entry), -1);
}

TEST_F(FakeCore, CreationAndRegistrationFailuresAreScripted) {
  PqelFakeScript s = script();
  s.create_fails = 1;
  fake_.pqel_fake_set_script(&s);
  PqelConfig config;
  api_.pqel_config_default(&config);
  EXPECT_EQ(api_.pqel_create(&config), nullptr);
  // A failed creation uses up no ordinal, which is why the player created next is number 1 in the
  // check at the end of this test.
  EXPECT_EQ(fake_.pqel_fake_instance_count(), 0);

  s.create_fails = 0;
  s.registration_status = 17;
  fake_.pqel_fake_set_script(&s);
  pqel_player* p = api_.pqel_create(&config);
  ASSERT_NE(p, nullptr);
  PqelSeekTerminalRegistrationV1 reg{static_cast<uint32_t>(sizeof(PqelSeekTerminalRegistrationV1)),
                                     1, 1, nullptr, nullptr};
  // The scripted 17 must come back unchanged. A refused registration leaves the player alive, so
  // it still has to be destroyed by hand; no Session owns it here.
  EXPECT_EQ(api_.pqel_set_seek_landing_terminal_callback_v1(p, &reg), 17);
  EXPECT_EQ(fake_.pqel_fake_live_count(), 1);
  api_.pqel_destroy(p);
  EXPECT_EQ(fake_.pqel_fake_live_count(), 0);
  // The live count falls back to 0, but the ordinal stays valid for queries after the player is
  // gone.
  EXPECT_EQ(fake_.pqel_fake_destroyed(1), 1);
}

TEST_F(FakeCore, OpenFollowsTheScriptedStatesOnItsOwnThread) {
  Session session(api_);
  EXPECT_EQ(session.open("/media/x.mkv"), 0);
  // Waits for two states before comparing the whole list, because they arrive from another thread
  // and may come after open has returned.
  ASSERT_TRUE(session.wait([&] { return session.states_locked().size() >= 2; }, 2s));
  EXPECT_EQ(session.states(), (std::vector<int32_t>{PQEL_STATE_PREPARING, PQEL_STATE_READY}));
  session.play();
  EXPECT_TRUE(session.wait_state(PQEL_STATE_PLAYING, 1s));
  ASSERT_TRUE(session.wait([&] { return session.frames_locked().size() >= 5; }, 2s));
  const auto frames = session.frames();
  // Frames must not arrive on the thread that called play, or the host's tests would miss the
  // hand-over between threads.
  EXPECT_NE(frames[0].thread, std::this_thread::get_id());
  for (size_t i = 1; i < frames.size(); ++i) {
    // Successive frames are 0.04 s apart, which is 25 frames a second. The small tolerance absorbs
    // floating-point rounding.
    EXPECT_NEAR(frames[i].pts - frames[i - 1].pts, 0.04, 1e-9);
  }
  ASSERT_TRUE(session.wait([&] { return !session.audio_locked().empty(); }, 1s));
  const AudioRecord a = session.audio().front();
  EXPECT_EQ(a.rate, 48000);
  EXPECT_EQ(a.channels, 2);
  EXPECT_EQ(a.generation, 0u);
  // 8192 is a quarter of the 16-bit full scale of 32768; the margin of 2 allows for rounding in
  // the generated samples.
  EXPECT_NEAR(a.peak, 8192, 2);

  PqelFakeScript s = script();
  s.open_status = 3;
  fake_.pqel_fake_set_script(&s);
  // A second player is created under the new script while the first is still alive. Its failure
  // must show twice: as the return value of open and as an error state sent through the callback.
  Session failing(api_);
  EXPECT_EQ(failing.open("/media/y.mkv"), 3);
  EXPECT_TRUE(failing.wait_state(PQEL_STATE_ERROR, 1s));
}

TEST_F(FakeCore, AnOpenThatBlocksReturnsWhenAborted) {
  PqelFakeScript s = script();
  s.open_blocks_until_abort = 1;
  s.open_abort_status = -7;
  fake_.pqel_fake_set_script(&s);
  Session session(api_);
  // Starts at 0 so that the -7 expected below can only have been written by the open that was
  // aborted.
  int32_t status = 0;
  std::thread opener([&] { status = session.open("https://stalled.invalid/"); });
  // Gives the other thread time to enter the blocking open, so that the abort meets a call already
  // in progress.
  std::this_thread::sleep_for(100ms);
  const auto t0 = Steady::now();
  api_.pqel_request_abort(session.handle());
  // The join orders the opener's write to status before the read below, so the plain int needs no
  // lock.
  opener.join();
  EXPECT_EQ(status, -7);
  EXPECT_LT(Steady::now() - t0, 500ms);
}

// One row of the seek table. The counts cover every terminal that arrives, while state, error and
// target_shift are compared with the first one only.
struct SeekModeCase {
  const char* name;
  int32_t mode;
  int32_t terminals;  // expected non-null terminals
  int32_t state;      // of the first terminal
  int32_t error;
  // Microseconds added to the admitted target: with a shift of 1, a seek to 1250000 expects a
  // terminal that says 1250001.
  int64_t target_shift;
  int null_terminals;
};

class FakeSeekModes : public FakeCore, public ::testing::WithParamInterface<SeekModeCase> {};

TEST_P(FakeSeekModes, TerminalIsDeliveredAsScripted) {
  const SeekModeCase c = GetParam();
  PqelFakeScript s = script();
  s.seek_mode = c.mode;
  fake_.pqel_fake_set_script(&s);
  Session session(api_);
  ASSERT_EQ(session.open("/m.mp4"), 0);
  PqelSeekAdmissionV1 a;
  ASSERT_EQ(session.admit(1.25, 0, &a), 0);
  EXPECT_EQ(a.struct_size, 64u);
  EXPECT_EQ(a.disposition, 1u);
  EXPECT_GT(a.seek_sequence, 0);
  // The seek position is given in seconds and admitted in microseconds: 1.25 becomes 1250000.
  EXPECT_EQ(a.target_us, 1250000);
  // The result is ignored on purpose, as the exact counts are asserted below. For the manual mode
  // both expected counts are 0, so this returns at once.
  session.wait(
      [&] {
        return static_cast<int>(session.terminals_locked().size()) >= c.terminals &&
               session.null_terminals() >= c.null_terminals;
      },
      1s);
  // The wait ends as soon as enough terminals have come; this pause lets a surplus one arrive, so
  // that the equality check below can catch it.
  std::this_thread::sleep_for(50ms);
  const auto terms = session.terminals();
  ASSERT_EQ(static_cast<int>(terms.size()), c.terminals);
  EXPECT_EQ(session.null_terminals(), c.null_terminals);
  if (c.terminals > 0) {
    EXPECT_EQ(terms[0].generation, a.generation);
    EXPECT_EQ(terms[0].seek_sequence, a.seek_sequence);
    EXPECT_EQ(terms[0].terminal_state, c.state);
    EXPECT_EQ(terms[0].error_code, c.error);
    EXPECT_EQ(terms[0].target_us, a.target_us + c.target_shift);
  }
}

// After the mode, the columns are terminals, state, error, target shift and null terminals.
// Cancel, for example, expects one terminal with state 4 and error 4, while Null expects no real
// terminal and one null pointer. Auto and BeforeReturn expect the same data, since the table does
// not check when the terminal came relative to the call's return.
INSTANTIATE_TEST_SUITE_P(
    Modes, FakeSeekModes,
    ::testing::Values(SeekModeCase{"Auto", PQEL_FAKE_SEEK_AUTO, 1, 1, 0, 0, 0},
                      SeekModeCase{"BeforeReturn", PQEL_FAKE_SEEK_BEFORE_RETURN, 1, 1, 0, 0, 0},
                      SeekModeCase{"Duplicate", PQEL_FAKE_SEEK_DUPLICATE, 2, 1, 0, 0, 0},
                      SeekModeCase{"WrongTarget", PQEL_FAKE_SEEK_WRONG_TARGET, 1, 1, 0, 1, 0},
                      SeekModeCase{"Null", PQEL_FAKE_SEEK_NULL, 0, 0, 0, 0, 1},
                      SeekModeCase{"Invalid", PQEL_FAKE_SEEK_INVALID, 1, 1, 1, 0, 0},
                      SeekModeCase{"Fail", PQEL_FAKE_SEEK_FAIL, 1, 2, -7, 0, 0},
                      SeekModeCase{"Cancel", PQEL_FAKE_SEEK_CANCEL, 1, 4, 4, 0, 0},
                      SeekModeCase{"Manual", PQEL_FAKE_SEEK_MANUAL, 0, 0, 0, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(FakeCore, ManualSeeksAreSupersededAndFinishedByTheTest) {
  PqelFakeScript s = script();
  s.seek_mode = PQEL_FAKE_SEEK_MANUAL;
  fake_.pqel_fake_set_script(&s);
  Session session(api_);
  ASSERT_EQ(session.open("/m.mp4"), 0);
  PqelSeekAdmissionV1 first, second;
  ASSERT_EQ(session.admit(1, 0, &first), 0);
  EXPECT_EQ(fake_.pqel_fake_open_seek_count(1), 1);
  EXPECT_EQ(api_.pqel_get_core_diagnostics_snapshot(session.handle()).seek_request_pending, 1);
  // A second seek closes the first one as superseded and takes its place, so the number of open
  // seeks stays at 1.
  ASSERT_EQ(session.admit(2, 0, &second), 0);
  EXPECT_NE(first.generation, second.generation);
  auto superseded = session.wait_terminal(first.seek_sequence, 1s);
  ASSERT_TRUE(superseded);
  EXPECT_EQ(superseded->terminal_state, PQEL_SEEK_SUPERSEDED);
  EXPECT_EQ(fake_.pqel_fake_open_seek_count(1), 1);
  PqelSeekAdmissionV1 open;
  // Index 0 counts among the seeks still open, so it now names the second seek.
  ASSERT_EQ(fake_.pqel_fake_open_seek(1, 0, &open), 0);
  EXPECT_EQ(open.seek_sequence, second.seek_sequence);

  // A foreign terminal and a late copy reach the host unchanged.
  PqelSeekTerminalV1 foreign = *superseded;
  // Flipping the low 16 bits is certain to change the transaction, so this terminal matches no
  // admission of the fake. It keeps the first seek's sequence, and therefore cannot satisfy the
  // wait for the second one below.
  foreign.transaction ^= 0xFFFF;
  EXPECT_EQ(fake_.pqel_fake_emit_terminal(1, &foreign), 0);
  // The foreign terminal did not close the open seek, so finishing it still works. The repeat
  // returns -1 because no open seek is left at index 0.
  EXPECT_EQ(fake_.pqel_fake_finish_seek(1, 0, PQEL_SEEK_LANDED, 0), 0);
  EXPECT_EQ(fake_.pqel_fake_finish_seek(1, 0, PQEL_SEEK_LANDED, 0), -1);
  auto landed = session.wait_terminal(second.seek_sequence, 1s);
  ASSERT_TRUE(landed);
  EXPECT_EQ(landed->terminal_state, PQEL_SEEK_LANDED);
  // The three are the superseded one, the foreign one and the landed one.
  EXPECT_EQ(session.terminals().size(), 3u);
  // Landing moves the reported position to the second seek's target of 2 seconds.
  EXPECT_NEAR(session.time(), 2.0, 0.05);
  EXPECT_EQ(api_.pqel_get_core_diagnostics_snapshot(session.handle()).seek_request_pending, 0);
}

// The predicate returns true when the admission shows the fault, so a passing case means that the
// fake really did produce the broken value.
struct AdmissionFaultCase {
  const char* name;
  int32_t fault;
  std::function<bool(const PqelSeekAdmissionV1&)> broken;
};

class FakeAdmissionFaults : public FakeCore,
                            public ::testing::WithParamInterface<AdmissionFaultCase> {};

TEST_P(FakeAdmissionFaults, AdmissionCarriesTheFault) {
  PqelFakeScript s = script();
  s.admission_fault = GetParam().fault;
  s.seek_mode = PQEL_FAKE_SEEK_MANUAL;
  fake_.pqel_fake_set_script(&s);
  Session session(api_);
  ASSERT_EQ(session.open("/m.mp4"), 0);
  PqelSeekAdmissionV1 a;
  // The call itself still succeeds: the fault sits in the returned structure, not in the status.
  // The tolerance of 0.35 s corresponds to 350000 microseconds, and the tolerance case expects one
  // more, 350001.
  ASSERT_EQ(session.admit(3, 0.35, &a), 0);
  EXPECT_TRUE(GetParam().broken(a));
  PqelSeekAdmissionV1 recorded;
  ASSERT_EQ(fake_.pqel_fake_last_admission(1, &recorded), 0);
  // Compares all bytes, so the recorded admission has to be the faulty one the caller received,
  // not a corrected copy.
  EXPECT_EQ(std::memcmp(&recorded, &a, sizeof a), 0);
}

// Each predicate checks the one field its fault changes. The size of 63, for instance, is one
// below the 64 of a regular admission.
INSTANTIATE_TEST_SUITE_P(
    Faults, FakeAdmissionFaults,
    ::testing::Values(AdmissionFaultCase{"BadSize", PQEL_FAKE_ADMISSION_BAD_SIZE,
                                         [](const auto& a) { return a.struct_size == 63; }},
                      AdmissionFaultCase{"Disposition", PQEL_FAKE_ADMISSION_BAD_DISPOSITION,
                                         [](const auto& a) { return a.disposition == 3; }},
                      AdmissionFaultCase{"ErrorCode", PQEL_FAKE_ADMISSION_ERROR_CODE,
                                         [](const auto& a) { return a.error_code == 5; }},
                      AdmissionFaultCase{"ZeroSequence", PQEL_FAKE_ADMISSION_ZERO_SEQUENCE,
                                         [](const auto& a) { return a.seek_sequence == 0; }},
                      AdmissionFaultCase{"Tolerance", PQEL_FAKE_ADMISSION_WRONG_TOLERANCE,
                                         [](const auto& a) { return a.tolerance_us == 350001; }},
                      AdmissionFaultCase{"ZeroIdentity", PQEL_FAKE_ADMISSION_ZERO_IDENTITY,
                                         [](const auto& a) { return a.transaction == 0; }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(FakeCore, EmittedCallbacksCarryCopiesOfWhatTheTestGave) {
  PqelFakeScript s = script();
  // The counts below are exact, so the fake must not add frames or audio of its own to those the
  // test emits.
  s.auto_play = 0;
  fake_.pqel_fake_set_script(&s);
  Session session(api_);
  ASSERT_EQ(session.open("/m.mp4"), 0);

  std::string text = "你好";
  // Two by two pixels of four bytes. The initializer fills the first pixel and the rest become
  // zero, so byte 3 is the first pixel's last component.
  uint8_t rgba[2 * 2 * 4] = {1, 2, 3, 4};
  PqelSubtitleEvent e{};
  e.start_pts = 1;
  e.end_pts = 2;
  e.text = text.c_str();
  e.track_index = 3;
  e.seek_generation = 9;
  e.bitmap = rgba;
  e.bitmap_width = 2;
  e.bitmap_height = 2;
  ASSERT_EQ(fake_.pqel_fake_emit_subtitle(1, &e), 0);
  PqelTransferEntry entries[2] = {{"bytes_read", 1, 0, 500000, {}},
                                  {"interval_us", 1, 0, 1000000, {}}};
  ASSERT_EQ(fake_.pqel_fake_emit_transfer(1, "net", entries, 2), 0);
  // A null message is accepted; the check below looks at the code alone.
  ASSERT_EQ(fake_.pqel_fake_emit_error(1, -8, nullptr), 0);
  // The last argument is UINT64_MAX, yet the buffer is recorded with generation 0, the one in
  // force before any seek.
  ASSERT_EQ(fake_.pqel_fake_emit_tone(1, 44100, 6, 441, 0.5, UINT64_MAX), 0);

  // Nothing waits here: until asynchronous emission is switched on, an emit call returns after the
  // callback has run, so the records are complete.
  const auto subs = session.subtitles();
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].text, "你好");
  EXPECT_EQ(subs[0].track, 3);
  EXPECT_EQ(subs[0].generation, 9);
  EXPECT_EQ(subs[0].rgba[3], 4);
  const auto transfers = session.transfers();
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(transfers[0].values.at("bytes_read"), 500000);
  const auto errors = session.errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, -8);
  const auto audio = session.audio();
  ASSERT_EQ(audio.size(), 1u);
  // 441 sample frames of 6 channels at 2 bytes each make 5292 bytes.
  EXPECT_EQ(audio[0].bytes, 441 * 6 * 2);
  EXPECT_EQ(audio[0].channels, 6);
  EXPECT_EQ(audio[0].generation, 0u);

  // Asynchronous emission: nothing is lost, drain waits for delivery.
  ASSERT_EQ(fake_.pqel_fake_set_emit_async(1, 1), 0);
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(fake_.pqel_fake_emit_test_frame(1, 16, 16, 0, i * 0.04, 1, i), 0);
  }
  // Once drain returns 0, all queued callbacks have been delivered, so the count can be compared
  // without another wait.
  EXPECT_EQ(fake_.pqel_fake_drain(1, 2000), 0);
  EXPECT_EQ(session.frame_count(), 50u);
}

TEST_F(FakeCore, ACallbackMayEmitMoreWithoutWaitingForItself) {
  PqelFakeScript s = script();
  s.auto_play = 0;
  fake_.pqel_fake_set_script(&s);
  Session session(api_);
  ASSERT_EQ(session.open("/m.mp4"), 0);
  FakeControl* fake = &fake_;
  // The hook runs inside the frame callback and emits an error from there. If that nested call
  // waited for the running callback to finish, it would wait for itself forever.
  session.on_frame = [fake](Session&) { fake->pqel_fake_emit_error(1, 5, "from a callback"); };
  const auto start = Steady::now();
  ASSERT_EQ(fake_.pqel_fake_emit_test_frame(1, 8, 8, 0, 0, 1, 0), 0);
  EXPECT_LT(Steady::now() - start, 1s);
  // The error is read without waiting, so it must have been delivered by the time the outer emit
  // returned.
  const auto errors = session.errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].second, "from a callback");
}

TEST_F(FakeCore, TestFramesFollowTheDocumentedPattern) {
  PqelFakeScript s = script();
  s.auto_play = 0;
  fake_.pqel_fake_set_script(&s);
  Session session(api_);
  ASSERT_EQ(session.open("/m.mp4"), 0);
  struct Seen {
    std::vector<int32_t> linesize;
    std::vector<std::vector<uint8_t>> rows;  // first row of each plane
  } seen;
  // This table replaces the one the Session installed, so the test sees the raw planes and line
  // sizes.
  PqelCallbacks table{};
  // A lambda without captures converts to the plain function pointer the table needs; its state
  // travels through user_data instead.
  table.on_video_frame = [](pqel_player*, const PqelVideoFrame* f, void* user) {
    auto* out = static_cast<Seen*>(user);
    // Stops at the first null plane. Eight bytes of each first row are copied out during the
    // callback, so every plane used here needs rows at least that long: the 4-pixel frame below
    // has 4 samples of 2 bytes, just enough.
    for (int k = 0; k < 4 && f->data[k]; ++k) {
      out->linesize.push_back(f->linesize[k]);
      out->rows.emplace_back(f->data[k], f->data[k] + 8);
    }
  };
  table.user_data = &seen;
  api_.pqel_set_callbacks(session.handle(), &table);

  ASSERT_EQ(fake_.pqel_fake_emit_test_frame(1, 33, 8, PQEL_PIXEL_YUV420P, 0, 1, 10), 0);
  ASSERT_EQ(seen.rows.size(), 3u);
  // Line sizes are rounded up to a multiple of 32: a width of 33 gives 64, and the chroma width of
  // 17 gives 32.
  EXPECT_EQ(seen.linesize, (std::vector<int32_t>{64, 32, 32}));
  for (int k = 0; k < 3; ++k) {
    // The bytes start at the seed 10 and grow by 3 per column and 7 per plane: plane 2, column 7
    // holds 10 + 21 + 14 = 45.
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(seen.rows[k][x], static_cast<uint8_t>(10 + 3 * x + 7 * k));
  }
  seen = {};
  // P010-style little-endian (code 158): the 8-bit value sits in the high bits.
  ASSERT_EQ(fake_.pqel_fake_emit_test_frame(1, 4, 4, 158, 0, 2, 0), 0);
  ASSERT_EQ(seen.rows.size(), 2u);
  // Bytes 2 and 3 form the second sample, low byte first. With seed 0 its value is 3 * 1 = 3, and
  // shifted left by 6 that is 192.
  EXPECT_EQ(seen.rows[0][2] | (seen.rows[0][3] << 8), 3 << 6);
  // Besides testing removal, this detaches seen, which is declared after the session and so is
  // destroyed before it; a callback during teardown would otherwise write to a dead object.
  api_.pqel_set_callbacks(session.handle(), nullptr);
  EXPECT_EQ(fake_.pqel_fake_emit_test_frame(1, 4, 4, 0, 0, 1, 0), 0);
  EXPECT_TRUE(seen.rows.size() == 2u) << "a cleared table still called back";
}

TEST_F(FakeCore, SeeksRetagAudioAndLandOnAFrameAtTheTarget) {
  Session session(api_);
  ASSERT_EQ(session.open("/m.mp4"), 0);
  session.play();
  // Audio must already be flowing before the seek, so that buffers of the old generation exist
  // beside the new ones.
  ASSERT_TRUE(session.wait([&] { return session.audio_locked().size() > 2; }, 2s));
  PqelSeekAdmissionV1 a;
  ASSERT_EQ(session.admit(6.0, 0, &a), 0);
  auto t = session.wait_terminal(a.seek_sequence, 1s);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->terminal_state, PQEL_SEEK_LANDED);
  // Waits for audio that carries the admission's generation, as the terminal may arrive before the
  // first such buffer.
  ASSERT_TRUE(session.wait(
      [&] {
        for (const auto& b : session.audio_locked()) {
          if (b.generation == a.generation) return true;
        }
        return false;
      },
      1s));
  bool landed_frame = false;
  for (const auto& f : session.frames()) landed_frame |= std::fabs(f.pts - 6.0) < 1e-9;
  EXPECT_TRUE(landed_frame);
  // Buffers of the new generation must not start before the target. Older ones are skipped, since
  // they rightly hold earlier positions.
  for (const auto& b : session.audio()) {
    if (b.generation == a.generation) {
      EXPECT_GE(b.pts, 6.0 - 1e-9);
    }
  }
}

TEST_F(FakeCore, DestroyCancelsOpenSeeksAndEndsAllCallbacks) {
  PqelFakeScript s = script();
  s.seek_mode = PQEL_FAKE_SEEK_MANUAL;
  fake_.pqel_fake_set_script(&s);
  // The harness object outlives the player it destroys below, so what its callbacks recorded can
  // still be read afterwards.
  auto session = std::make_unique<Session>(api_);
  ASSERT_EQ(session->open("/m.mp4"), 0);
  session->play();
  PqelSeekAdmissionV1 a;
  ASSERT_EQ(session->admit(1, 0, &a), 0);
  session->destroy(false);
  // The cancelled terminal came before destroy returned.
  const auto terms = session->terminals();
  ASSERT_EQ(terms.size(), 1u);
  EXPECT_EQ(terms[0].terminal_state, PQEL_SEEK_CANCELLED);
  // A destroyed player refuses further emission with -1, while its ordinal can still be queried.
  EXPECT_EQ(fake_.pqel_fake_emit_state(1, 3), -1);
  EXPECT_EQ(fake_.pqel_fake_destroyed(1), 1);
}

TEST_F(FakeCore, TracksAndExternalSubtitlesChangeTheMediaInfo) {
  PqelFakeScript s = script();
  s.media_info.subtitle_track_count = 1;
  s.media_info.subtitle_tracks[0].track_index = 0;
  fake_.pqel_fake_set_script(&s);
  Session session(api_);
  ASSERT_EQ(session.open("/m.mp4"), 0);
  EXPECT_EQ(api_.pqel_select_subtitle_track(session.handle(), 0), 0);
  EXPECT_EQ(session.media_info().subtitle_selected_index, 0);
  // The script offers just one subtitle track, with index 0, so 5 is refused.
  EXPECT_EQ(api_.pqel_select_subtitle_track(session.handle(), 5), PQEL_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(api_.pqel_select_audio_track(session.handle(), 1), PQEL_STATUS_INVALID_ARGUMENT);
  int32_t id = -1;
  ASSERT_EQ(api_.pqel_load_external_subtitle(session.handle(), "/s.srt", "s.srt", "und", &id), 0);
  // The first external subtitle gets 1000, which keeps its id apart from the embedded track's
  // index 0.
  EXPECT_EQ(id, 1000);
  ASSERT_EQ(api_.pqel_select_external_subtitle(session.handle(), id), 0);
  const PqelMediaInfo m = session.media_info();
  // The loaded file is appended after the embedded track, so it sits in slot 1 while its
  // track_index is 1000. Selecting it clears the flag on slot 0, and the selected index reports
  // the track_index, not the slot.
  ASSERT_EQ(m.subtitle_track_count, 2);
  EXPECT_EQ(m.subtitle_tracks[1].track_index, 1000);
  EXPECT_LE(m.subtitle_tracks[1].stream_index, PQEL_EXTERNAL_STREAM_INDEX_BASE);
  EXPECT_STREQ(m.subtitle_tracks[1].title, "s.srt");
  EXPECT_EQ(m.subtitle_tracks[1].selected, 1);
  EXPECT_EQ(m.subtitle_tracks[0].selected, 0);
  EXPECT_EQ(m.subtitle_selected_index, 1000);
  EXPECT_EQ(api_.pqel_seek_to_chapter(session.handle(), 0), PQEL_STATUS_INVALID_ARGUMENT);
}

TEST_F(FakeCore, AudioClockCallsAreRecorded) {
  Session session(api_);
  ASSERT_EQ(session.open("/m.mp4"), 0);
  ASSERT_EQ(fake_.pqel_fake_set_time(1, 3.2), 0);
  api_.pqel_set_external_clock(session.handle(), 1);
  api_.pqel_set_audio_output_active(session.handle(), 1);
  api_.pqel_update_audio_clock(session.handle(), 3.25);
  api_.pqel_note_audio_clock_realign_observed(session.handle(), 3.25);
  api_.pqel_note_first_audible_audio_output(session.handle());
  api_.pqel_set_volume(session.handle(), 0.0f);
  PqelFakeClockCalls calls;
  ASSERT_EQ(fake_.pqel_fake_clock_calls(1, &calls), 0);
  EXPECT_EQ(calls.external_clock, 1);
  EXPECT_EQ(calls.output_active, 1);
  // 3.25 has an exact binary form, so plain equality holds.
  EXPECT_EQ(calls.last_audio_clock, 3.25);
  // The realign note carried the same time but does not count as a clock update.
  EXPECT_EQ(calls.audio_clock_updates, 1);
  EXPECT_EQ(calls.first_audible_notes, 1);
  EXPECT_EQ(calls.volume, 0.0f);
  // The host's clock now drives the position.
  EXPECT_NEAR(session.time(), 3.25, 0.05);
}

}  // namespace
}  // namespace core_test
