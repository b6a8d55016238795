// Both downloads against the double: progress in order, the 12 MiB cap,
// names of saved files, redirects, stalls and endless bodies, and the steps'
// failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "subtitles_fixture.h"
#include "support/json.h"

namespace zoz::subtitles {
namespace {

using doubles::Answer;
using doubles::DoubleJson;
using doubles::HostedFile;
using doubles::Port;
using doubles::SubtitlesDouble;

// 12 × 1,048,576 = 12,582,912 bytes, the largest size that is still accepted.
constexpr std::uint64_t kCap = 12ull << 20;
// The fixture's clock in milliseconds at the start of a test; saved names begin with it.
const std::string kStamp = "1700000000000";


// Drives the two steps of this service: a request that trades a file id for a link, then the fetch
// of that link. A test either offers an item and lets the double answer both, or scripts the link
// reply itself.
class OpenSubtitlesDownloadTest : public SubtitlesTest {
 protected:
  // An item whose file 123 is served as `file`.
  void offer(HostedFile file, std::optional<std::string> file_name = "Movie.2020.srt") {
    doubles::OpenSubtitlesItem item;
    item.id = "9";
    item.release = "Movie 2020";
    item.files.push_back({123, std::move(file_name), std::move(file)});
    double_.add_opensubtitles_item(std::move(item));
  }
  // Scripts the reply of the link step, so a case can choose address and name, or leave them out,
  // without an offered item.
  void link_reply(const DoubleJson& body) {
    double_.push_answer(SubtitlesDouble::kOpenSubtitlesDownload, {Answer::json(body)});
  }
  // The defaults make a valid request for the item of `offer`, so a test passes just the argument
  // it is about.
  support::CommandResult<std::string> download(std::string file_name = "Movie.2020.srt",
                                               std::string request_id = "req-1",
                                               std::int64_t file_id = 123) {
    return download_opensubtitles(call(), double_.opensubtitles_key(), file_id, file_name,
                                  request_id);
  }
};

TEST_F(OpenSubtitlesDownloadTest, ProgressWithAContentLengthThenSaved) {
  HostedFile file{"Movie.2020.srt", srt_of(2048), {}, "application/octet-stream"};
  // 2048 bytes in pieces of 512 leave room for several progress events.
  file.delivery.chunk_bytes = 512;
  offer(file);
  // The blanks around the key and the request id must be gone in what follows: the header carries
  // the bare key and the events carry "req-1".
  auto path = download_opensubtitles(call(), " " + double_.opensubtitles_key() + " ", 123,
                                     "Movie.2020.srt", "  req-1 ");
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, (folder() / (kStamp + "-Movie.2020.srt")).string());
  EXPECT_EQ(read_file(*path), file.bytes);

  auto seen = progress();
  // At least the start at zero, one piece and the save. The exact number is left open because
  // pieces may be read together.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front().downloaded_bytes, 0u);
  std::uint64_t last = 0;
  // Stops before the last event, which is the "saved" one and is checked on its own.
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i].request_id, "req-1");
    EXPECT_EQ(seen[i].state, "downloading");
    EXPECT_EQ(seen[i].total_bytes, 2048u);
    ASSERT_TRUE(seen[i].percent);
    // Whole percents, rounded down: 512 of 2048 bytes give 25, and 1000 would give 48.
    EXPECT_EQ(*seen[i].percent, seen[i].downloaded_bytes * 100 / 2048);
    EXPECT_GE(seen[i].downloaded_bytes, last);
    last = seen[i].downloaded_bytes;
  }
  // The last "downloading" event already shows the full size; "saved" comes as a further event.
  EXPECT_EQ(last, 2048u);
  const auto& saved = seen.back();
  EXPECT_EQ(saved.state, "saved");
  EXPECT_EQ(saved.downloaded_bytes, 2048u);
  EXPECT_EQ(saved.total_bytes, 2048u);
  EXPECT_EQ(saved.percent, 100u);

  auto link = double_.requests_to(SubtitlesDouble::kOpenSubtitlesDownload);
  // Exactly one link request, carrying the id as JSON together with the key.
  ASSERT_EQ(link.size(), 1u);
  EXPECT_EQ(link[0].body, R"({"file_id":123})");
  EXPECT_EQ(link[0].header("Content-Type"), "application/json");
  EXPECT_EQ(link[0].header("Api-Key"), double_.opensubtitles_key());
  EXPECT_EQ(link[0].header("User-Agent"), "QelKestrin/0.1.0");
  auto fetched = double_.requests();
  ASSERT_EQ(fetched.size(), 2u);
  // `rfind` with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(fetched[1].route.rfind("/files/", 0), 0u);
  // The file is fetched from whatever address the reply named, so the key must not travel with it.
  EXPECT_FALSE(fetched[1].has_header("Api-Key"));
  EXPECT_EQ(fetched[1].header("User-Agent"), "QelKestrin/0.1.0");
  EXPECT_EQ(fetched[1].query, "");
}

