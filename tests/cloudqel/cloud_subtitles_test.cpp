// Same-name cloud subtitles against the cloud double: the service's list,
// the matching files of the video's folder, the download limits and the
// cache folder "subtitles/cloudqel".
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "cloudqel/cloud_subtitles.h"
#include "media_fixture.h"
#include "support/json_store.h"
#include "support/url.h"

namespace zoz::cloudqel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using doubles::CloudMediaDouble;
using testing::DoubleJson;
using testing::MediaAnswer;
using testing::MediaFixture;

// Polls every 5 ms for at most 5 s, for things the double finishes on its own threads. A timeout
// gives false and fails nothing by itself, so the caller has to check the result where it matters.
bool eventually(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Binary mode keeps the bytes as they are. A file that can't be opened reads as an empty text, so
// compare the result with a text that is not empty.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Each test gets a new double, drive and state, so request counts start at zero; within one test
// they add up over all calls.
class CloudSubtitlesTest : public ::testing::Test {
 protected:
  CloudSubtitlesTest() : state(f.signed_in(false)) {
    // The pick code "video" has an empty list at the service, so tests that use it with a folder
    // see only the folder's files.
    f.media.set_answer(MediaAnswer::subtitle, "video",
                       MediaFixture::ok({{"list", DoubleJson::array()}}));
  }

  fs::path cache_folder() { return *f.environment().data_dir / "subtitles" / "cloudqel"; }

  // A file of the drive's folder, served by the subtitle host.
  void folder_file(const std::string& folder, const std::string& name,
                   const std::string& pick_code) {
    // Three things must agree on the pick code: the served bytes, the download answer that gives
    // their address, and the node in the drive. The address ends in ".srt" whatever the name is,
    // so a format of "ASS" can only come from the file's name. The body holds the name, which lets
    // a test tell the cached files apart.
    std::string path = "/subs/" + pick_code + ".srt";
    f.media.serve_bytes(path, "1\n00:00:01,000 --> 00:00:02,000\n" + name + "\n", "text/plain");
    f.media.set_answer(
        MediaAnswer::download, pick_code,
        MediaFixture::ok({{pick_code, {{"url", {{"url", f.media.http_url("subs", path)}}}}}}));
    doubles::DriveNode node;
    node.id = pick_code;
    node.parent_id = folder;
    node.name = name;
    node.pick_code = pick_code;
    f.drive.add(node);
  }

  void make_folder(const std::string& id, const std::string& parent = "0",
                   const std::string& name = "Movies") {
    doubles::DriveNode node;
    node.id = id;
    node.parent_id = parent;
    node.name = name;
    // The flag alone makes the node a folder. It gets no pick code, so there is nothing to
    // download for it.
    node.folder = true;
    f.drive.add(node);
  }

  // A service entry whose file the subtitle host serves.
  DoubleJson service_entry(const std::string& id, const std::string& body) {
    // The id is part of the address, so two entries with one id share their address; the test of
    // the limits makes its duplicate that way.
    std::string path = "/subs/service-" + id + ".srt";
    f.media.serve_bytes(path, body, "text/plain");
    return {{"sid", id},
            {"title", "字幕 " + id},
            {"url", f.media.https_url("subs", path)},
            {"language", "简体中文"},
            {"type", "srt"}};
  }

  // Uses the lister built on the state, so folder listings reach the double and show up among its
  // requests. A blank pick code leaves out the service's list, and no parent id leaves out the
  // folder.
  support::CommandResult<std::vector<PreparedCloudSubtitle>> prepare(
      const std::string& pick_code, std::optional<std::string> parent_id,
      const std::string& video = "Movie.2020.mkv") {
    return prepare_cloud_subtitles(*state, pick_code, parent_id, video,
                                   cloud_folder_lister(*state));
  }

  // Counts fetched subtitle bodies only: lists and address lookups have other routes. The
  // comparison adds 1 or 0.
  std::size_t downloads() {
    std::size_t count = 0;
    for (const auto& request : f.cloud.requests()) count += request.route.starts_with("/subs/");
    return count;
  }

  // Declared before state because the constructor makes the state from it; it is also destroyed
  // after the state.
  MediaFixture f;
  std::unique_ptr<CloudState> state;
};

// The files are added in an order unlike the expected one, so the ranking has to do the work. Of
// the seven, the .nfo is no subtitle and " extra" follows the name after a blank, which is no
// separator; five remain. Letter case does not keep "movie.2020.CHT.SRT" out, but it comes last.
TEST_F(CloudSubtitlesTest, TheFolderOfAMovieGivesItsSubtitlesBestFirst) {
  make_folder("F1");
  for (auto [name, pick_code] :
       std::vector<std::pair<std::string, std::string>>{{"Movie.2020-extra.srt", "p1"},
                                                        {"Movie.2020.en.srt", "p2"},
                                                        {"movie.2020.CHT.SRT", "p3"},
                                                        {"Movie.2020.chs.ass", "p4"},
                                                        {"Movie.2020 extra.srt", "p5"},
                                                        {"Movie.2020.nfo", "p6"},
                                                        {"Movie.2020.srt", "p7"}}) {
    folder_file("F1", name, pick_code);
  }
  // A folder of the same name is no subtitle.
  make_folder("d1", "F1", "Movie.2020.srt");
  auto prepared = prepare("video", "F1");
  ASSERT_TRUE(prepared) << prepared.error().message;
  std::vector<std::string> labels;
  std::vector<std::string> languages;
  for (const auto& s : *prepared) {
    labels.push_back(s.label);
    languages.push_back(s.language);
  }
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Movie.2020.srt", "Movie.2020.chs.ass", "Movie.2020.en.srt",
                                      "Movie.2020-extra.srt", "movie.2020.CHT.SRT"}));
  // Goes index by index with the labels above. A name without a known language mark gives "自动识别".
  EXPECT_EQ(languages,
            (std::vector<std::string>{"自动识别", "简体中文", "English", "自动识别", "繁体中文"}));
  const PreparedCloudSubtitle& chs = (*prepared)[1];
  EXPECT_EQ(chs.id, "p4");
  EXPECT_EQ(chs.format, "ASS");
  fs::path path(chs.path);
  EXPECT_EQ(path.parent_path(), cache_folder());
  // 43 characters are what 32 bytes take in base64 without padding: 256 bits / 6 = 42.7, rounded
  // up.
  EXPECT_EQ(path.stem().string().size(), 43u);
  EXPECT_EQ(path.extension(), ".ass");
  // Shows that the cache file holds the body of p4 and not of another match.
  EXPECT_EQ(read(path), "1\n00:00:01,000 --> 00:00:02,000\nMovie.2020.chs.ass\n");
  EXPECT_EQ((*prepared)[4].format, "SRT");
  // Five and not seven: names are checked before anything is fetched.
  EXPECT_EQ(downloads(), 5u);
  // The listing was asked with the parent id as given.
  EXPECT_EQ(f.cloud.requests_to("/open-api/open/ufile/files")[0].param("cid"), "F1");
}

