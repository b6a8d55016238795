// HLS playlists (RFC 8216), the subset the cloud audio windows need: a
// reader that tells a master playlist from a media playlist, and a writer
// of media playlists.
//
// Master playlists: the variant streams of EXT-X-STREAM-INF (BANDWIDTH and
// the URI line after it) and EXT-X-I-FRAME-STREAM-INF (BANDWIDTH and URI).
// Media playlists: VERSION, TARGETDURATION, MEDIA-SEQUENCE,
// DISCONTINUITY-SEQUENCE, PLAYLIST-TYPE, I-FRAMES-ONLY,
// INDEPENDENT-SEGMENTS, START, ENDLIST, and per segment EXTINF, BYTERANGE,
// DISCONTINUITY, KEY, MAP; PROGRAM-DATE-TIME, DATERANGE and unknown tags
// are kept as their lines, with the segment they stand before.
//
// As HLS defines them, a KEY or MAP tag applies to every later segment
// until the next tag of its kind: the reader gives each segment the key and
// the map in force for it, and the writer writes a tag only where the one in
// force changes. The reader refuses what it cannot represent faithfully:
// text that is not UTF-8 or holds control characters, malformed numbers or
// attributes, negative, non-finite or overflowing values, a URI missing
// where one is required, a text mixing master and media tags.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zoz::ai_subtitles {

struct HlsVariant {
  std::string uri;
  std::uint64_t bandwidth = 0;
  bool i_frame = false;  // an EXT-X-I-FRAME-STREAM-INF entry

  friend bool operator==(const HlsVariant&, const HlsVariant&) = default;
};

struct HlsMasterPlaylist {
  std::vector<HlsVariant> variants;  // in playlist order
};

// EXT-X-BYTERANGE "<length>[@<offset>]"; without an offset HLS continues
// after the previous range of the same resource.
struct HlsByteRange {
  std::uint64_t length = 0;
  std::optional<std::uint64_t> offset;

  friend bool operator==(const HlsByteRange&, const HlsByteRange&) = default;
};

struct HlsKey {
  std::string method;  // "NONE", "AES-128", "SAMPLE-AES", ...
  std::optional<std::string> uri;
  std::optional<std::string> iv;  // as written ("0x" and hexadecimal digits)
  std::optional<std::string> keyformat;
  std::optional<std::string> keyformatversions;

  friend bool operator==(const HlsKey&, const HlsKey&) = default;
};

struct HlsMap {
  std::string uri;
  std::optional<HlsByteRange> byte_range;

  friend bool operator==(const HlsMap&, const HlsMap&) = default;
};

struct HlsSegment {
  std::string uri;
  float duration = 0;
  std::optional<std::string> title;
  std::optional<HlsByteRange> byte_range;
  bool discontinuity = false;
  std::optional<HlsKey> key;  // in force for this segment
  std::optional<HlsMap> map;  // in force for this segment
  // PROGRAM-DATE-TIME, DATERANGE and unknown tags before it, as read.
  std::vector<std::string> other_tags;
};

struct HlsMediaPlaylist {
  std::optional<std::uint64_t> version;
  std::uint64_t target_duration = 0;
  std::uint64_t media_sequence = 0;
  std::uint64_t discontinuity_sequence = 0;
  std::optional<std::string> playlist_type;  // "VOD" or "EVENT"
  bool i_frames_only = false;
  bool independent_segments = false;
  std::optional<std::string> start;  // the EXT-X-START attributes as written
  bool end_list = false;
  std::vector<HlsSegment> segments;
};

using HlsPlaylist = std::variant<HlsMasterPlaylist, HlsMediaPlaylist>;

// Nothing when the bytes are no playlist of the subset.
std::optional<HlsPlaylist> read_hls_playlist(std::string_view bytes);

// The text of a media playlist, every line ended by a line feed: "#EXTM3U",
// VERSION, INDEPENDENT-SEGMENTS, TARGETDURATION, MEDIA-SEQUENCE and
// DISCONTINUITY-SEQUENCE when not 0, PLAYLIST-TYPE, I-FRAMES-ONLY; per
// segment MAP and KEY where the one in force changes, DISCONTINUITY, its
// other tags, BYTERANGE, EXTINF and the URI; ENDLIST when set. START is not
// written. Nothing when a value cannot be written (a line break in it).
std::optional<std::string> write_hls_media_playlist(const HlsMediaPlaylist& playlist);

}  // namespace zoz::ai_subtitles
