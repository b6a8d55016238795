/*
 * Describes a window folder's media in text, then removes that media on request.
 * format_ai_audio_segment_list walks the folder for a one-line summary and deletes nothing.
 * write_hls_window_diagnostic_files reads the playlist and the first segment, passes them to
 * hls_diagnostic_text, writes the results and only then deletes, so its order of steps matters. A
 * file that cannot be opened or measured shows up as a zero, an empty text or a missing entry, not
 * as an error.
 */
#include "ai_subtitles/window_diagnostics.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <vector>

#include "ai_subtitles/temp_area.h"
#include "support/text.h"

namespace zoz::ai_subtitles {
namespace {

namespace fs = std::filesystem;

// The length of an MPEG transport stream packet. With the probe limit below, at most 4096 * 188 =
// 770048 bytes of a segment are read.
constexpr std::size_t kPacket = 188;
constexpr std::size_t kProbePackets = 4096;

// The buffer is allocated at the full limit before reading, so callers must keep limit bounded.
std::string read_prefix(const fs::path& path, std::size_t limit, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  std::string bytes;
  if (!ok) return bytes;
  bytes.resize(limit);
  in.read(bytes.data(), static_cast<std::streamsize>(limit));
  // A file shorter than limit sets only the end and fail bits, which is a success here; gcount
  // then gives the real length.
  if (in.bad()) {
    ok = false;
    return {};
  }
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// Counts matches that do not overlap. The needle must not be empty, or the search would stay at
// one position for ever.
std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t pos = text.find(needle); pos != std::string_view::npos;
       pos = text.find(needle, pos + needle.size())) {
    ++count;
  }
  return count;
}

// The lines are views into text, which must outlive them. "a\r\nb\n" gives "a", "b" and an empty
// last line; an empty text gives one empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t newline = text.find('\n', start);
    std::string_view line = text.substr(start, newline == std::string_view::npos
                                                   ? std::string_view::npos
                                                   : newline - start);
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
  return lines;
}

// Returns the whole line, tag included, so the report reads like
// media_sequence=#EXT-X-MEDIA-SEQUENCE:7.
std::string first_line_with(std::string_view text, std::string_view prefix) {
  for (std::string_view line : split_lines(text)) {
    if (line.starts_with(prefix)) return std::string(line);
  }
  return "absent";
}

// The set removes duplicates and sorts, so the result does not depend on the order in which the
// folder is listed.
std::string joined(const std::set<std::string>& items) {
  if (items.empty()) return "unknown";
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ",";
    out += item;
  }
  return out;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

struct SegmentFile {
  fs::path path;
  std::string name;
};

// The folder's "segment-" entries with UTF-8 names, by name.
std::vector<SegmentFile> segment_files(const fs::path& folder) {
  std::vector<SegmentFile> out;
  std::error_code error;
  // With the error_code forms, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with("segment-") || !support::is_valid_utf8(name)) continue;
    out.push_back({it->path(), std::move(name)});
  }
  // Directory order is unspecified, and the caller takes the front entry as the first segment.
  // Names compare as text, so "segment-10" comes before "segment-2".
  std::sort(out.begin(), out.end(),
            [](const SegmentFile& a, const SegmentFile& b) { return a.name < b.name; });
  return out;
}

