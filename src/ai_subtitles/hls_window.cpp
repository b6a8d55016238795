/*
 * Cuts a time window out of a remote HLS media playlist and rebuilds it as files in a local
 * folder. build_ai_audio_window selects the segments that overlap the window, downloads each with
 * the key and initialization section it needs, and swaps every remote address for a local path. It
 * then writes a closed playlist over those files and returns its path with the seek position
 * inside it. All downloads go through fetch_ai_audio_segment, one after another. The first failure
 * ends the build, and files fetched before it stay in the folder.
 */
#include "ai_subtitles/hls_window.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <utility>

#include "cloudqel/cloud_sender.h"
#include "cloudqel/cloud_state.h"
#include "support/http_status.h"
#include "support/text.h"
#include "support/url.h"

namespace zoz::ai_subtitles {
namespace {

namespace fs = std::filesystem;
using cloudqel::CloudState;
using support::CommandError;
using support::new_flagged_command_error;

// Sums of offsets and sequence numbers below stop at this value instead of wrapping around to a
// small one.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

CommandError segment_network_error() {
  return new_flagged_command_error("cloud_network_error", "Qel 云端音频分片读取失败：网络请求失败",
                                   true);
}

CommandError write_failed() {
  return new_flagged_command_error("cloud_ai_segment_write_failed", "无法保存云端 AI 音频临时分片",
                                   true);
}

// The reference resolved against the playlist's address, when that gives an
// http or https address.
std::optional<std::string> resolve_http(std::string_view base, std::string_view reference) {
  auto resolved = support::resolve_url_reference(base, reference);
  if (!resolved || !support::is_http_url(*resolved)) return std::nullopt;
  return resolved;
}

std::string position_text(std::size_t position) {
  std::string digits = std::to_string(position);
  // Pads to six digits, so 42 becomes "000042". A longer number is kept whole, so different
  // positions give different file names.
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return digits;
}

// Accepts the characters HTTP permits in a header name: letters, digits and a fixed set of
// punctuation.
bool is_token_char(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Besides blanks around the colon, this removes the carriage return left when a block with CRLF
// line ends is split at line feeds.
std::string_view trim_header_blank(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' ||
                                   c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A downloaded key or initialization section, by its source form.
template <class T>
struct Localised {
  // The entry exactly as the remote playlist gave it, compared with later segments to decide
  // whether the downloaded file can be reused.
  T source;
  T local;
};

// How the local playlist names a file of its window: by its absolute path
// as it is. FFmpeg's file protocol takes a "file:" address literally,
// without undoing its percent-encoding, and resolves a relative name
// against the playlist's path read as an address (cut at a '#' or '?'), so
// a window in a folder whose path holds a blank, '#', '?', '%' or any
// non-ASCII letter could be read neither through a file URL nor by a name
// relative to the playlist.
// A path with a control byte (a line feed would end the playlist's line)
// has none.
std::optional<std::string> local_playlist_name(const fs::path& file) {
  const std::string& text = file.native();
  // Reading the bytes as unsigned keeps those of non-ASCII letters above the control range, so
  // such paths are accepted.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  }
  return text;
}

auto local_path_invalid() {
  return support::fail(
      new_flagged_command_error("cloud_ai_local_path_invalid", "云端 AI 音频临时文件路径无效", false));
}

}  // namespace

CommandError cancelled() {
  return new_flagged_command_error("ai_subtitle_cancelled", "AI 字幕生成已取消", false);
}

bool is_cancelled(const AiCancelFlag& cancel) {
  // A null flag means the work can't be cancelled, not that it has been.
  return cancel && cancel->load();
}

// Adds up the durations to place each segment in time and keeps those that overlap the window.
// With 10-second segments, start 15 and length 10, positions 1 and 2 are chosen and stream_start
// is 10. With durations that are not negative, the chosen positions form one unbroken run, which
// the sequence numbers of the local playlist depend on.
WindowSelection select_window_segments(const HlsMediaPlaylist& playlist, double start,
                                       double length) {
  WindowSelection selection;
  double t = 0;
  for (std::size_t i = 0; i < playlist.segments.size(); ++i) {
    double end = t + static_cast<double>(playlist.segments[i].duration);
    // Both comparisons are strict, so a segment that merely touches either edge of the window is
    // left out.
    if (start + length > t && end > start) {
      if (selection.positions.empty()) selection.stream_start = t;
      selection.positions.push_back(i);
    }
    t = end;
  }
  return selection;
}

std::vector<std::optional<std::uint64_t>> byte_range_offsets(const HlsMediaPlaylist& playlist) {
  std::vector<std::optional<std::uint64_t>> offsets(playlist.segments.size());
  for (std::size_t i = 0; i < playlist.segments.size(); ++i) {
    const HlsSegment& segment = playlist.segments[i];
    if (!segment.byte_range) continue;
    if (segment.byte_range->offset) {
      offsets[i] = segment.byte_range->offset;
    } else if (i > 0 && offsets[i - 1] && playlist.segments[i - 1].uri == segment.uri) {
      std::uint64_t previous = *offsets[i - 1];
      std::uint64_t length = playlist.segments[i - 1].byte_range->length;
      offsets[i] = previous > kMax - length ? kMax : previous + length;
    } else {
      // With no preceding range of the same URI to continue from, the range starts at the
      // beginning of the resource.
      offsets[i] = 0;
    }
  }
  return offsets;
}

std::pair<std::uint64_t, std::uint64_t> inclusive_range(std::uint64_t offset,
                                                        std::uint64_t length) {
  std::uint64_t sum = offset > kMax - length ? kMax : offset + length;
  // HTTP ranges include their last byte: offset 100 and length 50 give 100 to 149. A sum of 0
  // stays 0, as subtracting 1 would wrap to the largest value.
  return {offset, sum == 0 ? 0 : sum - 1};
}

// Adds the "Name: value" lines of a text block to the request. Lines without a colon or with
// characters not permitted are skipped and the rest still apply. A request that already carries a
// build error is returned unchanged.
support::HttpRequest apply_header_block(support::HttpRequest request, std::string_view block) {
  if (request.build_error) return request;
  while (!block.empty()) {
    std::size_t newline = block.find('\n');
    std::string_view piece = block.substr(0, newline);
    block = newline == std::string_view::npos ? std::string_view() : block.substr(newline + 1);
    // Only the first colon separates, so a value may contain colons of its own.
    std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = trim_header_blank(piece.substr(0, colon));
    std::string_view value = trim_header_blank(piece.substr(colon + 1));
    bool valid = !name.empty();
    for (unsigned char c : name) valid = valid && is_token_char(c);
    for (unsigned char c : value) valid = valid && !((c < 0x20 && c != '\t') || c == 0x7F);
    if (!valid) continue;
    std::string owned(name);
    if (!support::ascii_iequals(owned, "User-Agent") && !support::ascii_iequals(owned, "Referer")) {
      // The name is recorded before the call below moves it away.
      request.origin_bound_headers.push_back(owned);
    }
    request.with_header(std::move(owned), std::string(value));
  }
  return request;
}

// Takes a lowercase extension from the last path component, or the fallback if there is no usable
// one: a path ending in "seg.M4S" gives "m4s".
std::string media_file_extension(std::string_view url, std::string_view fallback) {
  auto parsed = support::parse_url(url);
  if (!parsed) return std::string(fallback);
  std::string_view path = parsed->path;
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  std::size_t separator = path.find_last_of("/\\");
  std::string_view last = separator == std::string_view::npos ? path : path.substr(separator + 1);
  if (last.empty() || last == "..") return std::string(fallback);
  std::size_t dot = last.rfind('.');
  // A dot in first place marks a hidden file name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return std::string(fallback);
  std::string_view extension = last.substr(dot + 1);
  // The result becomes part of a local file name, so it is kept to at most 8 ASCII letters or
  // digits, which rules out separators and dots.
  if (extension.empty() || extension.size() > 8) return std::string(fallback);
  for (char c : extension) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return std::string(fallback);
  }
  return support::ascii_lowercase(extension);
}

// Builds a file URL from an absolute path by percent-encoding each component: "/tmp/a b" gets the
// path part "/tmp/a%20b". A relative path or a component that is not UTF-8 is an error.
support::CommandResult<std::string> local_file_url(const fs::path& path) {
  auto invalid = [] { return local_path_invalid(); };
  const std::string& text = path.native();
  if (!path.is_absolute() || text.empty() || text.front() != '/') return invalid();
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  std::string_view rest(text);
  rest.remove_prefix(1);
  // Each component after the root, empty ones (a doubled "/") left out.
  bool any = false;
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view component = rest.substr(0, slash);
    if (!component.empty()) {
      if (!support::is_valid_utf8(component)) return invalid();
      out += '/';
      for (unsigned char c : component) {
        // The percent sign is in the set too, so a "%20" that is literally in a file name is not
        // mistaken for a blank when decoded.
        bool encode = c < 0x20 || c >= 0x7F || std::string_view(" \"#<>?`{}/%\\").find(
                                                    static_cast<char>(c)) != std::string_view::npos;
        if (encode) {
          out += '%';
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
      }
      any = true;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // The root directory has no components, so its single slash is added here.
  if (!any) out += '/';
  return out;
}

// Streams one resource into a file, and succeeds only if the status is 2xx, the body arrived whole
// and is not empty, and every byte was written. The range, when given, is inclusive at both ends.
support::CommandResult<void> fetch_ai_audio_segment(
    CloudState& state, std::string_view url, std::string_view headers,
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range, const fs::path& file) {
  support::HttpRequest request =
      apply_header_block(support::HttpRequest::get(std::string(url)).with_timeout(
                             std::chrono::seconds(30)),
                         headers);
  if (range) {
    request.with_header("Range", "bytes=" + std::to_string(range->first) + "-" +
                                     std::to_string(range->second));
  }
  request.max_body_bytes = kMaxSegmentBytes;

  std::uint16_t status = 0;
  std::ofstream out;
  std::uint64_t written = 0;
  bool write_error = false;
  auto head = [&](const support::HttpResponse& answer) {
    status = answer.status;
    // Should another response head arrive, closing the file makes the next piece reopen it
    // truncated, so bodies of two answers don't mix.
    if (out.is_open()) out.close();
    written = 0;
    return true;
  };
  auto sink = [&](std::string_view piece) {
    // The body of an error answer is read but not stored; returning true lets the transfer go on
    // so that the status can be reported.
    if (status < 200 || status > 299 || piece.empty()) return true;
    // The file is created only when the first bytes arrive, so a failed or empty answer leaves no
    // new file behind.
    if (!out.is_open()) {
      out.open(file, std::ios::binary | std::ios::trunc);
      if (!out) {
        write_error = true;
        return false;
      }
    }
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (!out) {
      write_error = true;
      return false;
    }
    written += piece.size();
    return true;
  };
  auto answer = send_cloud_data_request_streaming(state, std::move(request), head, sink);
  // Must be read before close(), after which is_open() no longer tells whether there is a file to
  // remove.
  bool opened = out.is_open();
  if (opened) out.close();
  std::error_code ignored;
  // Tested first because the sink stops the transfer on a write error, and that must not be
  // reported as a network failure.
  if (write_error) {
    fs::remove(file, ignored);
    return write_failed();
  }
  if (!answer) {
    if (opened) fs::remove(file, ignored);
    return segment_network_error();
  }
  if (answer->status < 200 || answer->status > 299) {
    return new_flagged_command_error(
        "cloud_ai_segment_unavailable",
        "Qel 云端音频分片请求返回 HTTP " + support::http_status_text(answer->status), true);
  }
  // The head arrived but the body did not complete, so the partial file is removed.
  if (answer->body_error) {
    if (opened) fs::remove(file, ignored);
    return segment_network_error();
  }
  if (written == 0) {
    return new_flagged_command_error("cloud_ai_segment_empty", "Qel 返回了空的云端音频分片", true);
  }
  // Data still buffered is flushed by close(), so a full disk may show up only now, after every
  // write seemed to succeed.
  if (out.fail()) {
    fs::remove(file, ignored);
    return write_failed();
  }
  return {};
}

// The playlist is taken by value because the loop moves segments out of it. Cancellation is
// checked before and after each segment's own download, not between that and its key or map.
support::CommandResult<AiAudioWindow> build_ai_audio_window(
    CloudState& state, HlsMediaPlaylist playlist, std::string_view playlist_url,
    std::string_view headers, const fs::path& folder, const AiCancelFlag& cancel,
    double start, double length) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder)) {
    return support::fail(
        new_flagged_command_error("cloud_ai_cache_failed", "无法创建云端 AI 音频临时目录", true));
  }
  WindowSelection selection = select_window_segments(playlist, start, length);
  // A window spanning more than the permitted number of segments gives the same error as one
  // outside the stream.
  if (selection.positions.empty() || selection.positions.size() > kMaxWindowSegments) {
    return support::fail(new_flagged_command_error("cloud_ai_window_unavailable",
                                                   "Qel 转码流不包含当前五分钟时间范围", true));
  }
  std::size_t first = selection.positions.front();
  // Discontinuities before the window are counted so the local discontinuity sequence can start
  // where the remote one would be. The first chosen segment keeps its own flag and is not counted.
  std::uint64_t skipped_discontinuities = 0;
  for (std::size_t i = 0; i < first; ++i) {
    if (playlist.segments[i].discontinuity) ++skipped_discontinuities;
  }
  // Computed over the whole playlist before the loop empties any segment: a range without an
  // offset depends on the segments before it, even those ahead of the window.
  std::vector<std::optional<std::uint64_t>> offsets = byte_range_offsets(playlist);