TEST_F(OpenSubtitlesDownloadTest, ProgressWithoutAContentLength) {
  HostedFile file{"a.srt", srt_of(5000), {}, "application/octet-stream"};
  // With no declared length there is nothing to compute a percentage from, so total and percent
  // stay unset until the save.
  file.delivery.content_length = false;
  file.delivery.chunk_bytes = 1000;
  file.delivery.chunk_delay = std::chrono::milliseconds(5);
  offer(file);
  auto path = download();
  ASSERT_TRUE(path) << path.error().message;
  auto seen = progress();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front().downloaded_bytes, 0u);
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i].state, "downloading");
    EXPECT_FALSE(seen[i].total_bytes);
    EXPECT_FALSE(seen[i].percent);
  }
  // The event before last is the final "downloading" one and has counted all 5000 bytes.
  EXPECT_EQ(seen[seen.size() - 2].downloaded_bytes, 5000u);
  EXPECT_EQ(seen.back().state, "saved");
  // Once saved, the size is known and the total is filled in from it.
  EXPECT_EQ(seen.back().total_bytes, 5000u);
  EXPECT_EQ(seen.back().percent, 100u);
}

TEST_F(OpenSubtitlesDownloadTest, ExactlyTwelveMebibytesAreSavedOneByteMoreIsRefused) {
  // The limit includes its own value: 12,582,912 bytes pass and 12,582,913 do not.
  HostedFile exact{"big.srt", srt_of(kCap), {}, "application/octet-stream"};
  offer(exact);
  auto saved = download();
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(std::filesystem::file_size(*saved), kCap);
  EXPECT_EQ(progress().back().state, "saved");

  auto too_large = support::new_flagged_command_error("subtitle_file_too_large",
                                                      "字幕文件超过 12 MB 限制", false);
  // Declared: refused before reading, without a single event.
  double_.reset();
  // Drops the events of the first download, so that the check for none speaks of the refused one.
  events.clear();
  HostedFile declared{"big.srt", srt_of(kCap + 1), {}, "application/octet-stream"};
  offer(declared);
  auto refused = download();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), too_large);
  EXPECT_TRUE(progress().empty());

  // Counted: refused at the piece that crosses the cap; the last event shows
  // the total before it.
  double_.reset();
  events.clear();
  // The same oversized file with its length undeclared, so counting the received bytes is the only
  // way to notice it.
  HostedFile counted = declared;
  counted.delivery.content_length = false;
  offer(counted);
  auto crossed = download();
  ASSERT_FALSE(crossed);
  EXPECT_EQ(crossed.error(), too_large);
  auto seen = progress();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().state, "downloading");
  EXPECT_LE(seen.back().downloaded_bytes, kCap);
  // The last total reported lies less than 1 MiB below the cap, between 11,534,337 and 12,582,912
  // bytes: reading went on right up to the limit and the crossing piece was not reported.
  EXPECT_GT(seen.back().downloaded_bytes, kCap - (1u << 20));
  EXPECT_EQ(saved_names().size(), 1u) << "only the first download left a file";

  // Without end: the same cap.
  double_.reset();
  HostedFile endless{"endless.srt", srt_of(4096), {}, "application/octet-stream"};
  // Such a body never finishes, so the download returns only because the cap stops it.
  endless.delivery.endless = true;
  offer(endless);
  auto capped = download();
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), too_large);
  EXPECT_EQ(saved_names().size(), 1u);
}

TEST_F(OpenSubtitlesDownloadTest, ParametersAreCheckedBeforeAnyRequest) {
  auto invalid = support::new_flagged_command_error("subtitle_download_parameters_missing",
                                                    "字幕下载参数无效", false);
  // Every row breaks one parameter and leaves the others valid: a zero id, a negative id, a blank
  // request id, a blank key.
  struct Case {
    std::string key;
    std::int64_t file_id;
    std::string request_id;
  };
  for (const auto& c : std::vector<Case>{{double_.opensubtitles_key(), 0, "r"},
                                         {double_.opensubtitles_key(), -3, "r"},
                                         {double_.opensubtitles_key(), 1, "   "},
                                         {" ", 1, "r"}}) {
    auto refused = download_opensubtitles(call(), c.key, c.file_id, "a.srt", c.request_id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), invalid);
  }
  // The refusal comes before the network and before the first event, so both records are still
  // empty.
  EXPECT_TRUE(double_.requests().empty());
  EXPECT_TRUE(progress().empty());
  // An empty file name is accepted.
  offer({"x.srt", srt_of(100), {}, "application/octet-stream"});
  EXPECT_TRUE(download(""));
}