void write_whole(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// Leading blanks are skipped for the HTML and JSON tests only; the binary signatures are checked
// at fixed offsets of the untouched head.
std::string_view segment_payload_kind(std::string_view head) {
  std::string_view text = head;
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  std::string lowered = support::ascii_lowercase(support::to_valid_utf8(text));
  if (lowered.starts_with("<!doctype html") || lowered.starts_with("<html")) return "html";
  if (lowered.starts_with("{") || lowered.starts_with("[")) return "json";
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
  if (!head.empty() && byte(0) == 0x47) return "mpegts";
  if (head.size() >= 8) {
    // An ISO media file opens with a four-byte box size, then the four-letter box type.
    std::string_view box = head.substr(4, 4);
    if (box == "ftyp" || box == "styp" || box == "moov" || box == "moof") return "isobmff";
  }
  if (head.size() >= 3 && head.starts_with("ID3")) return "id3";
  // An ADTS frame starts with twelve set bits: all of the first byte and the upper half of the
  // second, as in FF F1.
  if (head.size() >= 2 && byte(0) == 0xFF && byte(1) >= 0xF0) return "adts";
  return "unknown";
}

std::string format_ai_audio_segment_list(const fs::path& window_folder, const fs::path& playlist,
                                         double seek_seconds) {
  std::uint64_t count = 0, total = 0, smallest = 0, largest = 0;
  std::set<std::string> extensions, payloads;
  std::error_code error;
  for (fs::directory_iterator it(window_folder, error), end; !error && it != end;
       it.increment(error)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with("segment-")) continue;
    std::error_code size_error;
    std::uint64_t size = fs::file_size(it->path(), size_error);
    // A segment whose size cannot be read is still counted, as zero bytes, and so pulls min_bytes
    // down to 0.
    if (size_error) size = 0;
    // The first segment seeds both extremes; otherwise the initial 0 would remain the minimum.
    smallest = count == 0 ? size : std::min(smallest, size);
    largest = count == 0 ? size : std::max(largest, size);
    ++count;
    total = saturating_add(total, size);
    std::string extension = it->path().extension().string();
    if (extension.size() > 1) extensions.insert(support::ascii_lowercase(extension.substr(1)));
    bool ok = false;
    std::string head = read_prefix(it->path(), 64, ok);
    // An unreadable file adds no kind, while an empty one reads well and adds "unknown".
    if (ok) payloads.insert(std::string(segment_payload_kind(head)));
  }
  std::error_code playlist_error;
  std::uint64_t playlist_bytes = fs::file_size(playlist, playlist_error);
  if (playlist_error) playlist_bytes = 0;
  char seek[64];
  std::snprintf(seek, sizeof seek, "%.3f", seek_seconds);
  return "segments=" + std::to_string(count) + "; total_bytes=" + std::to_string(total) +
         "; min_bytes=" + std::to_string(smallest) + "; max_bytes=" + std::to_string(largest) +
         "; extensions=" + joined(extensions) + "; payloads=" + joined(payloads) +
         "; playlist_bytes=" + std::to_string(playlist_bytes) + "; seek=" + seek + "s";
}

std::string redact_playlist_line(std::string_view line) {
  if (line.empty() || line.front() == '#' || support::trim(line).empty()) return std::string(line);
  std::size_t separator = line.find_last_of("/\\");
  std::string_view last = separator == std::string_view::npos ? line : line.substr(separator + 1);
  if (last.empty() || last == ".." || last == "." || !support::is_valid_utf8(last) ||
      (last.size() == 2 && last[1] == ':')) {
    return "<invalid-local-resource>";
  }
  return std::string(last);
}

