/*
 * Checks how the program starts: the sweep that deletes aged entries from the AI subtitle temp
 * area, the ordered steps of setup_application, and the hand-over of file arguments from launches.
 * The setup tests use a recording app, a temporary APPDATA folder and temporary streams, so window
 * calls, resolved paths and printed text can be read back. Arguments travel through
 * state.pending_open_arguments: setup_application, emit_open_arguments and record_open_arguments
 * add to the list, and take_open_arguments hands it over and empties it.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "app/command_bodies.h"
#include "app/open_arguments.h"
#include "common/file_bytes.h"
#include "common/recording_app.h"
#include "common/temp_dir.h"
#include "support/app_data_dir.h"
#include "support/json.h"

namespace zoz::app {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;

// The stream is a temporary that closes at the end of its statement, so the bytes are on disk
// before a test back-dates the file or its folder.
void write_file(const fs::path& path, std::size_t size = 100) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

using zoz::testing::read_stream;

TEST(SweepTest, AgesDecideWhatGoes) {
  testing::TempDir dir;
  fs::path area = dir.path() / "ai-subtitles";
  auto now = std::chrono::system_clock::now();
  // Turns an age into a file timestamp, measured from the same `now` the sweep receives, so slow
  // test runs can't shift an entry across a limit. A negative age gives a time in the future.
  auto at = [&](std::chrono::system_clock::duration ago) {
    return fs::file_time_type::clock::from_sys(
        std::chrono::time_point_cast<fs::file_time_type::clock::duration>(now - ago));
  };
  struct Case {
    const char* name;
    bool diagnostic_folder;
    std::chrono::system_clock::duration age;
    bool kept;
  };
  // The ages bracket the limits. Files and plain folders go somewhere between 23 and 25 hours,
  // while a folder holding diagnostic.txt outlives 3 days but not 8. A future timestamp counts as
  // not old.
  const Case cases[] = {
      {"file-23h.wav", false, hours(23), true},      {"file-25h.wav", false, hours(25), false},
      {"plain-folder-25h", false, hours(25), false}, {"diagnostic-3d", true, hours(72), true},
      {"diagnostic-8d", true, hours(192), false},    {"future.srt", false, -hours(5), true},
  };
  for (const Case& c : cases) {
    fs::path path = area / c.name;
    if (c.diagnostic_folder) {
      write_file(path / "diagnostic.txt", 10);
    } else if (std::string(c.name).find("folder") != std::string::npos) {
      write_file(path / "inner.ts", 10);
    } else {
      write_file(path, 100);
    }
    // Stamped after the content is written, because creating a file inside a folder renews the
    // folder's own time. The inner files stay new, so the plain folder's removal shows that the
    // entry's own time decides.
    fs::last_write_time(path, at(c.age));
  }
  SweepCounts counts = sweep_ai_temp_area(area, now);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(area / c.name), c.kept) << c.name;
  // Three entries go: the 25-hour file (100 bytes), the plain folder (10) and the 8-day diagnostic
  // folder (10). A folder counts as one entry, with the bytes of its contents.
  EXPECT_EQ(counts.entries, 3u);
  EXPECT_EQ(counts.bytes, 100u + 10u + 10u);
}

TEST(SweepTest, MissingAreaSweepsNothing) {
  testing::TempDir dir;
  SweepCounts counts = sweep_ai_temp_area(dir.path() / "none", std::chrono::system_clock::now());
  EXPECT_EQ(counts.entries, 0u);
  EXPECT_EQ(counts.bytes, 0u);
}

// Gives each test its own data folder, app, state and output streams, so nothing recorded or
// written by one test is seen by the next.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out = std::tmpfile();
    err = std::tmpfile();
    app.add_window("main");
    // Must be set before a test calls app_data_dir or setup, since both resolve the data folder
    // through it.
    setenv("APPDATA", (dir.path() / "roaming").c_str(), 1);
  }
  void TearDown() override {
    std::fclose(out);
    std::fclose(err);
  }
  // Leaves out the background start, which setup_application takes as an optional last argument;
  // the test of that step calls setup_application directly.
  support::Result<void, std::string> setup(std::vector<std::string> arguments) {
    return setup_application(app, state, arguments, support::process_clock(), {out, err});
  }

  testing::TempDir dir;
  testing::RecordingApp app;
  RuntimeState state;
  std::FILE* out = nullptr;
  std::FILE* err = nullptr;
};

// The switch sits between two media paths to show that its position doesn't matter. One newline in
// total, plus an ending of "}\n", proves that the record is the whole output.
TEST_F(SetupTest, ProbeSwitchAnywherePrintsOneLineAndExitsWithoutTheOtherSteps) {
  fs::path area = support::app_data_dir() / "cache" / "ai-subtitles";
  ASSERT_TRUE(setup({"/usr/bin/zoziveded", "/media/a.mkv", "--probe-ai-runtime", "b.mkv"}));
  std::string line = read_stream(out);
  EXPECT_TRUE(line.starts_with("ZOZIVEDED_AI_RUNTIME_CAPABILITY={\"available\":")) << line;
  EXPECT_NE(line.find(",\"llmThreadNum\":"), std::string::npos) << "the whole record: " << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_TRUE(line.ends_with("}\n"));
  EXPECT_EQ(app.exit_code(), 0);
  EXPECT_TRUE(state.pending_open_arguments.lock().value()->empty()) << "no arguments recorded";
  EXPECT_TRUE(app.calls().empty()) << "the main window is not shown";
}

// The switch is matched as a whole, case-sensitive argument. A value suffix or capitals make it a
// normal entry, which is recorded for opening and leaves the exit code unset.
TEST_F(SetupTest, OtherFormsOfTheSwitchAreOrdinaryArguments) {
  ASSERT_TRUE(setup({"/usr/bin/zoziveded", "--probe-ai-runtime=1", "--PROBE-AI-RUNTIME"}));
  EXPECT_EQ(read_stream(out), "");
  EXPECT_FALSE(app.exit_code());
  EXPECT_EQ(*state.pending_open_arguments.lock().value(),
            (std::vector<std::string>{"--probe-ai-runtime=1", "--PROBE-AI-RUNTIME"}));
}

// The bar inside the second path shows that the list keeps arguments as separate items and doesn't
// split them on that character.
TEST_F(SetupTest, OrdinaryLaunchShowsMainAndRecordsArgumentsWithoutTheProgramPath) {
  ASSERT_TRUE(setup({"/usr/bin/zoziveded", "/media/one.mkv", "/media/two|three.mkv"}));
  EXPECT_EQ(*state.pending_open_arguments.lock().value(),
            (std::vector<std::string>{"/media/one.mkv", "/media/two|three.mkv"}));
  EXPECT_EQ(app.calls(), (std::vector<std::string>{"show main", "focus main"}));
  EXPECT_NE(read_stream(err).find((dir.path() / "roaming" / "com.zoziveded.desktop").string()),
            std::string::npos)
      << "the diagnostic line names the resolved folder";
  EXPECT_EQ(read_stream(out), "") << "nothing swept, nothing printed";
}

// Each job folder holds 10 + (6 * 1024 * 1024 - 10) = 6291456 bytes. Both are too young for the
// age sweep, so it removes 0 entries; the prune then frees the older job. The line therefore
// reports 0 items together with 6291456 bytes.
TEST_F(SetupTest, TheSweepLineReportsWhatOnlyThePruneFreed) {
  fs::path area = support::app_data_dir() / "cache" / "ai-subtitles";
  for (const char* job : {"job-a", "job-b"}) {
    write_file(area / job / "diagnostic.txt", 10);
    write_file(area / job / "window.ts", 6 * 1024 * 1024 - 10);
  }
  // Makes job-a the older of the two while keeping it well under the age at which the sweep would
  // take it.
  fs::last_write_time(area / "job-a", fs::file_time_type::clock::now() - hours(2));
  ASSERT_TRUE(setup({"/usr/bin/zoziveded"}));
  // A diagnostic line, on standard error: standard output carries only
  // what the program promises there.
  EXPECT_NE(read_stream(err).find("AI 字幕临时缓存启动清理完成: 删除 0 项，共 6291456 字节\n"),
            std::string::npos);
  EXPECT_EQ(read_stream(out), "");
  EXPECT_FALSE(fs::exists(area / "job-a"));
  EXPECT_TRUE(fs::exists(area / "job-b"));
}

TEST_F(SetupTest, NoArgumentsLeaveThePendingListEmpty) {
  ASSERT_TRUE(setup({"/usr/bin/zoziveded"}));
  EXPECT_TRUE(state.pending_open_arguments.lock().value()->empty());
}

// What a background start saw when the setup step called it.
struct BackgroundCall {
  int count = 0;
  RuntimeState* state = nullptr;
  std::vector<std::string> calls_before;
  std::vector<std::string> arguments_before;
};
// The callback receives just the app and the state, so it reports through this variable. A test
// must reset it before use.
BackgroundCall background_call;

// Copies the calls and arguments at the moment of the start; reading them after setup would not
// prove the order. The cast holds because these tests pass a RecordingApp.
void record_background(platform::AppHandle& app, RuntimeState& state) {
  ++background_call.count;
  background_call.state = &state;
  background_call.calls_before = static_cast<testing::RecordingApp&>(app).calls();
  background_call.arguments_before = *state.pending_open_arguments.lock().value();
}

TEST_F(SetupTest, TheBackgroundTasksStartOnceAsTheLastStepAndNotForTheProbe) {
  background_call = {};
  // The probe runs first on the same app and state. The exact lists checked after the second
  // launch thus also show that the probe left no calls or arguments behind.
  ASSERT_TRUE(setup_application(app, state, {"/usr/bin/zoziveded", "--probe-ai-runtime"},
                                support::process_clock(), {out, err}, &record_background));
  EXPECT_EQ(background_call.count, 0);

  ASSERT_TRUE(setup_application(app, state, {"/usr/bin/zoziveded", "/m.mkv"},
                                support::process_clock(), {out, err}, &record_background));
  EXPECT_EQ(background_call.count, 1);
  EXPECT_EQ(background_call.state, &state);
  EXPECT_EQ(background_call.calls_before, (std::vector<std::string>{"show main", "focus main"}));
  EXPECT_EQ(background_call.arguments_before, (std::vector<std::string>{"/m.mkv"}));
}

TEST(OpenArgumentsTest, LaterLaunchesAreRecordedAnnouncedAndTakenOnce) {
  testing::RecordingApp app;
  app.add_window("main");
  app.set_minimized("main", true);
  RuntimeState state;
  // Three launches: one with two files, one with just the program path, one with an empty list.
  // The first two are announced, and the program path stays in the payload, unlike in the list
  // recorded by setup.
  emit_open_arguments(app, &state.pending_open_arguments,
                      {"/usr/bin/zoziveded", "/a b.mkv", "c|d.mp4"}, "/work");
  emit_open_arguments(app, &state.pending_open_arguments, {"/usr/bin/zoziveded"}, "");
  emit_open_arguments(app, &state.pending_open_arguments, {}, "");

  auto window = app.window("main");
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->minimized);
  EXPECT_TRUE(window->focused);
  auto events = app.events();
  ASSERT_EQ(events.size(), 2u) << "an empty hand-over announces nothing";
  EXPECT_FALSE(events[0].target) << "every window receives it";
  EXPECT_EQ(events[0].event, "zoziveded:open-arguments");
  EXPECT_EQ(support::parse_json(events[0].payload_json).value(),
            support::Json({"/usr/bin/zoziveded", "/a b.mkv", "c|d.mp4"}));
  EXPECT_EQ(events[1].payload_json, R"(["/usr/bin/zoziveded"])");

  command::CommandEnv env{state.area_states(), &app, nullptr};
  command::CallingWebview main{"main", true};
  command::CommandContext context(env, main);
  // Launches add to the list in order, 3 entries and then 1, and one take returns all four. The
  // second take finds nothing.
  EXPECT_EQ(commands::take_open_arguments(context).value(),
            (std::vector<std::string>{"/usr/bin/zoziveded", "/a b.mkv", "c|d.mp4",
                                      "/usr/bin/zoziveded"}));
  EXPECT_TRUE(commands::take_open_arguments(context).value().empty());

  // Poisoning makes the list unusable, yet the announcement still goes out as the third event.
  // Taking then resolves to an empty list instead of an error.
  state.pending_open_arguments.poison();
  emit_open_arguments(app, &state.pending_open_arguments, {"/usr/bin/zoziveded", "x"}, "");
  EXPECT_EQ(app.events().size(), 3u) << "still announced with a poisoned list";
  EXPECT_TRUE(commands::take_open_arguments(context).value().empty());
}

// In UTF-8, byte E9 opens a three-byte sequence, and the "." after it can't continue one, so the
// path is no valid text. It is reported with the byte spelled out as \xE9, ahead of the event for
// the accepted arguments.
TEST(OpenArgumentsTest, ArgumentsThatAreNoTextAreRefusedByNameNotChanged) {
  testing::RecordingApp app;
  app.add_window("main");
  RuntimeState state;
  // A later launch: the name in Latin-1 bytes.
  emit_open_arguments(app, &state.pending_open_arguments,
                      {"/usr/bin/zoziveded", "/media/caf\xE9.mkv", "/media/ok.mkv"}, "");
  auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "zoziveded:open-arguments-refused");
  EXPECT_FALSE(events[0].target);
  auto refused = support::parse_json(events[0].payload_json).value();
  EXPECT_EQ(refused["inputs"], support::Json::array({"/media/caf\\xE9.mkv"}));
  EXPECT_EQ(refused["message"],
            "无法打开“/media/caf\\xE9.mkv”：它的名称不是有效的 UTF-8 文本，已忽略。");
  EXPECT_EQ(support::parse_json(events[1].payload_json).value(),
            support::Json({"/usr/bin/zoziveded", "/media/ok.mkv"}));

  // The first launch's: told to the main window when its page takes the
  // arguments, once.
  record_open_arguments(app, state.pending_open_arguments, {"\xFF", "/x.mkv"});
  command::CommandEnv env{state.area_states(), &app, nullptr};
  command::CallingWebview main{"main", true};
  command::CommandContext context(env, main);
  // The accepted arguments of both launches come back together, in the order they were recorded.
  // The refused ones never enter the list.
  EXPECT_EQ(commands::take_open_arguments(context).value(),
            (std::vector<std::string>{"/usr/bin/zoziveded", "/media/ok.mkv", "/x.mkv"}));
  events = app.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].target, "main");
  EXPECT_EQ(support::parse_json(events[2].payload_json).value()["inputs"],
            support::Json::array({"\\xFF"}));
  (void)commands::take_open_arguments(context);
  EXPECT_EQ(app.events().size(), 3u);
}

}  // namespace
}  // namespace zoz::app
