/*
 * Pins what can be told from a file's name and folder: whether it is a main file or an extra, of
 * which type, and its technical facts. Two tables of names go through classify_library_file, which
 * is given only strings, so none of those files need to exist. The last two tests cover the
 * trimming of extra types and the check that artwork is there to show, the latter with real files,
 * links and folders in a temporary directory.
 */
#include "library/file_classifier.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "library_fixture.h"

namespace zoz::library {
namespace {
namespace fs = std::filesystem;

struct ExtraCase {
  const char* file;
  const char* directory;
  const char* extra_type;  // nullptr: main
};

TEST(Classifier, TellsExtrasFromMainFiles) {
  // The rows work in pairs, and the ones expecting nullptr guard against reading too much.
  // "Cast.Interview.mkv" is an interview, "Cast Interview.mkv" a title. "Extras-2020" is an extras
  // folder because the word ends at the hyphen, "MyExtras" is not because the word does not start
  // there.
  const ExtraCase cases[] = {
      {"Movie.Trailer.mkv", "Films", "预告片"},
      {"Making.of-Featurette.mkv", "", "花絮"},
      {"Deleted.Scenes.mkv", "", "删减片段"},
      {"Film.Deleted.Scene.mkv", "", "删减片段"},
      // A word of a title of words and blanks, no extra (see below).
      {"Cast Interview.mkv", "", nullptr},
      {"Behind_the_Scenes.mkv", "", "幕后"},
      {"电影花絮.mp4", "", "花絮"},
      {"正片预告.mp4", "", "预告片"},
      {"Film.mkv", "Show/Extras", "其他附加内容"},
      {"Film.mkv", "Show/Extras-2020", "其他附加内容"},
      // A folder named Extras right under the root: the subject begins with "/".
      {"Film.mkv", "Extras", "其他附加内容"},
      {"Film.mkv", "Trailers", "预告片"},
      {"Film.mkv", "MyExtras", nullptr},
      {"Film.mkv", "Movies", nullptr},
      // Extra words count as whole words joined to the name as release
      // names join them, or as a whole name or folder: a title that holds
      // one is no extra.
      {"Trailer Park Boys.mkv", "", nullptr},
      {"I Live In A Trailer.mp4", "", nullptr},
      {"Film.mkv", "Trailer Park Boys", nullptr},
      {"The Interview.mkv", "", nullptr},
      {"Cast.Interview.mkv", "", "访谈"},
      {"Film - Interview.mkv", "", "访谈"},
      {"300-trailer.mp4", "", "预告片"},
      {"trailer.mp4", "", "预告片"},
      {"Trailer 2.mp4", "", "预告片"},
      {"Film.2019.Trailer.1080p.mkv", "", "预告片"},
      {"Film.Trailers.mkv", "", "预告片"},
      {"Film.mkv", "Show/Featurettes", "花絮"},
      {"Film.mkv", "Show/Deleted Scenes", "删减片段"},
      {"Film.mkv", "Show/Behind The Scenes", "幕后"},
      {"Film.mkv", "Show/Interviews", "访谈"},
      // Samples, the extras folders and the extras suffixes.
      {"300-sample.mp4", "", "其他附加内容"},
      {"Film.2019.1080p.sample.mkv", "", "其他附加内容"},
      {"sample.mp4", "", "其他附加内容"},
      {"Film.mkv", "Film/Samples", "其他附加内容"},
      {"Film.mkv", "Film/Sample", "其他附加内容"},
      {"Film.mkv", "Show/Scenes", "其他附加内容"},
      {"Film.mkv", "Show/Clips", "其他附加内容"},
      {"Film.mkv", "Show/Shorts", "其他附加内容"},
      {"Film.mkv", "Show/Other", "其他附加内容"},
      {"Film.mkv", "Show\\Other", "其他附加内容"},
      {"Film-scene.mkv", "", "其他附加内容"},
      {"Film-clip.mkv", "", "其他附加内容"},
      {"Film-short.mkv", "", "其他附加内容"},
      {"Film-other.mkv", "", "其他附加内容"},
      {"Film-deleted.mkv", "", "删减片段"},
      {"Film-behindthescenes.mkv", "", "幕后"},
      {"The.Other.Guys.2010.mkv", "", nullptr},
      {"The.Big.Short.2015.mkv", "", nullptr},
      {"Short.Circuit.1986.mkv", "", nullptr},
      {"Free.Samples.2012.mkv", "", nullptr},
      {"Film.mkv", "Other People", nullptr},
  };
  for (const ExtraCase& c : cases) {
    const LibraryMetadata metadata = classify_library_file(c.file, c.directory);
    if (c.extra_type) {
      EXPECT_EQ(metadata.media_role, "extra") << c.file << " in " << c.directory;
      EXPECT_EQ(metadata.extra_type, c.extra_type) << c.file << " in " << c.directory;
    } else {
      EXPECT_EQ(metadata.media_role, "main") << c.file << " in " << c.directory;
      // Role and type go together: a main file must have no type at all, not an empty one.
      EXPECT_FALSE(metadata.extra_type.has_value()) << c.file;
    }
    // Nothing else is set.
    EXPECT_TRUE(metadata.locked_fields.empty());
    EXPECT_FALSE(metadata.nfo_path.has_value());
  }
}

struct TechnicalCase {
  const char* file;
  const char* directory;
  LibraryTechnicalInfo expected;
};

// The check is needed because a std::string must not be made from a null pointer.
std::optional<std::string> text(const char* value) {
  return value ? std::optional<std::string>(value) : std::nullopt;
}

LibraryTechnicalInfo technical(const char* resolution, const char* hdr, const char* video,
                               const char* audio, const char* edition, bool subtitles) {
  // Filled by position in the order of the struct's members. Five of them have the same type, so a
  // swap would compile and put, say, the audio under video.
  return {text(resolution), text(hdr), text(video), text(audio), text(edition), subtitles};
}

TEST(Classifier, ReadsTechnicalFacts) {
  // Where a name holds several marks of one sort, one wins: Dolby Vision over HDR10+, Atmos over
  // TrueHD, Criterion over REMUX. The folder counts too, as "4K Movies" gives the resolution for a
  // plain "Film.mkv".
  const TechnicalCase cases[] = {
      {"Movie.2019.2160p.DV.HDR10+.HEVC.TrueHD.Atmos.mkv", "",
       technical("4K", "Dolby Vision", "HEVC", "Dolby Atmos", nullptr, false)},
      {"Film.Extended.1080p.x264.DDP5.1.chs.mkv", "",
       technical("1080P", nullptr, "H.264", "Dolby Digital Plus", "加长版", true)},
      {"Film.mkv", "4K Movies", technical("4K", nullptr, nullptr, nullptr, nullptr, false)},
      {"Film.HDRip.mkv", "", technical(nullptr, "HDR", nullptr, nullptr, nullptr, false)},
      {"Suburbicon.mkv", "", technical(nullptr, nullptr, nullptr, nullptr, nullptr, true)},
      {"Film.18k.mkv", "", technical("8K", nullptr, nullptr, nullptr, nullptr, false)},
      {"Film.DTS.mkv", "", technical(nullptr, nullptr, nullptr, nullptr, nullptr, false)},
      {"Film.DTS-HD.MA.mkv", "", technical(nullptr, nullptr, nullptr, "DTS-HD", nullptr, false)},
      {"Film.DTS-X.mkv", "", technical(nullptr, nullptr, nullptr, "DTS:X", nullptr, false)},
      {"Film.720p.AV1.AAC.mkv", "", technical("720P", nullptr, "AV1", "AAC", nullptr, false)},
      {"Film.HLG.H.265.mkv", "", technical(nullptr, "HLG", "HEVC", nullptr, nullptr, false)},
      {"Film.HDR10Plus.mkv", "", technical(nullptr, "HDR10+", nullptr, nullptr, nullptr, false)},
      {"Film.Directors.Cut.mkv", "", technical(nullptr, nullptr, nullptr, nullptr, nullptr, false)},
      {"Film Directors Cut.mkv", "", technical(nullptr, nullptr, nullptr, nullptr, "导演剪辑版", false)},
      {"Film.Criterion.REMUX.mkv", "",
       technical(nullptr, nullptr, nullptr, nullptr, "Criterion", false)},
      {"Film.REMUX.mkv", "", technical(nullptr, nullptr, nullptr, nullptr, "REMUX", false)},
      {"电影.院线版.中文字幕.mkv", "",
       technical(nullptr, nullptr, nullptr, nullptr, "院线版", true)},
      {"Film.4320p.mkv", "", technical("8K", nullptr, nullptr, nullptr, nullptr, false)},
  };
  for (const TechnicalCase& c : cases) {
    // The whole struct is compared, so a nullptr in a row demands that the fact is absent; it does
    // not mean that it goes unchecked.
    EXPECT_EQ(classify_library_file(c.file, c.directory).technical, c.expected) << c.file;
  }
}

TEST(Classifier, TrimsExtraTypes) {
  EXPECT_EQ(trim_extra_type("   "), std::nullopt);
  EXPECT_EQ(trim_extra_type("  预告片 "), "预告片");
  // The limit is 80 characters, not bytes. This one takes three bytes in UTF-8, so the text kept
  // is 240 bytes long, and a cut at byte 80 would fall inside the 27th character.
  std::string long_text;
  for (int i = 0; i < 100; ++i) long_text += "字";
  std::string first80;
  for (int i = 0; i < 80; ++i) first80 += "字";
  EXPECT_EQ(trim_extra_type(long_text), first80);
}

TEST(Classifier, ArtworkIsAvailableForAddressesAndRegularFiles) {
  testing::TempDir temp;
  const fs::path file = temp.path() / "poster.jpg";
  testing::write_file(file, "jpg");
  const fs::path link = temp.path() / "link.jpg";
  fs::create_symlink(file, link);
  const fs::path dangling = temp.path() / "dangling.jpg";
  // Creating a link does not check its target, so the link itself exists while the file behind it
  // does not.
  fs::create_symlink(temp.path() / "gone.jpg", dangling);
  // A folder with the name of a picture: existing under that name is not enough, it has to be a
  // regular file.
  fs::create_directories(temp.path() / "folder.jpg");

  EXPECT_FALSE(artwork_is_available(std::nullopt));
  // Addresses are judged by how they begin and are not fetched; names under .example lead to no
  // real host.
  EXPECT_TRUE(artwork_is_available("https://image.example/p.jpg"));
  EXPECT_TRUE(artwork_is_available("http://image.example/p.jpg"));
  EXPECT_TRUE(artwork_is_available("data:image/png;base64,AAAA"));
  EXPECT_TRUE(artwork_is_available("asset://localhost/x"));
  // The beginning is compared with its case, so this counts as a file path, and no such file
  // exists.
  EXPECT_FALSE(artwork_is_available("HTTPS://image.example/p.jpg"));
  EXPECT_TRUE(artwork_is_available(file.string()));
  EXPECT_TRUE(artwork_is_available(link.string()));  // a poster behind a link
  EXPECT_FALSE(artwork_is_available(dangling.string()));
  EXPECT_FALSE(artwork_is_available((temp.path() / "folder.jpg").string()));
  EXPECT_FALSE(artwork_is_available((temp.path() / "missing.jpg").string()));
  EXPECT_FALSE(artwork_is_available(""));
}

}  // namespace
}  // namespace zoz::library