  // Only the latest key and map are remembered. Neighbouring segments that share one reuse its
  // file, while a key that returns after a different one is fetched again under a new name.
  std::optional<Localised<HlsKey>> last_key;
  std::optional<Localised<HlsMap>> last_map;
  std::vector<HlsSegment> local;
  local.reserve(selection.positions.size());
  for (std::size_t position : selection.positions) {
    HlsSegment segment = std::move(playlist.segments[position]);
    if (is_cancelled(cancel)) return support::fail(cancelled());
    auto url = resolve_http(playlist_url, segment.uri);
    if (!url) {
      return support::fail(new_flagged_command_error("cloud_ai_segment_invalid",
                                                     "Qel 返回了无效的音频分片地址", true));
    }
    fs::path file = folder / ("segment-" + position_text(position) + "." +
                              media_file_extension(*url, "ts"));
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
    // An offset exists for every segment with a byte range, so the dereference is covered by the
    // same test.
    if (segment.byte_range) range = inclusive_range(*offsets[position], segment.byte_range->length);
    auto fetched = fetch_ai_audio_segment(state, *url, headers, range, file);
    if (!fetched) return support::fail(std::move(fetched).error());
    if (is_cancelled(cancel)) return support::fail(cancelled());
    auto name = local_playlist_name(file);
    if (!name) return local_path_invalid();
    segment.uri = std::move(*name);
    // The local file stands for the requested range alone, so the local playlist must not apply
    // the range a second time.
    segment.byte_range.reset();

    if (segment.key && segment.key->uri) {
      if (last_key && last_key->source == *segment.key) {
        segment.key = last_key->local;
      } else {
        auto key_url = resolve_http(playlist_url, *segment.key->uri);
        if (!key_url) {
          return support::fail(new_flagged_command_error(
              "cloud_ai_key_invalid", "Qel 返回了无效的 HLS 解密密钥地址", true));
        }
        fs::path key_file = folder / ("key-" + position_text(position) + ".bin");
        auto key_fetched = fetch_ai_audio_segment(state, *key_url, headers, std::nullopt, key_file);
        if (!key_fetched) return support::fail(std::move(key_fetched).error());
        // Method, initialization vector and key format are carried over unchanged; only the
        // address is replaced.
        HlsKey localised = *segment.key;
        localised.uri = local_playlist_name(key_file);
        if (!localised.uri) return local_path_invalid();
        // Stored before the next line moves the localised copy into the segment. The source must
        // also be copied before the segment's key is overwritten.
        last_key = Localised<HlsKey>{*segment.key, localised};
        segment.key = std::move(localised);
      }
    }
    if (segment.map) {
      if (last_map && last_map->source == *segment.map) {
        segment.map = last_map->local;
      } else {
        auto map_url = resolve_http(playlist_url, segment.map->uri);
        if (!map_url) {
          return support::fail(new_flagged_command_error(
              "cloud_ai_map_invalid", "Qel 返回了无效的 HLS 初始化分片地址", true));
        }
        fs::path map_file = folder / ("init-" + position_text(position) + ".mp4");
        std::optional<std::pair<std::uint64_t, std::uint64_t>> map_range;
        if (segment.map->byte_range) {
          // Unlike a segment's range, a map's range without an offset does not continue an earlier
          // one and starts at 0.
          map_range = inclusive_range(segment.map->byte_range->offset.value_or(0),
                                      segment.map->byte_range->length);
        }
        auto map_fetched = fetch_ai_audio_segment(state, *map_url, headers, map_range, map_file);
        if (!map_fetched) return support::fail(std::move(map_fetched).error());
        auto map_name = local_playlist_name(map_file);
        if (!map_name) return local_path_invalid();
        // The range is left empty for the same reason as with segments: the file already holds
        // just that part.
        HlsMap localised{std::move(*map_name), std::nullopt};
        last_map = Localised<HlsMap>{*segment.map, localised};
        segment.map = std::move(localised);
      }
    }
    local.push_back(std::move(segment));
  }

