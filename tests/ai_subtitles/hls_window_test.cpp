// The local HLS window against the double's media host: which segments a
// window keeps, what each download asks for and where it lands, the keys
// and initialization sections in force, the local playlist's text, and the
// failures of the downloads.
#include "ai_subtitles/hls_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "ai_subtitles/ai_audio_stream.h"
#include "hls_fixture.h"

namespace zoz::ai_subtitles {
namespace {

using cloudqel::CloudState;
using testing::HlsFixture;
namespace fs = std::filesystem;

// Serves playlists and segments from a local media host, cuts windows out of them into folders on
// disk, and checks the files, the requests the host saw and the errors. A test calls the build
// helper, which publishes the text, fetches it back as a manifest and hands the parsed playlist to
// the window builder. Each build replaces the stored address and, once the manifest is read, the
// folder, so a build's files must be checked before the next one starts. Segment i of the
// generated playlist covers the seconds from 10i to 10i + 10. The name tests at the end call the
// URL and header functions directly, without a host.
std::string ten_second_playlist(int count, const std::string& head = "") {
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n" + head;
  for (int i = 0; i < count; ++i) text += "#EXTINF:10.0,\ns" + std::to_string(i) + ".ts\n";
  return text + "#EXT-X-ENDLIST\n";
}

// Holds the host and the state of the latest build. Distinct names keep the builds of one test
// apart, both in their routes and in their folders.
class HlsWindowTest : public ::testing::Test {
 protected:
  // Serves the playlist at /media/<name>/index.m3u8 with segment files
  // s0.ts ... (their own names as content), reads it through the manifest
  // fetch and builds the window into a folder of its own.
  support::CommandResult<AiAudioWindow> build(const std::string& name, const std::string& text,
                                              double start, double length,
                                              int segments = 0) {
    // With the default of zero nothing is served here; such a test publishes its own files or
    // expects no segment to be fetched.
    for (int i = 0; i < segments; ++i) {
      f.serve(name + "/s" + std::to_string(i) + ".ts", "bytes of s" + std::to_string(i));
    }
    url = f.serve(name + "/index.m3u8", text);
    auto playlist = fetch_hls_manifest(*f.state, url, f.headers());
    // Leaves before the folder is set, so after a failed fetch the file list would still describe
    // the previous build.
    if (!playlist) return support::fail(std::move(playlist).error());
    folder = f.dir.path() / "windows" / (name + "-hls");
    // The playlist is moved into the builder. The text must be a media playlist, as std::get
    // throws on a master one.
    return build_ai_audio_window(*f.state, std::move(std::get<HlsMediaPlaylist>(*playlist)), url,
                                 f.headers(), folder, cancel, start, length);
  }

