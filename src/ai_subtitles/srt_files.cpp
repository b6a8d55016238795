/*
 * Turns subtitle cues into SRT text and back, and stores and loads such files. Reading splits the
 * text into blocks, finds the timing line of each and hands its two times to the timestamp parser;
 * a block that fails at any step is dropped and the others still count. Writing numbers the cues
 * afresh, so indexes found in a file are not kept. The file functions deal in plain text: the
 * caller formats before storing and parses after reading.
 */
#include "ai_subtitles/srt_files.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <system_error>

#include "support/json_store.h"
#include "support/text.h"

namespace zoz::ai_subtitles {
namespace {

constexpr std::string_view kArrow = " --> ";
constexpr std::uint64_t kMaxTimeMs = std::numeric_limits<std::uint64_t>::max();

// Gives total + value * factor, or 2^64 - 1 when that does not fit. The test divides because the
// product itself could wrap. A total that has reached the top stays there through later calls.
std::uint64_t saturating_mul_add(std::uint64_t total, std::uint64_t value, std::uint64_t factor) {
  if (factor != 0 && value > (kMaxTimeMs - total) / factor) return kMaxTimeMs;
  return total + value * factor;
}

// The first run of non-white-space scalars, or nothing when there is none.
std::optional<std::string_view> first_word(std::string_view text) {
  std::size_t pos = 0, start = std::string_view::npos;
  while (pos < text.size()) {
    std::size_t at = pos;
    bool white = support::is_white_space(support::next_code_point(text, pos));
    if (!white && start == std::string_view::npos) start = at;
    if (white && start != std::string_view::npos) return text.substr(start, at - start);
  }
  if (start == std::string_view::npos) return std::nullopt;
  return text.substr(start);
}

// Nanoseconds since the epoch, strictly increasing within the process, so
// two writes never share a sibling name.
std::uint64_t unique_nanoseconds() {
  static std::atomic<std::uint64_t> last{0};
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto count = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  std::uint64_t wanted = count > 0 ? static_cast<std::uint64_t>(count) : 0;
  std::uint64_t previous = last.load();
  for (;;) {
    // When the clock stands still or steps back, the last number plus one is used: wanted 500
    // after 700 gives 701. A failed exchange reloads previous, so the next round builds on the
    // number another thread has just taken.
    std::uint64_t next = wanted > previous ? wanted : previous + 1;
    if (last.compare_exchange_weak(previous, next)) return next;
  }
}

}  // namespace

std::string format_srt_time(std::uint64_t ms) {
  // The largest input has 13 hour digits, 23 characters in all, so the buffer is never cut. For
  // example, 3,723,004 ms gives 01:02:03,004.
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%02llu:%02llu:%02llu,%03llu",
                static_cast<unsigned long long>(ms / 3'600'000),
                static_cast<unsigned long long>(ms / 60'000 % 60),
                static_cast<unsigned long long>(ms / 1000 % 60),
                static_cast<unsigned long long>(ms % 1000));
  return buffer;
}

std::string format_srt_cues(const std::vector<SrtCue>& cues) {
  std::string out;
  std::size_t index = 0;
  for (const SrtCue& cue : cues) {
    out += std::to_string(++index);
    out += '\n';
    out += format_srt_time(cue.start_ms);
    out += kArrow;
    out += format_srt_time(cue.end_ms);
    out += '\n';
    out += cue.text;
    out += "\n\n";
  }
  return out;
}

std::optional<std::uint64_t> parse_subtitle_timestamp(std::string_view text) {
  std::string time(support::trim(text));
  // Both separators become a comma, so one search finds the fraction. A second separator of either
  // kind is then refused below.
  for (char& c : time) {
    if (c == '.') c = ',';
  }
  std::size_t comma = time.find(',');
  if (comma == std::string::npos) return std::nullopt;
  std::string_view clock = std::string_view(time).substr(0, comma);
  std::string fraction = time.substr(comma + 1);
  if (fraction.find(',') != std::string::npos) return std::nullopt;

  std::uint64_t parts[3];
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    // After the last piece, start is one past the end, so a clock with too few parts stops here:
    // for "01:02" the third round finds 6 > 5. An empty piece is still passed to the number
    // parser.
    if (start > clock.size()) return std::nullopt;
    std::size_t colon = clock.find(':', start);
    std::string_view piece = clock.substr(
        start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    auto value = support::parse_decimal_u64(piece);
    if (!value) return std::nullopt;
    parts[i] = *value;
    start = colon == std::string_view::npos ? clock.size() + 1 : colon + 1;
  }
  // The digits are a decimal fraction, so zeros are added on the right: "5" means 500 ms, not 5.
  // "00:01:02.5" thus gives 60,000 + 2,000 + 500 = 62,500.
  if (fraction.size() < 3) fraction.append(3 - fraction.size(), '0');
  auto millis = support::parse_decimal_u64(std::string_view(fraction).substr(0, 3));
  if (!millis) return std::nullopt;

  std::uint64_t total = saturating_mul_add(0, parts[0], 3'600'000);
  total = saturating_mul_add(total, parts[1], 60'000);
  total = saturating_mul_add(total, parts[2], 1000);
  return saturating_mul_add(total, *millis, 1);
}

std::optional<SrtCue> parse_srt_block(std::string_view block) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= block.size() && !block.empty()) {
    std::size_t end = block.find('\n', start);
    std::string_view line =
        block.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::size_t timing = 0;
  while (timing < lines.size() && lines[timing].find(kArrow) == std::string_view::npos) ++timing;
  if (timing == lines.size()) return std::nullopt;

  std::string text;
  for (std::size_t i = timing + 1; i < lines.size(); ++i) {
    if (i > timing + 1) text += '\n';
    text += support::trim_end(lines[i]);
  }
  std::string_view trimmed = support::trim(text);
  if (trimmed.empty()) return std::nullopt;

  std::string_view line = lines[timing];
  std::size_t arrow = line.find(kArrow);
  std::string_view left = line.substr(0, arrow);
  std::string_view right = line.substr(arrow + kArrow.size());
  auto start_ms = parse_subtitle_timestamp(left);
  // WebVTT may put cue settings after the end time, as in "00:00:02.000 align:start", so only the
  // first word is parsed. A blank right side is passed on as it is.
  auto end_ms = parse_subtitle_timestamp(first_word(right).value_or(right));
  if (!start_ms || !end_ms) return std::nullopt;
  return SrtCue{std::string(trimmed), *start_ms, *end_ms};
}

std::vector<SrtCue> parse_srt_cues(std::string_view input) {
  std::string text;
  text.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Without this step a "\r\n\r\n" gap would hold no "\n\n" and neighbouring blocks would run
    // together. A carriage return without a line feed after it is kept.
    if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
    text += input[i];
  }
  std::vector<SrtCue> cues;
  std::string_view rest(text);
  for (;;) {
    std::size_t split = rest.find("\n\n");
    // With three line feeds in a row the next block begins with an empty line, which the search
    // for the timing line skips. The last block needs no blank line after it, since a split of
    // npos takes all that is left.
    if (auto cue = parse_srt_block(rest.substr(0, split))) cues.push_back(std::move(*cue));
    if (split == std::string_view::npos) break;
    rest.remove_prefix(split + 2);
  }
  return cues;
}

support::CommandResult<void> write_file_atomically(const std::filesystem::path& target,
                                                   std::string_view bytes,
                                                   std::string_view failure_message) {
  std::filesystem::path temp = target;
  // The new extension takes the place of ".srt", so "window-1.srt" is written as
  // "window-1.srt.tmp-...". The sibling is in the target's folder, and as its name does not end in
  // ".srt", a cache scan running meanwhile passes over it.
  temp.replace_extension("srt.tmp-" + std::to_string(::getpid()) + "-" +
                         std::to_string(unique_nanoseconds()));
  // A failed write removes the sibling it made, and only that.
  if (!support::write_file_through_temp(target, bytes, temp)) {
    return support::new_flagged_command_error("ai_subtitle_cache_failed", failure_message, false);
  }
  return {};
}

std::optional<std::string> read_subtitle_text(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error) || error) return std::nullopt;
  std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > kMaxSubtitleFileBytes) return std::nullopt;
  auto bytes = support::read_file_if_exists(path);
  if (!bytes || !bytes->has_value()) return std::nullopt;
  std::string text = std::move(**bytes);
  // The size is tested again because the file may have grown between the first check and the read.
  if (text.size() > kMaxSubtitleFileBytes || !support::is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace zoz::ai_subtitles
