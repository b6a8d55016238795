// The HLS reader and writer: what a master and a media playlist give, the
// tags kept and carried, what is refused, and mutated playlists that must
// never crash it.
#include "ai_subtitles/hls_playlist.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>

#include "ai_subtitles/hls_window.h"

namespace zoz::ai_subtitles {
namespace {

// Feeds playlist texts written out in the tests to the HLS reader and checks the optional variant
// it returns: nothing for refused text, otherwise a master or a media playlist. Media playlists
// are also built by hand for the writer, and parsed ones are passed on to the window selection, so
// reader, writer and selection must agree on one structure. The helper dereferences the optional
// and picks the media alternative unchecked, so a test asserts that the read succeeded before it
// calls it; on a master playlist std::get would throw.
const HlsMediaPlaylist& media(const std::optional<HlsPlaylist>& playlist) {
  return std::get<HlsMediaPlaylist>(*playlist);
}

// Variants come out in text order, with the I-frame entry between the two ordinary ones and marked
// by its flag. An ordinary variant takes its URI from the following line, the I-frame one from its
// own attribute. The quoted CODECS value holds a comma, which must not split the attribute list,
// and the last entry ends in CRLF, whose carriage return must not stay in the URI.
TEST(HlsPlaylistTest, AMasterPlaylistGivesItsVariantsInOrder) {
  auto read = read_hls_playlist(
      "#EXTM3U\n#EXT-X-VERSION:6\n#EXT-X-INDEPENDENT-SEGMENTS\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=1280x720,CODECS=\"avc1.64001f,mp4a.40.2\"\n"
      "high/index.m3u8\n"
      "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=90000,URI=\"iframes.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=200000\r\nlow/index.m3u8?x=1\r\n");
  ASSERT_TRUE(read);
  const auto& master = std::get<HlsMasterPlaylist>(*read);
  EXPECT_EQ(master.variants, (std::vector<HlsVariant>{{"high/index.m3u8", 800000, false},
                                                     {"iframes.m3u8", 90000, true},
                                                     {"low/index.m3u8?x=1", 200000, false}}));
}

TEST(HlsPlaylistTest, AMediaPlaylistKeepsItsHeaderAndEverySegmentTag) {
  auto read = read_hls_playlist(
      "\xEF\xBB\xBF#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:10\n"
      "#EXT-X-MEDIA-SEQUENCE:42\n#EXT-X-DISCONTINUITY-SEQUENCE:3\n#EXT-X-PLAYLIST-TYPE:VOD\n"
      "#EXT-X-INDEPENDENT-SEGMENTS\n#EXT-X-START:TIME-OFFSET=5.0\n"
      "# a comment\n\n"
      "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k/1.key\",IV=0x0123456789abcdef0123456789ABCDEF\n"
      "#EXT-X-PROGRAM-DATE-TIME:2026-01-01T00:00:00Z\n"
      "#EXT-X-QEL-FUTURE:yes\n"
      "#EXTINF:9.5,first part\n#EXT-X-BYTERANGE:1000@500\nall.m4s\n"
      "#EXT-X-DISCONTINUITY\n"
      "#EXT-X-DATERANGE:ID=\"ad\",START-DATE=\"2026-01-01T00:00:10Z\"\n"
      "#EXTINF:10,\n#EXT-X-BYTERANGE:1000\nall.m4s\n"
      "#EXT-X-KEY:METHOD=NONE\n#EXTINF:0.5\nplain.m4s\n#EXT-X-ENDLIST\n");
  ASSERT_TRUE(read);
  // The text began with a UTF-8 byte order mark and held a plain comment and a blank line; none of
  // them may stop the reading or count as a segment.
  const HlsMediaPlaylist& m = media(read);
  EXPECT_EQ(m.version, 7u);
  EXPECT_EQ(m.target_duration, 10u);
  EXPECT_EQ(m.media_sequence, 42u);
  EXPECT_EQ(m.discontinuity_sequence, 3u);
  EXPECT_EQ(m.playlist_type, "VOD");
  EXPECT_TRUE(m.independent_segments);
  EXPECT_FALSE(m.i_frames_only);
  EXPECT_EQ(m.start, "TIME-OFFSET=5.0");
  EXPECT_TRUE(m.end_list);
  ASSERT_EQ(m.segments.size(), 3u);
  const HlsSegment& a = m.segments[0];
  EXPECT_EQ(a.uri, "all.m4s");
  EXPECT_FLOAT_EQ(a.duration, 9.5f);
  EXPECT_EQ(a.title, "first part");
  // The length comes first: 1000@500 is 1000 bytes from offset 500. In the map's 720@0 the zero
  // offset is an explicit value, different from an offset that is left out.
  EXPECT_EQ(a.byte_range, (HlsByteRange{1000, 500}));
  EXPECT_EQ(a.map, (HlsMap{"init.mp4", HlsByteRange{720, 0}}));
  ASSERT_TRUE(a.key);
  EXPECT_EQ(a.key->method, "AES-128");
  EXPECT_EQ(a.key->uri, "k/1.key");
  EXPECT_EQ(a.key->iv, "0x0123456789abcdef0123456789ABCDEF");
  // Tags without a field of their own are kept as whole lines, in order, with the segment that
  // follows them. The plain comment is dropped.
  EXPECT_EQ(a.other_tags, (std::vector<std::string>{"#EXT-X-PROGRAM-DATE-TIME:2026-01-01T00:00:00Z",
                                                    "#EXT-X-QEL-FUTURE:yes"}));
  // The key and map in force carry on to the later segments.
  const HlsSegment& b = m.segments[1];
  EXPECT_TRUE(b.discontinuity);
  EXPECT_EQ(b.title, std::nullopt);
  // The reader records that the offset was left out and does not work out 1500, the byte after the
  // previous range. That is left to later code, so the playlist still shows what was written.
  EXPECT_EQ(b.byte_range, (HlsByteRange{1000, std::nullopt}));
  EXPECT_EQ(b.key, a.key);
  EXPECT_EQ(b.map, a.map);
  // The one tag is the date range. The first segment's two tags do not carry over as its key and
  // map do, and the discontinuity is held by its flag and not repeated here.
  EXPECT_EQ(b.other_tags.size(), 1u);
  // METHOD=NONE ends the key; the map stays.
  EXPECT_EQ(m.segments[2].key, std::nullopt);
  EXPECT_EQ(m.segments[2].map, a.map);
}

TEST(HlsPlaylistTest, WhatIsNoPlaylistOfTheSubsetIsRefused) {
  // The entries cover missing lines, bad numbers, bad attributes and bad bytes. A duration in
  // exponent form is refused although 1e3 is a finite number, and sixty nines exceed what a float
  // can hold. The byte range 18446744073709551616 is 2^64, one more than a 64-bit length can
  // express. The last entries hold a control character, a byte that is not UTF-8 and an unknown
  // playlist type.
  const std::string refused[] = {
      "",
      "not a playlist",
      "<html><body>403</body></html>",
      "#EXTM3U\n#EXTINF:10,\n",                             // no URI line
      "#EXTM3U\nseg.ts\n",                                  // URI without EXTINF
      "#EXTM3U\n#EXTINF:10,\nseg.ts\n",                     // no TARGETDURATION
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:-1,\ns.ts\n",
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:nan,\ns.ts\n",
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1e3,\ns.ts\n",
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:" + std::string(60, '9') + ",\ns.ts\n",
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-BYTERANGE:-5@0\n#EXTINF:1,\ns.ts\n",
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-BYTERANGE:18446744073709551616\n#EXTINF:1,\ns.ts\n",
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-BYTERANGE:10@\n#EXTINF:1,\ns.ts\n",
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-KEY:METHOD=AES-128\n#EXTINF:1,\ns.ts\n",
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-KEY:METHOD=NONE,URI=\"k\"\n#EXTINF:1,\ns.ts\n",
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-KEY:METHOD=AES-128,URI=k\n#EXTINF:1,\ns.ts\n",
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=12\n#EXTINF:1,\ns.ts\n",
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MAP:BYTERANGE=\"1@0\"\n#EXTINF:1,\ns.ts\n",
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MAP:URI=\"i.mp4\n#EXTINF:1,\ns.ts\n",
      "#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=1x1\nlow.m3u8\n",  // no BANDWIDTH
      "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n",             // no URI line
      "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow.m3u8\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\ns.ts\n",
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1,\ns\x01.ts\n",
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1,\ns\xff.ts\n",
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-PLAYLIST-TYPE:LIVE\n",
  };
  for (const std::string& text : refused) {
    EXPECT_FALSE(read_hls_playlist(text)) << text;
  }
  // A playlist with nothing in it is an empty media playlist.
  auto empty = read_hls_playlist("#EXTM3U\n");
  // The missing target duration, which refuses a playlist with a segment in the table above, does
  // no harm while there are no segments.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(media(empty).segments.empty());
}

TEST(HlsPlaylistTest, TheWriterWritesKeysAndMapsWhereTheyChangeAndNoStart) {
  // The start value is set so that its absence from the output proves that the writer drops it.
  // The discontinuity sequence stays unset and gives no line either.
  HlsMediaPlaylist p;
  p.version = 7;
  p.target_duration = 10;
  p.media_sequence = 5;
  p.playlist_type = "VOD";
  p.start = "TIME-OFFSET=1";
  p.end_list = true;
  HlsKey key{"AES-128", "file:///w/key-000005.bin", "0x1", std::nullopt, std::nullopt};
  HlsMap map{"file:///w/init-000005.mp4", std::nullopt};
  p.segments.push_back({"file:///w/segment-000005.m4s", 10, std::nullopt, std::nullopt, false, key,
                        map, {"#EXT-X-PROGRAM-DATE-TIME:2026-01-01T00:00:00Z"}});
  // Key and map equal those of the segment before, so the output names neither again. The duration
  // 9.75 is exact in binary and can be compared as text.
  p.segments.push_back({"file:///w/segment-000006.m4s", 9.75f, "t", std::nullopt, true, key, map,
                        {}});
  // A segment without a key after an encrypted one needs an explicit METHOD=NONE line. Without it
  // the earlier key would stay in force and a player would try to decrypt plain data.
  p.segments.push_back({"file:///w/segment-000007.m4s", 2, std::nullopt, std::nullopt, false,
                        std::nullopt, map, {}});
  // The order matters as well as the content: map, key, the other tags, then EXTINF and the URI. A
  // key or map line applies to the segments after it, so it has to stand before the first one that
  // uses it.
  EXPECT_EQ(write_hls_media_playlist(p),
            "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:5\n"
            "#EXT-X-PLAYLIST-TYPE:VOD\n"
            "#EXT-X-MAP:URI=\"file:///w/init-000005.mp4\"\n"
            "#EXT-X-KEY:METHOD=AES-128,URI=\"file:///w/key-000005.bin\",IV=0x1\n"
            "#EXT-X-PROGRAM-DATE-TIME:2026-01-01T00:00:00Z\n"
            "#EXTINF:10,\nfile:///w/segment-000005.m4s\n"
            "#EXT-X-DISCONTINUITY\n#EXTINF:9.75,t\nfile:///w/segment-000006.m4s\n"
            "#EXT-X-KEY:METHOD=NONE\n#EXTINF:2,\nfile:///w/segment-000007.m4s\n"
            "#EXT-X-ENDLIST\n");
  // A value that would break a line cannot be written.
  p.segments[1].title = "two\nlines";
  EXPECT_FALSE(write_hls_media_playlist(p));
}

// Mutations of a rich playlist: every result is either refused or a
// playlist whose every number is in range; never a crash, never a stall.
TEST(HlsPlaylistTest, MutatedPlaylistsNeverCrashTheReader) {
  // The seed mixes segment tags with a variant entry, so that edits reach the code for both kinds
  // of playlist.
  const std::string seed =
      "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:1\n"
      "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\",IV=0x00ff,KEYFORMAT=\"identity\"\n"
      "#EXTINF:9.5,a\n#EXT-X-BYTERANGE:1000@500\nall.m4s\n#EXT-X-DISCONTINUITY\n"
      "#EXTINF:10,\n#EXT-X-BYTERANGE:1000\nhttps://cdn.example/all.m4s?x=1\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n#EXT-X-ENDLIST\n";
  // Mostly characters with a meaning in the syntax, so that edits hit separators, numbers and tag
  // names more often than random bytes would. The zero byte is appended separately because
  // building a string from a literal stops at the first one.
  std::string alphabet = "#:,=\"@.-0123456789\n\r\xff/?%EXTINFKEYMAPURI";
  alphabet.push_back('\0');
  // A fixed seed gives the same number sequence on each run, so a failure can be met again.
  std::mt19937 random(20261216);
  // The limit is checked between rounds: a slow machine runs fewer of them and does not fail, but
  // a single call that hangs is not interrupted.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::size_t accepted = 0;
  for (int round = 0; round < 20000 && std::chrono::steady_clock::now() < deadline; ++round) {
    std::string text = seed;
    int edits = 1 + static_cast<int>(random() % 6);
    // Erasing can empty the text, and the remainder by a size of zero in the next line would be
    // undefined.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      std::size_t at = random() % text.size();
      switch (random() % 4) {
        case 0: text[at] = alphabet[random() % alphabet.size()]; break;
        case 1: text.erase(at, 1 + random() % 8); break;
        case 2: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
        // Copies up to 39 bytes of the text to another place in it, which yields repeated and
        // misplaced tags that single-byte edits would hardly produce.
        default: text.insert(at, text.substr(random() % text.size(), random() % 40)); break;
      }
    }
    auto read = read_hls_playlist(text);
    if (!read) continue;
    ++accepted;
    // An accepted text may also be a master playlist, which is not looked at further. A media
    // playlist goes on to the writer, the selection and the offsets; their results are dropped
    // because what counts is that they return.
    if (auto* m = std::get_if<HlsMediaPlaylist>(&*read)) {
      for (const HlsSegment& s : m->segments) {
        EXPECT_TRUE(std::isfinite(s.duration) && s.duration >= 0) << text;
        EXPECT_FALSE(s.uri.empty());
      }
      (void)write_hls_media_playlist(*m);
      (void)select_window_segments(*m, 5, 10);
      (void)byte_range_offsets(*m);
    }
  }
  // Without this, a reader that refused everything would pass the loop above.
  EXPECT_GT(accepted, 0u);
}

TEST(HlsPlaylistTest, AHundredThousandSegmentsAreReadAndSelectedQuickly) {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
  for (int i = 0; i < 100000; ++i) text += "#EXTINF:2.0,\nseg" + std::to_string(i) + ".ts\n";
  text += "#EXT-X-ENDLIST\n";
  auto read = read_hls_playlist(text);
  ASSERT_TRUE(read);
  ASSERT_EQ(media(read).segments.size(), 100000u);
  // The stream lasts 100,000 times 2 s, or 200,000 s. The window asks for 300 s from 199,990, but
  // only 10 s are left, which is five segments; the first is number 99,995, since 99,995 times 2
  // is 199,990.
  WindowSelection window = select_window_segments(media(read), 199990, 300);
  EXPECT_EQ(window.positions.size(), 5u);
  EXPECT_EQ(window.positions.front(), 99995u);
  EXPECT_DOUBLE_EQ(window.stream_start, 199990);
  // Absurd but finite durations: the window is simply past the end.
  auto absurd = read_hls_playlist(
      "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:300000000000000000000000000000000000000,\na.ts\n"
      "#EXTINF:0,\nb.ts\n");
  // The duration is 3e38, just below the largest float of about 3.4e38, so it is accepted where
  // the sixty nines were not.
  ASSERT_TRUE(absurd);
  // The second segment has no length and begins at 3e38, far behind the window's end at 300.
  EXPECT_EQ(select_window_segments(media(absurd), 0, 300).positions,
            (std::vector<std::size_t>{0}));
  // The start of 3.1e38 lies behind the end of both segments, so the selection is empty and must
  // not fall back to the last one.
  EXPECT_TRUE(select_window_segments(media(absurd), 3e38 + 1e37, 300).positions.empty());
}

}  // namespace
}  // namespace zoz::ai_subtitles
