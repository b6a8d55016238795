#include "music_providers/lyric_walks.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "music/lyric_text.h"
#include "music/lyrics.h"
#include "music/music_stores.h"
#include "music_providers/lyric_ranking.h"
#include "music_providers/lyric_services.h"
#include "music_providers/reply_readers.h"
#include "support/text.h"

namespace zoz::music_providers {
namespace {

constexpr std::array<LyricService, 6> kCollectOrder = {
    &qqmusic_lyric_search, &migu_lyric_search, &netease_lyric_search,
    &kuwo_lyric_search,    &kugou_lyric_search, &lrclib_lookup};
constexpr std::array<LyricService, 6> kFetchOrder = {
    &lrclib_lookup,      &netease_lyric_search, &qqmusic_lyric_search,
    &kugou_lyric_search, &migu_lyric_search,    &kuwo_lyric_search};

// One service's answer; LRCLIB's exact look-up also takes the album.
std::vector<MusicLyricSong> ask(LyricService service, const MusicServices& services,
                                std::optional<std::uint64_t> duration_ms, std::string_view title,
                                std::string_view artist, std::string_view album) {
  if (service == &lrclib_lookup) {
    return lrclib_album_lookup(services, duration_ms, title, artist, album);
  }
  return service(services, duration_ms, title, artist);
}

using SteadyClock = std::chrono::steady_clock;

// Walks the services in their order under one deadline. Each service is
// asked on a thread of its own, `ask(index, services)`; the next one starts
// when the one before has finished, or beside it when a request of that
// one has waited `patience` for its answer: a silent service holds up the
// others no longer than that, and with every service silent all have
// started by half the deadline. No service starts once `enough` says the
// walk has what it needs (it is asked, under the walk's lock, each time a
// service finishes) or the deadline has passed; those still running are
// then told to stop. Returns when every service started has finished,
// which the deadline bounds: their requests have only the time left.
void walk_services(const MusicServices& services, std::size_t count,
                   const std::function<void(std::size_t, const MusicServices&)>& ask_one,
                   const std::function<bool(const std::vector<bool>& finished)>& enough) {
  MusicServices bounded = services;
  const auto deadline = SteadyClock::now() + services.lookup_deadline;
  bounded.deadline = deadline;
  bounded.cancel = std::make_shared<std::atomic<bool>>(false);
  const auto patience = services.lookup_deadline / static_cast<long>(2 * count);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> finished(count, false);
  std::vector<std::shared_ptr<std::atomic<std::int64_t>>> flights;
  std::vector<std::thread> running;
  // Starts the next service; `flights` grows only on this thread.
  auto start_next = [&] {
    const std::size_t index = flights.size();
    MusicServices own = bounded;
    own.in_flight = std::make_shared<std::atomic<std::int64_t>>(0);
    flights.push_back(own.in_flight);
    auto body = [&, index, own] {
      try {
        ask_one(index, own);
      } catch (const std::exception&) {
        // A service that fails gives nothing.
      }
      {
        std::lock_guard lock(mutex);
        finished[index] = true;
      }
      changed.notify_all();
    };
    try {
      running.emplace_back(body);
    } catch (const std::system_error&) {
      body();  // no thread to be had: asked in turn
    }
  };

  start_next();
  {
    std::unique_lock lock(mutex);
    for (;;) {
      const std::size_t started = flights.size();
      if (enough(finished)) break;
      const bool more = started < count && SteadyClock::now() < deadline;
      if (!more) {
        if (std::all_of(finished.begin(), finished.begin() + static_cast<long>(started),
                        [](bool done) { return done; })) {
          break;
        }
        changed.wait(lock);
        continue;
      }
      const std::int64_t sent = flights.back()->load();
      const SteadyClock::time_point since{SteadyClock::duration(sent)};
      if (finished[started - 1] || (sent != 0 && SteadyClock::now() - since >= patience)) {
        lock.unlock();
        start_next();
        lock.lock();
        continue;
      }
      // Woken by a service that finishes, else looks again after a while
      // (the request in flight is not announced).
      auto wake = sent != 0 ? since + patience : SteadyClock::now() + patience / 4;
      changed.wait_until(lock, std::min(wake, deadline));
    }
  }
  bounded.cancel->store(true);
  for (std::thread& thread : running) thread.join();
}

// What the candidate walk keeps of one service.
std::vector<MusicLyricSong> collect_from(LyricService service, const MusicServices& services,
                                         std::optional<std::uint64_t> duration_ms,
                                         const LyricQuery& query, bool artist_known) {
  std::vector<MusicLyricSong> kept;
  for (auto& song : service(services, duration_ms, query.title, query.artist)) {
    if (is_acceptable_lyric(song, query.title, query.artist, duration_ms)) {
      kept.push_back(std::move(song));
    }
  }
  if (kept.empty() && artist_known) {
    for (auto& song : service(services, duration_ms, query.title, "")) {
      if (music::lyric_has_content(song.lyric, song.title) &&
          music::names_match(song.title, query.title) &&
          lyric_durations_agree(song.duration_ms, duration_ms)) {
        kept.push_back(std::move(song));
      }
    }
  }
  return kept;
}

// What the fetch walk takes of one service: the acceptable lyric of the
// full query, else of the title alone.
std::optional<MusicLyricSong> fetch_from(LyricService service, const MusicServices& services,
                                         std::optional<std::uint64_t> duration_ms,
                                         const LyricQuery& query, bool artist_known,
                                         std::string_view album) {
  if (auto song = pick_acceptable_lyric(
          ask(service, services, duration_ms, query.title, query.artist, album), query.title,
          query.artist, duration_ms)) {
    return song;
  }
  if (!artist_known) return std::nullopt;
  return pick_acceptable_lyric(service(services, duration_ms, query.title, ""), query.title,
                               query.artist, duration_ms);
}

}  // namespace

std::vector<MusicLyricSong> collect_lyric_candidates(const MusicServices& services,
                                                     std::optional<std::uint64_t> duration_ms,
                                                     std::string_view title,
                                                     std::string_view artist) {
  LyricQuery query = build_lyric_query(title, artist);
  if (support::trim(query.title).empty()) return {};
  const bool artist_known = !music::is_unknown_artist(query.artist);
  std::array<std::vector<MusicLyricSong>, kCollectOrder.size()> kept;
  walk_services(
      services, kCollectOrder.size(),
      [&](std::size_t index, const MusicServices& bounded) {
        kept[index] = collect_from(kCollectOrder[index], bounded, duration_ms, query, artist_known);
      },
      [](const std::vector<bool>&) { return false; });
  std::vector<MusicLyricSong> pool;
  for (auto& songs : kept) {
    for (auto& song : songs) pool.push_back(std::move(song));
  }
  return rank_lyric_candidates(std::move(pool), query.title, query.artist);
}

std::optional<MusicLyricSong> fetch_best_lyric(const MusicServices& services,
                                               std::optional<std::uint64_t> duration_ms,
                                               std::string_view title, std::string_view artist,
                                               std::string_view album) {
  LyricQuery query = build_lyric_query(title, artist);
  if (support::trim(query.title).empty()) return std::nullopt;
  const bool artist_known = !music::is_unknown_artist(query.artist);
  std::array<std::optional<MusicLyricSong>, kFetchOrder.size()> found;
  // The first service in the order that gave a lyric, once every one
  // before it has finished without.
  auto decided = [&](const std::vector<bool>& finished) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (!finished[i]) return std::nullopt;
      if (found[i]) return i;
    }
    return std::nullopt;
  };
  walk_services(
      services, kFetchOrder.size(),
      [&](std::size_t index, const MusicServices& bounded) {
        found[index] =
            fetch_from(kFetchOrder[index], bounded, duration_ms, query, artist_known, album);
      },
      [&](const std::vector<bool>& finished) { return decided(finished).has_value(); });
  // Past the deadline, the first in the order of those that answered.
  for (auto& song : found) {
    if (song) return std::move(song);
  }
  return std::nullopt;
}