  std::vector<std::string> files() const {
    std::vector<std::string> out;
    // A window refused early may have no folder, and iterating a missing one would throw. It
    // counts as having no files.
    if (!fs::exists(folder)) return out;
    for (const auto& entry : fs::directory_iterator(folder)) {
      out.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, while the tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
  }


  HlsFixture f;
  ai_subtitles::AiCancelFlag cancel = ai_subtitles::new_cancel_flag();
  std::string url;
  fs::path folder;
};

TEST_F(HlsWindowTest, TheWindowKeepsTheSegmentsThatOverlapIt) {
  // The window from 15 to 25 overlaps s1 (10 to 20) and s2 (20 to 30). Playback must skip 5 s,
  // since the local stream begins at 10. Files are numbered by position in the source playlist, 1
  // and 2, whereas the media sequence becomes 7 + 1 = 8.
  auto window = build("sel", ten_second_playlist(4, "#EXT-X-MEDIA-SEQUENCE:7\n"), 15, 10, 4);
  ASSERT_TRUE(window) << window.error().message;
  EXPECT_DOUBLE_EQ(window->seek_offset, 5);
  EXPECT_EQ(window->playlist_path, folder / "window.m3u8");
  EXPECT_EQ(files(), (std::vector<std::string>{"segment-000001.ts", "segment-000002.ts",
                                               "window.m3u8"}));
  EXPECT_EQ(HlsFixture::read(folder / "segment-000002.ts"), "bytes of s2");
  std::string local = HlsFixture::read(window->playlist_path);
  EXPECT_NE(local.find("#EXT-X-MEDIA-SEQUENCE:8\n"), std::string::npos) << local;
  // The host also offers s0 and s3, so their absence shows that they were not asked for. The order
  // is that of the playlist.
  EXPECT_EQ(f.media_routes(),
            (std::vector<std::string>{"sel/index.m3u8", "sel/s1.ts", "sel/s2.ts"}));
  for (const auto& request : f.cloud.requests()) {
    if (request.route.rfind("/media/", 0) == 0) {
      EXPECT_EQ(request.header("X-Qel-Lease"), f.lease);
    }
  }

  // A window on the segments' edges keeps only the segment inside it.
  auto edge = build("edge", ten_second_playlist(4), 20, 10, 4);
  ASSERT_TRUE(edge) << edge.error().message;
  // s1 ends at 20 and s3 begins at 30; touching the window is not overlapping it. Had s1 been
  // kept, the offset would be 10.
  EXPECT_DOUBLE_EQ(edge->seek_offset, 0);
  EXPECT_EQ(files(), (std::vector<std::string>{"segment-000002.ts", "window.m3u8"}));

  // After the end of the stream: nothing is downloaded.
  std::size_t before = f.media_routes().size();
  // Four segments end at exactly 40, so a window starting there has nothing to keep.
  auto past = build("past", ten_second_playlist(4), 40, 10, 0);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), support::new_flagged_command_error(
                              "cloud_ai_window_unavailable", "Qel 转码流不包含当前五分钟时间范围",
                              true));
  EXPECT_EQ(f.media_routes().size(), before + 1);  // the playlist only
}

TEST_F(HlsWindowTest, AWindowOfTooManySegmentsIsRefusedBeforeAnyDownload) {
  // 100,000 segments of 10 ms: a 60 s window would keep 6,000 of them.
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
  for (int i = 0; i < 100000; ++i) text += "#EXTINF:0.01,\ns" + std::to_string(i) + ".ts\n";
  // None of the segments is served, and a builder that started downloading before it counted would
  // leave further routes in the list below.
  auto window = build("many", text, 0, 60);
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error().code, "cloud_ai_window_unavailable");
  EXPECT_EQ(f.media_routes(), (std::vector<std::string>{"many/index.m3u8"}));
  // A window of them that fits is cut as usual.
  f.serve("many/s99999.ts", "last");
  // The last segment runs from 999.99 to 1000 and the window starts in its middle. The 60 s reach
  // past the end of the stream, which leaves this one segment. The folder is the refused build's,
  // so the list also shows that nothing was left there.
  auto last = build("many", text, 999.995, 60);
  ASSERT_TRUE(last) << last.error().message;
  EXPECT_EQ(files(), (std::vector<std::string>{"segment-099999.ts", "window.m3u8"}));
}

TEST_F(HlsWindowTest, SkippedSegmentsShiftTheMediaAndDiscontinuitySequences) {
  std::string text =
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:100\n"
      "#EXT-X-DISCONTINUITY-SEQUENCE:5\n"
      "#EXTINF:10,\ns0.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:10,\ns1.ts\n#EXTINF:10,\ns2.ts\n"
      "#EXT-X-DISCONTINUITY\n#EXTINF:10,\ns3.ts\n#EXTINF:10,\ns4.ts\n";
  // The window from 41 to 46 keeps s4 alone. Four segments are skipped, so the media sequence is
  // 100 + 4 = 104; the discontinuities before s1 and s3 are skipped with them, giving 5 + 2 = 7.
  auto window = build("disc", text, 41, 5, 5);
  ASSERT_TRUE(window) << window.error().message;
  std::string local = HlsFixture::read(window->playlist_path);
  EXPECT_NE(local.find("#EXT-X-MEDIA-SEQUENCE:104\n"), std::string::npos) << local;
  EXPECT_NE(local.find("#EXT-X-DISCONTINUITY-SEQUENCE:7\n"), std::string::npos) << local;
  // The source has no end tag. The local copy needs one, because a player takes a playlist without
  // it for a live stream and waits for more.
  EXPECT_NE(local.find("#EXT-X-ENDLIST\n"), std::string::npos);
}