  HlsMediaPlaylist window;
  window.version = playlist.version;
  window.target_duration = playlist.target_duration;
  window.playlist_type = playlist.playlist_type;
  window.i_frames_only = playlist.i_frames_only;
  window.independent_segments = playlist.independent_segments;
  // Advancing by the skipped segments keeps each one's original number. HLS uses that number as
  // the initialization vector when a key gives none, so restarting at 0 would break decryption of
  // such segments. A playlist starting at 100 with first at 3 gives 103.
  window.media_sequence = playlist.media_sequence > kMax - first ? kMax
                                                                  : playlist.media_sequence + first;
  window.discontinuity_sequence =
      playlist.discontinuity_sequence > kMax - skipped_discontinuities
          ? kMax
          : playlist.discontinuity_sequence + skipped_discontinuities;
  // Marks the window as complete, so whatever reads it does not wait for further segments.
  window.end_list = true;
  window.segments = std::move(local);
  auto text = write_hls_media_playlist(window);
  if (!text) {
    return support::fail(new_flagged_command_error("cloud_ai_playlist_write_failed",
                                                   "无法生成云端 AI 音频临时清单", true));
  }
  fs::path playlist_path = folder / kWindowPlaylistName;
  {
    std::ofstream out(playlist_path, std::ios::binary | std::ios::trunc);
    out << *text;
    // Closed before the check so that a failed flush is caught as well.
    out.close();
    if (!out) {
      return support::fail(new_flagged_command_error("cloud_ai_playlist_write_failed",
                                                     "无法保存云端 AI 音频临时清单", true));
    }
  }
  // The window begins at a segment boundary, usually before the requested start: start 15 with
  // stream_start 10 gives a seek of 5. The clamp to 0 covers a negative start.
  double seek = start - selection.stream_start;
  return AiAudioWindow{playlist_path, seek > 0 ? seek : 0};
}

}  // namespace zoz::ai_subtitles