TEST_F(CloudSubtitlesTest, AtMostEightFolderFilesAndSixteenCandidates) {
  make_folder("F");
  // Ten matching files, two more than are taken.
  for (int i = 0; i < 10; ++i) {
    folder_file("F", "Movie.2020.part" + std::to_string(i) + ".srt", "f" + std::to_string(i));
  }
  auto from_folder = prepare("", "F");
  ASSERT_TRUE(from_folder) << from_folder.error().message;
  EXPECT_EQ(from_folder->size(), 8u);
  // The cut comes before the address lookups, so the two surplus files cost no request at all.
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kDownload), 8u);
  EXPECT_EQ(downloads(), 8u);

  DoubleJson list = DoubleJson::array();
  for (int i = 0; i < 20; ++i) {
    list.push_back(service_entry(std::to_string(i), "body " + std::to_string(i)));
    // A repeated address does not count towards the sixteen.
    if (i == 3) list.push_back(service_entry(std::to_string(i), "body " + std::to_string(i)));
  }
  f.media.set_answer(MediaAnswer::subtitle, "many", MediaFixture::ok({{"list", list}}));
  auto from_service = prepare("many", std::nullopt);
  ASSERT_TRUE(from_service) << from_service.error().message;
  ASSERT_EQ(from_service->size(), 16u);
  // The list has 21 entries, with number 3 in it twice. Sixteen different addresses are 0 to 15;
  // had the repeat counted, the last would be 14.
  EXPECT_EQ(from_service->back().id, "15");
  EXPECT_EQ(downloads(), 8u + 16u);

  // A second call finds every file in the cache.
  auto again = prepare("many", std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 16u);
  EXPECT_EQ(downloads(), 8u + 16u);
}