TEST_F(HlsWindowTest, ByteRangesAreAskedForAndTheLocalPlaylistHasNone) {
  std::string all;
  // The letters repeat every 26 bytes, and the offsets 0, 1000 and 500 fall on a, m and g. A slice
  // taken from a wrong one of these offsets would therefore differ in content.
  for (int i = 0; i < 3000; ++i) all += static_cast<char>('a' + i % 26);
  f.serve("br/all.ts", all);
  std::string text =
      "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:10\n"
      "#EXTINF:10,\n#EXT-X-BYTERANGE:1000\nall.ts\n"          // from 0
      "#EXTINF:10,\n#EXT-X-BYTERANGE:1000\nall.ts\n"          // continues at 1000
      "#EXTINF:10,\n#EXT-X-BYTERANGE:1000@500\nall.ts\n";     // its own offset
  auto window = build("br", text, 0, 30);
  ASSERT_TRUE(window) << window.error().message;
  std::vector<std::string> ranges;
  for (const auto& request : f.cloud.requests_to("/media/br/all.ts")) {
    ranges.push_back(request.header("Range"));
  }
  // The end of an HTTP range is inclusive, so 1000 bytes from 500 end at 1499 and not at 1500.
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-999", "bytes=1000-1999", "bytes=500-1499"}));
  EXPECT_EQ(HlsFixture::read(folder / "segment-000000.ts"), all.substr(0, 1000));
  EXPECT_EQ(HlsFixture::read(folder / "segment-000001.ts"), all.substr(1000, 1000));
  EXPECT_EQ(HlsFixture::read(folder / "segment-000002.ts"), all.substr(500, 1000));
  // Each local file holds its slice alone; a range carried over would be applied a second time, to
  // a file that is too short for it.
  EXPECT_EQ(HlsFixture::read(window->playlist_path).find("BYTERANGE"), std::string::npos);

  EXPECT_EQ(inclusive_range(500, 1000), (std::pair<std::uint64_t, std::uint64_t>{500, 1499}));
  // A length of zero must not take the end below zero, where an unsigned number would wrap to a
  // huge one.
  EXPECT_EQ(inclusive_range(0, 0), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  // Start plus length would overflow 64 bits here. The end stays at the start and does not wrap to
  // a small number in front of it.
  EXPECT_EQ(inclusive_range(UINT64_MAX - 1, 10),
            (std::pair<std::uint64_t, std::uint64_t>{UINT64_MAX - 1, UINT64_MAX - 1}));
}

TEST_F(HlsWindowTest, KeysAndMapsInForceAreDownloadedOnceUnderTheFirstKeptSegment) {
  f.serve("km/k/a.key", "0123456789abcdef");
  f.serve("km/init.mp4", "init-section-bytes");
  f.serve("km/b.key", "fedcba9876543210");
  std::string text =
      "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:10\n#EXT-X-PLAYLIST-TYPE:VOD\n"
      "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"12@5\"\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k/a.key\",IV=0x000102030405060708090a0b0c0d0e0f\n"
      "#EXTINF:10,\ns0.ts\n#EXTINF:10,\ns1.ts\n#EXTINF:10,\ns2.ts\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"b.key\"\n#EXTINF:10,\ns3.ts\n"
      "#EXT-X-KEY:METHOD=NONE\n#EXTINF:10,\ns4.ts\n";
  // The window from 12 to 52 keeps s1 to s4. The map and the first key stand before s0, which is
  // skipped, but still apply to s1 and take its number; the second key is named after s3, the
  // first segment to use it.
  auto window = build("km", text, 12, 40, 5);
  ASSERT_TRUE(window) << window.error().message;
  EXPECT_EQ(files(), (std::vector<std::string>{"init-000001.mp4", "key-000001.bin",
                                               "key-000003.bin", "segment-000001.ts",
                                               "segment-000002.ts", "segment-000003.ts",
                                               "segment-000004.ts", "window.m3u8"}));
  EXPECT_EQ(HlsFixture::read(folder / "key-000001.bin"), "0123456789abcdef");
  // The range 12@5 is twelve bytes from offset 5, which leaves out the leading "init-" and the
  // final "s".
  EXPECT_EQ(HlsFixture::read(folder / "init-000001.mp4"), "section-byte");
  // s1 and s2 share this key, and it is still fetched once.
  EXPECT_EQ(f.cloud.count("/media/km/k/a.key"), 1u);
  EXPECT_EQ(f.cloud.count("/media/km/init.mp4"), 1u);
  EXPECT_EQ(f.cloud.requests_to("/media/km/init.mp4")[0].header("Range"), "bytes=5-16");
  // The golden text of the local playlist.
  // Files are named by their plain paths (FFmpeg reads a file URL
  // literally, percent signs and all).
  std::string u = folder.string();
  // The map has lost its byte range because the local file is already the slice. The second key
  // has no IV, so by the HLS standard a player derives it from the segment's media sequence
  // number: the local playlist starts at 1, which makes s3 number 3 as in the source. A wrong
  // start would break its decryption.
  EXPECT_EQ(HlsFixture::read(window->playlist_path),
            "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:1\n"
            "#EXT-X-PLAYLIST-TYPE:VOD\n"
            "#EXT-X-MAP:URI=\"" + u + "/init-000001.mp4\"\n"
            "#EXT-X-KEY:METHOD=AES-128,URI=\"" + u + "/key-000001.bin\","
            "IV=0x000102030405060708090a0b0c0d0e0f\n"
            "#EXTINF:10,\n" + u + "/segment-000001.ts\n"
            "#EXTINF:10,\n" + u + "/segment-000002.ts\n"
            "#EXT-X-KEY:METHOD=AES-128,URI=\"" + u + "/key-000003.bin\"\n"
            "#EXTINF:10,\n" + u + "/segment-000003.ts\n"
            "#EXT-X-KEY:METHOD=NONE\n"
            "#EXTINF:10,\n" + u + "/segment-000004.ts\n"
            "#EXT-X-ENDLIST\n");
}

TEST_F(HlsWindowTest, RefusedAndEmptyDownloadsFailWithTheirCodes) {
  f.serve("bad/s0.ts", "zero");
  f.serve("bad/s1.ts", "one");
  f.cloud.push_fault("/media/bad/s1.ts", {{403, "no", {}, "text/plain"}, {}, 1});
  auto refused = build("bad", ten_second_playlist(2), 0, 20);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), support::new_flagged_command_error(
                                 "cloud_ai_segment_unavailable",
                                 "Qel 云端音频分片请求返回 HTTP 403 Forbidden", true));
  // The segment fetched before the refusal stays, the body of the 403 answer is not stored, and
  // there is no window.m3u8: the playlist appears only when the downloads have succeeded.
  EXPECT_EQ(files(), (std::vector<std::string>{"segment-000000.ts"}));

  f.serve("empty/s0.ts", "zero");
  // The status is a success, so it is the empty body alone that must make the download fail.
  f.cloud.push_fault("/media/empty/s0.ts", {{200, "", {}, "video/mp2t"}, {}, 1});
  auto empty = build("empty", ten_second_playlist(1), 0, 10);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code, "cloud_ai_segment_empty");
  EXPECT_EQ(empty.error().message, "Qel 返回了空的云端音频分片");
  EXPECT_TRUE(files().empty());
}

