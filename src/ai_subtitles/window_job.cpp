/*
 * Turns one accepted request into cues for a single window, storing finished windows on disk so
 * that later runs can skip the tools. `generate_ai_subtitle_window` wraps the run with events and
 * removal from the table, while `JobRun::run` resolves the medium, picks its cache folder and
 * either answers from it or drives cutting, recognition and translation in that order. The steps
 * hand their data on through files named by one `AiTempPaths` guard. Times in the result file
 * count from the window's start and are moved onto the medium's timeline just before the window is
 * stored.
 */
#include "ai_subtitles/window_job.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "ai_subtitles/ai_errors.h"
#include "ai_subtitles/cloud_window_audio.h"
#include "ai_subtitles/subtitle_cache.h"
#include "ai_subtitles/temp_area.h"
#include "ai_subtitles/tool_finders.h"
#include "ai_subtitles/tool_invocations.h"
#include "support/app_data_dir.h"
#include "support/hash.h"
#include "support/text.h"

namespace zoz::ai_subtitles {
namespace {

namespace fs = std::filesystem;

// Limits the mapped stem only: with "-" and 16 digits added, a shortened stem is 64 + 1 + 16 = 81
// bytes before the file suffixes.
constexpr std::size_t kMaxStemBytes = 64;
// The ceiling that times are clamped to where an addition or a conversion would not fit.
constexpr std::uint64_t kMaxJobMs = std::numeric_limits<std::uint64_t>::max();
// `run` recognises this message by its opening words and replaces it when the answer is degraded,
// so this text and the prefix tested there must change together.
constexpr std::string_view kGeneratedMessage = "当前片段已生成，播放时会自动续段";
constexpr std::string_view kDegradedMessage =
    "部分片段的中文翻译暂不可用，当前显示原文；可稍后重试翻译";
constexpr std::string_view kFreeTranslationFailedMessage =
    "免费翻译服务暂不可用，已显示原文；可稍后重试翻译";
constexpr std::string_view kCachedMessage = "已加载缓存字幕，播放时会自动续段";

// An error while asking counts as "no file", so callers see a cache miss or an unavailable medium
// instead of an exception.
bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && !error;
}

bool copy_over(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  return !error;
}

// Neither a missing file nor a failed removal stops the job.
void remove_quietly(const fs::path& path) {
  std::error_code error;
  fs::remove(path, error);
}

// The state of a single run. It holds references to the job and the clock, so both must outlive
// it. `run` fills the source fields and tool paths before the private steps read them, and
// `translate` leaves its outcome in `translation_failed_` and `message_`.
class JobRun {
 public:
  JobRun(const AiSubtitleJob& job, support::Clock& clock) : job_(job), clock_(clock) {}

  support::CommandResult<AiSubtitleWindowResult> run();

 private:
  bool cancelled() const { return job_.cancel->load(); }
  void phase(std::string_view state, std::string_view message) const {
    emit_ai_subtitle_phase(*job_.app, job_.request_id, state, message, job_.window_start,
                           job_.window_end());
  }
  support::CommandResult<void> cut_audio(AiTempPaths& temp);
  support::CommandResult<void> transcribe(AiTempPaths& temp, const fs::path& original);
  support::CommandResult<void> translate(AiTempPaths& temp);
  AiSubtitleWindowResult answer(const std::vector<SrtCue>& merged, std::optional<double> fallback,
                                bool cached, bool degraded, std::string message) const;