TEST_F(CloudSubtitlesTest, TheSizeLimitIsTwentyMebibytes) {
  // One body is exactly at the limit and the other a single byte over it, so an off-by-one in the
  // comparison shows up.
  const std::string exact(kMaxSubtitleBytes, 'a');
  f.media.serve_bytes("/subs/exact.srt", exact, "text/plain", true);
  f.media.serve_bytes("/subs/over.srt", exact + "b", "text/plain", true);
  DoubleJson list = {{{"sid", "exact"}, {"url", f.media.https_url("subs", "/subs/exact.srt")}},
                     {{"sid", "over"}, {"url", f.media.https_url("subs", "/subs/over.srt")}}};
  f.media.set_answer(MediaAnswer::subtitle, "big", MediaFixture::ok({{"list", list}}));
  auto prepared = prepare("big", std::nullopt);
  ASSERT_TRUE(prepared) << prepared.error().message;
  // The oversized file is left out without failing the command.
  ASSERT_EQ(prepared->size(), 1u);
  EXPECT_EQ((*prepared)[0].id, "exact");
  EXPECT_EQ(fs::file_size((*prepared)[0].path), kMaxSubtitleBytes);
  // The entries give no title, file name or language, so both fallback texts appear.
  EXPECT_EQ((*prepared)[0].label, "云端字幕");
  EXPECT_EQ((*prepared)[0].language, "未知");
  // The oversized body was refused from its announced length: the double
  // could not write it to the end.
  ASSERT_TRUE(eventually([&] {
    // The double may still be closing its streams when the call returns; their fields are compared
    // only after both are finished.
    auto streams = f.cloud.streams();
    return streams.size() == 2 && streams[0].finished && streams[1].finished;
  }));
  auto streams = f.cloud.streams();
  EXPECT_TRUE(streams[0].complete);
  EXPECT_EQ(streams[1].route, "/subs/over.srt");
  EXPECT_FALSE(streams[1].complete);
  EXPECT_LT(streams[1].written, streams[1].size);
  EXPECT_EQ(f.cloud.count("/subs/over.srt"), 1u);  // passed over, not retried
  // No part file is left of the refused one.
  for (const auto& entry : fs::directory_iterator(cache_folder())) {
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  }
}

