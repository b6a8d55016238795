#include "library/nfo_files.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <thread>

#include "library/library_store.h"
#include "library_fixture.h"

namespace zoz::library {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

LibraryEntry tom_and_jerry() {
  LibraryEntry entry;
  entry.id = "local:/m|/m/Tom.and.Jerry.mkv";
  entry.file_name = "Tom.and.Jerry.mkv";
  entry.title = "Tom & Jerry";
  entry.original_title = "Tom <and> \"Jerry\"";
  entry.year = "2021";
  entry.overview = "";
  entry.rating = 8.0;
  entry.tmdb_id = 12345;
  entry.kind = "电影";
  entry.genres = {"喜剧", "动画"};
  entry.metadata.production_companies = {"W's"};
  entry.metadata.countries = {"美国"};
  entry.metadata.tags = {"猫"};
  entry.metadata.certification = "PG";
  entry.metadata.original_language = "en";
  entry.director = LibraryPerson{"Tim Story", "导演", std::nullopt};
  entry.cast = {LibraryPerson{"Chloë", "Kayla", std::nullopt},
                LibraryPerson{"Michael", std::nullopt, std::nullopt}};
  entry.source_type = "local";
  return entry;
}

constexpr const char* kTomAndJerry = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<movie>
  <title>Tom &amp; Jerry</title>
  <originaltitle>Tom &lt;and&gt; &quot;Jerry&quot;</originaltitle>
  <year>2021</year>
  <plot></plot>
  <rating>8.0</rating>
  <uniqueid type="tmdb" default="true">12345</uniqueid>
  <genre>喜剧</genre>
  <genre>动画</genre>
  <studio>W&apos;s</studio>
  <country>美国</country>
  <tag>猫</tag>
  <mpaa>PG</mpaa>
  <language>en</language>
  <director>Tim Story</director>
  <actor><name>Chloë</name><role>Kayla</role></actor>
  <actor><name>Michael</name><role>演员</role></actor>
</movie>
)";

TEST(NfoDocument, TheGoldenFileAndItsReadBack) {
  EXPECT_EQ(nfo_document(tom_and_jerry()), kTomAndJerry);
  auto read = parse_library_nfo(kTomAndJerry);
  ASSERT_TRUE(read) << read.error().code;
  EXPECT_EQ(read->root, "movie");
  EXPECT_EQ(read->title, "Tom & Jerry");
  EXPECT_EQ(read->original_title, "Tom <and> \"Jerry\"");
  EXPECT_EQ(read->year, "2021");
  EXPECT_EQ(read->overview, std::nullopt);  // an empty plot is no text
  EXPECT_EQ(read->rating, 8.0);
  EXPECT_EQ(read->tmdb_id, 12345);
  EXPECT_EQ(read->genres, (std::vector<std::string>{"喜剧", "动画"}));
  EXPECT_EQ(read->studios, std::vector<std::string>{"W's"});
  EXPECT_EQ(read->countries, std::vector<std::string>{"美国"});
  EXPECT_EQ(read->tags, std::vector<std::string>{"猫"});
}

TEST(NfoDocument, EpisodesCarryTheirNumbersAndShowTitle) {
  LibraryEntry entry;
  entry.title = "The Show";
  entry.file_name = "Show.S02E05.mkv";
  entry.kind = "电视剧";
  entry.episode_title = "Pilot";
  EXPECT_EQ(nfo_document(entry), R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<episodedetails>
  <title>Pilot</title>
  <season>2</season>
  <episode>5</episode>
  <showtitle>The Show</showtitle>
</episodedetails>
)");
  entry.episode_title.reset();
  EXPECT_EQ(nfo_document(entry), R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<episodedetails>
  <title>The Show</title>
  <season>2</season>
  <episode>5</episode>
</episodedetails>
)");
  entry.file_name = "Show.mkv";
  EXPECT_EQ(nfo_root_for(entry), "tvshow");
  entry.kind = "电影";
  entry.file_name = "Film.S01E02.mkv";
  EXPECT_EQ(nfo_root_for(entry), "movie");
  EXPECT_NE(nfo_document(entry).find("  <season>1</season>\n  <episode>2</episode>\n"),
            std::string::npos);
  entry.kind.reset();
  EXPECT_EQ(nfo_root_for(entry), "movie");
}

struct ReadCase {
  const char* name;
  const char* text;
  void (*check)(const LibraryNfo&);
};