  const AiSubtitleJob& job_;
  support::Clock& clock_;
  // Decided once in `run`; it selects the audio branch and tells which of the two source fields
  // below is filled.
  bool cloud_ = false;
  std::string media_path_;
  std::string pick_code_;
  fs::path ffmpeg_, videocaptioner_;
  // Set when the free translator failed and the recognised text stands in; it decides the name
  // under which the window is stored.
  bool translation_failed_ = false;
  std::string message_;
};

support::CommandResult<AiSubtitleWindowResult> JobRun::run() {
  if (cancelled()) return support::fail(errors::kCancelled.make());

  std::string key;
  // A pick code wins when both sources are given. One made of blanks counts as absent and falls
  // through to the local path.
  if (job_.request.cloud_pick_code && !support::trim(*job_.request.cloud_pick_code).empty()) {
    cloud_ = true;
    pick_code_ = std::string(support::trim(*job_.request.cloud_pick_code));
    // The prefix keeps a pick code and a path with the same text from giving the same key.
    // `answer` builds this key again, so both places must stay alike.
    key = "cloud:" + pick_code_;
  } else if (job_.request.media_path && !support::trim(*job_.request.media_path).empty()) {
    media_path_ = std::string(support::trim(*job_.request.media_path));
    // Only an absolute path: FFmpeg would read "name:rest" as a protocol.
    if (!fs::path(media_path_).is_absolute() || !is_file(media_path_)) {
      return support::fail(errors::kMediaUnavailable.make());
    }
    key = "local:" + media_path_;
  } else {
    return support::fail(errors::kMediaMissing.make());
  }

  if (cancelled()) return support::fail(errors::kCancelled.make());

  // Both tools are looked up ahead of the cache, so a window that is already stored still needs
  // them to be found.
  auto ffmpeg = find_ai_tool(*job_.app, kFfmpegVariable, kFfmpegName);
  if (!ffmpeg) return support::fail(errors::kFfmpegMissing.make());
  auto videocaptioner = find_videocaptioner(*job_.app);
  if (!videocaptioner) return support::fail(errors::kEngineMissing.make());
  ffmpeg_ = *ffmpeg;
  videocaptioner_ = *videocaptioner;

  // The window files below are named by their start alone, so windows made with other options have
  // to be kept apart by these folders.
  fs::path option_dir = ai_subtitle_option_dir(key, job_.engine, job_.language,
                                               job_.subtitle_language, job_.translator);
  fs::path window_dir = ai_subtitle_window_dir(option_dir, job_.window_seconds);
  std::error_code error;
  fs::create_directories(window_dir, error);
  if (error) return support::fail(errors::kCacheDirFailed.make());

  // Serves both as the file name's number and as the shift of the cues: a start of 600 s gives
  // 600000.
  std::uint64_t start_ms = window_start_ms(job_.window_start);
  fs::path window_file = window_dir / window_file_name(start_ms);
  fs::path fallback_file = window_dir / fallback_window_file_name(start_ms);
  fs::path original_file = window_dir / original_window_file_name(start_ms);
  fs::path merged_file = window_dir / kMergedFileName;

  // A stored window ends the job without running a tool. A window that has only its fallback file
  // does not count and goes on to be translated again.
  if (is_file(window_file)) {
    // Removed before the scan below, so that this window is not reported as a fallback although
    // its full version exists.
    remove_quietly(fallback_file);
    auto merged = merge_ai_subtitle_cache(window_dir, merged_file);
    if (!merged) return support::fail(std::move(merged).error());
    // The scan covers the whole folder, so even this hit is degraded when another window is still
    // a fallback.
    std::optional<double> fallback = earliest_fallback_window_start(window_dir);
    return answer(*merged, fallback, true, fallback.has_value(),
                  std::string(fallback ? kDegradedMessage : kCachedMessage));
  }

  fs::path area = support::app_data_dir() / kTempAreaFolder;
  fs::create_directories(area, error);
  if (error) return support::fail(errors::kTempDirFailed.make());
  // Created once its folder exists. From here on each return, failures included, runs the
  // destructor and clears the job's files.
  AiTempPaths temp(area, ai_temp_file_stem(job_.request_id));

  // The stored recognition is copied to the temporary name, so `translate` finds its input in the
  // same place on both branches.
  if (is_file(original_file)) {
    if (!copy_over(original_file, temp.recognition())) {
      return support::fail(errors::kStoredTranscriptUnreadable.make());
    }
    phase("transcribing", "已复用原文识别结果，正在重试翻译");
  } else {
    if (auto cut = cut_audio(temp); !cut) return support::fail(std::move(cut).error());
    if (auto done = transcribe(temp, original_file); !done) {
      return support::fail(std::move(done).error());
    }
  }

  if (auto done = translate(temp); !done) return support::fail(std::move(done).error());

  // A tool can end without reporting failure and still write nothing, so the file itself is
  // checked.
  if (!is_file(temp.result())) return support::fail(errors::kResultMissing.make());
  phase("merging", "正在合并 AI 字幕时间轴");
  auto text = read_subtitle_text(temp.result());
  if (!text) return support::fail(errors::kResultUnreadable.make());
  std::vector<SrtCue> cues = parse_srt_cues(*text);
  // With a start of 600000, a cue at 1500 ms moves to 601500.
  shift_srt_cues(cues, start_ms);
  // Checked before storing, so an empty result does not become a cache entry that answers later
  // runs.
  if (cues.empty()) return support::fail(errors::kOutputEmpty.make());
  // A fallback gets its own name, so the next run misses the lookup above and tries the
  // translation again.
  auto stored = write_file_atomically(translation_failed_ ? fallback_file : window_file,
                                      format_srt_cues(cues), errors::kSaveWindowMessage);
  if (!stored) return support::fail(std::move(stored).error());
  // Comes after the store has succeeded; a failed write leaves the earlier fallback in place.
  if (!translation_failed_) remove_quietly(fallback_file);

  auto merged = merge_ai_subtitle_cache(window_dir, merged_file);
  if (!merged) return support::fail(std::move(merged).error());
  std::optional<double> fallback = earliest_fallback_window_start(window_dir);
  bool degraded = fallback.has_value() || translation_failed_;
  // Only the plain success message is swapped, which happens when this window succeeded but
  // another is still a fallback. The message about the free service does not match the prefix and
  // stays.
  if (degraded && message_.starts_with("当前片段已生成")) message_ = std::string(kDegradedMessage);
  return answer(*merged, fallback, false, degraded, message_);
}

// Leaves the window's sound in `temp.audio()`. A local file gets one attempt, a cloud stream two.
support::CommandResult<void> JobRun::cut_audio(AiTempPaths& temp) {
  phase("extracting", cloud_ ? "正在读取当前云端音频片段" : "正在提取当前音频片段");
  if (!cloud_) {
    return build_ffmpeg_audio_extract_command(ffmpeg_, media_path_, temp.audio(), job_.cancel,
                                              job_.window_start, job_.window_seconds);
  }
  auto fetch = [&] {
    return fetch_cloud_window_audio(ffmpeg_, job_.cloud_state, pick_code_, temp.stream_folder(),
                                    temp.audio(), job_.window_start, job_.window_seconds,
                                    job_.cancel);
  };
  auto first = fetch();
  if (first) return {};
  // A cancelled fetch also arrives here as a failure; this test keeps it from being announced as a
  // retry and repeated.
  if (cancelled()) return errors::kCancelled.make();
  phase("extracting", "云端音频地址暂时不可读，正在刷新后重试");
  clock_.sleep_for(std::chrono::milliseconds(400));
  std::error_code ignored;
  // Drops what the first attempt left, so the second starts without its pieces. A failed removal
  // is tolerated.
  fs::remove_all(temp.stream_folder(), ignored);
  auto second = fetch();
  if (second) return {};

  // After the second failure the stream folder is kept for diagnosis. It is exempted from the
  // guard's cleanup, and because kept folders would pile up over time, the area is then pruned to
  // its bound.
  write_hls_window_diagnostics(temp.stream_folder(), temp.stream_folder() / "window.m3u8");
  temp.keep(temp.stream_folder());
  prune_ai_subtitle_temp_cache(temp.stream_folder().parent_path(), kAiTempCacheBound);
  // Both errors go into the message, since the failure after the refresh may differ from the first
  // one.
  const support::CommandError& a = first.error();
  const support::CommandError& b = second.error();
  std::string message =
      "云端音频读取失败 [code=" + std::string(errors::kCloudAudioExtractFailedCode) +
      "; stage=extract; window=" + whole_seconds(job_.window_start) + "-" +
      whole_seconds(job_.window_end()) + "s; first_code=" + a.code + "; retry_code=" + b.code +
      "]。首次尝试：" + a.message + "；刷新流地址后重试：" + b.message;
  return support::new_flagged_command_error(errors::kCloudAudioExtractFailedCode, message, true);
}

// Turns `temp.audio()` into `temp.recognition()` and saves the same text to `original` before any
// translation starts.
support::CommandResult<void> JobRun::transcribe(AiTempPaths& temp, const fs::path& original) {
  if (cancelled()) return errors::kCancelled.make();
  phase("transcribing",
        "正在通过 " + std::string(ai_engine_display_label(job_.engine)) + " 识别语音");
  AiToolCommand command = videocaptioner_transcribe_command(
      videocaptioner_, temp.audio(), job_.engine, job_.language, temp.recognition());
  // This engine takes further settings through the command, so they must be applied before the run
  // and before the command's secrets are collected.
  if (job_.engine == "whisper-api") {
    if (auto applied = apply_whisper_api_env(command); !applied) return applied;
  }
  // Failure has two layers: the run itself could not be completed, or the tool ran and its outcome
  // is judged a failure below.
  auto run = map_ai_job_task_failure(command, job_.cancel);
  if (!run) return std::move(run).error();
  if (auto failure =
          tool_failure_error(*run, errors::kTranscribeFailed, ai_tool_secrets(command))) {
    return std::move(*failure);
  }
  // Asked before the file check, so a run stopped halfway is reported as cancelled and not as a
  // missing transcript.
  if (cancelled()) return errors::kCancelled.make();
  if (!is_file(temp.recognition())) return errors::kTranscriptMissing.make();
  auto text = read_subtitle_text(temp.recognition());
  if (!text) return errors::kTranscriptUnreadable.make();
  // Written atomically because `run` takes the mere existence of this file as proof of a finished
  // recognition.
  return write_file_atomically(original, *text, errors::kSaveTranscriptMessage);
}

support::CommandResult<void> JobRun::translate(AiTempPaths& temp) {
  translation_failed_ = false;
  message_ = std::string(kGeneratedMessage);
  // No translation is wanted, so the recognised text becomes the result as it is and the window
  // counts as complete, not as a fallback.
  if (job_.subtitle_language == "original") {
    if (!copy_over(temp.recognition(), temp.result())) return errors::kTranscriptUnreadable.make();
    return {};
  }
  bool llm = job_.translator == "llm";
  phase("translating", llm ? "正在通过 LLM 翻译为简体中文" : "正在通过免费翻译服务生成简体中文");
  AiToolCommand command = videocaptioner_translate_command(
      videocaptioner_, temp.recognition(), job_.subtitle_language, job_.translator, temp.result());
  if (llm) {
    if (auto applied = apply_llm_translation_env(command); !applied) return applied;
  }
  auto run = map_ai_job_task_failure(command, job_.cancel);
  if (!run) return std::move(run).error();
  // A failed LLM translation ends the job. A failed free one is absorbed: the recognised text
  // becomes the result, the flag is set and the method still succeeds. A run that could not be
  // completed has already ended the job for either translator.
  if (auto failure = tool_failure_error(*run, errors::kTranslateFailed, ai_tool_secrets(command))) {
    if (llm) return std::move(*failure);
    if (!copy_over(temp.recognition(), temp.result())) return errors::kFallbackUnreadable.make();
    translation_failed_ = true;
    message_ = std::string(kFreeTranslationFailedMessage);
  }
  // Also reached after the fallback copy, so a cancelled translation ends as cancelled and no
  // fallback window is stored for it.
  if (cancelled()) return errors::kCancelled.make();
  return {};
}

AiSubtitleWindowResult JobRun::answer(const std::vector<SrtCue>& merged,
                                      std::optional<double> fallback, bool cached, bool degraded,
                                      std::string message) const {
  AiSubtitleWindowResult result;
  result.request_id = job_.request_id;
  // Rebuilds the folder from the same inputs as `run`; if the two drift apart, the reported path
  // no longer names the file that was merged.
  fs::path window_dir = ai_subtitle_window_dir(
      ai_subtitle_option_dir(cloud_ ? "cloud:" + pick_code_ : "local:" + media_path_, job_.engine,
                             job_.language, job_.subtitle_language, job_.translator),
      job_.window_seconds);
  result.path = support::to_valid_utf8((window_dir / kMergedFileName).string());
  result.window_start = job_.window_start;
  result.window_end = job_.window_end();
  result.cached = cached;
  result.degraded = degraded;
  result.fallback_start = fallback;
  result.message = std::move(message);
  // These are the cues of the whole merged folder, not just those of this window.
  result.cues = cues_for_page(merged);
  return result;
}

}  // namespace

