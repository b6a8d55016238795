// One offered cover or artist picture, and the ranking of a pooled list:
// `matched` (title and artist agree with the search), `consensus` (the
// address was offered more than once), ordered matched first, then
// consensus, then by service label; repeated neighbours dropped, at most 24
// kept.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/record.h"

namespace zoz::music_providers {

inline constexpr std::size_t kMaxCoverCandidates = 24;

inline constexpr const char* kItunesSource = "Apple Music";
inline constexpr const char* kDeezerSource = "Deezer";
inline constexpr const char* kQqCoverSource = "QQ 音乐";
inline constexpr const char* kNeteaseCoverSource = "网易云音乐";

struct MusicCoverCandidate {
  std::string title;
  std::string artist;
  std::string source;
  std::string url;
  std::string thumb;
  bool matched = false;
  bool consensus = false;

  friend bool operator==(const MusicCoverCandidate&, const MusicCoverCandidate&) = default;
};

// {"title","artist","source","url","thumb","matched","consensus"}.
const support::RecordTable<MusicCoverCandidate>& record_table(
    support::RecordTag<MusicCoverCandidate>);

// White space and the six characters ( ) - [ ] _ removed, the rest
// lower-cased by the full Unicode mapping.
std::string normalize_cover_text(std::string_view text);

bool compare_cover_candidates(const MusicCoverCandidate& a, const MusicCoverCandidate& b);

std::vector<MusicCoverCandidate> rank_cover_candidates(std::vector<MusicCoverCandidate> candidates,
                                                       std::string_view name,
                                                       std::string_view artist);

}  // namespace zoz::music_providers