TEST_F(HlsWindowTest, OnlyHttpAddressesAreFetched) {
  struct Case {
    std::string name, text, code;
  };
  const std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n";
  const Case cases[] = {
      {"file", head + "#EXTINF:10,\nfile:///etc/hostname\n", "cloud_ai_segment_invalid"},
      {"data", head + "#EXTINF:10,\ndata:text/plain,abc\n", "cloud_ai_segment_invalid"},
      {"ftp", head + "#EXTINF:10,\nftp://localhost/a.ts\n", "cloud_ai_segment_invalid"},
      {"key", head + "#EXT-X-KEY:METHOD=AES-128,URI=\"file:///etc/hostname\"\n#EXTINF:10,\ns0.ts\n",
       "cloud_ai_key_invalid"},
      {"map", head + "#EXT-X-MAP:URI=\"file:///etc/hostname\"\n#EXTINF:10,\ns0.ts\n",
       "cloud_ai_map_invalid"},
  };
  for (const Case& c : cases) {
    // One segment is served so that the key and map cases can fail on their own address and not on
    // a missing s0.ts. The error code tells which of the three kinds of address was refused.
    auto window = build(c.name, c.text, 0, 10, 1);
    ASSERT_FALSE(window) << c.name;
    EXPECT_EQ(window.error().code, c.code) << c.name;
    // Nothing of the local file came into the folder.
    for (const std::string& name : files()) {
      EXPECT_NE(HlsFixture::read(folder / name), HlsFixture::read("/etc/hostname")) << c.name;
    }
  }
}

