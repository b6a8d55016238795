/*
 * Checks how posters are found for local media, how the main colour of a cached image is chosen
 * and how thumbnails are cut from videos. Most tests put files into the fixture's temporary or
 * data folder, call a command by name with JSON arguments and compare the answer; what cannot be
 * served must give the text null. The colour and thumbnail fixtures build on MediaWorkersTest,
 * which holds the CommandFixture. Expected values are worked out apart from the commands: digests
 * by expected_digest, reference pictures by the ffmpeg tool.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "cache/image_codec.h"
#include "common/command_fixture.h"
#include "image_fixtures.h"
#include "local/command_bodies.h"
#include "local/image_color.h"
#include "local/local_media.h"
#include "media_fixtures.h"
#include "support/hash.h"

namespace zoz::local {
namespace {
namespace fs = std::filesystem;
using support::Json;
using testing::Answer;
using testing::Rgba;

std::string path_argument(const std::string& path) {
  return support::write_json(Json{{"path", path}});
}

// The poster digest as the identity rule spells it out.
std::string expected_digest(const fs::path& media) {
  struct stat st {};
  ::stat(media.c_str(), &st);
  // canonical resolves links and stat follows them, so a link and its target give the same bytes
  // and the same digest.
  std::string bytes = fs::canonical(media).string();
  auto append = [&](std::uint64_t value, int count) {
    // The lowest byte goes first: 0x0102 with a count of 2 is appended as 02 01.
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  };
  append(static_cast<std::uint64_t>(st.st_size), 8);
  append(static_cast<std::uint64_t>(st.st_mtim.tv_sec), 8);
  // Nanoseconds are cut to whole hundreds: 123456789 becomes 123456700. The largest value,
  // 999999900, still fits into four bytes.
  append(static_cast<std::uint64_t>(st.st_mtim.tv_nsec / 100 * 100), 4);
  return support::sha256_hex(bytes);
}

class MediaWorkersTest : public ::testing::Test {
 protected:
  fs::path posters() const { return f.data() / "cache" / "local-posters"; }

  testing::CommandFixture f;
};

TEST_F(MediaWorkersTest, ThePosterIsTheFileNamedByTheMediasIdentity) {
  const fs::path media = f.temp.path() / "电影" / "movie one.mkv";
  testing::write_bytes(media, "not really a movie");
  const std::string digest = expected_digest(media);
  testing::write_bytes(posters() / (digest + ".empty"), "");  // an empty match is skipped
  testing::write_bytes(posters() / (digest + ".jpg"), "poster bytes");
  // A poster of some other medium lies in the same folder, so taking just any picture found there
  // would fail.
  testing::write_bytes(posters() / "0000.jpg", "another poster");

  // The blanks around the path have to be dropped by the command; with them the path would name no
  // file.
  Answer answer = f.call("get_local_media_poster", path_argument("  " + media.string() + " "));
  EXPECT_EQ(answer.json(), (posters() / (digest + ".jpg")).string());
  // A link to the file has the same identity.
  fs::create_symlink(media, f.temp.path() / "link.mkv");
  EXPECT_EQ(
      f.call("get_local_media_poster", path_argument((f.temp.path() / "link.mkv").string())).json(),
      answer.json());

  // A changed file is another identity: the old poster no longer belongs to it.
  fs::last_write_time(media, fs::last_write_time(media) + std::chrono::seconds(5));
  EXPECT_EQ(f.call("get_local_media_poster", path_argument(media.string())).text, "null");
}

TEST_F(MediaWorkersTest, PosterLookUpsWithoutAPosterAnswerNull) {
  // This test stores no poster, so even the existing file answers null. The bare name "m.mkv" is a
  // relative path, although a file of that name lies in the temporary folder.
  const fs::path media = f.temp.path() / "m.mkv";
  testing::write_bytes(media, "x");
  for (const std::string& path :
       {media.string(), std::string("m.mkv"), std::string(""), std::string("   "),
        f.temp.path().string(), (f.temp.path() / "missing.mkv").string()}) {
    Answer answer = f.call("get_local_media_poster", path_argument(path));
    EXPECT_EQ(answer.text, "null") << path;
  }
}

class ImageColorTest : public MediaWorkersTest {
 protected:
  // Writes the bytes into the data folder and asks for their colour. The cases of a table share
  // the default path, so a colour remembered by path alone would show up as the answer of the case
  // before.
  Answer color_of(const std::string& bytes,
                  const fs::path& relative = "cache/remote-images/a.png") {
    testing::write_bytes(f.data() / relative, bytes);
    return f.call("get_cached_image_color", path_argument((f.data() / relative).string()));
  }
};

TEST_F(ImageColorTest, TheMostCommonBrightBucketWins) {
  struct Case {
    const char* name;
    testing::PixelFn pixel;
    std::uint32_t width, height;
    const char* expected;
  };
  const Case cases[] = {
      {"one colour",
       [](auto, auto) {
         return Rgba{200, 30, 30, 255};
       },
       64, 48, R"({"r":200,"g":30,"b":30})"},
      {"all dark: the most common",
       [](auto, auto) {
         return Rgba{10, 10, 10, 255};
       },
       50, 50, R"({"r":10,"g":10,"b":10})"},
      {"30 % red beats 70 % black",
       [](std::uint32_t x, std::uint32_t) {
         // Columns 0 to 69 of 100 are black. Red covers fewer pixels but is bright, and a dark
         // colour counts only when there is no bright one.
         return x < 70 ? Rgba{0, 0, 0, 255} : Rgba{255, 0, 0, 255};
       },
       100, 100, R"({"r":255,"g":0,"b":0})"},
      {"a mean of 24 is bright, 23 is not",
       [](std::uint32_t x, std::uint32_t) {
         // Forty columns of (24, 0, 0) must beat sixty of (23, 23, 23), so one channel at 24 is
         // enough to make a colour bright.
         return x < 60 ? Rgba{23, 23, 23, 255} : Rgba{24, 0, 0, 255};
       },
       100, 100, R"({"r":24,"g":0,"b":0})"},
      {"two dark buckets: the larger",
       [](std::uint32_t x, std::uint32_t) {
         // No channel reaches 24 in either colour, so the number of pixels decides: 60 columns
         // against 40.
         return x < 60 ? Rgba{23, 23, 23, 255} : Rgba{0, 0, 20, 255};
       },
       100, 100, R"({"r":23,"g":23,"b":23})"},
      {"transparent pixels count with their colour",
       [](auto, auto) {
         // An alpha of 0 does not take a pixel out of the count.
         return Rgba{0, 200, 0, 0};
       },
       10, 10, R"({"r":0,"g":200,"b":0})"},
      {"a single pixel is enlarged",
       [](auto, auto) {
         return Rgba{90, 80, 70, 255};
       },
       1, 1, R"({"r":90,"g":80,"b":70})"},
  };
  for (const Case& c : cases) {
    Answer answer = color_of(testing::make_png(c.width, c.height, c.pixel));
    // The raw text is compared, so the key order r, g, b and the lack of blanks are checked too.
    EXPECT_EQ(answer.text, c.expected) << c.name;
  }
}

TEST_F(ImageColorTest, JpegAndWebpAreRead) {
  // JPEG is lossy, so each channel may be off by up to 6; the WebP picture below has to match
  // exactly.
  auto near = [](const Json& color, int r, int g, int b) {
    return std::abs(color["r"].get<int>() - r) <= 6 && std::abs(color["g"].get<int>() - g) <= 6 &&
           std::abs(color["b"].get<int>() - b) <= 6;
  };
  Json jpeg = color_of(testing::make_jpeg(80, 60,
                                          [](auto, auto) {
                                            return Rgba{40, 120, 220, 255};
                                          }),
                       "tmdb-cache/images/p.jpg")
                  .json();
  EXPECT_TRUE(near(jpeg, 40, 120, 220)) << jpeg.dump();
  Json webp = color_of(testing::make_webp(30, 30,
                                          [](auto, auto) {
                                            return Rgba{40, 120, 220, 255};
                                          }),
                       "posters/p.webp")
                  .json();
  // The parsed object writes its keys in alphabetical order, hence b, g, r here.
  EXPECT_EQ(webp.dump(), R"({"b":220,"g":120,"r":40})");
}

TEST_F(ImageColorTest, OnlyImagesOfTheCachesAreRead) {
  // The same valid picture is put in each place, so a null below comes from where it lies and not
  // from what it holds.
  const std::string png = testing::solid_png(4, 4, {200, 30, 30, 255});
  testing::write_bytes(f.temp.path() / "outside.png", png);
  testing::write_bytes(f.data() / "state" / "inside-data.png", png);
  // No earlier step of this test has made the cache folder, and the link needs it.
  fs::create_directories(f.data() / "cache");
  fs::create_symlink(f.temp.path() / "outside.png", f.data() / "cache" / "link.png");
  // The link and the path with ".." both begin with the cache folder when read as text. They are
  // refused only if the path is resolved before it is compared.
  const std::string refused[] = {
      (f.temp.path() / "outside.png").string(),
      (f.data() / "state" / "inside-data.png").string(),
      (f.data() / "cache" / "link.png").string(),  // resolves outside
      (f.data() / "cache" / ".." / "state" / "inside-data.png").string(),
      (f.data() / "cache").string(),
      "relative.png",
  };
  for (const std::string& path : refused) {
    EXPECT_EQ(f.call("get_cached_image_color", path_argument(path)).text, "null") << path;
  }
  // These two lie where images may be read, so here the content decides. Half a PNG still has its
  // valid signature, so a look at the first bytes is not enough.
  EXPECT_EQ(color_of("not an image").text, "null");
  EXPECT_EQ(color_of(png.substr(0, png.size() / 2)).text, "null");
}

// Joins the two commands: the path that the poster look-up answers must be one that the colour
// command accepts.
TEST_F(ImageColorTest, APosterFoundForAMediaFileHasAColour) {
  const fs::path media = f.temp.path() / "m.mkv";
  testing::write_bytes(media, "x");
  testing::write_bytes(posters() / (expected_digest(media) + ".png"),
                       testing::solid_png(20, 30, {12, 200, 99, 255}));
  Json poster = f.call("get_local_media_poster", path_argument(media.string())).json();
  // A null answer could not be turned into the string that path_argument takes, so the test stops
  // here.
  ASSERT_TRUE(poster.is_string());
  EXPECT_EQ(f.call("get_cached_image_color", path_argument(poster)).text,
            R"({"r":12,"g":200,"b":99})");
}

TEST(DominantColor, EmptyPicturesHaveNone) {
  EXPECT_FALSE(dominant_color(cache::RgbaImage{}));
  // Two pixels of one colour, one opaque and one fully transparent.
  EXPECT_EQ(dominant_color(cache::RgbaImage{2, 1, {5, 6, 7, 255, 5, 6, 7, 0}}),
            (ImageColor{5, 6, 7}));
}

// Mean absolute difference of two RGB pictures of one size.
double difference(const cache::RgbaImage& a, const cache::RgbaImage& b) {
  double total = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    // Each fourth byte is alpha and is left out.
    if (i % 4 == 3) continue;
    total += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
  }
  // Three of four bytes were summed: 320 × 240 pixels are 307200 bytes, of which 230400 are colour
  // values.
  return total / (a.pixels.size() * 3 / 4);
}

// A picture that cannot be decoded is recorded as a failure and returned empty, so the caller goes
// on to its own size checks instead of reading an empty optional.
cache::RgbaImage decode_file(const fs::path& path) {
  auto image = cache::decode_image(testing::read_bytes(path));
  EXPECT_TRUE(image) << path;
  return image ? *image : cache::RgbaImage{};
}

class ThumbnailTest : public MediaWorkersTest {
 protected:
  Answer thumbnail(const std::string& path, double position) {
    return f.call("get_local_media_thumbnail",
                  support::write_json(Json{{"path", path}, {"position", position}}));
  }
};

TEST_F(ThumbnailTest, ThePictureAtThePositionIsCachedAsAJpeg) {
  const fs::path video = f.temp.path() / "片 段.mp4";
  testing::make_video(video, 4.0, 320, 240);
  // The same moments, decoded by the ffmpeg tool.
  for (double at : {0.0, 2.0}) {
    // -ss stands before -i, so ffmpeg seeks in the input and -frames:v 1 then writes the first
    // picture from there: ref-0.png and ref-2.png.
    testing::run_ffmpeg({"-ss", std::to_string(at), "-i", video.string(), "-frames:v", "1",
                         (f.temp.path() / ("ref-" + std::to_string(int(at)) + ".png")).string()});
  }
  const cache::RgbaImage at_zero = decode_file(f.temp.path() / "ref-0.png");
  const cache::RgbaImage at_two = decode_file(f.temp.path() / "ref-2.png");

  Answer answer = thumbnail(video.string(), 2.0);
  ASSERT_TRUE(answer.json().is_string()) << answer.text;
  const fs::path made = answer.json().get<std::string>();
  EXPECT_EQ(made.parent_path(), f.data() / "cache" / "temp" / "local-thumbnails");
  EXPECT_EQ(made.extension(), ".jpg");
  const std::string bytes = testing::read_bytes(made);
  EXPECT_EQ(cache::sniff_image_format(bytes), cache::ImageFormat::jpeg);
  const cache::RgbaImage picture = decode_file(made);
  // difference walks both pixel lists by one index, so the sizes have to be right before it is
  // called.
  ASSERT_EQ(picture.width, 320u);
  ASSERT_EQ(picture.height, 240u);
  // The limit of 6 leaves room for what JPEG and the colour conversion lose.
  EXPECT_LT(difference(picture, at_two), 6.0) << "the picture of 2 s";
  // A thumbnail that ignored the position would lie close to the picture of 0 s and fail here.
  EXPECT_GT(difference(picture, at_zero), 3 * difference(picture, at_two)) << "not the first one";

  // Asked again: the stored file, not written twice.
  const auto stamp = fs::last_write_time(made);
  EXPECT_EQ(thumbnail(video.string(), 2.0).json(), answer.json());
  EXPECT_EQ(fs::last_write_time(made), stamp);
  // The position is part of what a stored thumbnail is found by, so half a second later is another
  // file.
  EXPECT_NE(thumbnail(video.string(), 2.5).json(), answer.json());
  // Beyond the end: the last picture.
  EXPECT_TRUE(thumbnail(video.string(), 60.0).json().is_string());
  // The usage of the temporary files shows them.
  EXPECT_GT(f.call("get_cache_info").json()["temporaryCacheBytes"].get<std::uint64_t>(), 0u);
}

TEST_F(ThumbnailTest, LargeVideosAreScaledWithTheirAspectRatio) {
  const fs::path video = f.temp.path() / "wide.mkv";
  testing::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=1280x544:rate=25", "-c:v",
                       "libx264", "-preset", "ultrafast", video.string()});
  Answer answer = thumbnail(video.string(), 0.5);
  ASSERT_TRUE(answer.json().is_string()) << answer.text;
  const cache::RgbaImage picture = decode_file(answer.json().get<std::string>());
  // 1280 × 544 is halved to 640 × 272. The 320 × 240 video of the test above kept its size, so
  // small pictures are not enlarged.
  EXPECT_EQ(picture.width, 640u);
  EXPECT_EQ(picture.height, 272u);
}

TEST_F(ThumbnailTest, WithoutAPictureTheAnswerIsNull) {
  const fs::path audio = f.temp.path() / "tone.flac";
  testing::run_ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", audio.string()});
  testing::write_bytes(f.temp.path() / "fake.mkv", "not a video");
  // In order: sound without a picture, text under a video's name, a missing file, a folder, a
  // relative path and blanks.
  const std::string cases[] = {audio.string(),
                               (f.temp.path() / "fake.mkv").string(),
                               (f.temp.path() / "missing.mp4").string(),
                               f.temp.path().string(),
                               "relative.mp4",
                               "  "};
  for (const std::string& path : cases) EXPECT_EQ(thumbnail(path, 1).text, "null") << path;
}

TEST_F(ThumbnailTest, FilesThatAreNotRegularOrHoldNothingAnswerNullAtOnce) {
  // Opening the FIFO for reading would wait for a writer, which never comes;
  // the device would never end.
  ASSERT_EQ(::mkfifo((f.temp.path() / "f.mp4").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", f.temp.path() / "zero.mkv");
  testing::write_bytes(f.temp.path() / "empty.mp4", "");
  // A playlist whose part is the FIFO.
  testing::write_bytes(f.temp.path() / "list.m3u8",
                       "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nf.mp4\n#EXT-X-ENDLIST\n");
  // list.m3u8 is itself a regular file with content, so checking the named file alone would not
  // keep a reader from waiting on the FIFO it lists.
  for (const char* name : {"f.mp4", "zero.mkv", "empty.mp4", "list.m3u8"}) {
    EXPECT_EQ(thumbnail((f.temp.path() / name).string(), 1).text, "null") << name;
  }
  // A good file is still read by the same workers afterwards.
  const fs::path video = f.temp.path() / "v.mp4";
  testing::make_video(video, 1.0);
  EXPECT_TRUE(thumbnail(video.string(), 0.5).json().is_string());
}

TEST_F(ThumbnailTest, ANonFinitePositionAnswersNullWithoutAWorker) {
  const fs::path video = f.temp.path() / "v.mp4";
  testing::make_video(video, 1.0);
  // The function is called directly because JSON has no way to write NaN or an infinity.
  command::CallingWebview webview{"main", true};
  command::CommandContext context(f.env(), webview);
  for (double position : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
    auto answer = commands::get_local_media_thumbnail(context, video.string(), position);
    // Two layers: the call succeeds, and the optional inside it is empty. An error would fail the
    // first check.
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
  }
  // Not even the cache folder may exist, which shows that the answer came before a thumbnail was
  // prepared.
  EXPECT_FALSE(fs::exists(f.data() / "cache"));
}

}  // namespace
}  // namespace zoz::local