TEST_F(OpenSubtitlesDownloadTest, NamesAndExtensionHints) {
  // One hosted file serves all the cases; they differ in the names given by the reply and by the
  // argument.
  std::string link = double_.host_file({"f", srt_of(64), {}, "application/octet-stream"});
  struct Case {
    std::string what;
    DoubleJson reply;
    std::string file_name;
    std::string saved;
  };
  // The reply's name gives the stem, and the argument steps in when that name is absent or null.
  // An empty name counts as given and becomes "subtitle". A subtitle extension in the chosen name
  // is kept in lower case; otherwise the argument's extension is the hint: "x.rar" with
  // "Movie.CHS.ASS" is saved as "x.ass". An argument without a dot hints "srt", and "ends." hints
  // an empty extension.
  std::vector<Case> cases = {
      {"reply without a name", {{"link", link}}, "Movie.CHS.ASS", "-Movie.CHS.ass"},
      {"reply with a null name", {{"link", link}, {"file_name", nullptr}}, "Arg.srt", "-Arg.srt"},
      {"reply with an empty name", {{"link", link}, {"file_name", ""}}, "Arg.srt",
       "-subtitle.srt"},
      {"reply name with another extension", {{"link", link}, {"file_name", "x.rar"}},
       "Movie.CHS.ASS", "-x.ass"},
      {"argument without a dot", {{"link", link}, {"file_name", "x.rar"}}, "noext", "-x.srt"},
      {"argument ending with a dot", {{"link", link}, {"file_name", "x.rar"}}, "ends.", "-x."},
      {"reply name kept over the argument", {{"link", link}, {"file_name", "Reply.VTT"}},
       "Arg.srt", "-Reply.vtt"},
      {"extra members", {{"link", link}, {"file_name", "e.srt"}, {"remaining", 3}, {"x", {1}}},
       "", "-e.srt"},
      {"a name with folders", {{"link", link}, {"file_name", "C:\\subs\\..\\Deep\\名字.ass"}},
       "", "-__.ass"},
      // The service's names are release names: the last dot starts a
      // release tag, no extension, and the hint stays "srt".
      {"a release name as the argument", {{"link", link}}, "Enders.Game.2013.BDRip.X264-SPARKS",
       "-Enders.Game.2013.BDRip.srt"},
      {"a release name ending in a site", {{"link", link}, {"file_name", "x.com"}},
       "man.of.steel.2013.720p.bluray.www.subsynchro.com", "-x.srt"},
  };
  for (const auto& c : cases) {
    link_reply(c.reply);
    // Taken before the download, because the saved name carries the clock's value at that time.
    std::string stamp = std::to_string(support::unix_now_millis(clock));
    auto path = download(c.file_name);
    ASSERT_TRUE(path) << c.what << ": " << path.error().message;
    std::filesystem::path saved(*path);
    EXPECT_EQ(saved.parent_path(), folder()) << c.what;
    EXPECT_EQ(saved.filename().string(), stamp + c.saved) << c.what;
    // Two cases both expect "-x.srt"; a new millisecond keeps the later one from being numbered to
    // avoid the earlier file.
    clock.advance(std::chrono::milliseconds(1));
  }
}

TEST_F(OpenSubtitlesDownloadTest, FailuresOfEachStep) {
  // Gives a word for success instead of touching the error of a result that has none, so an
  // unexpected success fails the comparison readably.
  auto code_of = [](const support::CommandResult<std::string>& result) {
    return result ? std::string("success") : result.error().code;
  };
  // The link step.
  link_reply({{"file_name", "a.srt"}});
  auto no_link = download();
  ASSERT_FALSE(no_link);
  EXPECT_EQ(no_link.error(), support::new_flagged_command_error(
                                 "subtitle_download_response_invalid",
                                 "OpenSubtitles 未返回有效下载地址", true));
  // A null link is treated like a missing one.
  link_reply({{"link", nullptr}});
  EXPECT_EQ(code_of(download()), "subtitle_download_response_invalid");
  // The double turns the key down, and the service's own words become the error's message.
  auto wrong_key = download_opensubtitles(call(), "not-the-key", 123, "a.srt", "r");
  ASSERT_FALSE(wrong_key);
  EXPECT_EQ(wrong_key.error(), support::new_flagged_command_error(
                                   "subtitle_download_rejected",
                                   "You cannot consume this service", true));
  Answer quota;
  quota.status = 406;
  // Here the text sits one level deeper, in a message inside an error object, and is still found.
  quota.body = R"({"error":{"message":"quota exhausted"}})";
  double_.push_answer(SubtitlesDouble::kOpenSubtitlesDownload, {quota});
  auto exhausted = download();
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().message, "quota exhausted");

  // The file step: addresses that are not fetched, refusals, broken bodies.
  auto file_failure = support::new_flagged_command_error("subtitle_file_network_failed",
                                                         "字幕文件下载失败", true);
  // An empty address, two schemes that are not fetched and a text that is no address end alike, in
  // the same error.
  for (const char* address : {"", "file:///etc/passwd", "ftp://127.0.0.1/a.srt", "not a url"}) {
    link_reply({{"link", address}});
    auto refused = download();
    ASSERT_FALSE(refused) << address;
    EXPECT_EQ(refused.error(), file_failure) << address;
  }
  std::string to_file =
      double_.host_file({"r", "", {}, "text/plain"});  // replaced by a scripted redirect below
  // The double's scripts go by route, so the base address is cut off the hosted file's link.
  std::string route = to_file.substr(double_.base_url().size());
  // The scheme rule holds for redirects too: an http link that leads on to a local file fails just
  // as the direct one did.
  double_.push_answer(route, {Answer::redirect("file:///etc/passwd")});
  link_reply({{"link", to_file}});
  EXPECT_EQ(download().error(), file_failure);

  Answer forbidden;
  forbidden.status = 403;
  forbidden.content_type = "text/html";
  // A page of HTML is not shown to the user; the message falls back to the status and its name.
  forbidden.body = "<html><body>Forbidden</body></html>";
  std::string guarded = double_.host_file({"g.srt", "x", {}, "text/plain"});
  double_.push_answer(guarded.substr(double_.base_url().size()), {forbidden});
  link_reply({{"link", guarded}});
  auto rejected = download();
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error(), support::new_flagged_command_error(
                                  "subtitle_file_rejected",
                                  "字幕文件下载失败（HTTP 403 Forbidden）", true));

  // A body that stops part-way ends by the stall window, and says it ran
  // out of time.
  services.stall_window = std::chrono::seconds(2);
  HostedFile stalled{"s.srt", srt_of(4000), {}, "application/octet-stream"};
  // 1000 of 4000 bytes arrive and then nothing more. The short window set above keeps this test
  // from waiting the 30 seconds that are put back afterwards.
  stalled.delivery.stall_after = 1000;
  link_reply({{"link", double_.host_file(stalled)}});
  auto cut = download();
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), support::new_flagged_command_error(
                             "subtitle_file_read_failed",
                             "字幕文件下载失败：请求超时，服务没有在限定时间内答完", true));
  // Some bytes had arrived, so there may be "downloading" events, but none that claims a saved
  // file.
  EXPECT_NE(progress().back().state, "saved");
  services.stall_window = std::chrono::seconds(30);

  link_reply({{"link", double_.host_file({"empty.srt", "", {}, "application/octet-stream"})}});
  // Drops the events of the earlier failures, since the number of events is checked next.
  events.clear();
  auto empty = download();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), support::new_flagged_command_error("subtitle_file_invalid",
                                                              "下载的字幕文件为空或过大", false));
  auto seen = progress();
  // One event for a declared length of zero, without a percentage: dividing by that total is not
  // possible.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].total_bytes, 0u);
  EXPECT_FALSE(seen[0].percent);
  // The folder was never cleared, so this covers all the failures above: not one of them left a
  // file.
  EXPECT_TRUE(saved_names().empty());
  double_.release_stalls();
}