TEST_F(HlsWindowTest, ACancelDuringTheThirdSegmentStopsRightAfterIt) {
  for (int i = 0; i < 5; ++i) f.serve("cx/s" + std::to_string(i) + ".ts", "s" + std::to_string(i));
  auto flag = cancel;
  // The handler raises the flag while it answers s2, so the cancel arrives in the middle of that
  // download. It captures a copy of the flag handle, which refers to the same flag the builder
  // watches.
  f.cloud.route("GET", "/media/cx/s2.ts", [flag](const doubles::RecordedRequest&) {
    flag->store(true);
    doubles::DoubleAnswer answer;
    answer.body = "third";
    answer.content_type = "video/mp2t";
    return answer;
  });
  // The segment count is left at zero because the files are already served above and s2 has its
  // own handler.
  auto window = build("cx", ten_second_playlist(5), 0, 50);
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error().code, "ai_subtitle_cancelled");
  // The third segment is still written, and the flag takes effect before the fourth is requested.
  // No playlist is written for the unfinished window.
  EXPECT_EQ(files(), (std::vector<std::string>{"segment-000000.ts", "segment-000001.ts",
                                               "segment-000002.ts"}));
  EXPECT_EQ(f.cloud.count("/media/cx/s3.ts"), 0u);
}

TEST_F(HlsWindowTest, ASegmentThatNeverEndsIsCutOffByTheCap) {
  doubles::DoubleAnswer endless;
  endless.endless = true;
  endless.content_type = "video/mp2t";
  f.serve("end/s0.ts", "x");
  // The endless answer takes the place of the one-byte file served above.
  f.cloud.push_fault("/media/end/s0.ts", {endless, {}, 3});
  auto window = build("end", ten_second_playlist(1), 0, 10);
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error(), support::new_flagged_command_error(
                                "cloud_network_error", "Qel 云端音频分片读取失败：网络请求失败",
                                true));
  // What had arrived before the cut must not stay behind under a segment's name, where it would
  // look complete.
  EXPECT_TRUE(files().empty());
}

