/*
 * Gets a lyric onto a track and back out again. An import goes through extension check, open, type
 * and size checks, bounded read, decoding and normalising in that order, then ends in the same
 * apply_music_lyric as a chosen candidate, so both meet one content test. Applying loads, changes
 * and saves the track rows while holding the store lock. The last two functions take no lock: they
 * judge a row already in hand and pick between two results.
 */
#include "music/lyrics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "music/lyric_text.h"
#include "music/music_stores.h"
#include "support/text.h"
#include "support/text_encoding.h"

namespace zoz::music {
namespace {

CommandError lyric_file_invalid() {
  return new_music_error("music_lyric_file_invalid", "歌词文件内容为空或编码无法识别");
}
CommandError lyric_file_read_failed() {
  return new_music_error("music_lyric_file_read_failed", "歌词文件读取失败");
}

// The extension of the path's last component, or none.
std::optional<std::string> lyric_extension(std::string_view path) {
  // Only the last component counts: "/a.b/song" has no extension, "/a/Song.LRC" gives "lrc", and
  // ".lrc" gives none because its dot comes first.
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last == "..") return std::nullopt;
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return support::ascii_lowercase(last.substr(dot + 1));
}

}  // namespace

std::optional<std::string> decode_lyric_bytes(std::string_view bytes) {
  return support::decode_text_file(bytes);
}

CommandResult<MusicLyricSong> import_lyric_file(std::string_view file_id, std::string_view path,
                                                std::string_view title, std::string_view artist,
                                                std::optional<std::uint64_t> duration_ms) {
  const std::string file(support::trim(path));
  const auto extension = lyric_extension(file);
  if (!extension || (*extension != "lrc" && *extension != "txt")) {
    return new_music_error("music_lyric_file_unsupported", "只支持导入 LRC 或 TXT 歌词文件");
  }
  // Opened without waiting for a writer, so that a FIFO (or a device) is
  // refused by its type instead of holding the reader until someone writes.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return lyric_file_read_failed();
  struct stat metadata {};
  // fstat asks the open descriptor, not the path, so the checks hold for the file being read even
  // if the path is replaced meanwhile.
  if (::fstat(fd, &metadata) != 0 || !S_ISREG(metadata.st_mode)) {
    ::close(fd);
    return lyric_file_read_failed();
  }
  if (static_cast<std::uint64_t>(metadata.st_size) > kMaxLyricFileBytes) {
    ::close(fd);
    return new_music_error("music_lyric_file_too_large", "歌词文件不能超过 2 MB");
  }
  // O_NONBLOCK was needed only for the open; the loop below has no branch for a read that would
  // block.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return lyric_file_read_failed();
  }
  // Read at most one byte past the limit, so a file that grew meanwhile is
  // refused rather than read whole.
  std::string bytes;
  char buffer[65536];
  bool failed = false;
  // At exactly 2097152 bytes the loop still reads once more: end of file accepts the lyric, one
  // further byte takes the size over the limit.
  while (bytes.size() <= kMaxLyricFileBytes) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (failed) return lyric_file_read_failed();
  if (bytes.size() > kMaxLyricFileBytes) {
    return new_music_error("music_lyric_file_too_large", "歌词文件不能超过 2 MB");
  }
  const auto text = decode_lyric_bytes(bytes);
  if (!text) return lyric_file_invalid();
  auto lyric = normalize_lyric_text(*text);
  if (!lyric) return lyric_file_invalid();
  MusicLyricSong song{std::string(support::trim(title)), std::string(support::trim(artist)),
                      std::move(*lyric), kImportedLyricSource, duration_ms};
  return apply_music_lyric(support::trim(file_id), song);
}

CommandResult<MusicLyricSong> apply_music_lyric(std::string_view file_id,
                                                const MusicLyricSong& song) {
  // Tested before the lock is taken, so a placeholder lyric costs no store access.
  if (!lyric_has_content(song.lyric, song.title)) {
    return new_music_error("music_lyric_invalid", "歌词内容为空或仅包含占位信息，无法应用");
  }
  const std::string_view id = support::trim(file_id);
  MusicStoreLock lock = lock_music_store(MusicStore::tracks);
  auto tracks = load_music_tracks();
  if (!tracks) return tracks.error();
  auto track = std::find_if(tracks->begin(), tracks->end(),
                            [&](const TrackRow& t) { return t.file_id == id; });
  if (track == tracks->end()) return song;
  track->lyric = song.lyric;
  track->lyric_source =
      support::trim(song.source).empty() ? std::string(kAppliedLyricSource) : song.source;
  // Only the answer takes the track's duration; the song's own duration is not written to the row.
  MusicLyricSong answer = song;
  if (track->duration_ms) answer.duration_ms = track->duration_ms;
  if (auto saved = save_music_tracks(*tracks); !saved) return saved.error();
  return answer;
}

std::optional<MusicLyricSong> usable_stored_lyric(const TrackRow& track) {
  if (!track.lyric) return std::nullopt;
  // The content test and the answer share this title, because whether a placeholder line counts
  // depends on it.
  const std::string& title = track.title ? *track.title : track.name;
  if (!lyric_has_content(*track.lyric, title)) return std::nullopt;
  return MusicLyricSong{title, track.artist.value_or("未知艺人"), *track.lyric,
                        track.lyric_source.value_or(kCachedLyricSource), track.duration_ms};
}

LyricOutcome merge_lyric_results(LyricOutcome primary, LyricOutcome fallback) {
  // An empty primary yields the fallback whatever it is, even an error. A failed primary gives way
  // only to a found song, so its error outlasts an empty or failed fallback.
  if (primary && primary->has_value()) return primary;
  if (primary) return fallback;
  if (fallback && fallback->has_value()) return fallback;
  return primary;
}

}  // namespace zoz::music