// The two failures are told apart by whether an answer came: an HTTP refusal costs one subtitle,
// while a request that can't be sent ends the whole command, since the next ones would likely fail
// too.
TEST_F(CloudSubtitlesTest, A404IsPassedOverWhileASendFailureFailsTheCommand) {
  DoubleJson list = {service_entry("a", "first"),
                     {{"sid", "gone"}, {"url", f.media.https_url("subs", "/subs/gone.srt")}},
                     service_entry("b", "second")};
  f.media.set_answer(MediaAnswer::subtitle, "mixed", MediaFixture::ok({{"list", list}}));
  auto prepared = prepare("mixed", std::nullopt);
  ASSERT_TRUE(prepared) << prepared.error().message;
  ASSERT_EQ(prepared->size(), 2u);
  // The entry behind the missing one is still reached.
  EXPECT_EQ((*prepared)[1].id, "b");

  // An empty body is passed over too.
  f.media.serve_bytes("/subs/empty.srt", "", "text/plain");
  DoubleJson empty = {{{"sid", "e"}, {"url", f.media.https_url("subs", "/subs/empty.srt")}}};
  f.media.set_answer(MediaAnswer::subtitle, "empty", MediaFixture::ok({{"list", empty}}));
  // An empty result and not an error, even though its only entry was useless.
  EXPECT_TRUE(prepare("empty", std::nullopt)->empty());

  // Nothing listens on port 9 of the loopback: the request cannot be sent.
  DoubleJson unreachable = {service_entry("c", "cached first"),
                            {{"sid", "x"}, {"url", "https://subs.localhost:9/subs/x.srt"}}};
  f.media.set_answer(MediaAnswer::subtitle, "down", MediaFixture::ok({{"list", unreachable}}));
  auto error = prepare("down", std::nullopt).error();
  EXPECT_EQ(error, support::new_flagged_command_error("cloud_network_error",
                                                      "Qel 云端字幕下载失败：网络请求失败", true));
  // The file cached before the failure stays.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(cache_folder())) files += entry.is_regular_file();
  // These are "a", "b" and "c". The missing, the empty and the unreachable subtitle leave nothing
  // behind.
  EXPECT_EQ(files, 3u);
}

// Blanks count as no pick code and as no parent id, so neither source is asked. The cache folder
// is made all the same, which means it is prepared before the sources are looked at.
TEST_F(CloudSubtitlesTest, ABlankPickCodeWithoutFolderAsksNothing) {
  auto prepared = prepare("  ", std::nullopt);
  ASSERT_TRUE(prepared);
  EXPECT_TRUE(prepared->empty());
  EXPECT_TRUE(fs::is_directory(cache_folder()));
  EXPECT_TRUE(f.cloud.requests().empty());
  EXPECT_TRUE(prepare("", "   ")->empty());
  EXPECT_TRUE(f.cloud.requests().empty());
}

TEST_F(CloudSubtitlesTest, FailuresOfTheListsAndAddressesFailTheCommand) {
  f.cloud.push_fault(
      CloudMediaDouble::kSubtitle,
      {{200, R"({"state":false,"code":7,"message":"字幕列表不可用"})", {}, "application/json"},
       0ms,
       1});
  EXPECT_EQ(prepare("video", std::nullopt).error().code, "cloud_request_failed");

  // A matching file whose address cannot be had.
  make_folder("F");
  // Added by hand because folder_file would also give the file an address. The answer set below
  // has a name but no url; unlike a 404 on the body, that fails the whole command.
  doubles::DriveNode unresolvable;
  unresolvable.id = "q";
  unresolvable.parent_id = "F";
  unresolvable.name = "Movie.2020.srt";
  unresolvable.pick_code = "q";
  f.drive.add(unresolvable);
  f.media.set_answer(MediaAnswer::download, "q", MediaFixture::ok({{"q", {{"name", "no url"}}}}));
  EXPECT_EQ(prepare("", "F").error().code, "cloud_media_url_missing");

  // A cache folder that cannot be made.
  fs::create_directories(cache_folder().parent_path());
  // Earlier calls have made the folder, and a file can't be written under its name while it
  // exists.
  fs::remove_all(cache_folder());
  std::ofstream(cache_folder()) << "a file in the way";
  EXPECT_EQ(prepare("video", std::nullopt).error(),
            support::new_flagged_command_error("cloud_subtitle_cache_unavailable",
                                               "无法创建云端字幕缓存目录", true));
}

// Entries are the same when their addresses are, whatever their sid. The autoload entry is read
// first, so its id is the one that stays.
TEST_F(CloudSubtitlesTest, AutoloadWinsOverTheSameAddressInTheList) {
  DoubleJson first = service_entry("auto", "autoload body");
  DoubleJson same = first;
  same["sid"] = "listed";
  // The number and the text in the list are no entries and are skipped without an error.
  f.media.set_answer(MediaAnswer::subtitle, "pc",
                     MediaFixture::ok({{"autoload", first}, {"list", {same, 5, "x"}}}));
  auto prepared = prepare("pc", std::nullopt);
  ASSERT_TRUE(prepared);
  ASSERT_EQ(prepared->size(), 1u);
  EXPECT_EQ((*prepared)[0].id, "auto");
}