TEST(HlsWindowNamesTest, ExtensionsComeFromTheLastPathComponent) {
  struct Case {
    const char* url;
    const char* extension;
  };
  // The query does not count, letters are lowered and a trailing slash is ignored. A name that
  // starts with its only dot has no extension, and one of nine letters or with a hyphen is not
  // accepted; such names get the fallback passed as second argument, as does text that is no URL.
  const Case cases[] = {
      {"https://h/a/seg7.M4S?x=1.mp4", "m4s"}, {"https://h/a/seg7", "ts"},
      {"https://h/a/.hidden", "ts"},           {"https://h/a/seg7.abcdefghi", "ts"},
      {"https://h/a/seg7.aac/", "aac"},        {"https://h/a/..", "ts"},
      {"https://h/", "ts"},                    {"https://h/a/seg%2E7.ts", "ts"},
      {"https://h/a/b.mp4-x", "ts"},           {"not a url", "ts"},
  };
  for (const Case& c : cases) EXPECT_EQ(media_file_extension(c.url, "ts"), c.extension) << c.url;
}

TEST(HlsWindowNamesTest, LocalFileUrlsAreAbsoluteAndPercentEncoded) {
  EXPECT_EQ(*local_file_url("/data/AI Cache/x.ts"), "file:///data/AI%20Cache/x.ts");
  // Each byte outside the plain set is encoded by itself, so the one character at the end, three
  // bytes in UTF-8, becomes three escapes. Slashes stay as separators.
  EXPECT_EQ(*local_file_url("/a/#?%\"<>`{}\\\x01\x7f/\xe5\xad\x97.ts"),
            "file:///a/%23%3F%25%22%3C%3E%60%7B%7D%5C%01%7F/%E5%AD%97.ts");
  // Repeated slashes collapse to one, which leaves no empty parts in the path.
  EXPECT_EQ(*local_file_url("//a//b"), "file:///a/b");
  // A relative path, an empty one and one that is not valid UTF-8 cannot become a file URL. The
  // error's flag is false here, unlike in the download errors above.
  for (const char* bad : {"relative/x.ts", "", "/a/\xff.ts"}) {
    auto url = local_file_url(bad);
    ASSERT_FALSE(url) << bad;
    EXPECT_EQ(url.error(), support::new_flagged_command_error(
                               "cloud_ai_local_path_invalid", "云端 AI 音频临时文件路径无效", false));
  }
}

TEST(HlsWindowNamesTest, AHeaderBlockAddsItsValidLines) {
  support::HttpRequest request = apply_header_block(
      support::HttpRequest::get("https://h/x"),
      "User-Agent: Agent/1\r\nReferer:  https://web/ \r\nno colon here\r\nBad Name: x\r\n"
      "X-Ctl: a\x01" "b\r\nX-Lease: se:cret\twith tab\r\n");
  // Three of the six lines survive. One has no colon, one has a blank in its name and one has a
  // control character in its value. A line is split at its first colon, so the lease value keeps
  // its own; blanks around a value are trimmed, while a tab inside it is allowed.
  ASSERT_EQ(request.headers.size(), 3u);
  EXPECT_EQ(request.headers[0].name, "User-Agent");
  EXPECT_EQ(request.headers[0].value, "Agent/1");
  EXPECT_EQ(request.headers[1].name, "Referer");
  EXPECT_EQ(request.headers[1].value, "https://web/");
  EXPECT_EQ(request.headers[2].name, "X-Lease");
  EXPECT_EQ(request.headers[2].value, "se:cret\twith tab");
  // Credentials of the stream do not follow a redirect to another origin.
  EXPECT_EQ(request.origin_bound_headers, (std::vector<std::string>{"X-Lease"}));
  // An empty block adds nothing and is not an error.
  EXPECT_TRUE(apply_header_block(support::HttpRequest::get("https://h/x"), "").headers.empty());
}

}  // namespace
}  // namespace zoz::ai_subtitles
