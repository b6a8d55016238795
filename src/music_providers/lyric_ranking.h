// What the lyric services are asked for, and which of their answers is
// best: the query from a track's title and artist (often a file name), the
// ranking of candidates (exact title, plain versions before variants, the
// right artist, then a fixed preference among the services; repeated
// neighbours and everything after the twelfth dropped), and the test a
// candidate passes to be used without the user choosing. All pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "music/music_records.h"

namespace zoz::music_providers {

using music::MusicLyricSong;

inline constexpr std::size_t kMaxLyricCandidates = 12;

struct LyricQuery {
  std::string title;
  std::string artist;  // may be empty
};

// "Artist - Song.mp3" with an unknown artist is searched as Song by
// Artist; a known artist that contradicts the file name's keeps the title
// whole.
LyricQuery build_lyric_query(std::string_view title, std::string_view artist);

// The ranking key, compared member by member.
struct LyricCandidateKey {
  bool title_mismatch = false;
  bool variant = false;
  bool artist_mismatch = false;
  std::uint8_t source_rank = 0;
  std::string source;

  friend auto operator<=>(const LyricCandidateKey&, const LyricCandidateKey&) = default;
};

// The query with its comparison forms, computed once.
struct RankingQuery {
  RankingQuery(std::string_view title, std::string_view artist);

  std::string title_form;
  std::string artist_form;
  bool artist_unknown;
};

std::uint8_t lyric_source_rank(std::string_view source);
LyricCandidateKey lyric_candidate_sort_key(const RankingQuery& query, const MusicLyricSong& song);
bool compare_lyric_candidates(const RankingQuery& query, const MusicLyricSong& a,
                              const MusicLyricSong& b);

std::vector<MusicLyricSong> rank_lyric_candidates(std::vector<MusicLyricSong> candidates,
                                                  std::string_view title, std::string_view artist);

// The lyric has content for its own title, its title matches the query's,
// and its artist matches, or the query's artist is unknown, or the
// durations agree.
bool is_acceptable_lyric(const MusicLyricSong& song, std::string_view title,
                         std::string_view artist, std::optional<std::uint64_t> duration_ms);

std::optional<MusicLyricSong> pick_acceptable_lyric(std::vector<MusicLyricSong> candidates,
                                                    std::string_view title,
                                                    std::string_view artist,
                                                    std::optional<std::uint64_t> duration_ms);

}  // namespace zoz::music_providers