TEST_F(OpenSubtitlesDownloadTest, TheKeyStaysWithItsOrigin) {
  offer({"Movie.2020.srt", srt_of(300), {}, "application/octet-stream"});
  // Redirected within the service: the key goes along and the link comes.
  double_.push_answer(SubtitlesDouble::kOpenSubtitlesDownload,
                      {Answer::redirect(double_.opensubtitles_base() + "/download", 307), 1,
                       Port::main});
  // Status 307 repeats the request with its method and body, which is why the second request is
  // checked for the same JSON.
  ASSERT_TRUE(download());
  auto same = double_.requests_to(SubtitlesDouble::kOpenSubtitlesDownload);
  // The redirected request and the one that followed it.
  ASSERT_EQ(same.size(), 2u);
  EXPECT_EQ(same[1].header("Api-Key"), double_.opensubtitles_key());
  EXPECT_EQ(same[1].body, R"({"file_id":123})");

  // Redirected to another port: the request arrives there without the key
  // (and that origin refuses it).
  double_.push_answer(SubtitlesDouble::kOpenSubtitlesDownload,
                      {Answer::redirect(double_.opensubtitles_base(Port::elsewhere) + "/download",
                                        307),
                       1, Port::main});
  auto elsewhere = download();
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().code, "subtitle_download_rejected");
  auto all = double_.requests_to(SubtitlesDouble::kOpenSubtitlesDownload);
  // Two requests from the first download and two from this one; the last is the one that reached
  // the other port.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3].port, Port::elsewhere);
  EXPECT_FALSE(all[3].has_header("Api-Key"));
  EXPECT_EQ(all[3].body, R"({"file_id":123})");
  EXPECT_EQ(all[3].header("User-Agent"), "QelKestrin/0.1.0");

  // A file link that moves to the other port is still fetched.
  std::string moved = double_.host_file({"m.srt", srt_of(100), {}, "application/octet-stream"},
                                        Port::elsewhere);
  // Its content is never served: the scripted redirect answers for this route and sends the fetch
  // to the other port.
  std::string first = double_.host_file({"first", "", {}, "text/plain"});
  double_.push_answer(first.substr(double_.base_url().size()), {Answer::redirect(moved)});
  link_reply({{"link", first}, {"file_name", "m.srt"}});
  auto followed = download();
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(read_file(*followed), srt_of(100));
}

// The clock is not advanced between the downloads, so both want the same name and one of them is
// numbered before its extension. In the expected list the numbered name stands first, as "-" comes
// before "." in byte order.
TEST_F(OpenSubtitlesDownloadTest, TwoSavesInOneMillisecondKeepBothFiles) {
  offer({"Same.srt", srt_of(200), {}, "application/octet-stream"}, "Same.srt");
  auto first = download();
  auto second = download();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(saved_names(),
            (std::vector<std::string>{kStamp + "-Same-1.srt", kStamp + "-Same.srt"}));
  EXPECT_EQ(read_file(*first), srt_of(200));
  EXPECT_EQ(read_file(*second), srt_of(200));
}

// Drives the other service, where the first step reads an entry's details and picks one of its
// files, and the second fetches that file.
class AssrtDownloadTest : public SubtitlesTest {
 protected:
  support::CommandResult<std::string> download(std::int64_t id = 5,
                                               std::string file_name = "assrt-5.srt") {
    return download_assrt(call(), double_.assrt_token(), id, file_name, "assrt-req");
  }
  // Lists and hosts the file under one name, so the route requested shows which file was chosen.
  doubles::AssrtFile file(std::string name, std::string content) {
    return {name, {name, std::move(content), {}, "application/octet-stream"}, std::nullopt};
  }
  // Scripts the reply of the detail step, for shapes that an entry added to the double would not
  // produce.
  void detail(const DoubleJson& body) {
    double_.push_answer(SubtitlesDouble::kAssrtDetail, {Answer::json(body)});
  }
};