std::string ai_temp_file_stem(std::string_view request_id) {
  std::string stem;
  bool replaced = false;
  for (char c : request_id) {
    // Tested byte by byte, so a character of three UTF-8 bytes becomes three underscores.
    bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_';
    stem += kept ? c : '_';
    replaced = replaced || !kept;
  }
  if (!replaced && stem.size() <= kMaxStemBytes) return stem;
  if (stem.size() > kMaxStemBytes) stem.resize(kMaxStemBytes);
  // The hash is taken over the untouched id: "a/b" and "a?b" both map to "a_b" but get different
  // endings.
  return stem + "-" + support::sha256_hex(request_id).substr(0, 16);
}

// Only composes the names; nothing is created on disk here.
AiTempPaths::AiTempPaths(const fs::path& area, std::string_view stem)
    : audio_(area / (std::string(stem) + ".wav")),
      recognition_(area / (std::string(stem) + "-original.srt")),
      result_(area / (std::string(stem) + ".srt")),
      stream_folder_(area / (std::string(stem) + "-hls")) {}

AiTempPaths::~AiTempPaths() {
  for (const fs::path* path : {&audio_, &recognition_, &result_, &stream_folder_}) {
    // Compared as a whole path, so `keep` has an effect only for a path equal to one of these
    // four.
    if (keep_.count(*path)) continue;
    std::error_code error;
    // The status of the entry itself, without following a link: a link to a folder is merely
    // unlinked below and its target stays.
    fs::file_status status = fs::symlink_status(*path, error);
    if (!error && fs::is_directory(status)) fs::remove_all(*path, error);
    // Deletes files and links; after `remove_all` the path is already gone and this does nothing.
    // The error code keeps failures from throwing out of the destructor.
    fs::remove(*path, error);
  }
}