TEST_F(CloudSubtitlesTest, TwoCallsNeedingOneSubtitleBothSucceedWithAWholeFile) {
  // 4 MiB, so that a half-written file would be noticed when the content is compared.
  const std::string body(4 << 20, 's');
  f.media.serve_bytes("/subs/shared.srt", body, "text/plain");
  DoubleJson list = {{{"sid", "shared"}, {"url", f.media.https_url("subs", "/subs/shared.srt")}}};
  f.media.set_answer(MediaAnswer::subtitle, "pc", MediaFixture::ok({{"list", list}}));

  // The first writer waits before its rename until the second has its body.
  static std::atomic<int> renames{0};
  static doubles::CloudDouble* cloud = nullptr;
  // The hook captures nothing and reaches these through static storage, which outlives a run; they
  // must be set anew when the test is repeated in one process.
  renames = 0;
  cloud = &f.cloud;
  support::set_before_rename_hook([](const fs::path&) {
    // Only the first writer is held. Once the double has counted two requests, the second call has
    // missed the cache too, and the pause gives it time to receive its body.
    if (renames++ == 0) {
      eventually([] { return cloud->count("/subs/shared.srt") == 2; });
      std::this_thread::sleep_for(50ms);
    }
  });
  // Starts as an empty success and is overwritten by the thread. It is read only after join, so it
  // needs no lock.
  support::CommandResult<std::vector<PreparedCloudSubtitle>> second =
      std::vector<PreparedCloudSubtitle>{};
  std::thread other([&] { second = prepare("pc", std::nullopt); });
  auto first = prepare("pc", std::nullopt);
  other.join();
  // Both the join and this reset come before the first ASSERT: a failed one returns at once, which
  // would leave the hook in place for later tests and destroy a running thread.
  support::set_before_rename_hook(nullptr);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  ASSERT_EQ(first->size(), 1u);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ(read((*first)[0].path), body);
  // Two calls but one rename: the second call ends with the file the first put in place.
  EXPECT_EQ(renames.load(), 1);
}