TEST(NfoReader, ReadsWhatItNeeds) {
  const ReadCase cases[] = {
      {"blank then B", "<movie><title> </title><title>B</title></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.title, "B"); }},
      {"premiered first", "<movie><premiered>2019-05-01</premiered><year>2018</year></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.year, "2019"); }},
      {"imdb versus tmdb",
       R"(<movie><uniqueid type="imdb">tt0111161</uniqueid><uniqueid type="TMDB">603</uniqueid></movie>)",
       [](const LibraryNfo& n) { EXPECT_EQ(n.tmdb_id, 603); }},
      {"bad then good tmdbid", "<movie><tmdbid>abc</tmdbid><tmdbid>+77</tmdbid></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.tmdb_id, 77); }},
      {"comma decimal", "<movie><rating>8,5</rating></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.rating, std::nullopt); }},
      {"infinity", "<movie><rating>inf</rating><rating>nan</rating><rating>1e999</rating></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.rating, std::nullopt); }},
      {"signed decimal", "<movie><rating>x</rating><rating>+7.25e0</rating></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.rating, 7.25); }},
      {"outline as plot", "<movie><outline>O</outline><plot>P</plot></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.overview, "O"); }},
      {"empty file", "", [](const LibraryNfo& n) { EXPECT_EQ(n, LibraryNfo{}); }},
      {"byte-order mark and prolog",
       "\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- c --><!DOCTYPE movie><TvShow><Title>T</Title></TvShow>",
       [](const LibraryNfo& n) {
         EXPECT_EQ(n.root, "tvshow");
         EXPECT_EQ(n.title, "T");
       }},
      {"CDATA is skipped", "<movie><title><![CDATA[C]]></title><title>D</title></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.title, "D"); }},
      {"text after a child", "<movie><title><b>x</b>After</title></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.title, std::nullopt); }},
      {"character references", "<movie><title>&#x4E2D;&#25991;&amp;</title></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.title, "中文&"); }},
      {"year shorter than four", "<movie><year>99</year></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.year, "99"); }},
      {"any root", "<whatever><title>W</title></whatever>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.root, "whatever"); }},
  };
  for (const ReadCase& c : cases) {
    auto read = parse_library_nfo(c.text);
    ASSERT_TRUE(read) << c.name << ": " << read.error().code;
    c.check(*read);
  }
}

TEST(NfoReader, RefusesMalformedDocuments) {
  for (const char* text : {
           "<movie><title>A</title></tvshow>",
           "<movie><title>A</title>",
           "</movie>",
           "<movie><title>&nbsp;</title></movie>",
           "<movie><title>a & b</title></movie>",
           "<movie><title>&#0;</title></movie>",
           "<movie a=\"1\" a=\"2\"></movie>",
           "<movie a=1></movie>",
           "<movie></movie><movie></movie>",
           "just text",
           "<movie><!ELEMENT x></movie>",
           "<!DOCTYPE movie [<!ENTITY e \"boom\">]><movie><title>&e;</title></movie>",
       }) {
    auto read = parse_library_nfo(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().code, "library_nfo_invalid") << text;
    EXPECT_EQ(read.error().message, "NFO 文件格式无法识别");
    EXPECT_FALSE(read.error().retryable);
  }
  auto bad_bytes = parse_library_nfo("<movie><title>\xff</title></movie>");
  ASSERT_FALSE(bad_bytes);
  EXPECT_EQ(bad_bytes.error().code, "library_nfo_read_failed");
  EXPECT_TRUE(bad_bytes.error().retryable);
  auto missing = read_library_nfo("/nonexistent/movie.nfo");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "library_nfo_read_failed");
}

TEST(NfoReader, AnExternalEntityIsRefusedWithoutFileOrNetworkAccess) {
  testing::TempDir temp;
  const fs::path secret = temp.path() / "secret.txt";
  write_file(secret, "secret");
  // A local server that counts what reaches it.
  httplib::Server server;
  std::atomic<int> requests{0};
  server.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
    ++requests;
    response.set_content("<!ENTITY x 'y'>", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  // A stop before the loop has started would not end it.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, secret.c_str(), IN_OPEN | IN_ACCESS), 0);

  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/dtd";
  for (const std::string& text : {
           "<?xml version=\"1.0\"?><!DOCTYPE movie [<!ENTITY s SYSTEM \"file://" + secret.string() +
               "\">]><movie><title>&s;</title></movie>",
           "<!DOCTYPE movie [<!ENTITY s SYSTEM \"" + address + "\">]><movie><title>&s;</title></movie>",
           "<!DOCTYPE movie [<!ENTITY % p SYSTEM \"" + address + "\"> %p;]><movie></movie>",
           "<!DOCTYPE movie SYSTEM \"" + address + "\"><movie><title>&x;</title></movie>",
       }) {
    write_file(temp.path() / "movie.nfo", text);
    auto read = read_library_nfo((temp.path() / "movie.nfo").string());
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().code, "library_nfo_invalid") << text;
  }
  // A document type that only names an outside file is skipped, never fetched.
  write_file(temp.path() / "movie.nfo",
             "<!DOCTYPE movie SYSTEM \"" + address + "\"><movie><title>T</title></movie>");
  auto read = read_library_nfo((temp.path() / "movie.nfo").string());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->title, "T");

  char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "the secret file was opened";
  ::close(watch);
  server.stop();
  serving.join();
  EXPECT_EQ(requests.load(), 0);
}

class NfoExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    video = f.media() / "Tom.and.Jerry.mkv";
    write_file(video, "video");
    LibraryEntry entry = tom_and_jerry();
    entry.source_path = video.string();
    LibraryEntry cloud = entry;
    cloud.id = "cloudqel:1|f";
    cloud.source_type = "cloudqel";
    cloud.source_id = "cloudqel:1";
    LibraryEntry gone = entry;
    gone.id = "local:/m|/m/gone.mkv";
    gone.source_path = (f.media() / "gone.mkv").string();
    ASSERT_TRUE(save_library_entries({entry, cloud, gone}));
  }
  fs::path nfo() const { return f.media() / "Tom.and.Jerry.nfo"; }

  testing::LibraryFixture f;
  fs::path video;
};

TEST_F(NfoExportTest, WritesBesideTheVideoAndRefusesToOverwriteUnasked) {
  auto written = export_library_nfo("local:/m|/m/Tom.and.Jerry.mkv", false);
  ASSERT_TRUE(written) << written.error().code;
  EXPECT_EQ(*written, nfo().string());
  EXPECT_EQ(read_file(nfo()), kTomAndJerry);
  auto again = export_library_nfo("local:/m|/m/Tom.and.Jerry.mkv", false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "library_nfo_exists");
  EXPECT_EQ(again.error().message, "同名 NFO 已存在，请确认覆盖后重试");
  write_file(nfo(), "old");
  ASSERT_TRUE(export_library_nfo("local:/m|/m/Tom.and.Jerry.mkv", true));
  EXPECT_EQ(read_file(nfo()), kTomAndJerry);
  // No temporary sibling stays behind.
  EXPECT_EQ(testing::folder_names(f.media()),
            (std::vector<std::string>{"Tom.and.Jerry.mkv", "Tom.and.Jerry.nfo"}));
}

TEST_F(NfoExportTest, ALinkAtTheNfoPathIsReplacedAndItsTargetUntouched) {
  const fs::path target = f.temp.path() / "target.txt";
  write_file(target, "keep me");
  fs::create_symlink(target, nfo());
  auto refused = export_library_nfo("local:/m|/m/Tom.and.Jerry.mkv", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "library_nfo_exists");
  ASSERT_TRUE(export_library_nfo("local:/m|/m/Tom.and.Jerry.mkv", true));
  EXPECT_FALSE(fs::is_symlink(nfo()));
  EXPECT_EQ(read_file(nfo()), kTomAndJerry);
  EXPECT_EQ(read_file(target), "keep me");
}

TEST_F(NfoExportTest, TheChecksRunInOrder) {
  auto missing = export_library_nfo("nope", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "library_entry_missing");
  auto cloud = export_library_nfo("cloudqel:1|f", true);
  ASSERT_FALSE(cloud);
  EXPECT_EQ(cloud.error().code, "library_nfo_local_only");
  EXPECT_EQ(cloud.error().message, "NFO 只能写入本地媒体目录");
  auto gone = export_library_nfo("local:/m|/m/gone.mkv", true);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "library_media_missing");
  fs::create_directories(nfo());
  auto folder = export_library_nfo("local:/m|/m/Tom.and.Jerry.mkv", true);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, "library_nfo_write_failed");
  EXPECT_TRUE(folder.error().retryable);
  // The stores are not changed by an export.
  auto entries = load_library_entries();
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->front().metadata.nfo_path, std::nullopt);
}

}  // namespace
}  // namespace zoz::library