TEST_F(AssrtDownloadTest, DownloadsTheFirstLoadableFile) {
  doubles::AssrtEntry entry;
  entry.id = 5;
  entry.filename = "Movie.rar";
  entry.own_file = HostedFile{"Movie.rar", "Rar!", {}, "application/octet-stream"};
  // The archive at the head of the list is passed over and the next file is taken, although an
  // "srt" follows it. The entry's own archive is not considered either.
  entry.files = {file("Movie.zip", "PK"), file("Movie.CHS.ass", srt_of(700)),
                 file("Movie.srt", srt_of(300))};
  double_.add_assrt_entry(entry);
  // The blanks before the token and around the request id have to be trimmed for the header and
  // event checks below.
  auto path = download_assrt(call(), "  " + double_.assrt_token(), 5, "assrt-5.srt", " assrt-req ");
  ASSERT_TRUE(path) << path.error().message;
  // The saved name comes from the listed file, not from the "assrt-5.srt" that was passed in.
  EXPECT_EQ(std::filesystem::path(*path).filename().string(), kStamp + "-Movie.CHS.ass");
  EXPECT_EQ(read_file(*path), srt_of(700));
  auto seen = progress();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front().downloaded_bytes, 0u);
  EXPECT_EQ(seen.front().total_bytes, 700u);
  EXPECT_EQ(seen.back().state, "saved");
  EXPECT_EQ(seen.back().downloaded_bytes, 700u);
  for (const auto& event : seen) EXPECT_EQ(event.request_id, "assrt-req");

  auto requests = double_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].route, SubtitlesDouble::kAssrtDetail);
  EXPECT_EQ(requests[0].query, "id=5");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + double_.assrt_token());
  // Compares the last segment of the route, since the part before it is chosen by the double.
  EXPECT_EQ(requests[1].route.substr(requests[1].route.rfind('/')), "/Movie.CHS.ass");
  // As with the other service, the file is fetched without the credential.
  EXPECT_FALSE(requests[1].has_header("Authorization"));
  // This service expects another version text than the OpenSubtitles requests, so the two values
  // must not be merged.
  EXPECT_EQ(requests[1].header("User-Agent"), "QelKestrin/0.2.7");
}

TEST_F(AssrtDownloadTest, ChoosingTheFileOfAnEntry) {
  auto archive = support::new_flagged_command_error(
      "subtitle_archive_unsupported", "该 ASSRT 结果只提供压缩包，当前没有可直接加载的字幕文件",
      false);
  std::string own = double_.host_file({"own.srt", srt_of(50), {}, "application/octet-stream"});
  std::string listed =
      double_.host_file({"listed.ass", srt_of(60), {}, "application/octet-stream"});
  // Wraps the members of one entry in the service's successful reply and gives it id 5, the one
  // `download` asks for by default.
  auto entry = [](DoubleJson members) {
    members["id"] = 5;
    return DoubleJson{{"status", 0}, {"sub", {{"subs", {members}}}}};
  };
  struct Case {
    std::string what;
    DoubleJson reply;
    std::optional<std::string> saved;  // nothing: the archive refusal
  };
  // The list is searched first for a file with a loadable name and an address that is not blank.
  // After that the entry's own file is tried under the same two conditions, and if that fails too
  // the archive refusal is given. So "x.ass" with a blank address is skipped and "Own.SRT" is
  // saved as "Own.srt". Folders in a listed name are dropped.
  std::vector<Case> cases = {
      {"only archives",
       entry({{"filename", "Movie.rar"},
              {"url", own},
              {"filelist", {{{"f", "a.rar"}, {"url", own}}, {{"f", "b.zip"}, {"url", own}}}}}),
       std::nullopt},
      {"a loadable file without an address, then the entry's own",
       entry({{"filename", "Own.SRT"},
              {"url", own},
              {"filelist", {{{"f", "x.ass"}, {"url", "  "}}}}}),
       "-Own.srt"},
      {"a blank address is skipped for the next file",
       entry({{"filelist", {{{"f", "x.ass"}, {"url", ""}}, {{"f", "CHS.SRT"}, {"url", listed}}}}}),
       "-CHS.srt"},
      {"a file inside folders", entry({{"filelist", {{{"f", "Season 1/Subs/Show.ass"}, {"url", listed}}}}}),
       "-Show.ass"},
      {"the entry's own file name must be loadable",
       entry({{"filename", "Own.zip"}, {"url", own}}), std::nullopt},
      {"the entry's own address must not be blank",
       entry({{"filename", "Own.srt"}, {"url", " "}}), std::nullopt},
  };
  for (const auto& c : cases) {
    detail(c.reply);
    auto result = download();
    if (c.saved) {
      ASSERT_TRUE(result) << c.what << ": " << result.error().message;
      std::string name = std::filesystem::path(*result).filename().string();
      // Cuts off the time stamp, which moves with the clock: "1700000000001-Own.srt" is compared
      // as "-Own.srt".
      EXPECT_EQ(name.substr(name.find('-')), *c.saved) << c.what;
    } else {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error(), archive) << c.what;
    }
    clock.advance(std::chrono::milliseconds(1));
  }
}