std::vector<MusicLyricSong> music_lyric_candidates(const MusicServices& services,
                                                   std::string_view title,
                                                   std::string_view artist,
                                                   std::optional<std::uint64_t> duration_ms) {
  return collect_lyric_candidates(services, duration_ms, support::trim(title),
                                  support::trim(artist));
}

music::CommandResult<std::optional<MusicLyricSong>> music_fetch_lyric(
    const MusicServices& services, std::string_view file_id, std::string_view title,
    std::string_view artist, std::optional<std::uint64_t> duration_ms, bool force) {
  auto tracks = music::load_music_tracks();
  if (!tracks) return tracks.error();
  std::string_view id = support::trim(file_id);
  const music::TrackRow* track = nullptr;
  for (const auto& row : *tracks) {
    if (row.file_id == id) {
      track = &row;
      break;
    }
  }
  std::optional<MusicLyricSong> stored;
  if (track != nullptr) stored = music::usable_stored_lyric(*track);
  if (!force && stored) return stored;

  std::string query_title(support::trim(title));
  if (query_title.empty() && track != nullptr) query_title = track->title.value_or("");
  std::string query_artist(support::trim(artist));
  if (query_artist.empty() && track != nullptr) query_artist = track->artist.value_or("");
  std::optional<std::uint64_t> query_duration = duration_ms;
  if (!query_duration && track != nullptr) query_duration = track->duration_ms;

  const std::string album = track != nullptr ? track->album.value_or("") : std::string();
  auto found = music::merge_lyric_results(
      fetch_best_lyric(services, query_duration, query_title, query_artist, album), stored);
  if (!found) return found.error();
  if (!*found) return std::optional<MusicLyricSong>();
  if (id.empty()) return found;
  auto applied = music::apply_music_lyric(id, **found);
  if (!applied) return applied.error();
  return std::optional<MusicLyricSong>(std::move(*applied));
}

}  // namespace zoz::music_providers