void shift_srt_cues(std::vector<SrtCue>& cues, std::uint64_t start_ms) {
  for (SrtCue& cue : cues) {
    // Compared by subtraction because the sum itself could wrap round. With a start of 5000, a
    // time above the maximum less 5000 becomes the maximum.
    cue.start_ms = cue.start_ms > kMaxJobMs - start_ms ? kMaxJobMs : cue.start_ms + start_ms;
    cue.end_ms = cue.end_ms > kMaxJobMs - start_ms ? kMaxJobMs : cue.end_ms + start_ms;
  }
}

std::uint64_t window_start_ms(double window_start) {
  // Rounded, not cut: 12.3456 s gives 12346.
  double ms = std::round(window_start * 1000);
  // NaN and negative values must not reach the cast, where they would be undefined.
  if (std::isnan(ms) || ms <= 0) return 0;
  // As a double this literal is 2^64, the first value that does not fit; infinity is caught here
  // too.
  if (ms >= 18446744073709551615.0) return kMaxJobMs;
  return static_cast<std::uint64_t>(ms);
}

std::string_view ai_engine_display_label(std::string_view engine) {
  if (engine == "bijian") return "必剪云";
  if (engine == "whisper-api") return "Whisper";
  if (engine == "whisper-cpp") return "本地识别";
  if (engine == "jianying") return "剪映云";
  // An engine outside the list still gets a neutral label, so the message can always be built.
  return "AI 引擎";
}