// The file name passed to the download, usually the video's, is searched for a season and an
// episode, and these choose the file within the pack.
TEST_F(AssrtDownloadTest, ASeasonPackGivesTheFileOfTheVideosEpisode) {
  // An entry of a whole season: a file per episode, as the service lists
  // them, beside its archive.
  doubles::AssrtEntry pack;
  pack.id = 618200;
  pack.native_name = "天才理论传第7季全24集The.Big.Bang.Theory.S07.1080p.WEB-DL";
  pack.videoname = "The.Big.Bang.Theory.S07.1080p.WEB-DL.DD5.1.H.264";
  pack.subtype = "Subrip(srt)";
  pack.lang_desc = "简";
  pack.filename = "The.Big.Bang.Theory.S07.1080p.WEB-DL.zip";
  pack.own_file = HostedFile{"pack.zip", "PK", {}, "application/zip"};
  for (int episode = 1; episode <= 6; ++episode) {
    char name[96];
    // The sizes tell the files apart: episode 5 has 105 bytes, so comparing contents shows which
    // one was fetched. The formatted name has 59 characters and fits the buffer.
    std::snprintf(name, sizeof name,
                  "The.Big.Bang.Theory.S07E%02d.1080p.WEB-DL.DD5.1.H.264.chs.srt", episode);
    pack.files.push_back(file(name, srt_of(100 + episode)));
  }
  double_.add_assrt_entry(pack);

  // Resolution, source and group differ from the listed names; only season and episode need to
  // agree.
  auto fifth = download(618200, "The.Big.Bang.Theory.S07E05.720p.HDTV.X264-DIMENSION.mkv");
  ASSERT_TRUE(fifth) << fifth.error().message;
  EXPECT_NE(fifth->find("The.Big.Bang.Theory.S07E05.1080p"), std::string::npos) << *fifth;
  EXPECT_EQ(read_file(*fifth), srt_of(105));
  clock.advance(std::chrono::milliseconds(1));
  // The query's form and a Chinese name name the episode as well.
  auto third = download(618200, "The Big Bang Theory S07E03");
  ASSERT_TRUE(third) << third.error().message;
  EXPECT_EQ(read_file(*third), srt_of(103));
  clock.advance(std::chrono::milliseconds(1));
  // Season 7 and episode 2 are written here without leading zeros and still have to match
  // "S07E02".
  auto second = download(618200, "生活大爆炸 第7季第2集.mp4");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(read_file(*second), srt_of(102));
  clock.advance(std::chrono::milliseconds(1));

  // An episode the pack does not hold: said so, nothing saved.
  const std::size_t saved = saved_names().size();
  auto ninth = download(618200, "The.Big.Bang.Theory.S07E09.mkv");
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error(),
            support::new_flagged_command_error("subtitle_episode_missing",
                                               "该 ASSRT 字幕包中没有 S07E09 的字幕文件", false));
  // Compared with the number taken before, because the successful downloads above have left their
  // files.
  EXPECT_EQ(saved_names().size(), saved);
  // The pack does hold an episode 5, but of season 7: the season has to match as well.
  auto other_season = download(618200, "The.Big.Bang.Theory.S06E05.mkv");
  ASSERT_FALSE(other_season);
  EXPECT_EQ(other_season.error().code, "subtitle_episode_missing");

  // A name that names no episode keeps the first loadable file.
  auto plain = download(618200, "assrt-618200.srt");
  ASSERT_TRUE(plain) << plain.error().message;
  // The number in "assrt-618200.srt" is not taken for an episode, so the first file, of 101 bytes,
  // is used.
  EXPECT_EQ(read_file(*plain), srt_of(101));
}

// Asking for an episode rules out files that name a different one. Files that name none remain
// candidates, and the first of them is taken.
TEST_F(AssrtDownloadTest, AFilmsFilesNamingNoEpisodeStayForAnEpisodeName) {
  doubles::AssrtEntry film;
  film.id = 618185;
  film.files = {file("Man.Of.Steel.2013.BluRay.720p.简体&英文.ass", srt_of(233)),
                file("Man.Of.Steel.2013.BluRay.720p.简体.srt", srt_of(80))};
  double_.add_assrt_entry(film);
  auto path = download(618185, "Some.Show.S01E01.mkv");
  ASSERT_TRUE(path) << path.error().message;
  // 233 bytes identify the first file; the second has 80.
  EXPECT_EQ(read_file(*path), srt_of(233));
  // The entry's own file is held to the episode too.
  clock.advance(std::chrono::milliseconds(1));
  std::string own = double_.host_file({"own.srt", srt_of(50), {}, "application/octet-stream"});
  // There is no file list here, so the choice falls to the entry's own file, which names episode 2
  // while episode 1 is wanted.
  detail({{"status", 0},
          {"sub", {{"subs", {{{"id", 5}, {"filename", "Show.S01E02.srt"}, {"url", own}}}}}}});
  auto other = download(5, "Show.S01E01.mkv");
  ASSERT_FALSE(other);
  // The missing episode is reported, not the archive refusal, since the file itself could have
  // been loaded.
  EXPECT_EQ(other.error().code, "subtitle_episode_missing");
  detail({{"status", 0},
          {"sub", {{"subs", {{{"id", 5}, {"filename", "Show.S01E01.srt"}, {"url", own}}}}}}});
  auto same = download(5, "Show.S01E01.mkv");
  ASSERT_TRUE(same) << same.error().message;
  // With the matching episode in its name the same hosted file is accepted.
  EXPECT_EQ(read_file(*same), srt_of(50));
}

