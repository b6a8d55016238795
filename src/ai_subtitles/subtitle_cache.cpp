/*
 * Keeps generated subtitles on disk for each medium and brings them back. A media key leads to a
 * hashed folder, below it to one folder per combination of options, and for a window length other
 * than the default to a subfolder; the window files there are named by start time. Loading looks
 * through the option folders for the most recently written usable window, merges the windows
 * beside it into one file and picks the window for the current time. Clearing first waits for the
 * named job to leave the job table, then deletes the media folder.
 */
#include "ai_subtitles/subtitle_cache.h"

#include <locale.h>
#include <stdlib.h>
#include <algorithm>

#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <system_error>

#include "ai_subtitles/ai_errors.h"
#include "ai_subtitles/temp_area.h"
#include "support/app_data_dir.h"
#include "support/hash.h"
#include "support/text.h"

namespace zoz::ai_subtitles {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWindowPrefix = "window-";
constexpr std::string_view kFallbackPrefix = "fallback-window-";
// Files with this prefix match neither of the window name tests below, so their cues stay out of
// the merge and their starts out of the window choice.
constexpr std::string_view kOriginalPrefix = "original-window-";
constexpr std::string_view kSrtSuffix = ".srt";
constexpr std::uint64_t kMaxCacheMs = std::numeric_limits<std::uint64_t>::max();

// Zeros fill the number up to 12 digits, so 90000 gives 000000090000 and names with the same
// prefix sort by time. A longer number is written in full.
std::string padded_start(std::uint64_t start_ms) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%012llu", static_cast<unsigned long long>(start_ms));
  return buffer;
}

// A file name as text, or nothing when it is not valid UTF-8.
std::optional<std::string> entry_name(const fs::directory_entry& entry) {
  std::string name = entry.path().filename().string();
  if (!support::is_valid_utf8(name)) return std::nullopt;
  return name;
}

bool is_window_file_name(std::string_view name) {
  return (name.starts_with(kWindowPrefix) || name.starts_with(kFallbackPrefix)) &&
         name.ends_with(kSrtSuffix);
}

bool is_fallback_file_name(std::string_view name) {
  return name.starts_with(kFallbackPrefix) && name.ends_with(kSrtSuffix);
}

// The folder's entries sorted by name (the merge is then the same whatever
// order the file system lists them in); nothing when it cannot be listed.
std::optional<std::vector<fs::directory_entry>> list_folder(const fs::path& folder) {
  // A folder that cannot be opened gives nothing, while an error during the walk ends it and the
  // entries read so far are returned. Callers therefore cannot take the list as proof that a file
  // is absent.
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return std::nullopt;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) {
              return a.path().filename().native() < b.path().filename().native();
            });
  return entries;
}