TEST(CloudSubtitleRules, ServiceEntries) {
  struct Case {
    const char* entry;
    // No id means the entry must be refused, and the other columns are then not read.
    std::optional<std::string> id, name, language, extension;
  };
  const Case cases[] = {
      {R"({"url":"http://s/a.srt","title":"A"})", std::nullopt, {}, {}, {}},
      {R"({"url":"HTTPS://s/a.srt"})", std::nullopt, {}, {}, {}},
      {R"({"title":"A"})", std::nullopt, {}, {}, {}},
      {R"({"url":"https://s/a","title":"  ","file_name":"B.ass"})", "https://s/a", "云端字幕",
       "未知", "srt"},
      {R"({"url":"https://s/a","file_name":"B.ass","language":"  "})", "https://s/a", "B.ass",
       "未知", "ass"},
      {R"({"url":"https://s/a","language":"English"})", "https://s/a", "English", "English", "srt"},
      {R"({"url":"https://s/a","type":".ASS","sid":"","file_id":7})", "https://s/a", "云端字幕",
       "未知", "ass"},
      {R"({"url":"https://s/a","type":"subrip","title":"Movie","key":"k"})", "k", "Movie", "未知",
       "srt"},
      {R"({"url":"https://s/a","type":"..VTT","caption_map_id":12})", "12", "云端字幕", "未知",
       "vtt"},
      {R"({"url":"https://s/a","title":7,"sid":1.5,"file_id":"f"})", "f", "7", "未知", "srt"},
  };
  for (const auto& c : cases) {
    auto candidate = parse_cloud_subtitle_entry(support::Json::parse(c.entry));
    ASSERT_EQ(candidate.has_value(), c.id.has_value()) << c.entry;
    if (!candidate) continue;
    EXPECT_EQ(candidate->id, *c.id) << c.entry;
    EXPECT_EQ(candidate->name, *c.name) << c.entry;
    EXPECT_EQ(candidate->language, *c.language) << c.entry;
    EXPECT_EQ(candidate->extension, *c.extension) << c.entry;
  }
  // Data of another shape gives an empty list and no error.
  EXPECT_TRUE(parse_cloud_subtitle_list(support::Json::parse(R"({"data":null})")).empty());
  EXPECT_TRUE(
      parse_cloud_subtitle_list(support::Json::parse(R"({"data":{"list":{"a":1}}})")).empty());
  EXPECT_TRUE(parse_cloud_subtitle_list(support::Json::parse(R"([1,2])")).empty());
}

TEST(CloudSubtitleRules, NamesLanguagesAndRanks) {
  // The ending after the last dot counts, in lower case. A name that is nothing but ".srt" has
  // one, "srt" without a dot has none.
  EXPECT_EQ(subtitle_extension("a.SRT"), "srt");
  EXPECT_EQ(subtitle_extension(".srt"), "srt");
  EXPECT_EQ(subtitle_extension("a.srt2"), std::nullopt);
  EXPECT_EQ(subtitle_extension("srt"), std::nullopt);
  // The video's folder and both endings are dropped before the names are compared. What follows
  // the video's name must begin with a separator, so "Movies" and "Movie extra" don't match.
  EXPECT_TRUE(subtitle_matches_video("dir/Movie.mkv", "MOVIE.srt"));
  EXPECT_TRUE(subtitle_matches_video("Film Ä.mkv", "film ä_zh.ass"));  // full Unicode case
  EXPECT_TRUE(subtitle_matches_video("Movie.mkv", "  Movie  .srt"));
  EXPECT_FALSE(subtitle_matches_video("Movie.mkv", "Movie extra.srt"));
  EXPECT_FALSE(subtitle_matches_video("Movie.mkv", "Movies.srt"));
  EXPECT_FALSE(subtitle_matches_video("Movie.mkv", "Movie.nfo"));
  // A mark for Traditional Chinese and one for bilingual text share rank 2, an unknown mark gives
  // 3, and a name that does not begin with the video's gives 4.
  EXPECT_EQ(cloud_subtitle_language_rank("Movie.mkv", "Movie.zh-tw.srt"), 2);
  EXPECT_EQ(cloud_subtitle_language_rank("Movie.mkv", "Movie.french.srt"), 3);
  EXPECT_EQ(cloud_subtitle_language_rank("Movie.mkv", "Movie.双语.srt"), 2);
  EXPECT_EQ(cloud_subtitle_language_rank("Movie.mkv", "Other.chs.srt"), 4);
  EXPECT_EQ(cloud_subtitle_language_text("Movie.2020_EN.srt"), "English");
  EXPECT_EQ(cloud_subtitle_language_text("Movie.繁体.srt"), "繁体中文");
  EXPECT_EQ(cloud_subtitle_language_text("Movie.ZH-CN.srt"), "简体中文");
  CloudSubtitleCandidate candidate{"id", "n", "l", "srt", "https://s/a"};
  fs::path path = cloud_subtitle_cache_path("/c", candidate);
  EXPECT_EQ(path.parent_path(), "/c");
  // 43 characters of the derived name and 4 for ".srt".
  EXPECT_EQ(path.filename().string().size(), 43u + 4u);
  EXPECT_EQ(path.filename().string().find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.srt"),
            std::string::npos);
  // The address is part of what the name is made from, so the same subtitle under a changed query
  // is a new cache file.
  candidate.url += "?t=2";
  EXPECT_NE(cloud_subtitle_cache_path("/c", candidate), path);
}

}  // namespace
}  // namespace zoz::cloudqel
