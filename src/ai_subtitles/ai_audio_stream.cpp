/*
 * Obtains the audio of one time window of a cloud video without reading the original file. A pick
 * code is turned into a list of transcoded sources, the smallest is chosen, and its HLS master
 * playlists are followed down to a media playlist. That playlist, the start and the length go to
 * build_ai_audio_window, whose local playlist and seek offset are then passed on to the ffmpeg
 * step. Failures travel back as CommandError values, and the cancel flag is checked between the
 * long steps.
 */
#include "ai_subtitles/ai_audio_stream.h"

#include <chrono>
#include <limits>
#include <string>
#include <utility>

#include "ai_subtitles/hls_window.h"
#include "ai_subtitles/tool_invocations.h"
#include "ai_subtitles/window_diagnostics.h"
#include "cloudqel/cloud_sender.h"
#include "cloudqel/cloud_state.h"
#include "cloudqel/media_address.h"
#include "cloudqel/token_refresh.h"
#include "support/http_status.h"
#include "support/text.h"
#include "support/url.h"

namespace zoz::ai_subtitles {
namespace {

namespace fs = std::filesystem;
using cloudqel::CloudState;
using cloudqel::CloudVideoSource;
using cloudqel::CloudVideoSources;
using support::CommandError;
using support::fail;
using support::new_flagged_command_error;

// Counts the first try too, so a manifest is requested at most three times.
constexpr int kManifestAttempts = 3;
// Limits playlist levels, not retries: each level has its own kManifestAttempts.
constexpr int kMaxPlaylistFetches = 3;

CommandError stream_address_invalid() {
  return new_flagged_command_error("cloud_ai_playlist_invalid", "Qel 返回的 AI 音频流地址无效",
                                   true);
}

CommandError nested_too_deep() {
  return new_flagged_command_error("cloud_ai_playlist_nested", "Qel 返回的 AI 音频清单嵌套层级异常",
                                   true);
}

// The match ignores case and may sit anywhere in the address, so "list.M3U8?x=1" counts as HLS. It
// looks at the text alone; the content is not parsed until fetch_hls_manifest.
bool names_hls(std::string_view url) {
  return !url.empty() && support::ascii_lowercase(url).find("m3u8") != std::string::npos;
}

// Only http and https addresses are ever fetched.
bool fetchable(std::string_view url) {
  return support::is_http_url(url);
}

}  // namespace

// Picks the non-origin source with the fewest pixels; on a tie the earlier one stays. With
// 1280x720 (921600), 640x360 (230400) and 0x0, the 640x360 source wins. The result is empty when
// the list is empty or holds only origin sources.
std::optional<CloudVideoSource> choose_ai_audio_source(const CloudVideoSources& sources) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const CloudVideoSource* best = nullptr;
  // Zero sizes rank after every other size: they compare as the largest.
  auto rank = [&](const CloudVideoSource& source) -> std::pair<bool, std::uint64_t> {
    std::uint64_t size = 0;
    // Dividing first detects a product that would overflow and pins it to the maximum. The width
    // test must come first, since it keeps the division away from zero.
    if (source.width != 0 && source.height > kMax / source.width) {
      size = kMax;
    } else {
      size = source.width * source.height;
    }
    // The pair compares its flag first, so an unknown size loses even to a pinned one: {false,
    // kMax} is less than {true, 0}.
    return {size == 0, size};
  };
  for (const CloudVideoSource& source : sources) {
    if (source.is_origin) continue;
    if (best == nullptr || rank(source) < rank(*best)) best = &source;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

// I-frame variants are skipped. Equal bandwidths keep the earlier variant, and a bandwidth of 0
// counts as the lowest.
std::optional<HlsVariant> choose_lowest_bandwidth_variant(const HlsMasterPlaylist& master) {
  const HlsVariant* best = nullptr;
  for (const HlsVariant& variant : master.variants) {
    if (variant.i_frame) continue;
    if (best == nullptr || variant.bandwidth < best->bandwidth) best = &variant;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

// Every kind of failure is retried, whether transport, status, incomplete body or parsing, and
// only the last reason reaches the returned error.
support::CommandResult<HlsPlaylist> fetch_hls_manifest(CloudState& state, std::string_view url,
                                                       std::string_view headers) {
  std::string last_failure = "HLS 清单内容无效";
  for (int attempt = 0; attempt < kManifestAttempts; ++attempt) {
    // The wait grows with the attempt: none before the first, 250 ms before the second, 500 ms
    // before the third. It goes through the state's clock.
    if (attempt > 0) state.clock().sleep_for(std::chrono::milliseconds(250) * attempt);
    support::HttpRequest request = apply_header_block(
        support::HttpRequest::get(std::string(url)).with_timeout(std::chrono::seconds(8)),
        headers);
    request.max_body_bytes = kMaxPlaylistBytes;
    auto answer = send_cloud_data_request(state, std::move(request));
    if (!answer) {
      last_failure = "HLS 清单网络读取失败";
      continue;
    }
    if (answer->status < 200 || answer->status > 299) {
      last_failure = "HLS 清单请求返回 HTTP " + support::http_status_text(answer->status);
      continue;
    }
    if (answer->body_error) {
      last_failure = "HLS 清单读取不完整";
      continue;
    }
    auto playlist = read_hls_playlist(answer->body);
    if (!playlist) {
      last_failure = "HLS 清单内容无效";
      continue;
    }
    return std::move(*playlist);
  }
  return fail(new_flagged_command_error("cloud_ai_playlist_unavailable",
                                        "Qel 云端音频清单暂时不可读：" + last_failure, true));
}

// Returns the chosen source with its url replaced by that of a media playlist having at least one
// segment. The headers of the source are kept and sent at every level.
support::CommandResult<CloudVideoSource> resolve_ai_audio_stream(CloudState& state,
                                                                 std::string_view pick_code) {
  auto token = ensure_cloud_access_token(state, false);
  if (!token) return fail(std::move(token).error());
  auto sources = fetch_open_video_sources(state, *token, pick_code);
  // A sign-in failure gets one more try with a token requested with the flag set to true; a second
  // failure is returned as it is.
  if (!sources && cloudqel::is_sign_in_failure(sources.error())) {
    token = ensure_cloud_access_token(state, true);
    if (!token) return fail(std::move(token).error());
    sources = fetch_open_video_sources(state, *token, pick_code);
  }
  if (!sources) return fail(std::move(sources).error());
  auto chosen = choose_ai_audio_source(*sources);
  if (!chosen) {
    return fail(new_flagged_command_error(
        "cloud_ai_stream_unavailable",
        "Qel 未返回可分段读取的转码流，为避免下载原画已停止 AI 字幕", true));
  }
  CloudVideoSource source = std::move(*chosen);
  // An address that is not HLS is returned unchanged and without a request;
  // fetch_cloud_window_audio refuses it with an error of its own.
  if (!names_hls(source.url)) return source;
  if (!fetchable(source.url)) return fail(stream_address_invalid());

  std::string current = source.url;
  for (int fetches = 0;; ++fetches) {
    // Checked before fetching: master, master, media succeeds on the third fetch, while three
    // masters in a row end here.
    if (fetches == kMaxPlaylistFetches) return fail(nested_too_deep());
    auto playlist = fetch_hls_manifest(state, current, source.headers);
    if (!playlist) return fail(std::move(playlist).error());
    if (auto* media = std::get_if<HlsMediaPlaylist>(&*playlist)) {
      if (media->segments.empty()) {
        return fail(new_flagged_command_error("cloud_ai_playlist_empty",
                                              "Qel 返回的 AI 音频分片清单为空", true));
      }
      source.url = current;
      return source;
    }
    auto variant = choose_lowest_bandwidth_variant(std::get<HlsMasterPlaylist>(*playlist));
    if (!variant) {
      return fail(new_flagged_command_error("cloud_ai_playlist_empty",
                                            "Qel 返回的 AI 音频主清单没有可用媒体流", true));
    }
    // Relative addresses resolve against the playlist that named them, so current must advance
    // with each level.
    auto next = support::resolve_url_reference(current, variant->uri);
    if (!next || !fetchable(*next)) {
      return fail(new_flagged_command_error("cloud_ai_playlist_invalid",
                                            "Qel 返回的 AI 音频子清单地址无效", true));
    }
    current = std::move(*next);
  }
}

support::CommandResult<void> fetch_cloud_window_audio(const fs::path& ffmpeg, CloudState& state,
                                                      std::string_view pick_code,
                                                      const fs::path& window_folder,
                                                      const fs::path& wav_output, double start,
                                                      double length,
                                                      const AiCancelFlag& cancel) {
  if (is_cancelled(cancel)) return cancelled();
  std::string_view trimmed = support::trim(pick_code);
  if (trimmed.empty()) return cloudqel::missing_pick_code_error();
  auto source = resolve_ai_audio_stream(state, trimmed);
  if (!source) return std::move(source).error();
  if (is_cancelled(cancel)) return cancelled();
  if (!names_hls(source->url)) {
    return new_flagged_command_error("cloud_ai_stream_not_hls", "Qel 未返回可分段读取的 HLS 转码流",
                                     true);
  }
  if (!fetchable(source->url)) return stream_address_invalid();
  {
    // Nothing is read under this lock; only its success matters, and a failure ends the call
    // before the manifest is requested.
    auto locked = lock_cloud_state(state);
    if (!locked) return std::move(locked).error();
  }
  // Fetched again because resolve_ai_audio_stream hands back an address, not the parsed playlist.
  // The answer may differ this time, hence the check for a master below.
  auto playlist = fetch_hls_manifest(state, source->url, source->headers);
  if (!playlist) return std::move(playlist).error();
  auto* media = std::get_if<HlsMediaPlaylist>(&*playlist);
  if (media == nullptr) {
    return new_flagged_command_error("cloud_ai_playlist_nested", "Qel 返回的 AI 音频清单仍是主清单",
                                     true);
  }
  auto window = build_ai_audio_window(state, std::move(*media), source->url, source->headers,
                                      window_folder, cancel, start, length);
  if (!window) return std::move(window).error();
  if (is_cancelled(cancel)) return cancelled();
  std::string summary = format_ai_audio_segment_list(
      window_folder, window->playlist_path, window->seek_offset);
  // From here the position is window->seek_offset, which belongs to the local playlist, and no
  // longer start.
  auto cut = build_ffmpeg_audio_extract_command(
      ffmpeg, window->playlist_path, wav_output, cancel, window->seek_offset, length);
  if (cut) return {};
  CommandError error = std::move(cut).error();
  // Only the message grows; the error from the ffmpeg step is otherwise returned as received.
  error.message += "\nHLS 本地化统计：" + summary;
  return error;
}

}  // namespace zoz::ai_subtitles