std::string hls_diagnostic_text(std::string_view playlist, std::string_view first_segment,
                                std::uint64_t first_segment_size) {
  std::size_t segments = 0;
  for (std::string_view line : split_lines(playlist)) {
    if (!line.starts_with("#") && !support::trim(line).empty()) ++segments;
  }
  std::uint64_t size = first_segment_size;
  // Only whole packets are probed, which keeps the header reads below in bounds: 1000 bytes give 5
  // packets, and the last 60 bytes are left out.
  std::size_t probe = std::min<std::size_t>(first_segment.size() / kPacket, kProbePackets);
  std::size_t synchronized = 0, pat = 0, scrambled = 0;
  for (std::size_t i = 0; i < probe; ++i) {
    auto packet = reinterpret_cast<const unsigned char*>(first_segment.data() + i * kPacket);
    if (packet[0] == 0x47) {
      ++synchronized;
      // The packet identifier is 13 bits, the low five of byte 1 and all of byte 2; identifier 0
      // carries the program association table.
      if ((packet[1] & 0x1F) == 0 && packet[2] == 0) ++pat;
    }
    // The top two bits of byte 3 are the scrambling control: 0x10 is clear, 0xD0 is scrambled.
    // This is tested even without a sync byte, so the count can exceed synchronized_packets.
    if (packet[3] > 0x3F) ++scrambled;
  }
  auto line = [](std::string_view key, const std::string& value) {
    return std::string(key) + "=" + value + "\n";
  };
  // The byte count and its remainder use the size passed in, not the length of the probed bytes. A
  // remainder of 0 means whole packets; 1000 bytes leave 60.
  return line("playlist_bytes", std::to_string(playlist.size())) +
         line("segments", std::to_string(segments)) +
         line("byterange_tags", std::to_string(count_occurrences(playlist, "#EXT-X-BYTERANGE"))) +
         line("key_tags", std::to_string(count_occurrences(playlist, "#EXT-X-KEY"))) +
         line("map_tags", std::to_string(count_occurrences(playlist, "#EXT-X-MAP"))) +
         line("discontinuity_tags",
              std::to_string(count_occurrences(playlist, "#EXT-X-DISCONTINUITY"))) +
         line("media_sequence", first_line_with(playlist, "#EXT-X-MEDIA-SEQUENCE:")) +
         line("discontinuity_sequence", first_line_with(playlist, "#EXT-X-DISCONTINUITY-SEQUENCE:")) +
         line("first_segment_bytes", std::to_string(size)) +
         line("first_segment_mod_188", std::to_string(size % kPacket)) +
         line("probe_packets", std::to_string(probe)) +
         line("synchronized_packets", std::to_string(synchronized)) +
         line("pat_packets", std::to_string(pat)) +
         line("scrambled_packets", std::to_string(scrambled));
}

void write_hls_window_diagnostic_files(const fs::path& window_folder, const fs::path& playlist) {
  // The playlist is this program's own and small; one of absurd size is
  // not read.
  std::error_code playlist_error;
  std::uint64_t playlist_size = fs::file_size(playlist, playlist_error);
  bool ok = false;
  std::string text;
  // The limit is 64 MiB, and it also bounds the buffer read_prefix allocates.
  if (!playlist_error && playlist_size <= (64u << 20)) {
    text = read_prefix(playlist, static_cast<std::size_t>(playlist_size), ok);
  }
  // An unusable playlist is treated as empty: the files are still written, with playlist_bytes=0,
  // and the media is still deleted.
  if (!ok || !support::is_valid_utf8(text)) text.clear();
  std::string copy;
  std::vector<std::string_view> lines = split_lines(text);
  // A line feed ends the last line rather than starting another.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) copy += "\n";
    copy += redact_playlist_line(lines[i]);
  }
  // The statistics need at most the probed packets of the first segment,
  // and its size; the segment is not read whole.
  std::string segment;
  std::uint64_t size = 0;
  std::vector<SegmentFile> segments = segment_files(window_folder);
  if (!segments.empty()) {
    bool read = false;
    segment = read_prefix(segments.front().path, kPacket * kProbePackets, read);
    std::error_code size_error;
    size = fs::file_size(segments.front().path, size_error);
    // Bytes and size are kept or dropped together, so the report never pairs a size with a head
    // that could not be read.
    if (!read || size_error) {
      segment.clear();
      size = 0;
    }
  }
  write_whole(window_folder / "diagnostic-window.m3u8", copy);
  write_whole(window_folder / "first-segment-head.bin",
              std::string_view(segment).substr(0, kSegmentHeadBytes));
  write_whole(window_folder / kDiagnosticFileName, hls_diagnostic_text(text, segment, size));
  std::error_code error;
  // Paths are collected first and removed afterwards, because whether a directory iterator notices
  // changes made during the walk is unspecified.
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(window_folder, error), end; !error && it != end;
       it.increment(error)) {
    std::string name = it->path().filename().string();
    if (!support::is_valid_utf8(name)) continue;
    // The three diagnostic files match none of these names and so survive; a new output name must
    // avoid these prefixes too.
    if (name == "window.m3u8" || name.starts_with("segment-") || name.starts_with("key-") ||
        name.starts_with("init-")) {
      doomed.push_back(it->path());
    }
  }
  for (const fs::path& path : doomed) {
    // A failed removal is ignored so that the remaining entries are still tried.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
}

}  // namespace zoz::ai_subtitles