TEST_F(AssrtDownloadTest, FailuresOfTheDetailStep) {
  struct Case {
    std::string what;
    std::string body;
    support::CommandError error;
  };
  // A function pointer under a short name; it takes no default arguments, so all three values are
  // written out in every call.
  auto make = support::new_flagged_command_error;
  // Here the failure is in the body. A status other than 0 is a refusal, worded by the service's
  // text or, failing that, by the number, as with 404. Status 0 with a null or empty result means
  // that the subtitle does not exist. A body that is not JSON, or an id given as text, counts as
  // an invalid reply.
  std::vector<Case> cases = {
      {"token refused", R"({"status":20001,"errmsg":"token 无效"})",
       make("subtitle_download_rejected", "token 无效", true)},
      {"the service's refusal shape",
       doubles::assrt_error(30002, "search engine is unavailable", "detail").dump(),
       make("subtitle_download_rejected", "search engine is unavailable", true)},
      {"status without text", R"({"status":404})",
       make("subtitle_download_rejected", "ASSRT 字幕详情读取失败（状态 404）", true)},
      {"null sub", R"({"status":0,"sub":null})",
       make("subtitle_download_missing", "ASSRT 字幕不存在", false)},
      {"no entries", R"({"status":0,"sub":{"subs":[]}})",
       make("subtitle_download_missing", "ASSRT 字幕不存在", false)},
      {"not JSON", "<html></html>",
       make("subtitle_download_response_invalid", "ASSRT 未返回有效字幕详情", true)},
      {"entry with a text id", R"({"status":0,"sub":{"subs":[{"id":"5"}]}})",
       make("subtitle_download_response_invalid", "ASSRT 未返回有效字幕详情", true)},
  };
  for (const auto& c : cases) {
    Answer answer;
    answer.body = c.body;
    double_.push_answer(SubtitlesDouble::kAssrtDetail, {answer});
    auto result = download();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
  Answer down;
  // An HTTP failure is a refusal too, and its message is taken from the body.
  down.status = 500;
  down.body = R"({"message":"服务器错误"})";
  double_.push_answer(SubtitlesDouble::kAssrtDetail, {down});
  EXPECT_EQ(download().error(), make("subtitle_download_rejected", "服务器错误", true));

  // A zero id, a negative id and a blank request id, each with a valid token; the blank token
  // follows after the loop.
  for (auto [id, request] : std::vector<std::pair<std::int64_t, std::string>>{
           {0, "r"}, {-1, "r"}, {5, "  "}}) {
    auto refused = download_assrt(call(), double_.assrt_token(), id, "", request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              make("subtitle_download_parameters_missing", "ASSRT 字幕下载参数无效", false));
  }
  EXPECT_EQ(download_assrt(call(), "   ", 5, "", "r").error().code,
            "subtitle_download_parameters_missing");
  // Earlier cases did reach the double, so the count is compared before and after instead of with
  // zero.
  std::size_t before = double_.requests().size();
  EXPECT_EQ(download(0).error().code, "subtitle_download_parameters_missing");
  EXPECT_EQ(double_.requests().size(), before);

  // Nothing is expected to listen on port 1, so the connection itself fails. This stands last
  // because the changed base would spoil any later case.
  services.assrt_base = "http://127.0.0.1:1/v1";
  EXPECT_EQ(download().error(), make("subtitle_download_network_failed", "连接 ASSRT 失败", true));
}

TEST_F(AssrtDownloadTest, FailuresOfTheFileStep) {
  auto make = support::new_flagged_command_error;
  // Replies with an entry whose single file has a loadable name, so the outcome depends on the
  // address alone.
  auto with_file = [this](const std::string& url) {
    detail({{"status", 0},
            {"sub", {{"subs", {{{"id", 5}, {"filelist", {{{"f", "a.srt"}, {"url", url}}}}}}}}}});
  };
  // A scheme that is not fetched gives the same error code as for the other service, with a
  // message that names ASSRT.
  with_file("gopher://127.0.0.1/a.srt");
  EXPECT_EQ(download().error(), make("subtitle_file_network_failed", "ASSRT 字幕文件下载失败", true));
  // The double hosts nothing at this address and answers 404, which the message repeats.
  std::string missing = double_.base_url() + "/files/999/none.srt";
  with_file(missing);
  EXPECT_EQ(download().error(),
            make("subtitle_file_rejected", "ASSRT 字幕文件下载失败（HTTP 404 Not Found）", true));
  services.stall_window = std::chrono::seconds(2);
  HostedFile stalled{"s.srt", srt_of(3000), {}, "application/octet-stream"};
  // Neither the length nor the end of the body is known here; the silence after 100 bytes is what
  // ends the download.
  stalled.delivery.content_length = false;
  stalled.delivery.stall_after = 100;
  with_file(double_.host_file(stalled));
  EXPECT_EQ(download().error(),
            make("subtitle_file_read_failed",
                 "ASSRT 字幕文件下载失败：请求超时，服务没有在限定时间内答完", true));
  services.stall_window = std::chrono::seconds(30);
  HostedFile large{"l.srt", srt_of(kCap + 10), {}, "application/octet-stream"};
  with_file(double_.host_file(large));
  // Unlike the other errors of this step, the size refusal has the same text for both services.
  EXPECT_EQ(download().error(), make("subtitle_file_too_large", "字幕文件超过 12 MB 限制", false));
  // No failure above may leave a file, not even a partial one.
  EXPECT_TRUE(saved_names().empty());
  double_.release_stalls();
}

// The saver's name table, bad names included, on a clock that stands still.
TEST_F(SubtitlesTest, SavedNamesStayInsideTheFolder) {
  // The source is the name offered for the file; the fallback is the extension used when the
  // source does not end in a subtitle extension.
  struct Case {
    std::string source;
    std::string fallback;
    std::string name;
  };
  // Far longer than a file name may be, to exercise the cut at 200 characters.
  std::string long_name(1000, 'x');
  // What follows the last slash or backslash counts, so "../../etc/passwd" becomes "passwd".
  // Characters that are not allowed turn into one underscore each: "字幕(1)" gives "___1_". A source
  // extension is put in lower case, while a fallback keeps its case, and its dots and slashes
  // become underscores. Names holding a null character are built with an explicit length, which
  // would otherwise end at that character. In the longest row, 13 digits, a dash, 200 characters,
  // a dot and 32 more make 247 bytes.
  std::vector<Case> cases = {
      {"Show.S01E02.CHS.ASS", "srt", "-Show.S01E02.CHS.ass"},
      {"字幕(1).zip", "srt", "-___1_.srt"},
      {".srt", "srt", "-srt.srt"},
      {"....ass", "srt", "-.ass"},
      {"", "srt", "-subtitle.srt"},
      {"D:/subs/Movie.SRT", "ass", "-Movie.srt"},
      {"movie.rar", "srt", "-movie.srt"},
      {". a .srt", "srt", "- a.srt"},
      {"../../etc/passwd", "srt", "-passwd.srt"},
      {"..\\..\\x.ass", "srt", "-x.ass"},
      {"a/..", "srt", "-subtitle.srt"},
      {std::string("bad\0name.srt", 12), "srt", "-bad_name.srt"},
      {"x.txt", "ASS", "-x.ASS"},
      {"x.txt", "tar.gz", "-x.tar_gz"},
      {"x.txt", "../../escape", "-x.______escape"},
      {"x.txt", "字幕", "-x.__"},
      {"x.txt", std::string("s\0rt", 4), "-x.s_rt"},
      {"x", "", "-x."},
      {long_name + ".srt", "srt", "-" + std::string(200, 'x') + ".srt"},
      // A page-given extension of any length: the name still fits in 255 bytes.
      {long_name + ".zip", std::string(300, 'e'),
       "-" + std::string(200, 'x') + "." + std::string(32, 'e')},
  };
  for (const auto& c : cases) {
    auto path = save_downloaded_subtitle(data.path(), clock, "1\n", c.source, c.fallback);
    ASSERT_TRUE(path) << c.source;
    std::filesystem::path saved(*path);
    // The file lies directly in the subtitles folder, whatever path the source or the fallback
    // spelled out.
    EXPECT_EQ(saved.parent_path(), folder()) << c.source;
    EXPECT_EQ(saved.filename().string(), kStamp + c.name) << c.source;
    // The name function alone must agree with what the saver wrote, as long as no file of that
    // name exists.
    EXPECT_EQ(saved_subtitle_name(1700000000000, c.source, c.fallback), kStamp + c.name);
    // The clock stands still and two rows share "-subtitle.srt", so a file left behind would make
    // the later one take a number.
    EXPECT_TRUE(std::filesystem::remove(saved));
  }
  auto invalid = support::new_flagged_command_error("subtitle_file_invalid",
                                                    "下载的字幕文件为空或过大", false);
  EXPECT_EQ(save_downloaded_subtitle(data.path(), clock, "", "a.srt", "srt").error(), invalid);
  // One byte over the cap gives the same error as empty content; the saver checks the size itself
  // and does not rely on the download having done so.
  EXPECT_EQ(save_downloaded_subtitle(data.path(), clock, std::string(kCap + 1, 'x'), "a.srt", "srt")
                .error(),
            invalid);
  // Exactly the cap is accepted, matching the limit of the download.
  EXPECT_TRUE(save_downloaded_subtitle(data.path(), clock, std::string(kCap, 'x'), "a.srt", "srt"));

  // A data folder that is a file: the subtitles folder cannot be made.
  std::filesystem::path blocked = data.path() / "blocked";
  // The temporary stream closes at the end of this statement, so a regular file is in place before
  // the save tries to make a folder beneath it.
  std::ofstream(blocked) << "x";
  EXPECT_EQ(save_downloaded_subtitle(blocked, clock, "1", "a.srt", "srt").error(),
            support::new_flagged_command_error("subtitle_directory_failed", "无法创建字幕缓存目录",
                                               false));
}

}  // namespace
}  // namespace zoz::subtitles
