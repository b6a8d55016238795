#include "window_job_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ai_subtitles/cloud_window_audio.h"
#include "ai_subtitles/job_table.h"
#include "ai_subtitles/subtitle_cache.h"
#include "ai_subtitles/window_job.h"
#include "support/json_store.h"

namespace zoz::ai_subtitles::job_testing {
namespace {

// An empty variable counts as unset, so the files do not land in the current folder.
fs::path test_root() {
  const char* root = std::getenv("ZOZ_TEST_ROOT");
  return root && *root ? fs::path(root) : fs::temp_directory_path();
}

constexpr const char* kVariables[] = {"ZOZIVEDED_TRANSLATION_API_KEY",
                                      "ZOZIVEDED_TRANSLATION_API_BASE",
                                      "ZOZIVEDED_TRANSLATION_MODEL",
                                      "ZOZIVEDED_TRANSLATION_THREADS",
                                      "OPENAI_API_KEY",
                                      "OPENAI_BASE_URL",
                                      "ZOZIVEDED_WHISPER_API_KEY",
                                      "ZOZIVEDED_WHISPER_API_BASE",
                                      "ZOZIVEDED_WHISPER_API_MODEL",
                                      "ZOZIVEDED_FFMPEG_BIN"};

}  // namespace

// A video already in place is reused, also by later runs, so a change to the ffmpeg command takes
// effect only once the old file is gone or the name changes. Returns an empty path on failure.
fs::path speech_video() {
  fs::path folder = test_root() / "ai-subtitle-fixtures";
  fs::path video = folder / "speech-130s.mp4";
  if (fs::exists(video)) return video;
  fs::create_directories(folder);
  // Made under a name with the process id and renamed when complete, so that test processes
  // running side by side do not pick up a half-written file. The name keeps ".mp4" because ffmpeg
  // chooses the container by it.
  fs::path partial = folder / ("speech-130s." + std::to_string(::getpid()) + ".mp4");
  std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
      "testsrc=size=64x48:rate=2:duration=130 -f lavfi -i sine=frequency=440:sample_rate=22050:"
      "duration=130 -c:v libx264 -preset ultrafast -c:a aac -b:a 32k -shortest '" +
      partial.string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  fs::rename(partial, video);
  return video;
}

void WindowJobTest::SetUp() {
  media = speech_video();
  ASSERT_FALSE(media.empty()) << "the ffmpeg tool could not make the test video";
  // Cleared first, so that only what a test sets afterwards counts.
  for (const char* name : kVariables) env.set(name, std::nullopt);
  env.set("APPDATA", (dir.path() / appdata_folder).string());
  env.set("ZOZIVEDED_VIDEOCAPTIONER_BIN", ZOZ_VIDEOCAPTIONER_STANDIN);
  control_file = dir.path() / "standin-control.json";
  log_file = dir.path() / "standin-log.jsonl";
  env.set("ZOZ_VIDEOCAPTIONER_STANDIN_CONTROL", control_file.string());
  // Needs both paths above, as it writes the log's path into the control file.
  control(support::Json::object());
  AiSubtitleJobTable::shared().reset_for_test();
}

// The hooks may hold lambdas that refer to local variables of the finished test, so they must not
// outlive it.
void WindowJobTest::TearDown() {
  set_cloud_window_audio_for_test(nullptr);
  set_write_hls_window_diagnostics(nullptr);
  AiSubtitleJobTable::shared().reset_for_test();
}

void WindowJobTest::control(support::Json switches) {
  switches["log"] = log_file.string();
  std::ofstream(control_file) << switches.dump();
}

// The defaults need no key: with the settings cleared, this engine and translator still run to the
// end.
AiSubtitleRequest WindowJobTest::request(std::string id, double start,
                                         std::optional<double> window) {
  AiSubtitleRequest r;
  r.request_id = std::move(id);
  r.media_path = media.string();
  r.engine = "jianying";
  r.language = "auto";
  r.subtitle_language = "zh-cn";
  r.translator = "bing";
  r.start_seconds = start;
  r.window_seconds = window;
  return r;
}

support::CommandResult<AiSubtitleWindowResult> WindowJobTest::generate(
    const AiSubtitleRequest& request) {
  return generate_ai_subtitle_window(request, app, nullptr);
}

// The mark counts events of every kind, so the skipping is done on the full list and the filtering
// by name after it.
std::vector<support::Json> WindowJobTest::progress() {
  std::vector<support::Json> out;
  std::vector<zoz::testing::RecordedEvent> events = app.events();
  for (std::size_t i = forgotten_events; i < events.size(); ++i) {
    if (events[i].event == kProgressEvent)
      out.push_back(support::Json::parse(events[i].payload_json));
  }
  return out;
}

std::vector<std::string> WindowJobTest::states() {
  std::vector<std::string> out;
  for (const support::Json& payload : progress()) out.push_back(payload["state"]);
  return out;
}

void WindowJobTest::forget_events() {
  forgotten_events = app.events().size();
}

// The log grows over the whole test; neither new switches nor forgotten events shorten it. Without
// any run there is no file, which reads as an empty list.
std::vector<support::Json> WindowJobTest::tool_log() {
  std::vector<support::Json> out;
  std::ifstream in(log_file);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(support::Json::parse(line));
  }
  return out;
}

fs::path WindowJobTest::app_data() const {
  return dir.path() / appdata_folder / "com.zoziveded.desktop";
}

fs::path WindowJobTest::temp_area() const {
  return app_data() / "cache" / "ai-subtitles";
}

// A pick code takes precedence over the path, and without one the path must be set. The length is
// part of the folder, so it has to be the one the request asked for.
fs::path WindowJobTest::window_dir(const AiSubtitleRequest& r, double window_seconds) const {
  std::string key = r.cloud_pick_code && !r.cloud_pick_code->empty() ? "cloud:" + *r.cloud_pick_code
                                                                     : "local:" + *r.media_path;
  return ai_subtitle_window_dir(
      ai_subtitle_option_dir(key, r.engine, r.language, r.subtitle_language, r.translator),
      window_seconds);
}

// Folders are listed as well as files, and sorted because the iteration order is unspecified. A
// missing folder gives an empty list instead of an exception, so "empty" also covers "not there".
std::vector<std::string> WindowJobTest::listing(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    out.push_back(fs::relative(it->path(), folder).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zoz::ai_subtitles::job_testing
