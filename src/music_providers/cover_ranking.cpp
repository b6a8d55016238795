/*
 * Flags and orders the candidates pooled from several services. `rank_cover_candidates` normalizes
 * the searched words and each candidate's own, sets both flags, then sorts, drops repeats and cuts
 * the list. The flags have to be set before the sort, because `compare_cover_candidates` reads
 * them.
 */
#include "music_providers/cover_ranking.h"

#include <algorithm>
#include <unordered_map>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "support/text.h"

namespace zoz::music_providers {

const support::RecordTable<MusicCoverCandidate>& record_table(
    support::RecordTag<MusicCoverCandidate>) {
  using support::field;
  using C = MusicCoverCandidate;
  static const support::RecordTable<C> table(
      "MusicCoverCandidate",
      {field<&C::title>("title"), field<&C::artist>("artist"), field<&C::source>("source"),
       field<&C::url>("url"), field<&C::thumb>("thumb"), field<&C::matched>("matched"),
       field<&C::consensus>("consensus")});
  return table;
}

// "Hello (Live) - 2" becomes "hellolive2", so spacing and bracket style don't hinder a match. Text
// made up only of removed characters becomes empty.
std::string normalize_cover_text(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = support::next_code_point(text, pos);
    if (support::is_white_space(c)) continue;
    if (c == '(' || c == ')' || c == '-' || c == '[' || c == ']' || c == '_') continue;
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
      continue;
    }
    // The full lower-case mapping of the one character, without context.
    icu::UnicodeString one(static_cast<UChar32>(c));
    // The root locale keeps the result the same whatever language the machine is set to.
    one.toLower(icu::Locale::getRoot());
    std::string mapped;
    one.toUTF8String(mapped);
    out += mapped;
  }
  return out;
}

bool compare_cover_candidates(const MusicCoverCandidate& a, const MusicCoverCandidate& b) {
  if (a.matched != b.matched) return a.matched;
  if (a.consensus != b.consensus) return a.consensus;
  // Labels compare byte by byte, so the order is Apple Music, Deezer, QQ 音乐, 网易云音乐.
  return a.source < b.source;
}

namespace {

// Either text may be the longer one: "hello" agrees with "hellolive2" whichever side it is on.
bool contains_either(const std::string& a, const std::string& b) {
  return a.find(b) != std::string::npos || b.find(a) != std::string::npos;
}

}  // namespace

std::vector<MusicCoverCandidate> rank_cover_candidates(std::vector<MusicCoverCandidate> candidates,
                                                       std::string_view name,
                                                       std::string_view artist) {
  const std::string wanted_name = normalize_cover_text(name);
  const std::string wanted_artist = normalize_cover_text(artist);
  std::unordered_map<std::string, std::size_t> counts;
  for (const auto& candidate : candidates) ++counts[candidate.url];
  for (auto& candidate : candidates) {
    // An empty string is found in every string, so without these two checks an empty search would
    // match each candidate.
    candidate.matched = !wanted_name.empty() && !wanted_artist.empty() &&
                        contains_either(normalize_cover_text(candidate.title), wanted_name) &&
                        contains_either(normalize_cover_text(candidate.artist), wanted_artist);
    candidate.consensus = counts[candidate.url] > 1;
  }
  if (candidates.size() < 2) return candidates;
  std::stable_sort(candidates.begin(), candidates.end(), compare_cover_candidates);
  std::vector<MusicCoverCandidate> ranked;
  for (auto& candidate : candidates) {
    // Compared with the last one kept: A, A, B, A leaves A, B, A.
    if (!ranked.empty() && ranked.back().url == candidate.url) continue;
    ranked.push_back(std::move(candidate));
  }
  if (ranked.size() > kMaxCoverCandidates) ranked.resize(kMaxCoverCandidates);
  return ranked;
}

}  // namespace zoz::music_providers