support::CommandResult<AiSubtitleWindowResult> run_ai_subtitle_window_job(const AiSubtitleJob& job,
                                                                          support::Clock& clock) {
  return JobRun(job, clock).run();
}

support::CommandResult<AiSubtitleWindowResult> generate_ai_subtitle_window(
    const AiSubtitleRequest& request, platform::AppHandle& app, cloudqel::CloudState* cloud_state,
    AiSubtitleJobTable& table) {
  auto accepted = accept_ai_subtitle_request(request, app, cloud_state, table);
  if (!accepted) return support::fail(std::move(accepted).error());
  const AiSubtitleJob job = std::move(accepted).value();
  emit_ai_subtitle_phase(app, job.request_id, "resolving", "正在准备媒体音频流", job.window_start,
                         job.window_end());

  support::CommandResult<AiSubtitleWindowResult> outcome =
      support::fail(errors::kProcessTaskFailed.make());
  try {
    outcome = run_ai_subtitle_window_job(job);
  } catch (...) {
    // A job that escaped by an exception still leaves the table and closes
    // its progress; its answer is the background-task failure above.
  }
  // A cancellation keeps its plain error; other failures gain the job's id, source, engine and
  // window.
  if (!outcome && outcome.error().code != kCancelledCode) {
    outcome = support::fail(annotate_ai_job_error(outcome.error(), job.request_id, job.source_label,
                                                  job.engine, job.window_start, job.window_end()));
  }
  // Done before the closing event, so the id has already left the table when a listener learns
  // that the job ended.
  table.remove(job.request_id);

  if (outcome) {
    emit_ai_subtitle_phase(app, job.request_id, "completed", outcome->message, job.window_start,
                           job.window_end());
  } else if (outcome.error().code == kCancelledCode) {
    emit_ai_subtitle_phase(app, job.request_id, "cancelled", errors::kCancelled.message,
                           job.window_start, job.window_end());
  } else {
    emit_ai_subtitle_phase(app, job.request_id, "failed", outcome.error().message, job.window_start,
                           job.window_end());
  }
  return outcome;
}

}  // namespace zoz::ai_subtitles