// Decimal digits with an optional sign, fraction and exponent, or inf,
// infinity or nan in any case.
std::optional<double> parse_float(std::string_view text) {
  // The sign is taken off first, so that "-inf" and "-5" share the code for unsigned text, and is
  // put back at the end.
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::string lowered = support::ascii_lowercase(text);
  if (lowered == "inf" || lowered == "infinity") {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (lowered == "nan") return std::numeric_limits<double>::quiet_NaN();
  std::size_t i = 0, digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  // One digit on either side of the point is enough: "1." and ".5" pass, "." and the empty text do
  // not.
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponent;
    if (exponent == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // The syntax is checked above; the C locale's reader gives overflow as
  // infinity and underflow as zero.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  // The view need not end in a null character, which strtod_l requires, hence the copy. The fixed
  // locale keeps the decimal point a full stop whatever locale the process uses.
  std::string digits_text(text);
  double value = strtod_l(digits_text.c_str(), nullptr, c_locale);
  return negative ? -value : value;
}

std::uint64_t to_unsigned_saturating(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  // As a double this constant is 2^64, the first value that no longer fits. Converting it or
  // anything larger to the integer type would be undefined, so the test comes before the cast.
  if (value >= 18446744073709551615.0) return kMaxCacheMs;
  return static_cast<std::uint64_t>(value);
}

// The best folder found so far, with the options that led to it. The views borrow the text of the
// option lists, so a candidate must not outlive them.
struct Candidate {
  fs::path folder;
  std::string_view engine, language, subtitle_language, translator;
  double window_seconds = kDefaultWindowSeconds;
  fs::file_time_type write_time;
};

// The newest last-write time among the folder's window files that hold a cue.
std::optional<fs::file_time_type> newest_usable_window(const fs::path& folder) {
  auto entries = list_folder(folder);
  if (!entries) return std::nullopt;
  std::optional<fs::file_time_type> newest;
  for (const fs::directory_entry& entry : *entries) {
    auto name = entry_name(entry);
    if (!name || !is_window_file_name(*name)) continue;
    std::error_code error;
    fs::file_time_type time = entry.last_write_time(error);
    if (error) continue;
    auto text = read_subtitle_text(entry.path());
    // A file without a single cue does not count, so a recent but empty window cannot make its
    // folder win over one with subtitles.
    if (!text || parse_srt_cues(*text).empty()) continue;
    if (!newest || *newest < time) newest = time;
  }
  return newest;
}

void update_newest_cache_candidate(std::optional<Candidate>& best, const fs::path& folder,
                                   const Candidate& options, double window_seconds) {
  auto newest = newest_usable_window(folder);
  if (!newest) return;
  // Only a strictly newer time replaces the best. On a tie the folder tried first stays, which
  // puts an option folder ahead of its own subfolders.
  if (best && !(best->write_time < *newest)) return;
  Candidate next = options;
  next.folder = folder;
  next.window_seconds = window_seconds;
  next.write_time = *newest;
  best = std::move(next);
}

// Picks the window that holds the current time, else the one whose start is nearest. The merged
// cues must not be empty, because the first cue's start is the answer when no file name yields a
// start; the loader returns before this call if they are.
std::uint64_t select_window_start(const fs::path& folder, const std::vector<SrtCue>& merged,
                                  double window_seconds, std::uint64_t current_ms) {
  std::vector<std::uint64_t> starts;
  if (auto entries = list_folder(folder)) {
    for (const fs::directory_entry& entry : *entries) {
      auto name = entry_name(entry);
      if (!name) continue;
      if (auto start = window_file_start(*name)) starts.push_back(*start);
    }
  }
  std::sort(starts.begin(), starts.end());
  // A normal and a fallback file may exist for the same start; one entry is enough.
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  if (starts.empty()) return merged.front().start_ms;
  std::uint64_t length = to_unsigned_saturating(window_seconds * 1000);
  for (std::uint64_t start : starts) {
    // The end is exclusive and the earliest matching window wins. With starts 0 and 600,000 and a
    // length of 300,000, a time of 299,999 gives 0, while 300,000 lies in neither window.
    if (start <= current_ms && current_ms < saturating_add(start, length)) return start;
  }
  std::uint64_t best = starts.front();
  std::uint64_t best_distance = kMaxCacheMs;
  for (std::uint64_t start : starts) {
    std::uint64_t distance = start > current_ms ? start - current_ms : current_ms - start;
    // The strict comparison gives a tie to the earlier start. In the example above, 300,000 is
    // equally far from both and gives 0; 450,000 gives 600,000.
    if (distance < best_distance) {
      best = start;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace

support::CommandResult<std::string> ai_subtitle_media_key(
    const std::optional<std::string>& media_path, const std::optional<std::string>& pick_code) {
  // A pick code that is not blank wins over the path; a blank one counts as missing. The prefixes
  // keep a code and a path with the same text from sharing a cache folder.
  if (pick_code) {
    std::string_view code = support::trim(*pick_code);
    if (!code.empty()) return "cloud:" + std::string(code);
  }
  if (media_path) {
    std::string_view path = support::trim(*media_path);
    if (!path.empty()) return "local:" + std::string(path);
  }
  return support::fail(errors::kCacheMediaMissing.make());
}

fs::path ai_subtitle_cache_dir(std::string_view media_key) {
  // The folder name is the first 24 hex digits of the hash, 96 bits, so a key of any length and
  // with any characters, slashes included, gives one short valid name. The key cannot be read back
  // from it.
  return support::app_data_dir() / "subtitles" / "ai" /
         support::sha256_hex(media_key).substr(0, 24);
}

fs::path ai_subtitle_option_dir(std::string_view media_key, std::string_view engine,
                                std::string_view language, std::string_view subtitle_language,
                                std::string_view translator) {
  // Loading builds this name again for each combination instead of taking it apart, so a change of
  // the format or order here makes existing folders unreachable.
  std::string name = std::string(engine) + "-" + std::string(language) + "-" +
                     std::string(subtitle_language) + "-" + std::string(translator);
  return ai_subtitle_cache_dir(media_key) / name;
}

fs::path ai_subtitle_window_dir(const fs::path& option_dir, double window_seconds) {
  if (std::fabs(window_seconds - kDefaultWindowSeconds) < std::numeric_limits<double>::epsilon()) {
    return option_dir;
  }
  // Lengths are rounded to whole seconds, so 90.4 and 90 both use "90s". The trailing "s" is what
  // the loader looks for in a subfolder's name.
  std::uint64_t whole = to_unsigned_saturating(std::round(window_seconds));
  return option_dir / (std::to_string(whole) + "s");
}

std::string window_file_name(std::uint64_t start_ms) {
  return std::string(kWindowPrefix) + padded_start(start_ms) + std::string(kSrtSuffix);
}
std::string fallback_window_file_name(std::uint64_t start_ms) {
  return std::string(kFallbackPrefix) + padded_start(start_ms) + std::string(kSrtSuffix);
}
std::string original_window_file_name(std::uint64_t start_ms) {
  return std::string(kOriginalPrefix) + padded_start(start_ms) + std::string(kSrtSuffix);
}

std::optional<std::uint64_t> window_file_start(std::string_view name) {
  if (!is_window_file_name(name)) return std::nullopt;
  std::size_t prefix =
      name.starts_with(kFallbackPrefix) ? kFallbackPrefix.size() : kWindowPrefix.size();
  if (name.size() < prefix + kSrtSuffix.size()) return std::nullopt;
  std::string_view middle = name.substr(prefix, name.size() - prefix - kSrtSuffix.size());
  // Text after a further hyphen is ignored: "window-000000090000-x.srt" gives 90000. Without such
  // a hyphen find returns npos and the whole middle part is parsed, and a middle that is no number
  // gives nothing.
  return support::parse_decimal_u64(middle.substr(0, middle.find('-')));
}

// Joins the cues of the window files in time order, drops repeats, writes the result and returns
// the cues. A window file that cannot be read is skipped; only an unlistable folder or a failed
// write is an error. With no cues at all an empty file is still written.
support::CommandResult<std::vector<SrtCue>> merge_ai_subtitle_cache(const fs::path& window_dir,
                                                                    const fs::path& merged_path) {
  auto entries = list_folder(window_dir);
  if (!entries) return support::fail(errors::kCacheUnreadable.make());
  std::vector<SrtCue> cues;
  for (const fs::directory_entry& entry : *entries) {
    auto name = entry_name(entry);
    if (!name || !is_window_file_name(*name)) continue;
    auto text = read_subtitle_text(entry.path());
    if (!text) continue;
    for (SrtCue& cue : parse_srt_cues(*text)) cues.push_back(std::move(cue));
  }
  // Sorting by both times puts possible duplicates next to each other, as the loop below needs.
  // The sort is stable, so cues with equal times keep the order of their file names.
  std::stable_sort(cues.begin(), cues.end(), [](const SrtCue& a, const SrtCue& b) {
    if (a.start_ms != b.start_ms) return a.start_ms < b.start_ms;
    return a.end_ms < b.end_ms;
  });
  std::vector<SrtCue> merged;
  merged.reserve(cues.size());
  std::set<std::string_view> texts;  // of the current (start, end) run
  for (std::size_t i = 0; i < cues.size(); ++i) {
    if (i == 0 || cues[i].start_ms != cues[i - 1].start_ms ||
        cues[i].end_ms != cues[i - 1].end_ms) {
      texts.clear();
    }
    // Overlapping windows may hold the same cue twice; the second copy is dropped, while another
    // text at the same times is kept. The set holds views into cues, so the cue is copied to
    // merged: moving it would leave a view of text that is gone.
    if (texts.insert(cues[i].text).second) merged.push_back(cues[i]);
  }
  auto written =
      write_file_atomically(merged_path, format_srt_cues(merged), errors::kMergeWriteMessage);
  if (!written) return support::fail(std::move(written).error());
  return merged;
}

std::optional<double> earliest_fallback_window_start(const fs::path& window_dir) {
  auto entries = list_folder(window_dir);
  if (!entries) return std::nullopt;
  std::optional<std::uint64_t> earliest;
  for (const fs::directory_entry& entry : *entries) {
    auto name = entry_name(entry);
    if (!name || !is_fallback_file_name(*name)) continue;
    auto start = window_file_start(*name);
    // A fallback file whose name holds no number is passed over and does not count as a fallback
    // window.
    if (start && (!earliest || *start < *earliest)) earliest = start;
  }
  if (!earliest) return std::nullopt;
  return static_cast<double>(*earliest) / 1000.0;
}

std::vector<AiSubtitleCue> cues_for_page(const std::vector<SrtCue>& cues) {
  std::vector<AiSubtitleCue> out;
  out.reserve(cues.size());
  for (const SrtCue& cue : cues) {
    out.push_back({static_cast<double>(cue.start_ms) / 1000.0,
                   static_cast<double>(cue.end_ms) / 1000.0, cue.text});
  }
  return out;
}

const support::RecordTable<AiSubtitleCacheResult>& record_table(
    support::RecordTag<AiSubtitleCacheResult>) {
  using C = AiSubtitleCacheResult;
  using support::field;
  static const support::RecordTable<C> table(
      "AiSubtitleCacheResult", {
                                   field<&C::path>("path"),
                                   field<&C::engine>("engine"),
                                   field<&C::language>("language"),
                                   field<&C::subtitle_language>("subtitleLanguage"),
                                   field<&C::translator>("translator"),
                                   field<&C::window_seconds>("windowSeconds"),
                                   field<&C::window_start>("windowStart"),
                                   field<&C::window_end>("windowEnd"),
                                   field<&C::degraded>("degraded"),
                                   field<&C::fallback_start>("fallbackStart"),
                                   field<&C::message>("message"),
                                   field<&C::cues>("cues"),
                               });
  return table;
}

std::optional<double> window_size_folder_length(std::string_view name) {
  if (!support::is_valid_utf8(name) || !name.ends_with('s')) return std::nullopt;
  // "90s" gives 90, "30s" is raised to 60 and "5000s" lowered to 1200; "s" alone gives nothing.
  // The result only describes the window length: the folder is still reached by its listed path.
  auto value = parse_float(name.substr(0, name.size() - 1));
  if (!value) return std::nullopt;
  if (!std::isfinite(*value)) return kDefaultWindowSeconds;
  return std::clamp(*value, 60.0, 1200.0);
}

support::CommandResult<std::optional<AiSubtitleCacheResult>> load_ai_subtitle_cache(
    const std::optional<std::string>& media_path, const std::optional<std::string>& pick_code,
    std::optional<double> current_seconds) {
  auto key = ai_subtitle_media_key(media_path, pick_code);
  if (!key) return support::fail(std::move(key).error());
  fs::path media_dir = ai_subtitle_cache_dir(*key);
  std::error_code error;
  // A medium without a folder is no error but an empty result, and the search through the
  // combinations is saved.
  if (!fs::is_directory(media_dir, error) || error) return std::optional<AiSubtitleCacheResult>();

  std::optional<Candidate> best;
  for (std::string_view engine : kEngines) {
    for (std::string_view language : kLanguages) {
      for (std::string_view subtitle_language : kSubtitleLanguages) {
        for (std::string_view translator : kTranslators) {
          // The folder, length and time are placeholders; they are filled in when a folder becomes
          // the best one.
          Candidate options{{}, engine, language, subtitle_language, translator, 0, {}};
          fs::path option_dir =
              ai_subtitle_option_dir(*key, engine, language, subtitle_language, translator);
          // The option folder itself holds the windows of default length, so it is tried as a
          // candidate before its subfolders.
          update_newest_cache_candidate(best, option_dir, options, kDefaultWindowSeconds);
          auto entries = list_folder(option_dir);
          if (!entries) continue;
          for (const fs::directory_entry& entry : *entries) {
            std::error_code folder_error;
            if (!fs::is_directory(entry.path(), folder_error) || folder_error) continue;
            auto name = entry_name(entry);
            if (!name) continue;
            if (auto length = window_size_folder_length(*name)) {
              update_newest_cache_candidate(best, entry.path(), options, *length);
            }
          }
        }
      }
    }
  }
  if (!best) return std::optional<AiSubtitleCacheResult>();

  fs::path merged_path = best->folder / kMergedFileName;
  auto merged = merge_ai_subtitle_cache(best->folder, merged_path);
  if (!merged) return support::fail(std::move(merged).error());
  // The winner held a cue when it was examined, but its files may have changed since, so the merge
  // is tested again.
  if (merged->empty()) return std::optional<AiSubtitleCacheResult>();

  std::uint64_t current_ms = 0;
  // No time, NaN and negative times all mean the start of the medium. NaN is ruled out before
  // std::max, whose result with it would depend on argument order. 12.3456 s becomes 12,346 ms.
  if (current_seconds && !std::isnan(*current_seconds)) {
    current_ms = to_unsigned_saturating(std::round(std::max(*current_seconds, 0.0) * 1000));
  }
  std::uint64_t start_ms =
      select_window_start(best->folder, *merged, best->window_seconds, current_ms);

  AiSubtitleCacheResult result;
  result.path = support::to_valid_utf8(merged_path.string());
  result.engine = std::string(best->engine);
  result.language = std::string(best->language);
  result.subtitle_language = std::string(best->subtitle_language);
  result.translator = std::string(best->translator);
  result.window_seconds = best->window_seconds;
  result.window_start = static_cast<double>(start_ms) / 1000.0;
  result.window_end = result.window_start + result.window_seconds;
  result.fallback_start = earliest_fallback_window_start(best->folder);
  // One fallback file in the folder is enough to mark the whole result, even if the chosen window
  // is a translated one.
  result.degraded = result.fallback_start.has_value();
  result.message = result.degraded ? "已恢复上次字幕；部分片段当前为原文，可重新翻译"
                                   : "已恢复上次生成的 AI 字幕";
  result.cues = cues_for_page(*merged);
  return std::optional<AiSubtitleCacheResult>(std::move(result));
}

// Returns true when a folder was deleted and false when there was none. The cancellation comes
// before the media key is checked, so a call without a usable key still stops the job and then
// fails.
support::CommandResult<bool> clear_ai_subtitles(const std::optional<std::string>& request_id,
                                                const std::optional<std::string>& media_path,
                                                const std::optional<std::string>& pick_code,
                                                AiSubtitleJobTable& table, support::Clock& clock) {
  std::string_view id = request_id ? support::trim(*request_id) : std::string_view();
  if (!id.empty()) {
    table.cancel(id);
    // Up to 400 waits of 100 ms, about 40 seconds. The job has to be out of the table before the
    // deletion, because until then it may still write into the folder.
    for (int attempt = 0; attempt < 400; ++attempt) {
      auto running = table.is_running(id);
      if (!running || !*running) break;
      clock.sleep_for(std::chrono::milliseconds(100));
    }
    // Asked again because the loop also ends when time runs out or the table cannot be read; in
    // both cases nothing is deleted.
    auto running = table.is_running(id);
    if (!running || *running) return support::fail(errors::kClearBusy.make());
  }
  auto key = ai_subtitle_media_key(media_path, pick_code);
  if (!key) return support::fail(std::move(key).error());
  fs::path media_dir = ai_subtitle_cache_dir(*key);
  std::error_code error;
  // The status is that of the entry itself, so a symbolic link with a missing target still counts
  // as present. remove_all does not follow links either and deletes just the link.
  fs::file_status status = fs::symlink_status(media_dir, error);
  if (error || !fs::exists(status)) return false;
  fs::remove_all(media_dir, error);
  if (error) return support::fail(errors::kClearFailed.make());
  return true;
}

}  // namespace zoz::ai_subtitles
